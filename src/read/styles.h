// The styles part into the model's stylesheet, with the cell formats as their apply attributes
// write them; and the theme and styles parts together.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/styles.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx::read {

struct ThemeAndStyles {
  Stylesheet styles;
  // The stylesheet with only explicitly applied xf fields, when that differs from `styles`; for a
  // stylesheet whose apply flags turn fields off, the one without those fields.
  std::optional<Stylesheet> source_styles;
};

Result<ThemeAndStyles, PackageError> read_theme_and_styles(std::optional<std::string_view> styles_part,
                                                           std::optional<std::string_view> theme_part);

struct StylesRead {
  Stylesheet styles;                      // with the default theme
  std::vector<CellFormat> explicit_apply; // parallel to styles.cell_xfs
  std::vector<CellFormat> earlier;        // the same, with the fields apply flags turn off left out
  std::vector<CustomNumberFormat> earlier_num_fmts;  // every numFmt, differential formats' too
  bool earlier_differs = false;  // `earlier` or `earlier_num_fmts` differ from the stylesheet
};

Result<StylesRead, PackageError> read_styles(std::string_view bytes);

Stylesheet empty_stylesheet();

// An optional "+" and decimal digits, no blanks.
std::optional<uint16_t> parse_u16(std::string_view text);
std::optional<uint8_t> parse_u8(std::string_view text);

Result<std::optional<Color>, PackageError> read_color(const xml::Event& tag);
Result<Alignment, PackageError> read_alignment(const xml::Event& tag);
// The style of a border edge element; none for no edge.
Result<std::optional<BorderStyle>, PackageError> border_edge_style(const xml::Event& tag);
// b, i, u, strike: true without val, else val read as a boolean.
Result<bool, PackageError> font_flag(const xml::Event& tag);
Result<std::optional<uint32_t>, PackageError> attribute_index(const xml::Event& tag, std::string_view name);
// (value, present): true when absent.
Result<std::pair<bool, bool>, PackageError> attribute_flag(const xml::Event& tag, std::string_view name);

PackageError invalid_palette_color();

}  // namespace qx::read
