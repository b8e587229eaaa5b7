// The JSON forms of model records, as the collaboration state stores them. Writers are
// compact and cannot fail; readers fail with the JSON reader's texts.
//
//   CellRef     {"row":n,"col":n} plus "abs_row":true / "abs_col":true only when set
//   CellRange   {"start":CellRef,"end":CellRef}
//   Hyperlink   {"range":CellRange,"external_target":..,"location":..,"tooltip":..,"display":..}
//   Stylesheet  {"fonts","fills","borders","cell_xfs","num_fmts","theme"[,"indexed_colors"]}
//   CapturedFormat {"font","fill","border","numberFormat","alignment"}
#pragma once

#include "json/reader.h"
#include "json/writer.h"
#include "model/addr.h"
#include "model/styles.h"
#include "model/workbook.h"

namespace qx {

void write_json(json::Writer& w, const CellRef& r);
void write_json(json::Writer& w, const CellRange& r);
void write_json(json::Writer& w, const Hyperlink& h);

// Style parts. Floats that are not finite are written as null.
void write_json(json::Writer& w, const Color& c);
void write_json(json::Writer& w, const Font& f);
void write_json(json::Writer& w, const Fill& f);
void write_json(json::Writer& w, const Border& b);
void write_json(json::Writer& w, const Alignment& a);
void write_json(json::Writer& w, const CellFormat& f);
// {"kind":"builtin","id":n} or {"kind":"custom","pattern":text}.
void write_json(json::Writer& w, const NumberFormat& n);
// {"font","fill","border","numberFormat","alignment"}: the canonical text of a shared cell format.
void write_json(json::Writer& w, const CapturedFormat& f);
// "indexed_colors" is left out when the palette is empty.
void write_json(json::Writer& w, const Stylesheet& s);

// Objects only; unknown keys are skipped and a key given twice is refused.
json::Res<CellRef> read_cell_ref(json::Reader& r);
json::Res<CellRange> read_cell_range(json::Reader& r);
// Absent optional texts read as none.
json::Res<Hyperlink> read_hyperlink(json::Reader& r);

}  // namespace qx
