// The stored JSON forms of style records: writers (one form each, kept in model/json_form)
// and the lenient readers that the catalogue check refuses again by writing back.
#pragma once

#include <optional>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "model/styles.h"

namespace qx::authority {

// Writers; compact, cannot fail. Floats that are not finite are written as null.
void write_color_json(json::Writer& w, const Color& c);
void write_font_json(json::Writer& w, const Font& f);
void write_fill_json(json::Writer& w, const Fill& f);
void write_border_json(json::Writer& w, const Border& b);
void write_alignment_json(json::Writer& w, const Alignment& a);
void write_cell_format_json(json::Writer& w, const CellFormat& f);
// "indexed_colors" only when the palette is not empty; the fingerprint hashes this text.
void write_stylesheet_json(json::Writer& w, const Stylesheet& s);

// Readers, positioned at a value. Members in any order, unknown keys passed over, a key
// given twice refused; records also as arrays of their fields in order.
json::Res<Color> read_color(json::Reader& r);
json::Res<std::optional<Color>> read_optional_color(json::Reader& r);
json::Res<Font> read_font(json::Reader& r);
json::Res<Fill> read_fill(json::Reader& r);
json::Res<std::optional<BorderEdge>> read_border_edge(json::Reader& r);
json::Res<BorderStyle> read_border_style(json::Reader& r);
json::Res<Border> read_border(json::Reader& r);
json::Res<Alignment> read_alignment(json::Reader& r);
json::Res<std::optional<HorizontalAlignment>> read_horizontal_alignment(json::Reader& r);
json::Res<std::optional<VerticalAlignment>> read_vertical_alignment(json::Reader& r);
json::Res<NumberFormat> read_number_format(json::Reader& r);
// A whole stored text (the root value and nothing after it) into a format.
json::Res<CapturedFormat> read_captured_format(std::string_view text);

}  // namespace qx::authority
