// Reads an .xlsx file, recalculates every formula and prints the formula cells' values as JSON:
// {"sheets":[{"name":...,"cells":{"A1":{"kind":"number","value":1},...}}]}.
#include <cstdio>
#include <string>

#include "json/writer.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "recalc/engine.h"
#include "../support/slurp.h"

namespace {

// Writes one cell value as an object whose "kind" comes first. An empty value carries no "value"
// key, so a reader must look at the kind before asking for the value; an error's value is its
// text, not a number.
void write_value(qx::json::Writer& w, const qx::CellValue& v) {
  w.begin_object();
  w.key("kind");
  switch (v.kind()) {
    case qx::CellValue::Kind::Empty: w.string("empty"); break;
    case qx::CellValue::Kind::Number:
      w.string("number");
      w.key("value");
      w.f64(v.as_number());
      break;
    case qx::CellValue::Kind::Text:
      w.string("text");
      w.key("value");
      w.string(v.as_text());
      break;
    case qx::CellValue::Kind::Bool:
      w.string("bool");
      w.key("value");
      w.boolean(v.as_bool());
      break;
    case qx::CellValue::Kind::Error:
      w.string("error");
      w.key("value");
      w.string(qx::error_text(v.as_error()));
      break;
  }
  w.end_object();
}

// Cells that hold a formula, and the cells of every recorded array range.
bool reported(const qx::Sheet& sheet, uint32_t row, uint32_t col, const qx::Cell& cell) {
  if (cell.formula) return true;
  // Spilled cells hold no formula of their own, so they are found by position. Both ends of a
  // range count: with D1:D4 recorded, D4 is reported and D5 is not.
  for (const auto& [anchor, range] : sheet.array_ranges)
    if (row >= range.start.row && row <= range.end.row && col >= range.start.col && col <= range.end.col) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 a file that could not be read as a package or workbook.
  // Both paths return before anything reaches stdout.
  if (argc != 2) {
    std::fprintf(stderr, "usage: differential_driver book.xlsx\n");
    return 2;
  }
  const std::string bytes = qx::testing::slurp(argv[1]);
  auto entries = qx::opc::read_entries(bytes);
  if (!entries) {
    std::fprintf(stderr, "package: %s\n", entries.error().message().c_str());
    return 1;
  }
  auto parsed = qx::read::read_workbook(*entries);
  if (!parsed) {
    std::fprintf(stderr, "workbook: %s\n", parsed.error().message().c_str());
    return 1;
  }
  // A reference into parsed, so the recalculation changes the same model that the loop below
  // prints from.
  qx::WorkbookModel& model = parsed->model;
  qx::engine::build_and_recalculate(model, std::nullopt);
  qx::json::Writer w;
  w.begin_object();
  w.key("sheets");
  w.begin_array();
  for (const qx::Sheet& sheet : model.sheets) {
    w.begin_object();
    w.key("name");
    w.string(sheet.name);
    w.key("cells");
    w.begin_object();
    for (const auto& [pos, cell] : sheet.cells) {
      // Only cells stored in the sheet are visited, so a position inside an array range with no
      // stored cell is absent from the output rather than listed as empty.
      if (!reported(sheet, pos.row, pos.col, cell)) continue;
      // Positions count from zero: row 0, column 3 becomes the key D1.
      w.key(qx::CellRef{pos.row, pos.col}.to_a1());
      write_value(w, cell.value);
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  const std::string out = w.take();
  // The length is passed explicitly, so the output does not depend on a terminating zero.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
