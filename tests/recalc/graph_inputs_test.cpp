/*
 * Pins down which workbook changes count as a change to the dependency graph's inputs. Each case
 * alters a fresh copy of one small workbook and compares it with an untouched one through
 * same_graph_inputs. Constants, styles and cached results must not matter, while formulas, sheets,
 * names, tables and array ranges must.
 */
#include <gtest/gtest.h>

#include <functional>

#include "book.h"
#include "recalc/graph/graph_inputs.h"

namespace qx {
namespace {

using testing_book::Book;

// The cases address this workbook by position: B1 is CellPos{0, 1}, the array anchor C1 is
// CellPos{0, 2}, and the name and the table sit at index 0. Moving any of them breaks the cases
// that use them.
Book sample() {
  Book b({"Sheet1", "Data"});
  b.put("A1", "1").put("B1", "=A1*2").put("C1", "=SEQUENCE(2)").array_at("C1");
  b.put("A2", "=SUM(Data!A:A)", 1);
  b.model.defined_names.push_back(DefinedName{"Total", "Sheet1!A1", std::nullopt, false});
  b.model.tables.push_back(Table{"T", {"X"}, *CellRange::parse_a1("A1:A3"), 1, 1, 0});
  return b;
}

TEST(GraphInputs, EveryInputOfTheGraphCounts) {
  const Book base = sample();
  EXPECT_TRUE(graph::same_graph_inputs(base.model, base.model));

  struct Case {
    const char* what;
    bool same;
    std::function<void(Book&)> change;
  };
  // A cached value normally makes no difference, as B1 shows, but a #SPILL! error on the array
  // anchor C1 does.
  const Case cases[] = {
      {"constant value", true, [](Book& b) { b.put("A1", "5"); }},
      {"style", true, [](Book& b) { b.model.sheets[0].cells.at(CellPos{0, 1}).style = 3; }},
      {"cached value", true, [](Book& b) { b.model.sheets[0].cells.at(CellPos{0, 1}).value = CellValue::number(2); }},
      {"new constant cell", true, [](Book& b) { b.put("Z9", "text"); }},
      {"formula text", false, [](Book& b) { b.put("B1", "=A1*3"); }},
      {"formula added", false, [](Book& b) { b.put("D1", "=1"); }},
      {"formula removed", false, [](Book& b) { b.put("A2", "", 1); }},
      {"formula becomes constant", false, [](Book& b) { b.put("B1", "2"); }},
      {"sheet name", false, [](Book& b) { b.model.sheets[1].name = "Other"; }},
      {"sheet added", false, [](Book& b) { b.model.sheets.push_back(Sheet::empty("More")); }},
      {"defined name", false, [](Book& b) { b.model.defined_names[0].formula = "Sheet1!A2"; }},
      {"table", false, [](Book& b) { b.model.tables[0].range = *CellRange::parse_a1("A1:A4"); }},
      {"array range", false, [](Book& b) { b.model.sheets[0].array_ranges.clear(); }},
      {"anchor blocked", false,
       [](Book& b) { b.model.sheets[0].cells.at(CellPos{0, 2}).value = CellValue::error(ErrorCode::Spill); }},
  };
  for (const Case& c : cases) {
    // Built anew each time so that one case's change cannot leak into the next.
    Book changed = sample();
    c.change(changed);
    EXPECT_EQ(graph::same_graph_inputs(base.model, changed.model), c.same) << c.what;
    // The swapped order catches a comparison that walks only one model: the added D1 exists in the
    // changed workbook alone.
    EXPECT_EQ(graph::same_graph_inputs(changed.model, base.model), c.same) << c.what;
  }
}

}  // namespace
}  // namespace qx
