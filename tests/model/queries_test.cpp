/*
 * Checks the read side of sheets and workbooks. Small sheets are built with set_cell, then queried
 * for their used range, for the stored cells inside a range and for the row and column sizes
 * within a span. Range walks are turned into a string of A1 names, so that order and content are
 * compared at once, and two tests set them against a slower search over random cells. The rest
 * covers lookups by name and the WorkbookModel accessors, including sheets that do not exist.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/workbook.h"

namespace qx {
namespace {

// Dereferences the parse result unchecked, so the tests must pass valid A1 text; the same goes for
// rng.
CellRef at(const char* a1) { return *CellRef::parse_a1(a1); }
CellRange rng(const char* a1) { return *CellRange::parse_a1(a1); }

// The fields are formula, value and style; a plain number has only the middle one.
Cell number(double v) { return Cell{std::nullopt, CellValue::number(v), std::nullopt}; }

Sheet sheet_with(std::initializer_list<const char*> cells) {
  Sheet s = Sheet::empty("S");
  for (const char* a1 : cells) s.set_cell(at(a1).row, at(a1).col, number(1));
  return s;
}

// Drains its own copy of the iterator and joins the names with spaces in the order they come. A
// walk without cells gives an empty string.
std::string a1_list(CellRangeIter it) {
  std::string out;
  while (auto item = it.next()) out += (out.empty() ? "" : " ") + item->pos.to_a1();
  return out;
}

TEST(UsedRange, CoversCellsAndHyperlinksOnly) {
  Sheet s = Sheet::empty("S");
  EXPECT_FALSE(s.used_range());

  // Merges, column widths and array ranges carry no content, so the sheet still counts as unused
  // after all three.
  s.merges.push_back(rng("A1:Z99"));
  s.column_widths[40] = 3;
  s.array_ranges[CellPos{0, 0}] = rng("A1:C3");
  EXPECT_FALSE(s.used_range());

  s.hyperlinks.push_back(Hyperlink{rng("B2:C5"), "x", {}, {}, {}});
  EXPECT_EQ(s.used_range(), rng("B2:C5"));

  s.set_cell(at("Z100").row, at("Z100").col, Cell{std::nullopt, CellValue(), 3});  // style only
  // A cell with only a style does count, and the range is the smallest one around it and the
  // hyperlink.
  EXPECT_EQ(s.used_range(), rng("B2:Z100"));

  // This is H1. Together with the link at A3 it stretches the range to row 1 and column A,
  // although A1 itself stays empty.
  s.set_cell(0, 7, number(1));
  s.hyperlinks.push_back(Hyperlink{rng("$A$3"), {}, "Other!A1", {}, {}});
  auto used = s.used_range();
  EXPECT_EQ(used, rng("A1:Z100"));
  // The "$" flags of the hyperlink's range must not leak into the result.
  EXPECT_FALSE(used->start.abs_row || used->start.abs_col);
}

TEST(CellRangeIter, YieldsStoredCellsInsideTheRange) {
  // Cells come row by row and, within a row, from left to right, which is the order of the
  // expected names.
  const struct {
    std::vector<const char*> cells;
    const char* range;
    const char* expect;
  } cases[] = {
      {{"A1", "C1", "A2", "B3"}, "A1:B2", "A1 A2"},
      {{"A1", "C1", "A2", "B3"}, "A1:C3", "A1 C1 A2 B3"},
      {{"A1", "C1", "A2", "B3"}, "B1:B3", "B3"},
      {{"A1", "D1", "A5", "E5", "C9"}, "B1:C9", "C9"},  // cells left and right of every row
      {{"XFD1", "A2"}, "B1:XFD2", "XFD1"},
      {{"A1048576", "XFD1048576"}, "A1048576:XFD1048576", "A1048576 XFD1048576"},
      {{"B2"}, "B2", "B2"},
      {{}, "A1:XFD1048576", ""},
  };
  for (const auto& c : cases) {
    Sheet s = Sheet::empty("S");
    for (const char* a1 : c.cells) s.set_cell(at(a1).row, at(a1).col, number(1));
    EXPECT_EQ(a1_list(s.cells_in(rng(c.range))), c.expect) << c.range;
  }
}

// The walk steps over the cells beside a range or looks its next place up; either way it yields
// what a lookup of every cell finds.
TEST(CellRangeIter, MatchesALookupOfEveryCell) {
  uint64_t seed = 5;
  // Gives a number from 0 to n - 1, so n must not be zero. The unsigned arithmetic wraps by
  // design, and the shift takes the higher bits, which vary better in this kind of generator.
  auto below = [&](uint32_t n) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>((seed >> 33) % n);
  };
  Sheet s = Sheet::empty("S");
  // At most 3000 of the 4800 positions get filled, fewer because draws repeat, so the ranges
  // contain gaps.
  for (int i = 0; i < 3000; ++i) s.set_cell(below(60), below(80), number(1));
  for (int round = 0; round < 300; ++round) {
    const uint32_t r0 = below(60), c0 = below(80);
    // Keeps the end at or after the start and inside the grid: with r0 = 59, below(1) can only add
    // 0.
    const CellRange range{CellRef{r0, c0}, CellRef{r0 + below(60 - r0), c0 + below(80 - c0)}};
    std::string want;
    for (uint32_t r = range.start.row; r <= range.end.row; ++r)
      for (uint32_t c = range.start.col; c <= range.end.col; ++c)
        if (s.cell(r, c)) want += (want.empty() ? "" : " ") + CellRef{r, c}.to_a1();
    EXPECT_EQ(a1_list(s.cells_in(range)), want) << range.to_a1();
  }
}

TEST(CellRangeIter, ReversedRangeYieldsNothingAndPositionsHaveNoFlags) {
  Sheet s = sheet_with({"A1", "B2"});
  // Built from its corners directly, since parsing "B2:A1" would put them in order.
  CellRange reversed{at("B2"), at("A1")};
  EXPECT_EQ(a1_list(s.cells_in(reversed)), "");

  CellRangeIter it = s.cells_in(rng("$A$1:$B$2"));
  auto first = it.next();
  ASSERT_TRUE(first);
  // The range was written with "$", yet the positions handed out have both flags off.
  EXPECT_EQ(first->pos, (CellRef{0, 0, false, false}));
  EXPECT_EQ(first->cell, s.cell(0, 0));
  ASSERT_TRUE(it.next());
  EXPECT_FALSE(it.next());
  EXPECT_FALSE(it.next());  // stays ended
}

// The row-by-row walk must agree with a plain filter of the whole map.
TEST(CellRangeIter, AgreesWithAFilterOfTheMap) {
  std::mt19937 gen(11);
  std::uniform_int_distribution<uint32_t> small(0, 12);
  for (int round = 0; round < 200; ++round) {
    Sheet s = Sheet::empty("S");
    for (int k = 0; k < 40; ++k) s.set_cell(small(gen), small(gen), number(k));
    // Raw corners can be reversed in rows, in columns or in both, which the walk has to cope with.
    CellRange r{CellRef{small(gen), small(gen), false, false}, CellRef{small(gen), small(gen), false, false}};
    if (round % 4 == 0) r = *CellRange::parse_a1(r.to_a1());  // normalised as well as raw corners
    std::string expect;
    // Compares row first, then column. C1:A2 passes this check but then matches no cell, as no
    // column is both at least C and at most A.
    if (CellPos{r.start.row, r.start.col} <= CellPos{r.end.row, r.end.col})
      for (const auto& [pos, cell] : s.cells)
        if (pos.row >= r.start.row && pos.row <= r.end.row && pos.col >= r.start.col && pos.col <= r.end.col)
          expect += (expect.empty() ? "" : " ") + CellRef{pos.row, pos.col, false, false}.to_a1();
    EXPECT_EQ(a1_list(s.cells_in(r)), expect) << debug_string(r);
  }
}

TEST(SizeSpans, EntriesOfTheSpanAndTheHiddenFlag) {
  Sheet s = Sheet::empty("S");
  s.column_widths = {{0, 8}, {3, 0}, {5, 20}, {9, 1}};
  s.row_heights = {{1, 15}, {4, 30}};
  s.format.zero_height = true;

  std::vector<uint32_t> keys;
  // Both ends are included, and a width of zero is an entry like any other, so columns 3 and 5 are
  // found.
  for (const auto& [col, width] : Sheet::column_widths_in_range(s.column_widths, 3, 5)) keys.push_back(col);
  EXPECT_EQ(keys, (std::vector<uint32_t>{3, 5}));
  // zero_height on the sheet concerns rows, so a column span does not report it while the row span
  // below does.
  EXPECT_FALSE(Sheet::column_widths_in_range(s.column_widths, 3, 5).hidden_by_default);

  SizeSpan rows = s.row_heights_in_range(2, 4);
  EXPECT_TRUE(rows.hidden_by_default);
  // first and last repeat the limits asked for, not the first and last entry found: row 2 has no
  // height of its own.
  EXPECT_EQ(rows.first, 2u);
  EXPECT_EQ(rows.last, 4u);
  ASSERT_NE(rows.begin(), rows.end());
  EXPECT_EQ(rows.begin()->first, 4u);
  EXPECT_EQ(std::next(rows.begin()), rows.end());

  // With the limits the wrong way round the span has to be empty; otherwise begin could lie behind
  // end and a loop over it would not stop.
  SizeSpan reversed = Sheet::column_widths_in_range(s.column_widths, 5, 3);
  EXPECT_EQ(reversed.begin(), reversed.end());
}

TEST(SheetLookup, FullUnicodeLowerCase) {
  std::vector<Sheet> sheets;
  // The first two names differ only in case, so index 0 wins for each spelling of them.
  for (const char* name : {"Sheet1", "sheet1", "straße", "été", "ΟΔΟΣ", "Data"}) sheets.push_back(Sheet::empty(name));
  const struct {
    const char* wanted;
    std::optional<SheetId> expect;
  } cases[] = {
      {"sheet1", 0},      {"SHEET1", 0},   {"Sheet1", 0},  {"straße", 2},  {"STRASSE", std::nullopt},
      {"STRAßE", 2},      {"ÉTÉ", 3},      {"été", 3},     {"Été", 3},
      {"οδος", 4},        // final sigma: Σ at the end lowers to ς
      {"ΟΔΟΣ", 4},        {"οδοσ", std::nullopt},
      {"data", 5},        {"Data ", std::nullopt}, {"", std::nullopt},
  };
  // Both names are lowered, not case-folded: "ß" stays one letter, so "STRASSE" does not find
  // "straße".
  for (const auto& c : cases) EXPECT_EQ(workbook::sheet_index_by_name(sheets, c.wanted), c.expect) << c.wanted;

  // Non-ASCII text can lower to ASCII: the Kelvin sign lowers to "k".
  sheets.push_back(Sheet::empty("\u212A"));
  EXPECT_EQ(workbook::sheet_index_by_name(sheets, "k"), SheetId{6});
  EXPECT_EQ(workbook::sheet_index_by_name(sheets, "K"), SheetId{6});

  // Ill-formed UTF-8 still matches itself.
  sheets.push_back(Sheet::empty("\xC3" "Ab\xFF"));
  // The literal is split after \xC3 because a hex escape swallows all hex digits that follow, and
  // A and B would be among them.
  EXPECT_EQ(workbook::sheet_index_by_name(sheets, "\xC3" "AB\xFF"), SheetId{7});
}

TEST(DefinedNames, ScopedNameWinsAndOtherScopesAreInvisible) {
  // The third field is the sheet a name belongs to, and nullopt makes it visible from all sheets.
  const std::vector<DefinedName> names = {
      {"RATE", "0.1", std::nullopt, false},
      {"Rate", "0.2", 1, false},
      {"Only2", "1", 2, false},
      {"rate", "0.3", 1, true},
  };
  // Two names match in the scope of sheet 1, and the earlier one is returned. The workbook-wide
  // "RATE" gives way although it comes first in the list.
  EXPECT_EQ(workbook::find_defined_name(names, 1, "rate"), &names[1]);
  EXPECT_EQ(workbook::find_defined_name(names, 0, "rate"), &names[0]);
  // The name exists, but only for sheet 2.
  EXPECT_EQ(workbook::find_defined_name(names, 0, "only2"), nullptr);
  EXPECT_EQ(workbook::find_defined_name(names, 2, "ONLY2"), &names[2]);
  EXPECT_EQ(workbook::find_defined_name(names, 0, "Rat"), nullptr);
  EXPECT_EQ(workbook::find_defined_name(names, 0, "Rates"), nullptr);
  // ASCII folding only.
  const std::vector<DefinedName> accented = {{"ÉtÉ", "1", std::nullopt, false}};
  // Matches because the accented capitals are byte for byte the same and only the t is folded; the
  // lower-case accents in the next check differ.
  EXPECT_EQ(workbook::find_defined_name(accented, 0, "ÉTÉ"), &accented[0]);
  EXPECT_EQ(workbook::find_defined_name(accented, 0, "été"), nullptr);
}

class WorkbookAccess : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test may change m without affecting the others.
  void SetUp() override {
    Sheet a = Sheet::empty("First");
    a.set_cell(0, 0, Cell{std::nullopt, CellValue::text("x"), std::nullopt});
    a.set_cell(1, 1, Cell{"A1&\"y\"", CellValue::text("xy"), std::nullopt});
    a.set_cell(9, 2, Cell{std::nullopt, CellValue(), 4});  // style only
    a.set_cell(3, 0, Cell{"SEQUENCE(3)", CellValue::number(1), std::nullopt});
    // The array range is keyed by its anchor cell, A4; A5 and A6 have no entry.
    a.array_ranges[CellPos{3, 0}] = rng("A4:A6");
    Sheet b = Sheet::empty("Links");
    b.hyperlinks.push_back(Hyperlink{rng("B2:C5"), "https://example.com", {}, {}, {}});
    m.sheets = {a, b, Sheet::empty("Empty")};
    // Two tables whose names differ only in case, to show that a lookup returns the first.
    m.tables = {Table{"Sales", {"A"}, rng("A1:A3"), 0, 1, 0}, Table{"SALES", {"B"}, rng("B1:B3"), 1, 1, 0}};
    m.defined_names = {{"Rate", "1", std::nullopt, false}};
  }
  WorkbookModel m;
};

TEST_F(WorkbookAccess, CellReads) {
  EXPECT_EQ(m.cell_value(0, at("A1")), CellValue::text("x"));
  EXPECT_EQ(m.cell_value(0, at("$A$1")), CellValue::text("x"));  // "$" flags play no part
  EXPECT_TRUE(m.cell_value(0, at("C10")).is_empty());
  EXPECT_TRUE(m.cell_value(0, at("Z9")).is_empty());
  // A sheet index out of range reads as an empty cell instead of failing.
  EXPECT_TRUE(m.cell_value(7, at("A1")).is_empty());

  // The pointer form tells apart what cell_value merges: C10 is stored with an empty value and
  // gives a pointer, Z9 is not stored and gives null.
  ASSERT_NE(m.cell_value_ref(0, at("C10")), nullptr);
  EXPECT_TRUE(m.cell_value_ref(0, at("C10"))->is_empty());
  EXPECT_EQ(m.cell_value_ref(0, at("Z9")), nullptr);
  EXPECT_EQ(m.cell_value_ref(3, at("A1")), nullptr);
  // Points into the model itself rather than at a copy.
  EXPECT_EQ(m.cell_value_ref(0, at("B2")), &m.sheets[0].cell(1, 1)->value);

  ASSERT_TRUE(m.cell_formula(0, at("B2")));
  EXPECT_EQ(*m.cell_formula(0, at("B2")), "A1&\"y\"");
  EXPECT_FALSE(m.cell_formula(0, at("A1")));
  EXPECT_FALSE(m.cell_formula(0, at("C10")));
  EXPECT_FALSE(m.cell_formula(5, at("B2")));
}

TEST_F(WorkbookAccess, NamesTablesAndSheets) {
  EXPECT_EQ(m.sheet_index("links"), SheetId{1});
  EXPECT_EQ(m.sheet_index("Nope"), std::nullopt);
  EXPECT_EQ(m.defined_name(2, "RATE"), &m.defined_names[0]);
  EXPECT_EQ(m.table("sales"), &m.tables[0]);
  EXPECT_EQ(m.table("Sale"), nullptr);
}

TEST_F(WorkbookAccess, UsedExtentAndArrayRanges) {
  // Counts run from the first row and column to the last used one: the styled cell C10 makes ten
  // rows and three columns.
  EXPECT_EQ(m.used_rows(0), 10u);
  EXPECT_EQ(m.used_columns(0), 3u);
  // The link covers B2:C5, and the unused first row and column are counted too.
  EXPECT_EQ(m.used_rows(1), 5u);  // hyperlink only
  EXPECT_EQ(m.used_columns(1), 3u);
  EXPECT_EQ(m.used_rows(2), 0u);
  EXPECT_EQ(m.used_columns(2), 0u);
  EXPECT_EQ(m.used_rows(3), 0u);
  EXPECT_EQ(m.used_columns(99), 0u);

  EXPECT_EQ(m.array_range_at(0, at("A4")), rng("A4:A6"));
  EXPECT_EQ(m.array_range_at(0, at("A5")), std::nullopt);  // inside, not the anchor
  EXPECT_EQ(m.array_range_at(4, at("A4")), std::nullopt);
}

TEST(Hyperlinks, ListEqualityComparesRangesWithFlagsAndTexts) {
  const Hyperlink base{rng("A1:B2"), "https://a", std::nullopt, "t", std::nullopt};
  EXPECT_TRUE(hyperlink_lists_equal({base, base}, {base, base}));
  EXPECT_TRUE(hyperlink_lists_equal({}, {}));
  // Each of the three variants changes one detail: a "$" flag, an empty location in place of none,
  // and the case of the tooltip. Each has to make the lists unequal.
  Hyperlink flagged = base;
  flagged.range.end.abs_col = true;
  Hyperlink empty_location = base;
  empty_location.location = "";
  Hyperlink other_tip = base;
  other_tip.tooltip = "T";
  for (const Hyperlink& h : {flagged, empty_location, other_tip}) EXPECT_FALSE(hyperlink_lists_equal({base}, {h}));
  EXPECT_FALSE(hyperlink_lists_equal({base}, {base, base}));
}

}  // namespace
}  // namespace qx
