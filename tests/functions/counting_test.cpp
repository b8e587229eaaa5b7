// COUNT, COUNTA, COUNTBLANK, AVERAGE(A), MIN(A), MAX(A), MEDIAN, SUBTOTAL and AGGREGATE, and the
// array forms of the aggregates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../calc/eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

TEST(Counting, CountsAveragesAndExtremes) {
  Book b;
  b.set("A1", txt("3")).set("A2", boolean(true)).set("A3", txt("x")).set("A4", err(ErrorCode::Div0));
  b.set("B1", num(1)).set("B2", err(ErrorCode::NA)).set("B3", txt("a")).set("B4", num(2));
  b.set("C1", txt("")).set("D1", num(2)).set("D2", txt("abc")).set("D3", boolean(true));
  b.set("E1", txt("x")).set("E2", txt("y")).set("F1", num(-2)).set("F2", txt("x"));
  b.set("A10", num(0));
  expect_scalars(b, {
      {"COUNT(\"3\",TRUE,\"x\",1/0)", "2"}, {"COUNT(A1:A4)", "0"}, {"COUNT(B1:B4)", "2"},
      {"AVERAGE(B1:B4)", "#N/A"}, {"COUNTA(C1)", "1"}, {"COUNTBLANK(C1)", "1"}, {"COUNTA()", "0"},
      {"COUNT()", "0"}, {"AVERAGE()", "#DIV/0!"}, {"MAX()", "0"}, {"MIN()", "0"}, {"MEDIAN()", "#NUM!"},
      {"COUNTBLANK(5)", "#VALUE!"}, {"COUNTBLANK({1,2})", "#VALUE!"}, {"COUNTBLANK(A1,A2)", "#VALUE!"},
      {"AVERAGEA(D1:D3)", "1"}, {"AVERAGE(D1:D3)", "2"}, {"AVERAGE(\"4\",6)", "5"},
      {"AVERAGE(\"four\",6)", "#VALUE!"}, {"MEDIAN(4,1,3,2)", "2.5"}, {"MEDIAN(5)", "5"},
      {"MAX(E1:E2)", "0"}, {"MAXA(E1:E2)", "0"}, {"MAXA(F1:F2)", "0"}, {"MINA(F1:F2)", "-2"},
      {"MAX(1E308,1E308)=1E308", "TRUE"}, {"AVERAGE(1E308,1E308)", "#NUM!"}, {"COUNTA(B1:B4,1/0,A9)", "5"},
      {"COUNT({1,\"a\",2})", "2"}, {"COUNT(1,,2)", "2"}, {"MIN(B1,B4)", "1"}, {"MAX(-1,A2)", "-1"}, {"MAX(-1,TRUE)", "1"},
      {"MEDIAN(3,1/0)", "#DIV/0!"}, {"MINA(D1:D3)", "0"}, {"COUNTBLANK(A1:C4)", "4"},
  });
  // A whole column counts every row below the used range as blank: 12 used rows, 11 of them
  // blank in column A.
  Book c;
  c.set("A1", num(1)).set("A5", txt("")).set("B12", num(3));
  expect_scalars(c, {{"COUNTBLANK(A:A)", "1048575"}, {"COUNTA(A:A)", "2"}, {"COUNT(B:B)", "1"}});
}

TEST(Counting, ArrayForms) {
  Book b;
  b.set("A1", num(1)).set("A2", txt("7")).set("A3", err(ErrorCode::NA));
  expect_values(b,
      {
      {"COUNT({1,\"a\",#N/A})", "1"}, {"SUM({1,#N/A})", "#N/A"}, {"COUNT(#N/A,{1,2})", "#N/A"},
      {"COUNT(#N/A,1)", "1"}, {"PRODUCT({\"a\",\"b\"})", "1"}, {"MAX({\"a\",\"b\"})", "0"},
      {"MIN({\"a\",\"b\"})", "0"}, {"AVERAGE({\"a\",\"b\"})", "#DIV/0!"}, {"COUNTA({1,\"\",#N/A})", "3"},
      {"COUNT(1,,{2,3})", "4"}, {"AVERAGE(1,,{2,3})", "1.5"}, {"MAX({-1,-2},A3)", "#N/A"},
      {"COUNT(A3,{1,2})", "2"}, {"MIN({3,1},\"0\")", "0"}, {"MAX({1,2},\"x\")", "#VALUE!"},
      {"COUNTA(A1:A3*1)", "3"}, {"MIN(A1:A2*1)", "1"}, {"AVERAGE({1,2,3})", "2"},
  });
  Evaluator r(b);
  r.ctx.shared->limited = true;
  EXPECT_EQ(show(r.value("MAX(1,2)")), "#NUM!");
  EXPECT_EQ(r.ctx.limit_hits(), 1u);
}

TEST(Subtotal, StatisticsByNumber) {
  Book b;
  b.set("A1", num(1)).set("A2", num(2)).set("A3", num(4)).set("A4", err(ErrorCode::NA)).set("A5", num(5));
  b.set("B1", txt("a")).set("B2", txt("b"));
  b.set("C1", num(3)).set("C2", num(3)).set("C3", num(1)).set("C4", num(1)).set("C5", err(ErrorCode::Div0));
  expect_scalars(b, {
      {"SUBTOTAL(109,A1:A3)", "7"}, {"SUBTOTAL(9,A1:A3)", "7"}, {"SUBTOTAL(6,B1:B2)", "0"},
      {"SUBTOTAL(1,B1:B2)", "#DIV/0!"}, {"SUBTOTAL(12,A1)", "#VALUE!"}, {"SUBTOTAL(9)", "#VALUE!"},
      {"SUBTOTAL(9.7,A1:A3)", "7"}, {"SUBTOTAL(2,A1:A5)", "4"}, {"SUBTOTAL(3,A1:B5)", "7"},
      {"SUBTOTAL(4,A1:A3)", "4"}, {"SUBTOTAL(105,A1:A3)", "1"}, {"SUBTOTAL(10,A1:A3)", "2.333333333333333"},
      {"SUBTOTAL(11,A1:A3)", "1.5555555555555554"}, {"SUBTOTAL(8,A1:A3)", "1.247219128924647"},
      {"SUBTOTAL(7,A1)", "#DIV/0!"}, {"SUBTOTAL(9,A1:A5)", "#N/A"}, {"SUBTOTAL(1/0,A1)", "#DIV/0!"},
      {"AGGREGATE(9,6,A1:A5)", "12"}, {"AGGREGATE(9,4,A1:A5)", "#N/A"}, {"AGGREGATE(9,6,\"5\",3)", "8"},
      {"AGGREGATE(9,6,\"5\",3,1/0)", "3"}, {"AGGREGATE(14,6,A1:A5,2)", "4"}, {"AGGREGATE(15,6,A1:A5,2)", "2"},
      {"AGGREGATE(14,6,A1:A5)", "#DIV/0!"}, {"AGGREGATE(13,6,{3,3,1,1,#N/A})", "1"},
      {"AGGREGATE(13,6,C1:C5)", "1"}, {"AGGREGATE(18,6,A1:A5,0.5)", "#VALUE!"},
      {"AGGREGATE(9,8,A1:A5)", "#VALUE!"}, {"AGGREGATE(2,6,A1:A5)", "4"}, {"AGGREGATE(16,6,A1:A5,0.5)", "3"},
      {"AGGREGATE(17,6,A1:A5,1)", "1.75"}, {"AGGREGATE(16,6,A1:A5,1.5)", "#NUM!"},
      {"AGGREGATE(12,6,A1:A5)", "3"}, {"AGGREGATE(1,7,A1:A5)", "3"}, {"AGGREGATE(6,6,A1:A5)", "40"},
      {"AGGREGATE(7,6,A1:A5)", "1.8257418583505538"}, {"AGGREGATE(14,6,A1:A5,9)", "#NUM!"},
      {"AGGREGATE(14,6,A1:A5,1/0)", "#DIV/0!"}, {"AGGREGATE(9,6)", "#VALUE!"}, {"AGGREGATE(1/0,6,A1)", "#DIV/0!"},
      {"AGGREGATE(9,6,B1:B2,1/0)", "#DIV/0!"}, {"AGGREGATE(5,3,A1:A5)", "1"}, {"AGGREGATE(4,2,A1:A5)", "5"},
  });
}

// In their references, other SUBTOTAL and AGGREGATE results are passed over (so a grand total
// counts each row once), and so are hidden rows for SUBTOTAL's 101 to 111 and AGGREGATE's odd
// options.
TEST(Subtotal, PassOverNestedSubtotalsAndHiddenRows) {
  Book b({"Sheet1", "Data"});
  b.set("A1", num(10)).set("A2", num(20)).formula("A3", "SUBTOTAL(9,A1:A2)", num(30)).set("A4", num(5));
  b.formula("A5", "subtotal(9,A4)", num(5)).formula("A6", "_xlfn.AGGREGATE(9,4,A4)", num(5));
  b.formula("A7", "SUM(A1:A2)", num(30)).set("A8", num(7)).formula("A9", "MYSUBTOTAL(1)", num(1));
  b.model.sheets[0].row_heights[7] = 0;
  // Rows hidden by default but those given a height.
  b.set("A1", num(1), 1).set("A2", num(2), 1).set("A3", num(4), 1).set("A4", num(8), 1);
  b.model.sheets[1].format.zero_height = true;
  b.model.sheets[1].row_heights = {{0, 15}, {2, 0}, {3, 15}};
  expect_scalars(b, {
      {"SUBTOTAL(9,A1:A9)", "73"}, {"SUBTOTAL(109,A1:A9)", "66"}, {"SUBTOTAL(2,A1:A9)", "6"},
      {"SUBTOTAL(103,A1:A9)", "5"}, {"SUBTOTAL(9,A1:A2,A3)", "30"}, {"SUBTOTAL(101,A7:A8)", "30"},
      {"AGGREGATE(9,0,A1:A9)", "73"}, {"AGGREGATE(9,1,A1:A9)", "66"}, {"AGGREGATE(9,4,A1:A9)", "113"},
      {"AGGREGATE(9,5,A1:A9)", "106"}, {"AGGREGATE(14,4,A1:A9,1)", "30"}, {"AGGREGATE(14,1,A1:A9,5)", "1"},
      {"AGGREGATE(9,3,A1:A9,1/0)", "66"}, {"SUM(A1:A9)", "113"},
      {"SUBTOTAL(109,Data!A1:A4)", "9"}, {"SUBTOTAL(9,Data!A1:A4)", "15"}, {"AGGREGATE(4,5,Data!A:A)", "8"},
  });
}

// A row hidden by a filter that selects rows (among a table's data rows or in the sheet's filter
// range) is passed over by every function number; a row hidden by hand only by 101 to 111 and
// the odd options, also inside a filter that selects nothing.
TEST(Subtotal, PassOverRowsAFilterHid) {
  Book b({"Sheet1", "Data"});
  for (uint32_t r = 1; r <= 6; ++r) b.set("A" + std::to_string(r), num(r), 0).set("A" + std::to_string(r), num(r), 1);
  // Sheet1: a filtering table over A1:A5 with its header and totals rows; rows 3 and 6 hidden.
  b.model.tables.push_back(Table{.name = "T", .columns = {"n"}, .range = *CellRange::parse_a1("A1:A5"), .sheet = 0,
                                 .header_row_count = 1, .totals_row_count = 1, .filtered = true});
  b.model.sheets[0].row_heights[2] = 0;
  b.model.sheets[0].row_heights[5] = 0;
  // Data: the filter range A2:A4 below its header row 2; rows 3 and 5 hidden.
  b.model.sheets[1].format.row_filter = *CellRange::parse_a1("A2:A4");
  b.model.sheets[1].row_heights[2] = 0;
  b.model.sheets[1].row_heights[4] = 0;
  expect_scalars(b, {
      {"SUBTOTAL(9,A1:A6)", "18"}, {"SUBTOTAL(109,A1:A6)", "12"}, {"SUBTOTAL(2,A3:A3)", "0"},
      {"AGGREGATE(9,4,A1:A6)", "18"}, {"AGGREGATE(9,5,A1:A6)", "12"}, {"SUM(A1:A6)", "21"},
      {"SUBTOTAL(9,Data!A1:A6)", "18"}, {"SUBTOTAL(109,Data!A1:A6)", "13"}, {"SUBTOTAL(9,Data!A5)", "5"},
  });
  b.model.tables[0].filtered = false;
  expect_scalars(b, {{"SUBTOTAL(9,A1:A6)", "21"}, {"SUBTOTAL(109,A1:A6)", "12"}});
}

}  // namespace
}  // namespace qx
