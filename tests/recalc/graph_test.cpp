#include <gtest/gtest.h>

#include "book.h"
#include "calc/lexer.h"
#include "recalc/graph/precedents.h"

namespace qx {
namespace {

using testing_book::Book;
using testing_book::key;

std::string precedents_of(const DependencyGraph& g, CellKey k) {
  const auto it = g.formulas.find(k);
  if (it == g.formulas.end()) return "unregistered";
  std::string out;
  for (const Precedent& p : it->second.precedents) {
    if (!out.empty()) out += ' ';
    out += std::to_string(p.sheet) + "!" + (p.range.start == p.range.end ? p.range.start.to_a1() : p.range.to_a1());
  }
  return out;
}

// Formulas in A1 of a workbook with sheets Sheet1 and Data, a table T on Data!A1:C11 (one
// header row, one totals row) and a few names.
Book precedent_book(std::string_view formula, std::string_view at = "A1") {
  Book b({"Sheet1", "Data"});
  b.model.tables.push_back(Table{"T", {"Col1", "Col2", "Col3"}, *CellRange::parse_a1("A1:C11"), 1, 1, 1});
  b.model.defined_names.push_back(DefinedName{"Total", "=SUM(Data!B:B)", std::nullopt, false});
  b.model.defined_names.push_back(DefinedName{"Total", "=Sheet1!Z1", 1u, false});
  b.model.defined_names.push_back(DefinedName{"Alpha", "Beta+1", std::nullopt, false});
  b.model.defined_names.push_back(DefinedName{"Beta", "Alpha+B7", std::nullopt, false});
  b.model.defined_names.push_back(DefinedName{"X", "NOW()", std::nullopt, false});
  b.model.defined_names.push_back(DefinedName{"Y", "Y", std::nullopt, false});
  b.put(at, std::string("=") + std::string(formula));
  return b;
}

TEST(Precedents, FromReferencesNamesAndTables) {
  struct Case {
    const char* formula;
    const char* expected;
  };
  const Case cases[] = {
      {"A1+A1+$A$1", "0!A1"},
      {"Sheet1!B1+B1", "0!B1"},
      {"SUM(A:A)", "0!A1:A1048576"},
      {"SUM(3:3)", "0!A3:XFD3"},
      {"ROWS(A1:A10)", ""},
      {"COLUMN(B5)", ""},
      {"ROW(A1)+A2", "0!A2"},
      {"ROWS(Total)", ""},
      {"OFFSET(A1,2,3)", "0!D3"},
      {"OFFSET(A1,2,3,-2,-2)", "0!C2:D3"},
      {"OFFSET(A1,-1,0)", ""},
      {"OFFSET(A1,0,0,0)", ""},
      {"OFFSET(A1,B1,0)", "0!B1"},
      {"OFFSET(A1,1,1,,2)", ""},
      {"OFFSET(A1,1.9,-0.9)", "0!A2"},
      {"OFFSET(A1,0,0,3,0.9)", "0!A1:A3"},
      {"SUM(A1:INDEX(C1:C9,3))", "0!A1 0!C1:C9 0!A1:C9"},
      {"SUM(A1 : B2)", "0!A1 0!B2 0!A1:B2"},
      {"SUM(Sheet1!A1:Sheet1!B2)", "0!A1 0!B2 0!A1:B2"},
      {"SUM(Sheet1!A1:sheet1!B2)", "0!A1 0!B2"},
      {"Other!A1", ""},
      {"SUM(T[#Data])", "1!A2:C10"},
      {"SUM(T[#Headers])", "1!A1:C1"},
      {"SUM(T[#Totals])", "1!A11:C11"},
      {"SUM(T[#All])", "1!A1:C11"},
      {"SUM(T[[#Headers],[#Data]])", "1!A1:C10"},
      {"SUM(T[Col2])", "1!B2:B10"},
      {"SUM(T[col2])", "1!B2:B10"},
      {"SUM(T[[Col1]:[Col3]])", "1!A2:C10"},
      {"SUM(T[Missing])", ""},
      {"Total", "1!B1:B1048576"},
      {"Alpha", "0!B7"},
      {"Y", ""},
  };
  for (const Case& c : cases) {
    Book b = precedent_book(c.formula);
    const DependencyGraph g = graph::build_graph(b.model);
    EXPECT_EQ(precedents_of(g, key("A1")), c.expected) << c.formula;
  }
}

TEST(Precedents, LocalNameWinsOnItsSheetAndThisRowFollowsTheCell) {
  Book b = precedent_book("Total");
  b.put("A6", "=SUM(T[[#This Row],[Col1]])", 1).put("D1", "=SUM(T[[#This Row],[Col1]])", 1).put("E1", "=Total", 1);
  const DependencyGraph g = graph::build_graph(b.model);
  EXPECT_EQ(precedents_of(g, key("E1", 1)), "0!Z1");
  EXPECT_EQ(precedents_of(g, key("A6", 1)), "1!A6");
  EXPECT_EQ(precedents_of(g, key("D1", 1)), "");  // the header row is no data row
}

TEST(Precedents, TableBandsWithoutHeaderRow) {
  Book b({"Sheet1"});
  b.model.tables.push_back(Table{"T", {"Col1"}, *CellRange::parse_a1("A1:A5"), 0, 0, 0});
  b.put("C1", "=SUM(T[#Headers])").put("C2", "=SUM(T[#Totals])").put("C3", "=SUM(T[])");
  const DependencyGraph g = graph::build_graph(b.model);
  EXPECT_EQ(precedents_of(g, key("C1")), "");
  EXPECT_EQ(precedents_of(g, key("C2")), "");
  EXPECT_EQ(precedents_of(g, key("C3")), "0!A1:A5");
}

TEST(Graph, Volatility) {
  struct Case {
    const char* formula;
    bool is_volatile;
  };
  const Case cases[] = {
      {"NOW()+1", true},
      {"rand()", true},
      {"Offset(A1,B1,0)", true},
      {"OFFSET(A1,1,0)", false},
      {"A1:INDIRECT(B1)", true},
      {"SUM(Sheet1!A1:sheet1!B2)", true},
      {"SUM(A1:INDEX(B1:B9,2))", false},
      {"ROWS(RANDBETWEEN(1,2))", true},
      {"_xlfn.RAND()", false},
      {"X+1", true},
      {"Y", false},
      {"SUM(A1:A3)", false},
  };
  for (const Case& c : cases) {
    Book b = precedent_book(c.formula);
    const DependencyGraph g = graph::build_graph(b.model);
    EXPECT_EQ(g.volatile_cells.contains(key("A1")), c.is_volatile) << c.formula;
  }
}

std::vector<CellKey> dependents(const DependencyGraph& g, CellKey k) {
  std::vector<CellKey> out;
  graph::dependents_of(g, k.sheet, k.row, k.col, out);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(Graph, DependentsOfCellsColumnsAndArrayAnchors) {
  Book b({"Sheet1", "Other"});
  b.put("A1", "=SUM(B:B)").put("C1", "=C1").put("D1", "=1+").put("E1", "=SUM(F2:F3)").put("G1", "={1;2;3}");
  b.model.sheets[0].array_ranges[CellPos{0, 5}] = *CellRange::parse_a1("F1:F3");
  b.put("F1", "={1;2;3}").put("H1", "=F1");
  DependencyGraph g = graph::build_graph(b.model);
  EXPECT_EQ(dependents(g, key("B1048576")), std::vector<CellKey>{key("A1")});
  EXPECT_EQ(dependents(g, key("B7")), std::vector<CellKey>{key("A1")});
  EXPECT_TRUE(dependents(g, key("B7", 1)).empty());
  EXPECT_EQ(dependents(g, key("C1")), std::vector<CellKey>{key("C1")});
  EXPECT_FALSE(g.formulas.contains(key("D1")));
  // The anchor F1 spills over F1:F3: whoever reads the area depends on the anchor.
  EXPECT_EQ(dependents(g, key("F1")), (std::vector<CellKey>{key("E1"), key("H1")}));
  EXPECT_EQ(g.array_ranges.size(), 1u);

  // A value written over a formula cell drops every trace of it.
  graph::update_cell(g, 0, 0, 5, std::nullopt);
  EXPECT_FALSE(g.formulas.contains(key("F1")));
  EXPECT_TRUE(g.array_ranges.empty());
  EXPECT_TRUE(g.array_ranges_by_sheet[0].empty());
  graph::update_cell(g, 0, 0, 0, std::nullopt);
  EXPECT_TRUE(dependents(g, key("B7")).empty());
  EXPECT_EQ(dependents(g, key("F2")), std::vector<CellKey>{key("E1")});
  graph::update_cell(g, 0, 0, 0, "B2+B3");
  EXPECT_EQ(dependents(g, key("B3")), std::vector<CellKey>{key("A1")});
}

// The filed index must answer exactly what a scan of every range answers.
TEST(Graph, DependentIndexAgreesWithAScan) {
  uint64_t seed = 12345;
  const auto next = [&](uint32_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((seed >> 33) % bound);
  };
  DependentIndex index;
  std::vector<std::pair<DependentIndex::Id, RangeDependent>> live;
  const auto random_range = [&] {
    const uint32_t kind = next(4);
    uint32_t r0 = next(2000), c0 = next(40);
    uint32_t r1 = r0 + (kind == 0 ? 0 : next(kind == 1 ? 20 : 700)), c1 = c0 + (kind == 0 ? 0 : next(30));
    if (kind == 3 && next(2)) r0 = 0, r1 = 1048575;
    if (kind == 3 && next(3) == 0) c0 = 0, c1 = 16383;
    return CellRange{CellRef{r0, c0}, CellRef{r1, c1}};
  };
  for (uint32_t i = 0; i < 3000; ++i) {
    const CellRange r = random_range();
    const CellKey d{0, i, 0};
    live.push_back({index.add(r, d), RangeDependent{r, d}});
    if (next(4) == 0) {
      const size_t victim = next(static_cast<uint32_t>(live.size()));
      index.remove(live[victim].first);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(victim));
    }
  }
  ASSERT_EQ(index.size(), live.size());
  for (int q = 0; q < 400; ++q) {
    const uint32_t row = next(2100), col = next(80);
    std::vector<uint32_t> got, want;
    index.for_each_containing(row, col, [&](const RangeDependent& e) { got.push_back(e.dependent.row); });
    for (const auto& [id, e] : live)
      if (e.range.contains(row, col)) want.push_back(e.dependent.row);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << row << "," << col;

    const CellRange area = random_range();
    got.clear();
    want.clear();
    index.for_each_intersecting(area, [&](const RangeDependent& e) { got.push_back(e.dependent.row); });
    for (const auto& [id, e] : live)
      if (DependentIndex::meets(e.range, area)) want.push_back(e.dependent.row);
    std::sort(got.begin(), got.end());
    got.erase(std::unique(got.begin(), got.end()), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// Texts repeated cell after cell, filled down, and read through names and table rows: the built
// graph holds, for every cell, what registering that cell alone gives, and its own text's tree.
// Enough formulas that a build parses them on several threads, where texts of one shape apart
// from their rows take the tree of the first: digits that are no row ({q}), a run that is a row
// in one text and not in the next ({v}), leading zeros, range ends meeting ({w}) or written
// descending ({u}) and rows at the grid's end ({b}) among them.
TEST(Graph, BuildAgreesWithRegisteringEachCell) {
  Book b = precedent_book("1");
  const char* const columns[] = {"$A$1*2", "Total+B{r}", "T[[#This Row],[Col2]]", "OFFSET(C{r},1,1)", "NOW()+A{r}",
                                 "SUM(A{r}:D{r})*2", "C3+1", "T[[#This Row],[Col2]]", "SUM($B$2:B{r})",
                                 "LOG10(A{r})+{q}", "\"x{q}\"&Data!A{r}", "A{v}+A{r}", "A0{r}+SUM(B{r}:B{w})",
                                 "A{b}*2", "SUM(C{r}:C{u})"};
  for (uint32_t row = 1; row <= 250; ++row)
    for (uint32_t c = 0; c < std::size(columns); ++c) {
      std::string text = columns[c];
      const std::pair<const char*, uint32_t> holes[] = {
          {"{r}", row}, {"{q}", row % 3}, {"{v}", row % 2 ? 0 : row}, {"{w}", row % 3 ? row + 1 : row},
          {"{b}", 1048577 - row}, {"{u}", row % 4 ? row + 1 : row - 1}};
      for (const auto& [hole, v] : holes)
        for (size_t at; (at = text.find(hole)) != std::string::npos;) text.replace(at, 3, std::to_string(v));
      // Now and then a run of one text breaks off and comes back.
      if (row % 7 == 0 && c == 0) text = "$A$2*2";
      const CellRef cell{row, 5 + c};
      b.put(cell.to_a1(), "=" + text, row % 3 == 0 ? 1 : 0);
    }
  // Enough plain cells after them for the sheet to be walked in stretches side by side, with a
  // formula now and then among them.
  for (uint32_t row = 400; row < 25000; ++row)
    for (uint32_t col = 0; col < 7; ++col) {
      const std::string r = std::to_string(row + 1);
      std::optional<std::string> formula;
      if (row % 997 == 0 && col == 6) formula = "SUM(A" + r + ":E" + r + ")";
      b.model.sheets[0].set_cell(row, col, Cell{formula, CellValue::number(row + col), std::nullopt});
    }
  const DependencyGraph built = graph::build_graph(b.model);
  // Filed in the order of their cells.
  EXPECT_TRUE(std::is_sorted(built.formulas.begin(), built.formulas.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; }));
  DependencyGraph alone = graph::build_graph(b.model);
  for (uint32_t s = 0; s < b.model.sheets.size(); ++s)
    for (const auto& [pos, cell] : b.model.sheets[s].cells) {
      if (!cell.formula) continue;
      const CellKey k{s, pos.row, pos.col};
      SCOPED_TRACE(*cell.formula);
      graph::update_cell(alone, s, pos.row, pos.col, std::string_view(*cell.formula));
      const auto got = built.formulas.find(k);
      const auto want = alone.formulas.find(k);
      ASSERT_NE(got, built.formulas.end());
      ASSERT_NE(want, alone.formulas.end());
      EXPECT_EQ(*got->second.parsed.tree(), *lexer::parse_formula(*cell.formula));
      EXPECT_TRUE(std::equal(got->second.precedents.begin(), got->second.precedents.end(),
                             want->second.precedents.begin(), want->second.precedents.end()));
      EXPECT_EQ(precedents_of(built, k), precedents_of(alone, k));
      EXPECT_EQ(built.volatile_cells.contains(k), alone.volatile_cells.contains(k));
    }
  EXPECT_EQ(built.formulas.size(), alone.formulas.size());
  EXPECT_EQ(built.volatile_cells, alone.volatile_cells);
}

}  // namespace
}  // namespace qx
