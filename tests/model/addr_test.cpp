/*
 * Pins how cell and range texts turn into zero-based positions and back, and which of two errors a
 * bad text gives. Fixed tables cover the edges of the grammar and of the sheet; a seeded loop then
 * checks that printing and parsing undo each other. Range parsing is checked through the two
 * CellRef ends it yields.
 */
#include "model/addr.h"

#include <gtest/gtest.h>

#include <random>

namespace qx {
namespace {

struct RefCase {
  const char* text;
  uint32_t row, col;
  bool abs_row, abs_col;
};

// Columns count in base 26 without a zero digit, then drop by one: ZZ is 26*26 + 26 - 1 = 701, and
// row 99 becomes 98. Leading zeros in the row change nothing.
TEST(Addr, ParsesCellRefs) {
  const RefCase cases[] = {
      {"A1", 0, 0, false, false},          {"$A$1", 0, 0, true, true},
      {"A$1", 0, 0, true, false},          {"$A1", 0, 0, false, true},
      {"XFD1048576", 1048575, 16383, false, false},
      {"A01", 0, 0, false, false},         {"A0001", 0, 0, false, false},
      {"AA10", 9, 26, false, false},       {"$ZZ$99", 98, 701, true, true},
  };
  for (const auto& c : cases) {
    auto r = CellRef::parse_a1(c.text);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, (CellRef{c.row, c.col, c.abs_row, c.abs_col})) << c.text;
  }
}

// A bad shape outranks a bad position: XFE1 is one column past XFD and out of bounds, but XFEx is
// malformed although its column is too large as well.
TEST(Addr, RefusesBadCellRefs) {
  const std::pair<const char*, AddressError> cases[] = {
      {"XFE1", AddressError::OutOfBounds},
      {"XFEx", AddressError::Malformed},
      {"DATA!A1", AddressError::Malformed},
      {"AAAAAAAAAAAAAAAAAAAA!1", AddressError::Malformed},
      {"A1048577", AddressError::OutOfBounds},
      {"A0", AddressError::OutOfBounds},
      {"A99999999999", AddressError::OutOfBounds},
      {"A9999999999999999999999999", AddressError::Malformed},
      {"AAAAAAAAAAAAAAAAAAAA1", AddressError::OutOfBounds},
      {"A0x", AddressError::Malformed},
      {"", AddressError::Malformed},   {"$", AddressError::Malformed},
      {"1", AddressError::Malformed},  {"A", AddressError::Malformed},
      {"A$", AddressError::Malformed}, {"a1", AddressError::Malformed},
      {"A1$", AddressError::Malformed}, {"A+1", AddressError::Malformed},
      {" A1", AddressError::Malformed}, {"A1 ", AddressError::Malformed},
      {"$$A1", AddressError::Malformed}, {"A$$1", AddressError::Malformed},
  };
  for (const auto& [text, err] : cases) {
    auto r = CellRef::parse_a1(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), err) << text;
  }
  EXPECT_EQ(message(AddressError::Malformed), "malformed address");
  EXPECT_EQ(message(AddressError::OutOfBounds), "address out of sheet bounds");
}

TEST(Addr, ParsesAndNormalisesRanges) {
  auto r = CellRange::parse_a1("B2:$A$1");
  ASSERT_TRUE(r.ok());
  // Normalising sorts the coordinates but leaves the $ flags on the side where they were written:
  // the start takes row 0 and column 0 from $A$1 yet keeps the relative flags of B2.
  EXPECT_EQ(r->start, (CellRef{0, 0, false, false}));
  EXPECT_EQ(r->end, (CellRef{1, 1, true, true}));
  EXPECT_EQ(*CellRange::parse_a1("B2:A1"), *CellRange::parse_a1("A1:B2"));
  auto one = CellRange::parse_a1("A1");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->start, one->end);
  EXPECT_EQ(CellRange::parse_a1("A1:A1")->to_a1(), "A1");
  // Ends that differ only in their flags are not equal, so both are printed.
  EXPECT_EQ(CellRange::parse_a1("$A$1:A1")->to_a1(), "$A$1:A1");
  for (const char* bad : {"A1:", ":A1", "A1:B2:C3", "A:A", "1:1"}) {
    auto b = CellRange::parse_a1(bad);
    ASSERT_FALSE(b.ok()) << bad;
    EXPECT_EQ(b.error(), AddressError::Malformed) << bad;
  }
}

TEST(Addr, ColumnLetters) {
  const std::pair<uint32_t, const char*> cases[] = {{0, "A"},    {25, "Z"},    {26, "AA"},  {51, "AZ"},
                                                    {52, "BA"},  {701, "ZZ"},  {702, "AAA"}, {16383, "XFD"},
                                                    {UINT32_MAX, "MWLQKWV"}};
  // The letters are not limited to the sheet's width; adding one to the last case would wrap to 0
  // in 32 bits.
  for (auto [col, text] : cases) EXPECT_EQ(addr::column_letters(col), text) << col;
}

TEST(Addr, PrintParseRoundTrip) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    CellRef a{static_cast<uint32_t>(rng() % kMaxRows), static_cast<uint32_t>(rng() % kMaxCols), bool(rng() & 1),
              bool(rng() & 1)};
    EXPECT_EQ(*CellRef::parse_a1(a.to_a1()), a);
    CellRef b{static_cast<uint32_t>(rng() % kMaxRows), static_cast<uint32_t>(rng() % kMaxCols), bool(rng() & 1),
              bool(rng() & 1)};
    // a may lie below or to the right of b, so the normalised range, not the pair as drawn, has to
    // survive another print and parse.
    auto norm = *CellRange::parse_a1(a.to_a1() + ":" + b.to_a1());
    EXPECT_EQ(*CellRange::parse_a1(norm.to_a1()), norm);
  }
}

TEST(Addr, DebugForms) {
  EXPECT_EQ(debug_string(CellAddress{2, {0, 1, true, false}}),
            "CellAddress { sheet: SheetId(2), cell: CellRef { row: 0, col: 1, abs_row: true, abs_col: false } }");
}

}  // namespace
}  // namespace qx
