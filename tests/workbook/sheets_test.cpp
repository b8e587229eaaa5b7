/*
 * Checks the helpers that carry calculated results from one list of sheets to another, look up a
 * sheet by index and turn a calculation report into the outcome of an edit. The carrying tests
 * build a source and a target with the same small cell builders, run the helper on the target in
 * place and read the target back. Sheets are paired by index and cells by position, so the data
 * puts equal formulas in other places too, where nothing may be carried.
 */
#include "workbook/sheets.h"

#include <gtest/gtest.h>

#include "workbook/outcome.h"
#include "model/workbook.h"

namespace qx {
namespace {

Cell formula(const char* text, double cached) { return Cell{std::string(text), CellValue::number(cached), std::nullopt}; }
Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

std::vector<Sheet> sheets(std::initializer_list<std::vector<std::pair<CellPos, Cell>>> lists) {
  std::vector<Sheet> out;
  for (const auto& cells : lists) {
    Sheet s = Sheet::empty("S" + std::to_string(out.size()));
    for (const auto& [pos, cell] : cells) s.cells[pos] = cell;
    out.push_back(std::move(s));
  }
  return out;
}

TEST(CarryCachedValues, OnlyFormulaCellsWithTheSameText) {
  const auto source = sheets({{{{0, 0}, formula("A2*2", 10)},
                               {{0, 1}, formula("A2*3", 15)},
                               {{0, 2}, number(4)},
                               {{0, 3}, formula("X1", 9)},
                               {{5, 5}, formula("SUM(A:A)", 99)}},
                              {{{0, 0}, formula("1+1", 2)}}});
  // Target formulas start with a cached 0, so another number there must have been carried. X1 at
  // {1, 0} and 1+1 on the third sheet have equals in the source, but at another position or sheet
  // index.
  auto target = sheets({{{{0, 0}, formula("A2*2", 0)},
                         {{0, 1}, formula("A2*4", 0)},
                         {{0, 2}, formula("B1", 0)},
                         {{0, 3}, number(1)},
                         {{1, 0}, formula("X1", 0)},
                         {{5, 5}, formula("SUM(A:A)", 0)}},
                        {},
                        {{{0, 0}, formula("1+1", 0)}}});
  workbook::carry_cached_values(source, target);
  // The cell is dereferenced without a check, so ask only for positions that the target fills.
  auto value = [&](size_t s, uint32_t r, uint32_t c) { return target[s].cell(r, c)->value.as_number(); };
  EXPECT_EQ(value(0, 0, 0), 10);  // same text
  EXPECT_EQ(value(0, 0, 1), 0);   // other text
  EXPECT_EQ(value(0, 0, 2), 0);   // source holds a constant
  EXPECT_EQ(value(0, 0, 3), 1);   // target holds a constant
  EXPECT_EQ(value(0, 1, 0), 0);   // no source cell there
  EXPECT_EQ(value(0, 5, 5), 99);
  EXPECT_EQ(value(2, 0, 0), 0);   // no source sheet at that position
}

TEST(CarrySpills, RangesSurviveWhereTheAnchorFormulaIsUnchanged) {
  auto source = sheets({{{{0, 0}, formula("SEQUENCE(3)", 1)}, {{0, 2}, formula("SEQUENCE(2)", 1)}, {{4, 0}, formula("A1:A2", 1)}}});
  source[0].array_ranges = {{{0, 0}, CellRange::parse_a1("A1:A3").value()},
                            {{0, 2}, CellRange::parse_a1("C1:C2").value()},
                            {{4, 0}, CellRange::parse_a1("A5:A6").value()},
                            {{9, 9}, CellRange::parse_a1("J10:J11").value()}};
  auto target = sheets({{{{0, 0}, formula("SEQUENCE(3)", 0)}, {{0, 2}, formula("SEQUENCE(4)", 0)}, {{4, 0}, number(1)}}, {}});
  // H8:H9 is missing from the expected ranges: on a sheet with a source counterpart the carried
  // ranges replace those already there.
  target[0].array_ranges = {{{7, 7}, CellRange::parse_a1("H8:H9").value()}};
  target[1].array_ranges = {{{1, 1}, CellRange::parse_a1("B2:B3").value()}};
  workbook::carry_spills(source, target);
  EXPECT_EQ(target[0].array_ranges, (std::map<CellPos, CellRange>{{{0, 0}, CellRange::parse_a1("A1:A3").value()}}));
  EXPECT_EQ(target[1].array_ranges.size(), 1u);  // no source sheet at that position
}

TEST(SheetAt, PositionPastTheSheets) {
  WorkbookModel m;
  m.sheets = sheets({{}, {}, {}});
  EXPECT_EQ(workbook::sheet_at(m, 2).value(), &m.sheets[2]);
  auto r = workbook::sheet_at(m, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(engine_error::display(r.error()), "sheet 3 out of range");
}

struct Report {
  // build_mutation accepts this local type, so a report needs no common base, just these three
  // lists.
  std::vector<CellAddress> changed, cycles, limited;
};

TEST(BuildMutation, WrittenCellsLeaveOnlyTheOutcome) {
  const CellAddress a1{0, {0, 0}}, b1{0, {0, 1}}, c1{0, {0, 2}}, other_a1{1, {0, 0}};
  const Report report{{b1, a1, other_a1, c1}, {c1}, {b1}};
  LastCalculation last;
  // The written cell carries "$" flags: only sheet, row and column identify it.
  EditOutcome out = workbook::build_mutation(last, report, {CellAddress{0, {0, 0, true, true}}});
  // The stored calculation keeps the whole report, the written a1 included; other_a1 has the same
  // row and column but stays in the outcome because its sheet differs.
  EXPECT_EQ(last, (LastCalculation{report.changed, report.cycles, report.limited}));
  EXPECT_EQ(out, (EditOutcome{true, {b1, other_a1, c1}, {c1}, {b1}}));
  // An empty report still counts as applied, and it clears the lists of the calculation before it.
  EXPECT_EQ(workbook::build_mutation(last, Report{}, {}), (EditOutcome{true, {}, {}, {}}));
  EXPECT_EQ(last, LastCalculation{});
}

}  // namespace
}  // namespace qx
