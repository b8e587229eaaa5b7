// The elements of a styles part written from the model's style records: the five lists with
// their count, their items, the colour element and the palette. None of them can fail.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/styles.h"
#include "xml/writer.h"

namespace qx::write {

// Each list writer writes nothing for an empty list.
void write_num_fmts(xml::Writer& w, std::span<const CustomNumberFormat> num_fmts);
void write_fonts(xml::Writer& w, std::span<const Font> fonts);
void write_fills(xml::Writer& w, std::span<const Fill> fills);
void write_borders(xml::Writer& w, std::span<const Border> borders);
void write_cell_xfs(xml::Writer& w, std::span<const CellFormat> xfs);

void write_num_fmt(xml::Writer& w, const CustomNumberFormat& f);
void write_font(xml::Writer& w, const Font& f);
void write_fill(xml::Writer& w, const Fill& f);
void write_border(xml::Writer& w, const Border& b);
void write_border_edge(xml::Writer& w, std::string_view name, const std::optional<BorderEdge>& edge);
void write_color(xml::Writer& w, std::string_view name, const Color& c);
void write_xf(xml::Writer& w, const CellFormat& xf);

// <colors><indexedColors>…</indexedColors></colors>, and the inner element alone. An empty
// palette entry stands for the default palette's colour at its index, which is written in its
// place so that every later index keeps its place.
void write_colors(xml::Writer& w, std::span<const std::string> palette);
void write_indexed_colors(xml::Writer& w, std::span<const std::string> palette);

}  // namespace qx::write
