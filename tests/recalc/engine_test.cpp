#include <gtest/gtest.h>

#include "book.h"

namespace qx {
namespace {

using testing_book::a1_list;
using testing_book::addr;
using testing_book::Book;
using testing_book::key;

TEST(Recalc, EditsRecalculateDependantsOnly) {
  Book b;
  b.put("A1", "1").put("A2", "=A1*2").put("A3", "=A2+A1").put("B1", "=Z99").put("C1", "5");
  const RecalcReport full = b.full();
  EXPECT_EQ(a1_list(full.changed), "B1 A2 A3");
  EXPECT_EQ(b.show("A3"), "3");
  EXPECT_EQ(b.show("B1"), "0");  // an empty result is stored as 0

  RecalcReport r = b.edit("C1", "6");
  EXPECT_TRUE(r.changed.empty() && r.cycles.empty() && r.limited.empty());
  r = b.edit("A1", "10");
  EXPECT_EQ(a1_list(r.changed), "A2 A3");  // the constant itself is not listed
  EXPECT_EQ(b.show("A3"), "30");
  r = b.edit("A2", "=A1-1");
  EXPECT_EQ(a1_list(r.changed), "A2 A3");
  EXPECT_EQ(b.show("A3"), "19");
}

TEST(Recalc, VolatileCellsRunOnEveryRecalculation) {
  Book b;
  b.put("B1", "1").put("A1", "=INDIRECT(\"B1\")").put("A2", "=A1*0+1").put("A3", "=A1").put("A4", "=OFFSET(B1,C1,0)");
  b.put("C9", "1");
  b.full();
  // B1 changes behind the graph's back: only re-evaluating the volatile cells can see it.
  b.model.sheets[0].cells[CellPos{0, 1}].value = CellValue::number(2);
  const RecalcReport r = b.edit("C9", "2");
  EXPECT_EQ(b.show("A1"), "2");
  EXPECT_EQ(a1_list(r.changed), "A1 A3 A4");  // A2 was evaluated too, to the same value
}

TEST(Recalc, UnknownFunctionsKeepCachedValues) {
  Book b;
  b.put("A1", "=NOSUCHFUNCTION(1)").put("A2", "=NOSUCHFUNCTION(1)");
  b.model.sheets[0].cells[CellPos{0, 0}].value = CellValue::number(42);
  b.put("A3", "=1+").model.sheets[0].cells[CellPos{2, 0}].value = CellValue::number(7);
  b.full();
  EXPECT_EQ(b.show("A1"), "42");
  EXPECT_EQ(b.show("A2"), "#NAME?");
  EXPECT_EQ(b.show("A3"), "7");  // does not parse: never evaluated
}

TEST(Recalc, Cycles) {
  Book b;
  b.put("A1", "=A1+1").put("B1", "=C1").put("C1", "=B1").put("D1", "=B1+1");
  // Own cell in a precedent range, never read: settled in the first sweep.
  b.put("E1", "=INDEX(E1:F1,1,2)").put("F1", "5");
  // Settled one cell per sweep: H1 first, then G1.
  b.put("G1", "=H1+1").put("H1", "=INDEX(H1:I1,1,2)").put("I1", "5");
  const RecalcReport r = b.full();
  EXPECT_EQ(a1_list(r.cycles), "A1 B1 C1 D1");
  EXPECT_EQ(b.show("A1") + b.show("B1") + b.show("C1") + b.show("D1"), "0000");
  EXPECT_EQ(b.show("E1"), "5");
  EXPECT_EQ(b.show("G1"), "6");
  EXPECT_EQ(b.show("H1"), "5");
}

TEST(Recalc, TooManyCyclicCellsAreNotProbed) {
  Book b;
  constexpr uint32_t n = 4097;
  for (uint32_t i = 0; i < n; ++i) b.put("A" + std::to_string(i + 1), "=A" + std::to_string((i + 1) % n + 1) + "+1");
  b.put("B1", "=INDEX(B1:B2,2)").put("B2", "7").array_at("C1").put("C1", "=C1");
  b.array_at("D1").put("D1", "=D1");
  b.model.sheets[0].legacy_arrays.insert(CellPos{0, 2});
  const RecalcReport r = b.full();
  EXPECT_EQ(r.cycles.size(), n + 3);
  EXPECT_EQ(b.show("A4097"), "0");
  EXPECT_EQ(b.show("B1"), "0");   // not even the cell that would settle
  EXPECT_EQ(b.show("C1"), "'");   // a legacy array's anchor gets an empty text
  EXPECT_EQ(b.show("D1"), "0");   // a dynamic array's, 0 as any formula
}

// The per-cell budget: what one range read costs is measured on a small range, then the
// largest range that fits passes and one row more is refused.
TEST(Budget, LastAllowedReadPassesAndTheNextIsLimited) {
  const auto cost = [](const std::string& formula) {
    Book b;
    b.put("A1", "=" + formula);
    b.graph = graph::build_graph(b.model);
    const auto budget = std::make_shared<RecalcBudget>();
    const CellOutcome out = engine::evaluate_cell(ModelAccess(b.model), b.model, key("A1"), std::nullopt, budget,
                                                  b.graph);
    EXPECT_FALSE(out.limited) << formula;
    return kRecalcCellBudget - budget->cells_left;
  };
  // B2:B1048576 is one row short of a whole column, so it is read in full.
  const uint64_t overhead = cost("SUM(B2:B11,C1:C10)") - 20;
  ASSERT_EQ(cost("SUM(B2:B21,C1:C10)"), 30 + overhead);
  const uint64_t fits = kCellReadBudget - overhead - 1048575;
  const std::string ok = "=SUM(B2:B1048576,C1:C" + std::to_string(fits) + ")";
  const std::string over = "=SUM(B2:B1048576,C1:C" + std::to_string(fits + 1) + ")";

  Book b;
  b.put("B2", "1").put("C2", "2");
  b.put("A1", ok).put("A2", over).put("A3", over);
  b.model.sheets[0].cells[CellPos{2, 0}].value = CellValue::number(99);
  const RecalcReport r = b.full();
  EXPECT_EQ(b.show("A1"), "3");
  EXPECT_EQ(b.show("A2"), "#NUM!");
  EXPECT_EQ(b.show("A3"), "99");  // a stored value survives
  EXPECT_EQ(a1_list(r.limited), "A2 A3");

  // Array anchors, as read from a file with their spill below them.
  Book arrays;
  for (const char* col : {"E", "F"}) {
    arrays.put(std::string(col) + "1", over).put(std::string(col) + "2", "8").put(std::string(col) + "3", "9");
    arrays.model.sheets[0].array_ranges[CellPos{0, static_cast<uint32_t>(col[0] - 'A')}] =
        *CellRange::parse_a1(std::string(col) + "1:" + col + "3");
  }
  arrays.model.sheets[0].cells[CellPos{0, 5}].value = CellValue::number(7);
  const RecalcReport ra = arrays.full();
  EXPECT_EQ(arrays.show("E1") + "," + arrays.show("E2") + "," + arrays.show("E3"), "#NUM!,,");
  EXPECT_EQ(arrays.model.sheets[0].array_ranges.at(CellPos{0, 4}).to_a1(), "E1");
  EXPECT_EQ(arrays.show("F1") + "," + arrays.show("F2") + "," + arrays.show("F3"), "7,8,9");  // kept
  EXPECT_EQ(a1_list(ra.limited), "E1 F1");
}

TEST(Budget, TheRunBudgetIsSharedByEveryCell) {
  const auto cost = [](const std::string& formula) {
    Book b;
    b.put("A1", "=" + formula);
    b.graph = graph::build_graph(b.model);
    const auto budget = std::make_shared<RecalcBudget>();
    engine::evaluate_cell(ModelAccess(b.model), b.model, key("A1"), std::nullopt, budget, b.graph);
    return kRecalcCellBudget - budget->cells_left;
  };
  const uint64_t overhead = cost("SUM(B1:B10)") - 10;
  const uint64_t rows = 1000000 - overhead;  // ten cells spend the run's 10,000,000 exactly
  Book b;
  for (int i = 1; i <= 10; ++i) b.put("A" + std::to_string(i), "=SUM(B1:B" + std::to_string(rows) + ")");
  b.put("A11", "=SUM(B1:B1)").put("B1", "4");
  const RecalcReport r = b.full();
  EXPECT_EQ(b.show("A10"), "4");
  EXPECT_EQ(b.show("A11"), "#NUM!");  // evaluated last, nothing left
  EXPECT_EQ(a1_list(r.limited), "A11");
}

// Cells released together run by sheet, row, column: with the run's budget left for two of
// B1, C1 and A2, the last of them in that order is the one refused.
TEST(Budget, CellsReadyTogetherRunInKeyOrder) {
  const auto cost = [](const std::string& formula) {
    Book b;
    b.put("A1", "=" + formula);
    b.graph = graph::build_graph(b.model);
    const auto budget = std::make_shared<RecalcBudget>();
    engine::evaluate_cell(ModelAccess(b.model), b.model, key("A1"), std::nullopt, budget, b.graph);
    return kRecalcCellBudget - budget->cells_left;
  };
  const uint64_t overhead = cost("SUM(B1:B10)") - 10;
  const uint64_t reader = cost("Z9"), head = cost("1+1");
  // Ten fillers, all ready at the start, spend everything but what two readers need.
  const uint64_t spend = kRecalcCellBudget - head - 2 * reader;
  Book b;
  for (int i = 0; i < 10; ++i) {
    const uint64_t share = spend / 10 + (i == 0 ? spend % 10 : 0);
    b.put("AA" + std::to_string(i + 1), "=SUM(Y1:Y" + std::to_string(share - overhead) + ")");
  }
  b.put("Z9", "=1+1").put("C1", "=Z9").put("A2", "=Z9").put("B1", "=Z9");
  const RecalcReport r = b.full();
  EXPECT_EQ(b.show("B1") + "," + b.show("C1") + "," + b.show("A2"), "2,2,#NUM!");
  EXPECT_EQ(a1_list(r.limited), "A2");
}

TEST(Budget, WholeColumnsCostTheUsedRowsOnly) {
  const auto cost = [](Book& b, const std::string& formula) {
    b.put("Z1", "=" + formula);
    b.graph = graph::build_graph(b.model);
    const auto budget = std::make_shared<RecalcBudget>();
    const CellOutcome out = engine::evaluate_cell(ModelAccess(b.model), b.model, key("Z1"), std::nullopt, budget,
                                                  b.graph);
    EXPECT_EQ(out.value, CellValue::number(55)) << formula;
    return kRecalcCellBudget - budget->cells_left;
  };
  Book b;
  for (int i = 1; i <= 10; ++i) b.put("A" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(cost(b, "SUM(A:A)"), cost(b, "SUM(A1:A10)"));
  EXPECT_EQ(cost(b, "SUM(A1:A1048576)"), cost(b, "SUM(A1:A10)"));
  b.put("C5000", "x");
  EXPECT_EQ(cost(b, "SUM(A:A)"), cost(b, "SUM(A1:A5000)"));
}

}  // namespace
}  // namespace qx
