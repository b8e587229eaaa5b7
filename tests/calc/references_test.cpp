// Table references, references computed by INDEX, OFFSET and INDIRECT, LET and the name cache.
#include <gtest/gtest.h>

#include <string>

#include "calc/eval/areas.h"
#include "eval_fixture.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Table T on sheet Data over A1:C11: a header row, nine data rows (Id = row, Amount = 10 x row) and a totals row.
Book with_table(uint32_t headers = 1, uint32_t totals = 1) {
  // The second name gives Data sheet index 1, which each set call below and the Table entry pass;
  // Sheet1 stays empty.
  Book b({"Sheet1", "Data"});
  b.set("A1", txt("Id"), 1).set("B1", txt("Amount"), 1).set("C1", txt("Note"), 1);
  for (int r = 2; r <= 10; ++r) b.set("A" + std::to_string(r), num(r - 1), 1).set("B" + std::to_string(r), num(10 * (r - 1)), 1);
  // B11 is the constant 450, equal to 10 + 20 + ... + 90, so the totals cell and SUM(T[Amount])
  // agree. C4 is the one filled Note cell below the header, in the row with Id 3.
  b.set("B11", num(450), 1).set("C4", txt("third"), 1);
  b.model.tables.push_back(Table{"T", {"Id", "Amount", "Note"}, *CellRange::parse_a1("A1:C11"), 1, headers, totals});
  return b;
}

// Turns either outcome into text, so one list of expected strings can hold areas such as B6 and
// errors such as #REF!.
std::string range_text(const Result<CellRange, ErrorCode>& r) {
  return r ? r->to_a1() : std::string(error_text(r.error()));
}

TEST(TableRows, Bands) {
  const Book b = with_table();
  const Table& t = b.model.tables[0];
  auto spec = [](std::vector<TableBand> bands, std::optional<std::string> first = std::nullopt,
                 std::optional<std::string> last = std::nullopt) { return TableSpec{std::move(bands), first, last}; };
  using B = TableBand;
  // An empty band list means the data rows. Column names match without regard to case but only in
  // full, and Note to Id gives the same area as Id to Note.
  const std::pair<TableSpec, std::string> cases[] = {
      {spec({}), "A2:C10"}, {spec({B::Data}), "A2:C10"}, {spec({B::Headers}), "A1:C1"}, {spec({B::Totals}), "A11:C11"},
      {spec({B::All}), "A1:C11"}, {spec({B::Headers, B::Data}), "A1:C10"}, {spec({B::Data, B::Totals}), "A2:C11"},
      {spec({}, "amount"), "B2:B10"}, {spec({}, "Note", "Id"), "A2:C10"}, {spec({}, "Amoun"), "#REF!"},
      {spec({B::Headers}, "Amount", "Note"), "B1:C1"}, {spec({B::ThisRow}, "Amount"), "B6"},
  };
  // CellRef counts from zero, so {5, 7} is H6. Row 6 is a data row, and ThisRow with Amount gives
  // B6 although column H is outside the table.
  for (const auto& [s, expected] : cases) EXPECT_EQ(range_text(eval::resolve_table_rows(t, s, CellRef{5, 7})), expected);
  // ThisRow needs a cell in a data row. Row 0 is the header row, row 10 the totals row, and
  // nullopt gives no cell at all.
  EXPECT_EQ(range_text(eval::resolve_table_rows(t, spec({B::ThisRow}), CellRef{0, 0})), "#VALUE!");
  EXPECT_EQ(range_text(eval::resolve_table_rows(t, spec({B::ThisRow}), std::nullopt)), "#VALUE!");
  EXPECT_EQ(range_text(eval::resolve_table_rows(t, spec({B::ThisRow}), CellRef{10, 0})), "#VALUE!");

  // Without header and totals rows either band is #REF!, and the data rows grow to the whole
  // A1:C11.
  const Book bare = with_table(0, 0);
  const Table& u = bare.model.tables[0];
  EXPECT_EQ(range_text(eval::resolve_table_rows(u, spec({B::Headers}), std::nullopt)), "#REF!");
  EXPECT_EQ(range_text(eval::resolve_table_rows(u, spec({B::Totals}), std::nullopt)), "#REF!");
  EXPECT_EQ(range_text(eval::resolve_table_rows(u, spec({}), std::nullopt)), "A1:C11");
  // A table of headers and totals only has no data rows.
  Table tight{"S", {"a"}, *CellRange::parse_a1("A1:A2"), 0, 1, 1};
  EXPECT_EQ(range_text(eval::resolve_table_rows(tight, spec({}), std::nullopt)), "#REF!");
  EXPECT_EQ(range_text(eval::resolve_table_rows(tight, spec({B::Headers, B::Totals}), std::nullopt)), "A1:A2");
  Table no_columns{"E", {}, *CellRange::parse_a1("A1:B3"), 0, 1, 0};
  EXPECT_EQ(range_text(eval::resolve_table_rows(no_columns, spec({}, "a"), std::nullopt)), "#REF!");
}

TEST(TableRefs, InFormulas) {
  const Book b = with_table();
  struct Case {
    std::string formula;
    std::string scalar;
    std::string value;
  };
  // From H6, T[Amount] as a scalar takes the cell in row 6, B6 = 50. The headers Amount and Note
  // fill B1:C1, which neither the row nor the column of H6 meets, so that scalar is #VALUE! while
  // the array has both texts. Data!A1 up to the totals cell of Id spans A1:A11, whose numbers add
  // up to 45.
  const Case cases[] = {
      {"SUM(T[Amount])", "450", "450"},
      {"T[Amount]", "50", "{10;20;30;40;50;60;70;80;90}"},
      {"T[[#Headers],[Id]]", "\"Id\"", "\"Id\""},
      {"T[[#Totals],[Amount]]*2", "900", "900"},
      {"T[@Amount]", "50", "50"},
      {"T[@Note]", "empty", "empty"},
      {"T[[#Headers],[Amount]:[Note]]", "#VALUE!", "{\"Amount\",\"Note\"}"},
      {"Nope[Amount]", "#REF!", "#REF!"},
      {"T[Missing]", "#REF!", "#REF!"},
      {"SUM(Data!A1:T[[#Totals],[Id]])", "45", "45"},
      {"ROWS(T[#All])", "11", "11"},
  };
  for (const auto& c : cases) {
    Evaluator r(b);
    r.ctx.cell = CellRef{5, 7};
    EXPECT_EQ(show(r.scalar(c.formula)), c.scalar) << c.formula;
    // A new evaluator gives the array pass its own context, so nothing kept from the scalar pass
    // can affect it.
    Evaluator v(b);
    v.ctx.cell = CellRef{5, 7};
    EXPECT_EQ(show(v.value(c.formula)), c.value) << c.formula;
  }
  // Outside the data rows "#This Row" is #VALUE!; as a range operand the resolver's error stands.
  Evaluator outside(b);
  EXPECT_EQ(show(outside.scalar("T[@Amount]")), "#VALUE!");
  EXPECT_EQ(show(outside.scalar("SUM(A1:T[@Amount])")), "#VALUE!");
  EXPECT_EQ(show(outside.scalar("SUM(A1:Nope[Amount])")), "#REF!");
}

// Written without its table, a structured reference names the table holding the formula's cell;
// a column whose name opens with "#" is written with an apostrophe before it.
TEST(TableRefs, WithoutTheTableAndEscapedColumns) {
  Book b = with_table();
  // Column names come from the model, not the header cells: C1 still reads Note. The range is
  // widened to column E so that E4 lies inside the table.
  b.model.tables[0].columns[2] = "#Note";
  b.model.tables[0].range = *CellRange::parse_a1("A1:E11");
  const std::pair<std::string, std::string> cases[] = {
      {"SUM([Amount])", "450"}, {"SUBTOTAL(109,[Amount])", "450"}, {"[@Id]*2", "6"}, {"T['#Note]", "\"third\""},
      {"[[#This Row],['#Note]]", "\"third\""}, {"ROWS([#All])", "11"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    // The table is found from both sheet and cell. In row 4 Id is 3, so [@Id]*2 is 6, and '#Note
    // reads C4.
    r.ctx.sheet = 1;
    r.ctx.cell = CellRef{3, 4};  // Data!E4, in the table's fourth row
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
  }
  Evaluator outside(b);
  outside.ctx.sheet = 1;
  // A21 lies below the table's last row, 11, so no table holds the cell.
  outside.ctx.cell = CellRef{20, 0};
  EXPECT_EQ(show(outside.scalar("SUM([Amount])")), "#REF!");
}

// A reference deleted from under its sheet, and a name defined as one, are #REF!.
TEST(References, DeletedReferencesAndTheWorkbooksOwnNames) {
  Book b;
  b.set("A1", num(4));
  b.model.defined_names.push_back(DefinedName{.name = "gone", .formula = "Sheet1!#REF!", .local_sheet = std::nullopt, .hidden = false});
  b.model.defined_names.push_back(DefinedName{.name = "four", .formula = "Sheet1!$A$1", .local_sheet = std::nullopt, .hidden = false});
  // The [0]! prefix leads to the workbook's own name: four is A1, holding 4, so [0]!four+1 is 5.
  expect_scalars(b, {{"Sheet1!#REF!", "#REF!"}, {"'Sheet1'!#REF!+1", "#REF!"}, {"gone*2", "#REF!"},
                     {"[0]!four+1", "5"}, {"IF(TRUE,[0]!four,0)", "4"}});
}

// Each band covers exactly its rows, alone, combined and with a column range, in every function.
TEST(TableRefs, BandsInFunctions) {
  Book b = with_table();
  b.model.tables[0].columns[2] = "the two ";
  b.set("C1", txt("the two "), 1).set("C2", num(1), 1).set("C3", num(2), 1).set("C11", num(3), 1);
  b.set("A11", txt("Total"), 1);
  // SUM(T[#All]) is 45 + 450 + 3 for the data rows and 450 + 3 for the totals row: 951. COUNT
  // finds 20 numbers in the data rows and 2 in the totals row; COUNTA adds three headers, Total
  // and the text with_table left in C4, making 27. A change to with_table shifts these results.
  expect_scalars(b, {
      {"SUM(T[#All])", "951"}, {"COUNT(T[#All])", "22"}, {"COUNTA(T[#All])", "27"},
      {"SUM(T[#Data])", "498"}, {"COUNT(T[#Data])", "20"}, {"COUNTA(T[#Headers])", "3"},
      {"SUM(T[#Totals])", "453"}, {"COUNT(T[#Headers])", "0"}, {"ROWS(T[[#Headers],[#Data]])", "10"},
      {"ROWS(T[[#Data],[#Totals]])", "10"}, {"SUM(T[[#All],[Amount]])", "900"},
      {"SUM(T[[#Data],[Id]:[Amount]])", "495"}, {"SUM(T[[#Totals],[Amount]:[the two ]])", "453"},
      {"SUBTOTAL(109,T[Amount])", "450"}, {"SUBTOTAL(9,T[[#All],[Amount]])", "900"},
      {"MAX(T[[#Data],[Id]])", "9"}, {"AVERAGE(T[Amount])", "50"}, {"SUMPRODUCT(T[Id],T[Amount])", "2850"},
      {"COLUMNS(T[[#All],[Id]:[the two ]])", "3"}, {"SUM(T[[the two ]])", "3"}, {"SUM(T[the two ])", "3"},
      {"INDEX(T[#All],1,3)", "\"the two \""}, {"MATCH(\"Total\",T[[#All],[Id]],0)", "11"},
  });
}

// n runs down each column before the next. E1 and E2 hold reference texts for INDIRECT, and
// Other!A1 is 100 so that a read from the wrong sheet shows.
Book grid() {
  Book b({"Sheet1", "Other"});
  int n = 1;
  for (const char* col : {"A", "B", "C"})
    for (int r = 1; r <= 3; ++r) b.set(std::string(col) + std::to_string(r), num(n++));
  b.set("A5", num(5)).set("A4", num(4)).set("E1", txt("B2")).set("E2", txt("A1:A3")).set("A1", num(100), 1);
  return b;
}

TEST(ReferenceCalls, ValuesAndAreas) {
  // A1:A3 hold 1..3, B1:B3 4..6, C1:C3 7..9.
  const Book b = grid();
  // A reference can fail as a single value and still work inside SUM: INDEX(A1:C3,2) alone is
  // #REF!, but its sum is row 2, 2 + 5 + 8 = 15. Over a single row the one index counts along it,
  // so INDEX(A1:C1,2) is 4. A negative height reaches upward: OFFSET(A5,0,0,-2) is A4:A5, summing
  // to 9.
  const std::pair<std::string, std::string> scalars[] = {
      {"INDEX(A1:C3,2,3)", "8"}, {"SUM(INDEX(A1:C3,0,2))", "15"}, {"INDEX(A1:C3,0,2)", "#VALUE!"},
      {"INDEX(A1:C1,2)", "4"}, {"INDEX(A1:A3,2)", "2"}, {"INDEX(A1:C3,2)", "#REF!"}, {"SUM(INDEX(A1:C3,2))", "15"},
      {"INDEX(A1:C3,4,1)", "#REF!"}, {"INDEX(A1:C3,-1,1)", "#VALUE!"}, {"SUM(INDEX(A1:C3,-1,1))", "#VALUE!"},
      {"INDEX({1,2,3},2)", "2"}, {"SUM(INDEX(A1:C3,,2))", "15"}, {"INDEX(A1:C3,1/0,1)", "#DIV/0!"},
      {"SUM(INDEX(A1:C1,0))", "12"}, {"SUM(INDEX(A1:C1,4))", "#REF!"}, {"INDEX(1/0,1)", "#DIV/0!"},
      {"OFFSET(A1,1,1)", "5"}, {"OFFSET(A1,0,0,2,2)", "#VALUE!"}, {"SUM(OFFSET(A1,0,0,2,2))", "12"},
      {"SUM(OFFSET(A5,0,0,-2))", "9"}, {"SUM(OFFSET(A1:B2,1,1))", "5+6+8+9"}, {"SUM(OFFSET(A1,0,0,,3))", "12"},
      {"OFFSET(A1,-1,0)", "#REF!"}, {"OFFSET(A1,0,0,0)", "#REF!"}, {"OFFSET(XFD1,0,1)", "#REF!"},
      {"OFFSET(A1,0)", "#VALUE!"}, {"SUM(OFFSET(A:A,0,1))", "15"}, {"OFFSET(1,0,0)", "#VALUE!"},
      {"INDIRECT(\"B2\")", "5"}, {"INDIRECT(\"A1:A3\")", "1"}, {"SUM(INDIRECT(\"A1:A3\"))", "6"},
      {"INDIRECT(\"A1\",FALSE)", "#REF!"}, {"INDIRECT(5)", "#REF!"}, {"INDIRECT(D9)", "#REF!"},
      {"INDIRECT(\"NoSuchSheet!A1\")", "#REF!"}, {"INDIRECT(1/0)", "#DIV/0!"}, {"INDIRECT(\"A1\",1/0)", "#DIV/0!"},
      {"INDIRECT(E1)*2", "10"}, {"SUM(INDIRECT(E2))", "6"}, {"INDIRECT(\"Other!A1\")", "100"},
      {"INDIRECT(\"A1+1\")", "#REF!"}, {"INDIRECT(\"Gross\")", "#REF!"},
      {"SUM(A1:INDEX(C1:C3,2))", "1+2+4+5+7+8"}, {"SUM(INDEX(A1:A3,2):INDEX(C1:C3,3))", "2+3+5+6+8+9"},
      {"SUM(INDEX(A1:A3,1):INDEX(Other!A1:A3,1))", "#REF!"}, {"A1:INDEX(A1:A3,1)", "1"},
      {"SUM(A1:OFFSET(A1,1,1))", "12"}, {"SUM(INDIRECT(\"A1\"):B2)", "12"}, {"SUM(A1:OFFSET(A1,-1,0))", "#REF!"},
      // CHOOSE gives the reference it chooses, so it can end a range.
      {"SUM(A1:CHOOSE(3,A1,A2,A3))", "1+2+3"}, {"SUM(CHOOSE(2,A1,B1):C3)", "4+5+6+7+8+9"},
      {"SUM(CHOOSE(2,A1:A3,B1:B3))", "4+5+6"}, {"ROWS(CHOOSE(2,A1,A1:A3))", "3"},
      {"SUM(A1:CHOOSE(2,A3,5))", "#VALUE!"}, {"SUM(A1:CHOOSE(1/0,A2))", "#DIV/0!"},
  };
  for (const auto& [formula, expected] : scalars) {
    Evaluator r(b);
    std::string want = expected;
    // An expected text with a plus sign is itself a formula: 5+6+8+9 lists the cells the area must
    // cover and is computed to 28 before the comparison.
    if (want.find('+') != std::string::npos) {
      Evaluator sum(b);
      want = show(sum.scalar(want));
    }
    EXPECT_EQ(show(r.scalar(formula)), want) << formula;
  }
  // value keeps the whole area, with semicolons between rows and commas between columns:
  // A1:INDEX(B1:B3,2) is A1:B2, {1,4;2,5}.
  const std::pair<std::string, std::string> values[] = {
      {"OFFSET(A1,0,0,3,1)", "{1;2;3}"}, {"INDIRECT(\"B1:B2\")", "{4;5}"}, {"OFFSET(A1,-1,0)", "#REF!"},
      {"OFFSET(A1,1,1)", "5"}, {"A1:INDEX(B1:B3,2)", "{1,4;2,5}"}, {"indirect(\"C3\")", "9"},
  };
  for (const auto& [formula, expected] : values) {
    Evaluator r(b);
    EXPECT_EQ(show(r.value(formula)), expected) << formula;
  }
}

TEST(Let, BindsNames) {
  Book b = grid();
  // The workbook name x exposes a binding that outlives its LET: x+LET(x,5,x) must be 1000 + 5.
  b.name("x", "1000");
  // A later pair sees the earlier ones, and a repeated name takes its last value. An unused error
  // does not spread, as in LET(x,1/0,2). A bound range stays a reference, so INDEX(r,2):INDEX(r,3)
  // is B2:B3, 5 + 6.
  const std::pair<std::string, std::string> cases[] = {
      {"LET(x,2,x*3)", "6"}, {"LET(x,1,x,2,x)", "2"}, {"LET(x,1)", "#VALUE!"}, {"LET(x,1,y,2)", "#VALUE!"},
      {"LET(A1,1,A1)", "#NAME?"}, {"LET(x,A1:A3,SUM(x))", "6"}, {"LET(x,A1:A3,x)", "1"},
      {"LET(x,1,y,x+1,x*10+y)", "12"}, {"LET(x,1/0,2)", "2"}, {"x+LET(x,5,x)", "1005"},
      {"LET(r,B1:B3,SUM(INDEX(r,2):INDEX(r,3)))", "11"}, {"LET(x,{1,2},SUM(x))", "3"},
      {"LET(Sheet1!x,1,2)", "#NAME?"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
    // Bindings must be gone after each formula, also after one that ends in an error.
    EXPECT_TRUE(r.ctx.locals().empty()) << formula;
  }
  Evaluator r(b);
  EXPECT_EQ(show(r.value("LET(x,A1:A3,x*2)")), "{2;4;6}");
}

TEST(NameCache, LocalBindingsAreNotCachedAcross) {
  Book b = grid();
  // N depends on x, so its value changes with the LET around it: reusing the value found under x =
  // 1 would make the first case 2 instead of 3. In the fourth case M+N is 11, then 22.
  b.name("N", "=x").name("M", "x*10").name("x", "7");
  const std::pair<std::string, std::string> cases[] = {
      {"LET(x,1,N)+LET(x,2,N)", "3"},
      {"N+LET(x,2,N)", "9"},
      {"LET(x,2,N)+N", "9"},
      {"LET(x,1,M+N)+LET(x,2,M+N)", "33"},
      {"N+N", "14"},
  };
  for (const auto& [formula, expected] : cases) {
    Evaluator r(b);
    EXPECT_EQ(show(r.scalar(formula)), expected) << formula;
  }
  // Without bindings in scope the cache still serves the second use.
  ParseCache cache;
  Evaluator r(b);
  r.ctx.parse_cache = &cache;
  EXPECT_EQ(show(r.scalar("N+N")), "14");
  // Two entries match N and the x it refers to; the second use of N adds none.
  EXPECT_EQ(r.ctx.shared->name_cache.size(), 2u);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

TEST(ArraysFromReferences, TextsAreChargedWhereKept) {
  Book b;
  b.set("A1", fixture::txt("abcd")).set("A2", fixture::txt("xy"));
  // Reading a range as an array charges its cells, not its texts.
  fixture::Evaluator r(b);
  // The texts are 4 and 2 bytes long, which gives the 6 charged for the local name below.
  EXPECT_EQ(fixture::show(r.value("A1:A2")), "{\"abcd\";\"xy\"}");
  EXPECT_EQ(r.ctx.shared->text_budget, kTextByteBudget);
  EXPECT_EQ(kCellReadBudget - r.ctx.shared->cell_budget, 2u);
  // A local name's array is copied with its texts charged; joining charges the joined texts.
  fixture::Evaluator let(b);
  EXPECT_EQ(fixture::show(let.value("LET(x,A1:A2,x)")), "{\"abcd\";\"xy\"}");
  EXPECT_EQ(kTextByteBudget - let.ctx.shared->text_budget, 6u);
  fixture::Evaluator join(b);
  EXPECT_EQ(fixture::show(join.value("A1:A2&\"!\"")), "{\"abcd!\";\"xy!\"}");
  // The literal once, each joined pair, and each element appended.
  EXPECT_EQ(kTextByteBudget - join.ctx.shared->text_budget, 1u + 5u + 3u + 5u + 3u);
}

}  // namespace
}  // namespace qx
