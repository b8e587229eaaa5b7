#include <gtest/gtest.h>

#include "book.h"

namespace qx {
namespace {

using testing_book::a1_list;
using testing_book::Book;

std::string column(const Book& b, std::string_view col, int rows) {
  std::string out;
  for (int r = 1; r <= rows; ++r) out += (r > 1 ? "," : "") + b.show(std::string(col) + std::to_string(r));
  return out;
}

std::string range_at(const Book& b, uint32_t row, uint32_t col) {
  const auto& map = b.model.sheets[0].array_ranges;
  const auto it = map.find(CellPos{row, col});
  return it == map.end() ? "none" : it->second.to_a1();
}

TEST(Spill, BlockedByAConstantThenPlacedWhenItGoes) {
  Book b;
  b.array_at("A1").put("A1", "={1;2}").put("A3", "x");
  b.full();
  EXPECT_EQ(column(b, "A", 3), "1,2,'x");
  EXPECT_EQ(range_at(b, 0, 0), "A1:A2");

  RecalcReport r = b.edit("A1", "={1;2;3}");
  EXPECT_EQ(column(b, "A", 3), "#SPILL!,,'x");
  EXPECT_FALSE(b.stored("A2"));
  EXPECT_EQ(range_at(b, 0, 0), "A1");
  EXPECT_EQ(a1_list(r.changed), "A1 A2");

  r = b.edit("A3", "");
  EXPECT_EQ(column(b, "A", 3), "1,2,3");
  EXPECT_EQ(range_at(b, 0, 0), "A1:A3");
  EXPECT_EQ(a1_list(r.changed), "A1 A2 A3");
}

TEST(Spill, ValueTypedIntoALiveSpillBlocksIt) {
  Book b;
  b.array_at("A1").put("A1", "={1;2;3}").put("C1", "=SUM(A1:A3)");
  b.full();
  EXPECT_EQ(column(b, "A", 3), "1,2,3");
  EXPECT_EQ(b.show("C1"), "6");

  b.edit("A2", "typed");
  EXPECT_EQ(column(b, "A", 3), "#SPILL!,'typed,");
  EXPECT_FALSE(b.stored("A3"));
  EXPECT_EQ(b.show("C1"), "#SPILL!");

  b.edit("A2", "");
  EXPECT_EQ(column(b, "A", 3), "1,2,3");
  EXPECT_EQ(b.show("C1"), "6");

  b.edit("A3", "=40+2");  // a formula typed into the area blocks as well
  EXPECT_EQ(column(b, "A", 3), "#SPILL!,,42");
  b.edit("A3", "");
  EXPECT_EQ(column(b, "A", 3), "1,2,3");
}

TEST(Spill, FullRecalculationAfterAWriteKeepsTheTypedValue) {
  Book b;
  b.array_at("A1").put("A1", "={1;2;3}");
  b.full();
  b.put("A2", "typed");  // written, as undo or a remote update does, then recalculated in full
  auto [graph, report] = engine::build_and_recalculate(b.model, std::nullopt, {testing_book::addr("A2")});
  EXPECT_EQ(column(b, "A", 3), "#SPILL!,'typed,");
  EXPECT_EQ(a1_list(report.changed), "A1 A3");
}

TEST(Spill, AnAnchorStoredBlockedSpillsOnceTheWayIsFree) {
  Book b;
  b.array_at("B2").put("B2", "={1,2}").put("C2", "x");
  b.model.sheets[0].cells[CellPos{1, 1}].value = CellValue::error(ErrorCode::Spill);  // as cached in a file
  b.graph = graph::build_graph(b.model);
  b.edit("A1", "5");  // elsewhere: nothing to do
  EXPECT_EQ(b.show("B2"), "#SPILL!");
  b.edit("C2", "");
  EXPECT_EQ(b.show("B2") + "," + b.show("C2"), "1,2");
}

TEST(Spill, ShrinkingClearsTheCellsLeftBehind) {
  Book b;
  b.array_at("A1").put("A1", "={1;2;3;4;5}");
  b.full();
  b.model.sheets[0].cells[CellPos{4, 0}].style = 0;
  const RecalcReport r = b.edit("A1", "={7;8;9}");
  EXPECT_EQ(column(b, "A", 5), "7,8,9,,");
  EXPECT_FALSE(b.stored("A4"));
  EXPECT_TRUE(b.stored("A5"));  // it carries a style
  EXPECT_EQ(a1_list(r.changed), "A1 A2 A3 A4 A5");
}

TEST(Spill, ReadersOfNewlySpilledCellsGetAFurtherPass) {
  Book b;
  b.put("A1", "=B2*10").array_at("B1").put("B1", "={1;2}").put("A2", "=A1+B2");
  const RecalcReport r = b.full();
  EXPECT_EQ(b.show("A1"), "20");
  EXPECT_EQ(b.show("A2"), "22");
  EXPECT_EQ(a1_list(r.changed), "A1 B1 A2 B2");
}

TEST(Spill, StoredArrayFormulas) {
  Book b;
  // As read from a file: the anchor's range is recorded, the cells below hold the cached results.
  b.put("A1", "={1;2;3}").put("A2", "=7").put("A3", "3");
  b.model.sheets[0].array_ranges[CellPos{0, 0}] = *CellRange::parse_a1("A1:A3");
  b.put("C1", "=NOSUCHFUNCTION()");
  b.model.sheets[0].array_ranges[CellPos{0, 2}] = *CellRange::parse_a1("C1:D2");
  b.put("F1", "=\"abc\"");
  b.model.sheets[0].array_ranges[CellPos{0, 5}] = *CellRange::parse_a1("F1:G2");
  b.full();
  EXPECT_EQ(column(b, "A", 3), "1,7,3");  // a formula inside the old range neither blocks nor is overwritten
  EXPECT_EQ(column(b, "C", 2) + "|" + column(b, "D", 2), "#NAME?,#NAME?|#NAME?,#NAME?");
  // A dynamic array of one value is no array: its range shrinks to the anchor.
  EXPECT_EQ(column(b, "F", 2) + "|" + column(b, "G", 2), "'abc,|,");
  EXPECT_EQ(b.model.sheets[0].array_ranges.at(CellPos{0, 5}), *CellRange::parse_a1("F1"));
}

}  // namespace
}  // namespace qx
