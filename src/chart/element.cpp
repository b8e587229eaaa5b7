/*
 * Wraps a parsed XML tree in a tree of elements and answers questions about it: searches by local
 * name, then value parsers, then readers for texts, text styles, colours and fills built on both.
 * The wrapper tree is collected first and carries the theme pointer in every element, so a colour
 * can be resolved from any element without further context. Elements only point at the XML nodes
 * and the theme, which must both outlive them. Absence is passed up as an empty optional or a null
 * pointer, so the readers can be chained without error handling.
 */
#include "chart/element.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/theme.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

// Searches go at most this many levels below the element they start from.
constexpr uint32_t kSearchDepth = 64;
// Text runs gathered for one display text.
constexpr size_t kMaxTextRuns = 100000;
// Character spacing beyond this many hundredths of a point is not used.
constexpr double kMaxSpacing = 400000;
constexpr size_t kMaxGradientStops = 10;

// Tests a node before its children, which gives document order. The depth counts levels below the
// search's starting element and also bounds the recursion; a match deeper than the limit is
// treated as not there.
const ChartElement* search(const ChartElement& node, std::string_view name, uint32_t depth) {
  if (depth > kSearchDepth) return nullptr;
  if (node.local_name() == name) return &node;
  for (const ChartElement& c : node.children)
    if (const ChartElement* found = search(c, name, depth + 1)) return found;
  return nullptr;
}

// std::from_chars accepts no plus sign, so one is removed first. The whole text must be consumed
// and the value must fit 64 bits, otherwise the result is none; a minus sign fails too, because
// the target is unsigned.
std::optional<uint64_t> parse_base(std::string_view digits, int base) {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// A missing flag and an unreadable one both become Unset, which leaves the field open for a
// fallback style.
TriState tri_state(std::optional<std::string_view> text) {
  auto b = text ? xml_bool(*text) : std::nullopt;
  if (!b) return TriState::Unset;
  return *b ? TriState::True : TriState::False;
}

// "#" and six upper-case digits from a colour text with an optional "#".
std::optional<std::string> colour_text(std::string_view s) {
  if (s.starts_with('#')) s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  auto v = parse_base(s, 16);
  if (!v) return std::nullopt;
  char buf[8];
  // Six hexadecimal digits are at most FFFFFF, so "#", the digits and the terminating zero fill
  // the 8 bytes exactly; "4472c4" comes out as "#4472C4".
  std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(*v));
  return std::string(buf);
}

// The theme slot a scheme colour name selects.
std::optional<size_t> scheme_slot(std::string_view name) {
  // Text and background names map to fixed slots, dark before light: tx1 is dk1 in slot 0 and bg1
  // is lt1 in slot 1.
  if (name == "tx1" || name == "text1") return 0;
  if (name == "bg1" || name == "background1") return 1;
  if (name == "tx2" || name == "text2") return 2;
  if (name == "bg2" || name == "background2") return 3;
  return read::theme_color_slot(name);
}

}  // namespace

std::string_view ChartElement::local_name() const { return xml::local_name(node->name); }

std::optional<std::string_view> ChartElement::attribute(std::string_view name) const {
  return tree::attribute(node->attributes, std::nullopt, name);
}

std::string ChartElement::text() const {
  std::string out;
  tree::append_text(*node, out);
  return out;
}

// Text nodes get no element of their own, but text() still reaches them through the node pointer.
ChartElement collect_element_tree(const tree::XmlNode& root, const ChartTheme& theme) {
  ChartElement e{&root, &theme, {}};
  for (const tree::XmlNode& c : root.children)
    if (c.is_element()) e.children.push_back(collect_element_tree(c, theme));
  return e;
}

const ChartElement* first_child(const ChartElement& parent, std::string_view name) {
  for (const ChartElement& c : parent.children)
    if (c.local_name() == name) return &c;
  return nullptr;
}

const ChartElement* find_element(const ChartElement& element, std::string_view name) {
  return search(element, name, 0);
}

// Children start at depth 1, so the limit falls on the same level below `element` as in
// find_element.
const ChartElement* find_descendant(const ChartElement& element, std::string_view name) {
  for (const ChartElement& c : element.children)
    if (const ChartElement* found = search(c, name, 1)) return found;
  return nullptr;
}

// attribute() compares the name as written, so the prefixed spelling needs a lookup of its own.
std::optional<std::string_view> val(const ChartElement& element) {
  if (auto v = element.attribute("val")) return v;
  return element.attribute("c:val");
}

std::optional<std::string_view> child_val(const ChartElement& parent, std::string_view name) {
  const ChartElement* c = first_child(parent, name);
  return c ? val(*c) : std::nullopt;
}

std::optional<std::string> owned_text(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::optional<std::string> one_of(std::optional<std::string_view> text, std::initializer_list<std::string_view> words) {
  if (!text) return std::nullopt;
  for (std::string_view w : words)
    if (*text == w) return std::string(w);
  return std::nullopt;
}

std::optional<bool> xml_bool(std::string_view text) {
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

TriState read_bool_child(const ChartElement& parent, std::string_view name) { return tri_state(child_val(parent, name)); }

// The digit test turns away signs and points before conversion. 4294967295 is the largest value
// accepted; 4294967296 overflows and gives none.
std::optional<double> parse_int_attribute(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = read::trim_unicode_space(*text);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return static_cast<double>(v);
}

std::optional<double> parse_number_attribute(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view s = read::trim_unicode_space(*text);
  if (s.empty()) return std::nullopt;
  std::optional<double> v;
  // The prefix letter may be in either case: "0x1F" and "0X1F" both give 31. A bare "0x" has no
  // digits left and gives none, and a signed "-0x1F" goes to parse_decimal, which stops at the x
  // and rejects it.
  const char prefix = s.size() >= 2 && s[0] == '0' ? text::ascii_lower(s[1]) : '\0';
  if (prefix == 'x' || prefix == 'b' || prefix == 'o') {
    const int base = prefix == 'x' ? 16 : prefix == 'b' ? 2 : 8;
    auto n = parse_base(s.substr(2), base);
    if (n) v = static_cast<double>(*n);
  } else {
    v = parse_decimal(s);
  }
  return v;
}

std::optional<double> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    // With the plus removed, from_chars would read "+-5" as -5, so a second sign is refused here.
    if (s.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> read_display_text(const ChartElement* element) {
  if (!element) return std::nullopt;
  // Runs are joined with nothing between them and trimmed only afterwards, so the space in "Net "
  // followed by "sales" survives. Rich text that trims to nothing does not end the search: the
  // first v below is tried next.
  if (const ChartElement* rich = find_element(*element, "rich")) {
    std::vector<const ChartElement*> runs;
    collect_text_runs(*rich, 0, runs);
    std::string joined;
    for (const ChartElement* t : runs) joined += t->text();
    std::string_view trimmed = read::trim_unicode_space(joined);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (const ChartElement* v = find_element(*element, "v")) {
    std::string text = v->text();
    std::string_view trimmed = read::trim_unicode_space(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

void collect_text_runs(const ChartElement& node, uint32_t depth, std::vector<const ChartElement*>& runs) {
  if (depth > kSearchDepth || runs.size() >= kMaxTextRuns) return;
  if (node.local_name() == "t") runs.push_back(&node);
  for (const ChartElement& c : node.children) {
    // Checked again for each child, so a full list ends the walk instead of visiting the remaining
    // siblings.
    if (runs.size() >= kMaxTextRuns) return;
    collect_text_runs(c, depth + 1, runs);
  }
}

std::optional<std::string> read_formula_text(const ChartElement* element) {
  if (!element) return std::nullopt;
  const ChartElement* f = find_element(*element, "f");
  if (!f) return std::nullopt;
  std::string text = f->text();
  std::string_view trimmed = read::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<ChartTextStyle> read_text_style(const ChartElement* element) {
  if (!element) return std::nullopt;
  const ChartElement* properties = find_element(*element, "defRPr");
  // The rPr is tried only when there is no defRPr at all. A defRPr that sets nothing still ends
  // the search, and the result is none.
  if (!properties) properties = find_element(*element, "rPr");
  if (!properties) return std::nullopt;
  ChartTextStyle style = read_run_properties(*properties);
  if (text_style_is_unset(style)) return std::nullopt;
  return style;
}

ChartTextStyle read_run_properties(const ChartElement& p) {
  ChartTextStyle s;
  if (const ChartElement* latin = find_element(p, "latin"))
    if (auto face = latin->attribute("typeface")) {
      std::string_view trimmed = read::trim_unicode_space(*face);
      if (!trimmed.empty()) s.typeface = std::string(trimmed);
    }
  // Sizes are written in hundredths, so 1400 gives 14; zero and negative sizes are left unset.
  if (auto sz = parse_number_attribute(p.attribute("sz")); sz && *sz > 0) s.size = *sz / 100;
  s.bold = tri_state(p.attribute("b"));
  s.italic = tri_state(p.attribute("i"));
  if (const ChartElement* fill = find_element(p, "solidFill")) s.color = resolve_color(*fill);
  auto spc = parse_number_attribute(p.attribute("spc"));
  // The limit applies to both signs and to the raw value, before the division by 100.
  if (spc && std::fabs(*spc) <= kMaxSpacing) s.spacing = *spc / 100;
  return s;
}

// Works field by field. An explicit False in `primary` is not Unset, so it holds against a True in
// the fallback.
ChartTextStyle merge_text_style(ChartTextStyle primary, const ChartTextStyle& fallback) {
  if (!primary.typeface) primary.typeface = fallback.typeface;
  if (!primary.size) primary.size = fallback.size;
  if (primary.bold == TriState::Unset) primary.bold = fallback.bold;
  if (primary.italic == TriState::Unset) primary.italic = fallback.italic;
  if (!primary.color) primary.color = fallback.color;
  if (!primary.spacing) primary.spacing = fallback.spacing;
  return primary;
}

// Must test every field read_run_properties can set; one left out here would make read_text_style
// drop a style that sets only that field.
bool text_style_is_unset(const ChartTextStyle& s) {
  return !s.typeface && !s.size && s.bold == TriState::Unset && s.italic == TriState::Unset && !s.color && !s.spacing;
}

// The first srgbClr or schemeClr child decides alone: when it cannot be read the result is none,
// and later siblings are not tried. Only its val counts; elements nested inside it are not applied
// to the colour.
std::optional<std::string> resolve_color(const ChartElement& element) {
  for (const ChartElement& c : element.children) {
    std::string_view local = c.local_name();
    if (local != "srgbClr" && local != "schemeClr") continue;
    auto v = c.attribute("val");
    if (!v || v->empty()) return std::nullopt;
    if (local == "srgbClr") {
      if (*v == "auto") return std::nullopt;
      return colour_text(*v);
    }
    auto slot = scheme_slot(*v);
    // An unknown scheme name becomes black, whereas a known name whose theme slot is empty gives
    // none.
    if (!slot) return std::string("#000000");
    const std::string& text = c.theme->slots[*slot];
    if (text.empty()) return std::nullopt;
    return colour_text(text);
  }
  return std::nullopt;
}

std::optional<std::string> read_fill_color(const ChartElement& parent) {
  const ChartElement* sp = first_child(parent, "spPr");
  if (!sp) return std::nullopt;
  const ChartElement* fill = find_element(*sp, "solidFill");
  return fill ? resolve_color(*fill) : std::nullopt;
}

// Only direct children are looked at, so a solidFill inside the outline's ln is not taken for the
// shape's fill. The tests run in a fixed order whatever the document order, with noFill first. A
// fill that is named but cannot be resolved becomes FillUnsupported, which keeps it distinct from
// a shape that names no fill.
std::optional<ChartFill> read_fill(const ChartElement* s) {
  if (!s || s->children.empty()) return std::nullopt;
  if (first_child(*s, "noFill")) return FillNone{};
  if (const ChartElement* solid = first_child(*s, "solidFill")) {
    if (auto c = resolve_color(*solid)) return FillSolid{std::move(*c)};
    return FillUnsupported{};
  }
  if (const ChartElement* gradient = first_child(*s, "gradFill")) {
    auto stops = collect_gradient_stops(*gradient);
    if (stops && !stops->empty()) return FillGradient{std::move(*stops)};
    return FillUnsupported{};
  }
  if (const ChartElement* pattern = first_child(*s, "pattFill")) {
    FillPattern p;
    // A pattern colour that does not resolve stays absent, and the fill is still a pattern.
    if (const ChartElement* fg = first_child(*pattern, "fgClr")) p.foreground = resolve_color(*fg);
    if (const ChartElement* bg = first_child(*pattern, "bgClr")) p.background = resolve_color(*bg);
    return p;
  }
  if (first_child(*s, "blipFill") || first_child(*s, "grpFill")) return FillUnsupported{};
  return std::nullopt;
}

// A missing gsLst gives an empty list and an unresolved stop gives none; read_fill reports both as
// unsupported.
std::optional<std::vector<std::string>> collect_gradient_stops(const ChartElement& gradient) {
  std::vector<std::string> stops;
  const ChartElement* list = first_child(gradient, "gsLst");
  if (!list) return stops;
  for (const ChartElement& gs : list->children) {
    if (gs.local_name() != "gs") continue;
    // Leaves before the eleventh stop is resolved, so a bad colour past the limit cannot spoil the
    // gradient.
    if (stops.size() == kMaxGradientStops) break;
    auto c = resolve_color(gs);
    if (!c) return std::nullopt;
    stops.push_back(std::move(*c));
  }
  return stops;
}

}  // namespace qx::chart
