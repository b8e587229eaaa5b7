// Workbooks built in code for the recalculation tests: typed input as a user enters it.
#pragma once

#include <string>
#include <string_view>

#include "calc/eval/coerce.h"
#include "recalc/engine.h"

namespace qx::testing_book {

inline CellKey key(std::string_view a1, uint32_t sheet = 0) {
  const CellRef r = *CellRef::parse_a1(a1);
  return CellKey{sheet, r.row, r.col};
}

inline CellAddress addr(std::string_view a1, uint32_t sheet = 0) {
  const CellRef r = *CellRef::parse_a1(a1);
  return CellAddress{sheet, CellRef{r.row, r.col}};
}

struct Book {
  WorkbookModel model;
  DependencyGraph graph;

  explicit Book(std::initializer_list<std::string> names = {"Sheet1"}) {
    for (const auto& n : names) model.sheets.push_back(Sheet::empty(n));
  }

  // "=..." stores a formula (no cached value), a number text a number, anything else a text;
  // the empty text clears the cell. Only the model changes.
  Book& put(std::string_view a1, std::string_view input, uint32_t sheet = 0) {
    const CellRef at = *CellRef::parse_a1(a1);
    Cell cell;
    if (!input.empty() && input.front() == '=') {
      cell.formula = std::string(input.substr(1));
    } else if (!input.empty()) {
      const auto n = eval::text_to_number(input);
      cell.value = n ? CellValue::number(*n) : CellValue::text(std::string(input));
    }
    model.sheets[sheet].set_cell(at.row, at.col, std::move(cell));
    return *this;
  }
  // Marks the cell as an array formula's anchor, as the reader does for a stored array formula.
  Book& array_at(std::string_view a1, uint32_t sheet = 0) {
    const CellRef at = *CellRef::parse_a1(a1);
    model.sheets[sheet].array_ranges[CellPos{at.row, at.col}] = CellRange::single(CellRef{at.row, at.col});
    return *this;
  }

  RecalcReport full() {
    auto [g, report] = engine::build_and_recalculate(model, std::nullopt);
    graph = std::move(g);
    return report;
  }
  // An edit the way the workbook core makes it: write, re-register, recalculate.
  RecalcReport edit(std::string_view a1, std::string_view input, uint32_t sheet = 0) {
    put(a1, input, sheet);
    const CellKey k = key(a1, sheet);
    const Cell* c = model.sheets[sheet].cell(k.row, k.col);
    std::optional<std::string_view> formula;
    if (c && c->formula) formula = *c->formula;
    graph::update_cell(graph, sheet, k.row, k.col, formula);
    return engine::recalculate(model, graph, {addr(a1, sheet)}, std::nullopt);
  }

  CellValue value(std::string_view a1, uint32_t sheet = 0) const {
    return model.cell_value(sheet, CellRef{key(a1).row, key(a1).col});
  }
  std::string show(std::string_view a1, uint32_t sheet = 0) const {
    const CellValue v = value(a1, sheet);
    switch (v.kind()) {
      case CellValue::Kind::Empty: return "";
      case CellValue::Kind::Number: return eval::shortest_number_text(v.as_number());
      case CellValue::Kind::Text: return "'" + std::string(v.as_text());
      case CellValue::Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
      case CellValue::Kind::Error: return std::string(error_text(v.as_error()));
    }
    return "?";
  }
  bool stored(std::string_view a1, uint32_t sheet = 0) const {
    const CellKey k = key(a1, sheet);
    return model.sheets[sheet].cell(k.row, k.col) != nullptr;
  }
};

inline std::string a1_list(const std::vector<CellAddress>& list) {
  std::string out;
  for (const CellAddress& a : list) {
    if (!out.empty()) out += ' ';
    if (a.sheet != 0) out += std::to_string(a.sheet) + "!";
    out += a.cell.to_a1();
  }
  return out;
}

}  // namespace qx::testing_book
