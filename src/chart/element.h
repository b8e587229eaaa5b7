// What the element readers of the chart loader share: the element tree of a chart part, found by
// local name only (no prefix or namespace is checked), element values, number and flag parsing,
// display texts and formula texts, text styles, and DrawingML colours and fills resolved against
// the chart's theme. None of these fails: a missing or unreadable value is absent.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chart/model.h"

namespace qx::tree {
struct XmlNode;
}

namespace qx::chart {

// The theme scheme colours are resolved against: slots dk1, lt1, dk2, lt2, accent1 to accent6,
// hlink and folHlink, each six hexadecimal digits without "#" (or whatever the workbook's theme gave).
struct ChartTheme {
  std::string name = "Office Theme";
  std::array<std::string, 12> slots = {"000000", "FFFFFF", "44546A", "E7E6E6", "4472C4", "ED7D31",
                                       "A5A5A5", "FFC000", "5B9BD5", "70AD47", "0563C1", "954F72"};
  std::string major_latin = "Calibri Light";  // carried, not read
  std::string minor_latin = "Calibri";
};

// One element of the chart part, with its element children in document order.
struct ChartElement {
  const tree::XmlNode* node = nullptr;
  const ChartTheme* theme = nullptr;
  std::vector<ChartElement> children;

  std::string_view local_name() const;
  // The attribute written exactly `name`.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Every text below the element, in document order.
  std::string text() const;
};

ChartElement collect_element_tree(const tree::XmlNode& root, const ChartTheme& theme);

// The first element child with this local name.
const ChartElement* first_child(const ChartElement& parent, std::string_view name);
// The element itself when it has this local name, else its first descendant that has, depth
// first in document order, at most 64 levels below it.
const ChartElement* find_element(const ChartElement& element, std::string_view name);
// The same search without the element itself: over its children and their subtrees.
const ChartElement* find_descendant(const ChartElement& element, std::string_view name);

// The "val" attribute, else "c:val".
std::optional<std::string_view> val(const ChartElement& element);
// The val of the first child named `name`.
std::optional<std::string_view> child_val(const ChartElement& parent, std::string_view name);

std::optional<std::string> owned_text(std::optional<std::string_view> text);
// The text when it is one of `words`, compared exactly.
std::optional<std::string> one_of(std::optional<std::string_view> text, std::initializer_list<std::string_view> words);

// An XML boolean: "1" or "true", "0" or "false"; anything else is none.
std::optional<bool> xml_bool(std::string_view text);
// The first child named `name`, through xml_bool.
TriState read_bool_child(const ChartElement& parent, std::string_view name);

// An optional sign, digits with an optional point, an optional exponent; finite only, nothing around it.
std::optional<double> parse_decimal(std::string_view text);
// Trimmed ASCII digits fitting 32 bits, as a double.
std::optional<double> parse_int_attribute(std::optional<std::string_view> text);
// Trimmed: a "0x", "0b" or "0o" integer, or a decimal number; finite only.
std::optional<double> parse_number_attribute(std::optional<std::string_view> text);

// The text of a title or text element: its rich text's runs joined, else its first cached value.
std::optional<std::string> read_display_text(const ChartElement* element);
// Appends the "t" elements at and below `node`, at most 100,000 and 64 levels deep.
void collect_text_runs(const ChartElement& node, uint32_t depth, std::vector<const ChartElement*>& runs);
// The trimmed text of the "f" at or below the element; none when missing or empty.
std::optional<std::string> read_formula_text(const ChartElement* element);

// The first defRPr at or below the element, else the first rPr; none when it sets nothing.
std::optional<ChartTextStyle> read_text_style(const ChartElement* element);
ChartTextStyle read_run_properties(const ChartElement& properties);
// Every field of `primary` that is set wins.
ChartTextStyle merge_text_style(ChartTextStyle primary, const ChartTextStyle& fallback);
bool text_style_is_unset(const ChartTextStyle& style);

// The colour of the first srgbClr or schemeClr child of `element`.
std::optional<std::string> resolve_color(const ChartElement& element);
// The first solidFill at or below the first spPr child of `parent`.
std::optional<std::string> read_fill_color(const ChartElement& parent);
// The fill a shape-properties element names; absent when it names none.
std::optional<ChartFill> read_fill(const ChartElement* shape_properties);
// The colours of a gradient's first 10 stops; none when one of them does not resolve.
std::optional<std::vector<std::string>> collect_gradient_stops(const ChartElement& gradient);

}  // namespace qx::chart
