// Builds a small workbook in memory and asks the model a few questions about it.
#include <cstdio>
#include <string>

#include "model/workbook.h"

namespace {

// Builds a workbook of two sheets in memory and prints what the model answers about used ranges,
// stored cells, merges, hyperlinks, sheet names and a defined name. main() fills each sheet
// through put(), which places a cell by its A1 address, then moves it into the book, whose
// positions serve as sheet ids. at() dereferences the parse result unchecked, so it must be given
// valid addresses.
qx::CellRef at(const char* a1) { return *qx::CellRef::parse_a1(a1); }

void put(qx::Sheet& sheet, const char* a1, qx::Cell cell) { sheet.set_cell(at(a1).row, at(a1).col, std::move(cell)); }

std::string show(const qx::CellValue& v) {
  switch (v.kind()) {
    case qx::CellValue::Kind::Empty: return "(empty)";
    case qx::CellValue::Kind::Number: {
      char buf[32];
      // %g keeps six significant digits: 2230.5 prints in full, but 1234567 would print as
      // 1.23457e+06.
      std::snprintf(buf, sizeof buf, "%g", v.as_number());
      return buf;
    }
    case qx::CellValue::Kind::Text: return "\"" + std::string(v.as_text()) + "\"";
    case qx::CellValue::Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
    case qx::CellValue::Kind::Error: return std::string(qx::error_text(v.as_error()));
  }
  // Reached only for a kind without a case above.
  return "";
}

}  // namespace

int main() {
  qx::WorkbookModel book;

  qx::Sheet sales = qx::Sheet::empty("Ventes été");
  put(sales, "A1", {std::nullopt, qx::CellValue::text("Region"), std::nullopt});
  put(sales, "B1", {std::nullopt, qx::CellValue::text("Total"), std::nullopt});
  put(sales, "A2", {std::nullopt, qx::CellValue::text("North"), std::nullopt});
  put(sales, "B2", {std::nullopt, qx::CellValue::number(1250), std::nullopt});
  put(sales, "A3", {std::nullopt, qx::CellValue::text("South"), std::nullopt});
  put(sales, "B3", {std::nullopt, qx::CellValue::number(980.5), std::nullopt});
  // The formula's result is given by hand, 1250 + 980.5; nothing here calculates it.
  put(sales, "B4", {"SUM(B2:B3)", qx::CellValue::number(2230.5), std::nullopt});
  // Lies outside A1:B4, so the listing below passes it over.
  put(sales, "D7", {std::nullopt, qx::CellValue::error(qx::ErrorCode::Div0), std::nullopt});
  sales.merges.push_back(*qx::CellRange::parse_a1("A5:B5"));
  // sales is moved from here; from now on the sheet is book.sheets[0].
  book.sheets.push_back(std::move(sales));

  qx::Sheet notes = qx::Sheet::empty("Notes");
  // Notes gets a hyperlink but no cell.
  notes.hyperlinks.push_back(
      {*qx::CellRange::parse_a1("C2:D3"), "https://example.com/report", std::nullopt, "Full report", std::nullopt});
  book.sheets.push_back(std::move(notes));

  book.defined_names.push_back({"Total", "'Ventes été'!$B$4", std::nullopt, false});

  for (qx::SheetId id = 0; id < book.sheets.size(); ++id) {
    const qx::Sheet& sheet = book.sheets[id];
    auto used = sheet.used_range();
    std::printf("sheet %u \"%s\": used range %s, %u rows, %u columns\n", id, sheet.name.c_str(),
                used ? used->to_a1().c_str() : "(none)", book.used_rows(id), book.used_columns(id));
  }

  std::printf("\nstored cells of A1:B4 on the first sheet, row by row:\n");
  // Seven cells of the range are stored, as A4 was not set. The line for B4 shows its value and
  // then its formula: 2230.5 = SUM(B2:B3).
  qx::CellRangeIter it = book.sheets[0].cells_in(*qx::CellRange::parse_a1("A1:B4"));
  while (auto item = it.next()) {
    const std::string formula = item->cell->formula ? " = " + std::string(*item->cell->formula) : "";
    std::printf("  %-3s %s%s\n", item->pos.to_a1().c_str(), show(item->cell->value).c_str(), formula.c_str());
  }

  std::printf("\nmerged: %s\n", book.sheets[0].merges[0].to_a1().c_str());
  const qx::Hyperlink& link = book.sheets[1].hyperlinks[0];
  std::printf("hyperlink on %s -> %s\n", link.range.to_a1().c_str(), link.external_target->c_str());

  // The spellings differ from the stored names in letter case, that of É included, or in lacking
  // the accents. An empty result prints as not found.
  for (const char* wanted : {"VENTES ÉTÉ", "notes", "Ventes ete"}) {
    auto id = book.sheet_index(wanted);
    std::printf("sheet named \"%s\": %s\n", wanted, id ? book.sheets[*id].name.c_str() : "not found");
  }

  // The name was stored as "Total"; the line appears only if the lookup in capitals finds it.
  if (const qx::DefinedName* name = book.defined_name(1, "TOTAL"))
    std::printf("defined name %s refers to %s\n", name->name.c_str(), name->formula.c_str());
  return 0;
}
