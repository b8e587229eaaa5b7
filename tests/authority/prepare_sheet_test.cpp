// Sheets prepared apart from the document: the key order, the written bytes, and reading back
// documents whose cell keys are in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "authority/bind.h"
#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "read/worksheet.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"

namespace qx::authority {
namespace {

using ydoc::Any;

// Rows and columns of one to four digits, so byte order and (row, column) order differ.
WorkbookModel grid_workbook() {
  WorkbookModel wb;
  CellFormat plain;
  CellFormat other;
  other.font = 0;
  other.num_fmt_id = 10;
  wb.styles.fonts = {Font{}};
  wb.styles.cell_xfs = {plain, other};
  Sheet s = Sheet::empty("Grid");
  // The digit counts matter because '0' sorts before ':' as a byte: "100:0" comes before "10:0",
  // and "10:0" before "1:0", while the numeric order is the reverse.
  const uint32_t rows[] = {0, 1, 2, 9, 10, 11, 99, 100, 101, 1000};
  const uint32_t cols[] = {0, 1, 2, 9, 10, 11, 100};
  for (uint32_t r : rows)
    for (uint32_t c : cols) {
      // 1000 leaves 1 when divided by 3 and 0 when divided by 4. The kind of content therefore
      // follows (r + c) % 3 and changes along both axes, while the style depends on the column
      // alone. Row 2, column 9 gives n = 2009, which leaves 2, so it is a formula cell, and its
      // style is 1.
      const uint32_t n = r * 1000 + c;
      Cell cell;
      if (n % 3 == 0) cell.value = CellValue::number(n);
      else if (n % 3 == 1) cell.value = CellValue::text("t" + std::to_string(n % 5));
      else cell.formula = "A" + std::to_string(n);
      // Of the columns used, 11 alone leaves 3 here, so its cells carry content and no style.
      if (n % 4 != 3) cell.style = n % 2;
      s.set_cell(r, c, cell);
    }
  // Row keys 10 and 2 show the same difference in order as the cells: as text "10" comes before
  // "2".
  s.row_heights = {{10, 20}, {2, 15}};
  wb.sheets.push_back(std::move(s));
  return wb;
}

// Flattens a source into owned key and value pairs, so that sources holding their values in
// different forms can be compared with plain ==.
std::vector<std::pair<std::string, Any>> entries_of(const ydoc::EntrySource& source) {
  std::vector<std::pair<std::string, Any>> out;
  std::string room;
  Any whole;
  for (size_t i = 0; i < source.size(); ++i) {
    ydoc::SmallValue small;
    // The key is copied because the buffer passed to key() is used again for the next entry.
    std::string key(source.key(i, room));
    // A value comes back in one of two ways: through the returned pointer, or, when that is null,
    // in the small form. Both go through a one-entry MadeEntries, whose for_each hands out an Any
    // in either case.
    const Any* v = source.value(i, small, whole);
    ydoc::MadeEntries one;
    if (v) one.add(0, key, ydoc::FillValue(*v));
    else one.add(0, key, small);
    one.for_each([&](std::string_view k, const Any& value) { out.emplace_back(std::string(k), value); });
  }
  return out;
}

TEST(PrepareSheet, EntriesComeInTheByteOrderOfTheirKeysAndAreFoundByThem) {
  WorkbookModel wb = grid_workbook();
  auto prepared = prepare_sheet(wb.sheets[0], wb.styles);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  // Contents and styles are separate lists with their own positions, so order, uniqueness and
  // lookup are checked on each.
  for (const auto* list : {&prepared->contents, &prepared->styles}) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : entries_of(**list)) keys.push_back(k);
    EXPECT_FALSE(keys.empty());
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Comparing neighbours is enough to rule out duplicates, since the line above has established
    // that equal keys would stand side by side.
    EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
    // A key must lead back to its own position, not merely be reported as present.
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ((*list)->find(keys[i]), i) << keys[i];
    // Keys of no entry: a cell without one, cells past the grid's, forms that are not canonical.
    for (std::string_view absent : {"3:3", "1000:101", "0:1000", "00:0", "0:01", "+1:0", "1:", ":1", "1:1:1", "",
                                    "99999999999:0", "x"})
      EXPECT_FALSE((*list)->find(absent)) << absent;
  }
  // Every grid cell has a number, a text or a formula, so none of them may be missing from the
  // contents.
  EXPECT_EQ(prepared->contents->size(), wb.sheets[0].cells.size());

  // The workbook has formats 0 and 1 only, so style 7 has no format behind it. Preparing must fail
  // with the very error that looking up the format key gives, with nothing added to it.
  wb.sheets[0].set_cell(5, 5, Cell{std::nullopt, CellValue::number(1), 7});
  auto bad = prepare_sheet(wb.sheets[0], wb.styles);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), base_cell_format_key(wb.styles, 7).error());
}

// Cell contents written straight in packed form hold the value the Any encoding gives; texts and
// formulas past the 64 bytes do not fit and are left to it.
TEST(PrepareSheet, SmallCellContentsAreTheirAnyEncoding) {
  const std::string long_text(16, 'x');
  struct Case {
    Cell cell;
    bool fits;
  };
  // The pairs 57/58 and 48/49 stand on either side of the limit. A lone text of 57 bytes leaves 7
  // of the 64 for everything around it; a formula of 48 bytes leaves 16 for the number and the
  // rest.
  const Case cases[] = {
      {Cell{std::nullopt, CellValue::number(2.5), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::number(-0.0), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::number(1e308), 3}, true},
      {Cell{std::nullopt, CellValue::text(""), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::text(std::string(15, 'y')), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::text(long_text), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::text(std::string(57, 'y')), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::text(std::string(58, 'y')), std::nullopt}, false},
      {Cell{std::nullopt, CellValue::boolean(false), std::nullopt}, true},
      {Cell{std::nullopt, CellValue::error(ErrorCode::Div0), std::nullopt}, true},
      {Cell{"SUM(A1:D1)*2", CellValue::number(7), std::nullopt}, true},
      {Cell{"NOW()", CellValue(), std::nullopt}, true},
      {Cell{"A1", CellValue::text("fifteen bytes!!"), std::nullopt}, true},
      {Cell{long_text, CellValue::number(1), std::nullopt}, true},
      {Cell{"SUM(A10000:D10000)*2", CellValue::text(long_text), std::nullopt}, true},
      {Cell{std::string(48, 'f'), CellValue::number(1), std::nullopt}, true},
      {Cell{std::string(49, 'f'), CellValue::number(1), std::nullopt}, false},
  };
  for (const Case& c : cases) {
    const Any want = *encode_cell_content(c.cell);
    ydoc::SmallValue small;
    // The result has to match in both directions: a cell that fits must not be turned away, and
    // one that is too long must not be reported as written.
    ASSERT_EQ(encode_small_cell_content(c.cell, small), c.fits) << c.cell.formula.value_or("-");
    // When the content did not fit, small holds nothing that may be read.
    if (!c.fits) continue;
    ydoc::MadeEntries made;
    // MadeEntries turns the packed form back into an Any for the comparison. The key plays no part
    // in it.
    made.add(0, "0:0", small);
    made.for_each([&](std::string_view, const Any& got) { EXPECT_TRUE(got == want); });
  }
}

TEST(PrepareSheet, ContentRoundTripsWhereDecodingGivesTheCellBack) {
  // The list does not say which cells survive; the loop below works that out. The length 4 given
  // with the literal keeps the zero byte, which would otherwise end the string after "a", and 0xff
  // makes the text invalid UTF-8.
  std::vector<Cell> cells = {
      Cell{std::nullopt, CellValue::number(-0.0), std::nullopt},
      Cell{std::nullopt, CellValue::number(5e-324), std::nullopt},
      Cell{std::nullopt, CellValue::number(INFINITY), std::nullopt},
      Cell{std::nullopt, CellValue::number(-INFINITY), std::nullopt},
      Cell{std::nullopt, CellValue::number(NAN), std::nullopt},
      Cell{"1/0", CellValue::number(NAN), std::nullopt},
      Cell{std::nullopt, CellValue::text(std::string("a\0b\xff", 4)), std::nullopt},
      Cell{std::nullopt, CellValue::text(std::string(40, 'z')), std::nullopt},
      Cell{std::nullopt, CellValue::boolean(true), std::nullopt},
      Cell{"NOW()", CellValue(), std::nullopt},
      Cell{"", CellValue::text("x"), std::nullopt},
  };
  // Casting each number below the count covers all the codes as long as they run from 0 without
  // gaps.
  for (int e = 0; e < kErrorCodeCount; ++e)
    cells.push_back(Cell{std::nullopt, CellValue::error(static_cast<ErrorCode>(e)), std::nullopt});
  for (const Cell& c : cells) {
    auto decoded = decode_cell_content(*encode_cell_content(c));
    // What is expected comes from a real encode and decode: decoding must succeed, the formula
    // must be present or absent as before with the same text, and the value must match.
    // identical() is used because an ordinary comparison of doubles takes -0.0 for 0.0 and finds a
    // NaN unequal to itself.
    const bool back = decoded && decoded->first.has_value() == c.formula.has_value() &&
                      (!c.formula || *decoded->first == *c.formula) && decoded->second.identical(c.value);
    // The predicate has to agree with the real round trip both ways, so a cell that wrongly claims
    // to survive fails as surely as one that wrongly claims not to.
    EXPECT_EQ(cell_content_round_trips(c), back) << c.formula.value_or("-") << " " << static_cast<int>(c.value.kind());
  }
}

// Random rows and columns of one to five digits, some cells blank but styled, some rows long.
Sheet random_sheet(uint32_t seed, size_t cells, uint32_t formats) {
  // The seed fixes the sequence of numbers, so a failing seed named in a trace can be run again.
  std::mt19937 rng(seed);
  Sheet s = Sheet::empty("Random");
  // One of the four ranges is picked for each cell, which crowds the low rows and still scatters
  // some cells up to row 99999.
  const uint32_t spans[] = {10, 100, 1000, 100000};
  for (size_t i = 0; i < cells; ++i) {
    const uint32_t row = static_cast<uint32_t>(rng() % spans[rng() % 4]);
    // Every seventh cell may land in any column below 16384, the others stay below 30.
    const uint32_t col = static_cast<uint32_t>(rng() % (i % 7 == 0 ? 16384 : 30));
    Cell cell;
    // The last case sets neither value nor formula, so such a cell is kept only if it gets a style
    // below.
    switch (rng() % 4) {
      case 0: cell.value = CellValue::number(static_cast<double>(rng() % 1000)); break;
      case 1: cell.value = CellValue::text(std::string(rng() % 40, 'a' + static_cast<char>(rng() % 26))); break;
      case 2: cell.formula = "B" + std::to_string(rng() % 50); break;
      default: break;
    }
    if (rng() % 3 != 0) cell.style = static_cast<uint32_t>(rng() % formats);
    // Blank cells are dropped here, so the sheet may end up with fewer cells than were asked for.
    if (!cell.is_blank()) s.set_cell(row, col, cell);
  }
  return s;
}

void expect_same_entries(const ydoc::EntrySource& got, const ydoc::EntrySource& want) {
  auto a = entries_of(got);
  auto b = entries_of(want);
  // Stops before the loop when the sizes differ, as b is indexed by positions of a.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].first, b[i].first) << i;
    ASSERT_TRUE(a[i].second == b[i].second) << b[i].first;
  }
}

TEST(PrepareSheet, SlicesOnSeveralThreadsGiveTheSerialEntriesAndFailure) {
  WorkbookModel wb = grid_workbook();
  for (uint32_t seed : {1u, 2u, 3u}) {
    // Two formats keep each style at 0 or 1, both known to the grid workbook, so preparing has to
    // succeed.
    Sheet sheet = random_sheet(seed, 5000, 2);
    // The last argument is the thread count; the run with 1 is the reference for all the others.
    auto serial = prepare_sheet(sheet, wb.styles, 1);
    ASSERT_TRUE(serial.ok()) << serial.error();
    for (const auto* list : {&serial->contents, &serial->styles}) {
      const auto entries = entries_of(**list);
      EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; }));
    }
    for (unsigned threads : {2u, 3u, 8u, 64u}) {
      auto sliced = prepare_sheet(sheet, wb.styles, threads);
      ASSERT_TRUE(sliced.ok()) << sliced.error();
      // The comparison happens in a helper, so the trace is what tells which seed and thread count
      // a failure belongs to.
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", threads " << threads);
      expect_same_entries(*sliced->contents, *serial->contents);
      expect_same_entries(*sliced->styles, *serial->styles);
    }
    // Unknown formats 5 and 9 by turns: the first in cell order is reported either way.
    Sheet bad = random_sheet(seed, 5000, 12);
    // Styles now run from 0 to 11 while the workbook knows only 0 and 1, so faults are spread over
    // the whole sheet. A slice further on may meet one first, yet the error must be that of the
    // serial pass.
    auto serial_bad = prepare_sheet(bad, wb.styles, 1);
    ASSERT_FALSE(serial_bad.ok());
    for (unsigned threads : {2u, 8u}) {
      auto sliced_bad = prepare_sheet(bad, wb.styles, threads);
      ASSERT_FALSE(sliced_bad.ok());
      EXPECT_EQ(sliced_bad.error(), serial_bad.error());
    }
  }
}

// The sheet map written entry by entry, as set-if-changed synchronisation writes it.
void encode_by_sync(ydoc::MapRef& sheet_map, ydoc::WriteTxn& t, const Sheet& sheet, const Stylesheet& styles) {
  // The order of the writes is part of the result. Items are numbered as they are created and the
  // encoded update carries those numbers, so creating a nested map earlier or later changes the
  // bytes even when the content stays the same.
  ydoc::MapRef widths = nested_map(sheet_map, t, kColWidthsKey);
  ydoc::MapRef contents = nested_map(sheet_map, t, kContentsKey);
  ASSERT_TRUE(set_if_changed(sheet_map, t, kFreezePaneKey, freeze_pane_value(sheet.freeze_pane)).ok());
  ASSERT_TRUE(set_if_changed(sheet_map, t, kHyperlinksKey, Any(hyperlink_state_text(sheet.hyperlinks))).ok());
  ASSERT_TRUE(set_if_changed(sheet_map, t, kChartsKey, Any(chart_state_text(sheet.chart_frames))).ok());
  ASSERT_TRUE(set_if_changed(sheet_map, t, kMergesKey, merges_value(sheet.merges)).ok());
  ASSERT_TRUE(set_if_changed(sheet_map, t, kNameKey, Any(sheet.name)).ok());
  ydoc::MapRef heights = nested_map(sheet_map, t, kRowHeightsKey);
  ydoc::MapRef style_map = nested_map(sheet_map, t, kStylesKey);
  // The nested maps are filled only now, after every key of the sheet map has been set, so their
  // entries are numbered after all of those keys.
  ASSERT_TRUE(sync_size_map(widths, t, sheet.column_widths).ok());
  std::vector<std::pair<std::string, Any>> entries;
  CellCursor cells(sheet.cells);
  while (auto e = next_cell_content_entry(cells)) entries.push_back(std::move(*e));
  ASSERT_TRUE(sync_keyed_map(contents, t, std::move(entries)).ok());
  ASSERT_TRUE(sync_size_map(heights, t, sheet.row_heights).ok());
  // The vector was moved from above; clearing it gives it a known state before it is filled again.
  entries.clear();
  CellCursor styled(sheet.cells);
  std::optional<authority::Error> failure;
  while (auto e = next_cell_style_entry(styled, styles, failure)) entries.push_back(std::move(*e));
  // The loop also stops when no entry could be made, so without this check a bad style would pass
  // for the end of the sheet.
  ASSERT_FALSE(failure);
  ASSERT_TRUE(sync_keyed_map(style_map, t, std::move(entries)).ok());
}

TEST(PrepareSheet, WritesTheBytesOfEntryByEntrySynchronisation) {
  WorkbookModel wb = grid_workbook();
  enum class Way { Sync, Encode, Prepared };
  auto write = [&](Way way, bool twice) {
    // Each way writes under the same client id, because the id is part of the encoded bytes.
    ydoc::Doc doc(5);
    for (int round = 0; round < (twice ? 2 : 1); ++round) {
      // Each round is a transaction of its own and ends with the loop body, so the second round
      // meets the finished maps of the first.
      auto t = doc.write();
      ydoc::MapRef sheets = *t.map(kRootSheets);
      ydoc::MapRef sheet_map = nested_map(sheets, t, "sheet:0");
      if (way == Way::Encode) EXPECT_TRUE(encode_sheet(sheet_map, t, wb.sheets[0], wb.styles).ok());
      else if (way == Way::Prepared)
        EXPECT_TRUE(encode_prepared_sheet(sheet_map, t, wb.sheets[0], *prepare_sheet(wb.sheets[0], wb.styles)).ok());
      else encode_by_sync(sheet_map, t, wb.sheets[0], wb.styles);
    }
    return doc.read().encode_state_as_update();
  };
  for (bool twice : {false, true}) {  // twice: into maps that hold the keys already
    // In the second round synchronisation finds its values in place and leaves them. The other
    // ways must do the same, since an equal value set again would add an item and change the
    // bytes.
    EXPECT_EQ(write(Way::Encode, twice), write(Way::Sync, twice));
    EXPECT_EQ(write(Way::Prepared, twice), write(Way::Sync, twice));
  }
}

std::vector<std::string> cell_lines(const CellMap& cells, const Stylesheet& styles) {
  std::vector<std::string> out;
  for (const auto& [p, c] : cells) {
    // The style is shown by its format key and not by its index, because a bound model has a
    // stylesheet of its own in which the same format may have another index. The key must exist,
    // or value() fails.
    std::string style = c.style ? base_cell_format_key(styles, *c.style).value() : "-";
    // Numbers appear with six decimals, and kinds other than number and text by their kind alone.
    // That suffices for the sheets compared here, which hold numbers, texts and formulas.
    std::string value = c.value.is_number() ? std::to_string(c.value.as_number())
                        : c.value.is_text() ? std::string(c.value.as_text()) : std::to_string(static_cast<int>(c.value.kind()));
    out.push_back(cell_key(p.row, p.col) + " " + c.formula.value_or("-") + " " + value + " " + style);
  }
  return out;
}

// Contents set in the reverse of byte order, then `extra`, into a new contents map.
std::unique_ptr<ydoc::Doc> reversed_contents(const WorkbookModel& wb, const WorkbookBase& base,
                                             std::vector<std::pair<std::string, Any>> extra) {
  auto doc = std::make_unique<ydoc::Doc>(base.bootstrap_id);
  {
    auto t = doc->write();
    EXPECT_TRUE(write_workbook_content(t, wb, base.fingerprint).ok());
  }
  auto t = doc->write();
  ydoc::MapRef sheet_map = *t.find_map(kRootSheets)->get(t, "sheet:0")->map();
  // Puts a new map in place of the contents written above, so it holds just what is set from here
  // on, in that order.
  ydoc::MapRef contents = sheet_map.set_map(t, kContentsKey);
  CellCursor cells(wb.sheets[0].cells);
  std::vector<std::pair<std::string, Any>> all;
  while (auto e = next_cell_content_entry(cells)) all.push_back(std::move(*e));
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [k, v] : all) EXPECT_TRUE(contents.set(t, k, v).ok());
  // These are set last, so an extra with the key of an existing cell would replace its value.
  for (auto& [k, v] : extra) EXPECT_TRUE(contents.set(t, k, v).ok());
  return doc;
}

TEST(BindSheet, ReadsCellKeysInAnyOrderAndLeavesOutEveryFault) {
  WorkbookModel wb = grid_workbook();
  auto base = build_workbook_base(wb, {}, std::nullopt);
  ASSERT_TRUE(base.ok()) << base.error();
  auto doc = reversed_contents(wb, *base, {});
  auto bound = bind_authored_state(*doc, *base, true, &wb);
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_EQ(cell_lines(bound->model.sheets[0].cells, bound->model.styles), cell_lines(wb.sheets[0].cells, wb.styles));

  // Every fault is left out, whatever the order, and the rest binds as before.
  const std::vector<std::pair<std::vector<std::pair<std::string, Any>>, std::vector<std::string>>> cases = {
      {{{"3:0", Any(1.0)}, {"x", Any(1.0)}}, {"cell content is not an array", "invalid cell key x"}},
      {{{"x", Any(1.0)}, {"3:0", Any(1.0)}}, {"cell content is not an array", "invalid cell key x"}},
      {{{"3:1", Any::array({Any::bigint(0), Any::array({Any::bigint(9)})})}}, {"unsupported cell value kind 9"}},
  };
  // The first two cases hold the same faults set in opposite orders and expect the same list, with
  // "3:0" before "x" as their bytes sort. The order of the report must therefore not depend on the
  // order of writing.
  for (const auto& [extra, errors] : cases) {
    auto faulty = reversed_contents(wb, *base, extra);
    auto left = bind_authored_state(*faulty, *base, false, &wb);
    ASSERT_TRUE(left.ok()) << left.error();
    std::vector<std::string> got;
    for (const LeftOutEntry& e : left->left_out) got.push_back(e.reason.message());
    EXPECT_EQ(got, errors);
    // The grid has no row 3, so erasing the faulty positions takes nothing away and the whole grid
    // is expected. The erase matters once a case names a cell that the grid holds; a key that does
    // not parse has no position to erase.
    Sheet expected = wb.sheets[0];
    for (const auto& [key, value] : extra)
      if (auto pos = parse_cell_key(key)) expected.cells.erase(CellPos{pos->row, pos->col});
    EXPECT_EQ(cell_lines(left->model.sheets[0].cells, left->model.styles), cell_lines(expected.cells, wb.styles));
  }
}

// A sheet decoded on several threads is the serial one, and so is its first fault: contents set
// in cell order, then in random orders with faults put at the given places among them, a few
// keys removed again.
TEST(BindSheet, SlicesOnSeveralThreadsGiveTheSerialSheetAndFailure) {
  WorkbookModel wb = grid_workbook();
  // Replaces the grid's sheet but keeps its stylesheet, hence the two formats.
  wb.sheets[0] = random_sheet(7, 6000, 2);
  auto base = build_workbook_base(wb, {}, std::nullopt);
  ASSERT_TRUE(base.ok()) << base.error();
  using Faults = std::vector<std::pair<size_t, std::pair<std::string, Any>>>;
  const Any bad_kind = Any::array({Any::bigint(0), Any::array({Any::bigint(9)})});
  const std::vector<Faults> cases = {
      {},
      {{10, {"x", Any(1.0)}}},
      {{4000, {"3:0", Any(1.0)}}, {4500, {"y", Any(1.0)}}},
      {{2990, {"01:0", Any(1.0)}}, {3010, {"5:5", bad_kind}}},
      {{5990, {"2000000:0", bad_kind}}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    ydoc::Doc doc(base->bootstrap_id);
    {
      auto t = doc.write();
      ASSERT_TRUE(write_workbook_content(t, wb, base->fingerprint).ok());
    }
    {
      auto t = doc.write();
      ydoc::MapRef contents = t.find_map(kRootSheets)->get(t, "sheet:0")->map()->set_map(t, kContentsKey);
      CellCursor cursor(wb.sheets[0].cells);
      std::vector<std::pair<std::string, Any>> all;
      while (auto e = next_cell_content_entry(cursor)) all.push_back(std::move(*e));
      // The first case keeps cell order; the others are shuffled with the case number as seed, so
      // each order can be repeated.
      if (c > 0) std::shuffle(all.begin(), all.end(), std::mt19937(static_cast<uint32_t>(c)));
      // Going from the last fault to the first keeps an insertion from moving the place of one
      // still to come. With places 4000 and 4500, "y" goes in at 4500 first and ends at 4501 once
      // "3:0" is in. A place past the end is cut back to the end, as the list may be shorter than
      // 5990.
      for (auto it = cases[c].rbegin(); it != cases[c].rend(); ++it)
        all.insert(all.begin() + static_cast<long>(std::min(it->first, all.size())), it->second);
      for (auto& [k, v] : all) ASSERT_TRUE(contents.set(t, k, v).ok());
      // Takes out every 97th entry, which leaves deleted items among the live ones that the slices
      // are cut from. The condition spares keys without a colon and values that are not arrays, so
      // faults of those forms remain for the decoder to meet.
      for (size_t i = 0; i < all.size(); i += 97)
        if (all[i].first.find(':') != std::string::npos && all[i].second.kind() == Any::Kind::Array)
          contents.remove(t, all[i].first);
    }
    auto t = doc.read();
    auto catalog = read_cell_format_catalog(t, *t.find_map(kRootCellFormats), base->stylesheet);
    ASSERT_TRUE(catalog.ok()) << catalog.error();
    ydoc::MapRef sheet_map = *t.find_map(kRootSheets)->get(t, "sheet:0")->map();
    BaseSheetParts parts;
    // Only a pointer is stored, so wb has to outlive the decoding and its cells must not change
    // meanwhile.
    parts.cells = &wb.sheets[0].cells;
    auto serial = decode_sheet(t, sheet_map, catalog->catalog, kSchemaVersion, parts, 1);
    // Only the case without faults may decode; with any fault the sheet as a whole is refused
    // here, unlike the binding above that leaves entries out.
    EXPECT_EQ(serial.ok(), cases[c].empty()) << c;
    for (unsigned threads : {2u, 3u, 8u}) {
      auto sliced = decode_sheet(t, sheet_map, catalog->catalog, kSchemaVersion, parts, threads);
      // Must hold before going on, since the lines below read either the error or the sheet of
      // both results.
      ASSERT_EQ(sliced.ok(), serial.ok()) << c << " " << threads;
      if (!serial.ok()) {
        EXPECT_EQ(sliced.error(), serial.error()) << c << " " << threads;
        continue;
      }
      // Both results come from the same catalog, so one stylesheet serves for the two.
      EXPECT_EQ(cell_lines(sliced->cells, catalog->styles), cell_lines(serial->cells, catalog->styles));
    }
  }
}

}  // namespace
}  // namespace qx::authority
