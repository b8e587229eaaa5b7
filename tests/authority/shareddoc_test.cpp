// The workbook in its shared document: writing, reading back, binding and hydrating.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "authority/bind.h"
#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "authority/hydrate.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "support/authority_error.h"
#include "support/corpus.h"
#include "ydoc/doc.h"

namespace qx::authority {
namespace {

namespace fs = std::filesystem;
using ydoc::Any;

// The parts a test needs to build replicas and bind them: the workbook as opened, the base that
// bindings are checked against, and the update bytes from which a fresh document gets the same
// content.
struct Opened {
  WorkbookModel model;
  WorkbookBase base;
  std::vector<uint8_t> bootstrap;
};

// Builds the base first and then the update, because the update carries the base's fingerprint and
// bootstrap id. A document made from it therefore binds against this same base.
Opened open_model(WorkbookModel model, const std::vector<read::SourceDimensions>& dims = {},
                  const std::optional<Stylesheet>& source_styles = std::nullopt) {
  auto base = build_workbook_base(model, dims, source_styles);
  EXPECT_TRUE(base.ok()) << base.error();
  auto update = bootstrap_update(model, base->fingerprint, base->bootstrap_id);
  EXPECT_TRUE(update.ok()) << update.error();
  // The model is moved last, since both builds above read it.
  return Opened{std::move(model), std::move(base).value(), std::move(update).value()};
}

// Gives a separate document holding the update's content. The client id marks whatever is written
// to this document later, so a test can tell its own edits apart: a left-out entry written through
// a replica made with 98 is reported with client 98.
std::unique_ptr<ydoc::Doc> replica(const std::vector<uint8_t>& update, uint64_t client = 77) {
  auto doc = std::make_unique<ydoc::Doc>(client);
  auto r = apply_update_hydrating(*doc, update);
  EXPECT_TRUE(r.ok()) << r.error();
  return doc;
}

// A small workbook exercising every part of a sheet map.
WorkbookModel sample_workbook() {
  WorkbookModel wb;
  Font bold;
  bold.bold = true;
  wb.styles.fonts = {Font{}, bold};
  CellFormat plain;
  CellFormat strong;
  strong.font = 1;
  // Indexes 1 and 2 are equal by value on purpose. The cells at 0:0 and 4:4 use index 1 and the
  // one at 1:1 uses index 2, yet in the document all three must carry the same format key.
  wb.styles.cell_xfs = {plain, strong, strong};
  Sheet s = Sheet::empty("Data");
  s.set_cell(0, 0, Cell{std::nullopt, CellValue::text("head"), 1});
  // The cached result 3 is the sum of the two cells below it, 1 and 2. A formula cell is stored
  // with its text and its result, so both have to survive the round trip.
  s.set_cell(0, 1, Cell{"SUM(B2:B3)", CellValue::number(3), std::nullopt});
  s.set_cell(1, 1, Cell{std::nullopt, CellValue::number(1), 2});
  s.set_cell(2, 1, Cell{std::nullopt, CellValue::number(2), std::nullopt});
  s.set_cell(3, 0, Cell{std::nullopt, CellValue::boolean(true), std::nullopt});
  s.set_cell(3, 1, Cell{std::nullopt, CellValue::error(ErrorCode::NA), std::nullopt});
  s.set_cell(4, 4, Cell{std::nullopt, CellValue(), 1});         // formatted, empty
  s.set_cell(10, 0, Cell{"NOW()", CellValue(), std::nullopt});  // formula, empty result
  // Column 3 has width 0, which is an entry of its own and not the same as having no width. The
  // schema test checks that the document holds 0 under key 3.
  s.column_widths = {{0, 12.5}, {3, 0}};
  s.row_heights = {{2, 30}};
  // The corners are row, column and the two absolute flags. The flags differ between the corners,
  // so swapping them or mixing up the corners would show in the stored eight values.
  s.merges = {CellRange{{5, 0, true, false}, {6, 2, false, true}}};
  s.freeze_pane = FreezePane{1, 0, CellRef{1, 0}};
  // The quotes in the target force the stored hyperlink text to escape them and the reader to undo
  // that.
  s.hyperlinks = {Hyperlink{CellRange::single(CellRef{0, 0, true}), "https://example.com/\"q\"", std::nullopt,
                            "tip", std::nullopt}};
  // The offset of -5 checks that anchor offsets keep their sign, unlike the row and column numbers
  // of merges and panes.
  s.chart_frames = {ChartFrame{"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", 0,
                               ChartAnchor::two_cell({1, 10, 2, -5}, {4, 0, 9, 0}, AnchorEditAs::OneCell),
                               {ChartRef{ChartRefKind::Values, "Data!$B$2:$B$3"}}}};
  wb.sheets.push_back(std::move(s));
  wb.sheets.push_back(Sheet::empty("Empty"));
  return wb;
}

// The key of a cell's format, so sheets from differently indexed stylesheets compare.
std::string style_key(const Stylesheet& s, const std::optional<uint32_t>& index) {
  // A cell without a style gets the key of the empty format, so it compares equal to a cell that
  // names an empty format by index. Without this, sheets that look alike would differ after
  // binding.
  if (!index) return empty_cell_format_key();
  auto k = base_cell_format_key(s, *index);
  return k ? *k : "error: " + k.error().message();
}

// Compares by turning the cells of both sheets into lists of texts (key, formula, value kind,
// format key) and comparing the lists in map order. A missing, extra or moved cell then shows as a
// list difference. Format indexes are not compared, since the two stylesheets may number equal
// formats differently.
void expect_same_sheet(const Sheet& want, const Stylesheet& want_styles, const Sheet& got,
                       const Stylesheet& got_styles, const std::string& where) {
  EXPECT_EQ(want.name, got.name) << where;
  std::vector<std::string> a, b;
  // The document holds nothing of what the arrays spilled but the cells' formats.
  const std::vector<CellPos> spilled = spilled_cells(want.cells, want.array_ranges);
  for (auto& [p, c] : want.cells) {
    const bool spill = std::binary_search(spilled.begin(), spilled.end(), p);
    // A spilled cell with no format has nothing the document would keep, so it must not be
    // expected. One with a format stays in the list, as an empty cell.
    if (c.is_blank() || (spill && !c.style)) continue;
    // Kind 0 is the empty value. A spilled cell that shows a number in the opened workbook is thus
    // expected to come back as a format without content.
    const int kind = spill ? 0 : static_cast<int>(c.value.kind());
    a.push_back(cell_key(p.row, p.col) + " " + c.formula.value_or("-") + " " + std::to_string(kind) + " " +
                style_key(want_styles, c.style));
  }
  for (auto& [p, c] : got.cells) {
    // Cells that hold nothing are dropped here as well, so an empty entry on one side does not
    // count as a difference.
    if (!c.formula && c.value.is_empty() && !c.style) continue;
    b.push_back(cell_key(p.row, p.col) + " " + c.formula.value_or("-") + " " +
                std::to_string(static_cast<int>(c.value.kind())) + " " + style_key(got_styles, c.style));
    // The list holds just the kind of a value, so the value itself is compared here. A cell the
    // wanted sheet lacks is passed over, because the list comparison below already fails for it.
    if (const Cell* w = want.cell(p.row, p.col); w && !std::binary_search(spilled.begin(), spilled.end(), p)) {
      EXPECT_TRUE(w->value.identical(c.value)) << where << " " << cell_key(p.row, p.col);
    }
  }
  EXPECT_EQ(a, b) << where;
  EXPECT_EQ(want.merges, got.merges) << where;
  EXPECT_EQ(want.column_widths, got.column_widths) << where;
  EXPECT_EQ(want.row_heights, got.row_heights) << where;
  EXPECT_EQ(want.freeze_pane, got.freeze_pane) << where;
  EXPECT_EQ(want.hyperlinks, got.hyperlinks) << where;
  EXPECT_EQ(want.chart_frames, got.chart_frames) << where;
  EXPECT_EQ(want.column_styles, got.column_styles) << where;
}

// Re-encodes every sheet of `wb` into the document under its key; gives the update produced.
std::vector<uint8_t> reencode(ydoc::Doc& doc, const WorkbookModel& wb, const std::vector<std::string>& keys) {
  // All writes go into one transaction, so the returned update covers the catalog and the sheets
  // together. It is empty when the document already holds exactly this content, which is what the
  // callers test for.
  auto t = doc.write(ydoc::Origin::text("test"));
  auto sheets = t.map(kRootSheets);
  auto catalog = t.map(kRootCellFormats);
  EXPECT_TRUE(write_cell_format_catalog(*catalog, t, wb.styles).ok());
  // Keys and sheets run in parallel: keys[i] names the map for wb.sheets[i], so there must be no
  // more keys than sheets.
  for (size_t i = 0; i < keys.size(); ++i) {
    auto map = nested_map(*sheets, t, keys[i]);
    auto r = encode_sheet(map, t, wb.sheets[i], wb.styles);
    EXPECT_TRUE(r.ok()) << r.error();
  }
  return t.commit_update();
}

// Takes each readable corpus workbook through the full circle: open, write into a document, bind,
// compare with the opened model, then encode the bound model again.
TEST(SharedDoc, CorpusWorkbooksRoundTripAndReencodeToNothing) {
  size_t books = 0;
  for (const auto& entry : fs::directory_iterator(testing::kCorpusDir)) {
    if (entry.path().extension() != ".xlsx") continue;
    std::string book = entry.path().filename().string();
    auto entries = opc::read_entries(testing::slurp(entry.path()));
    // A corpus file that cannot be opened or parsed is passed over and not counted, as reading
    // files is not what is tested here. The count at the end keeps this from hiding a general
    // failure.
    if (!entries) continue;
    auto parsed = read::read_workbook(*entries);
    if (!parsed) continue;
    ++books;
    Opened o = open_model(parsed->model, parsed->source_dimensions, parsed->source_styles);
    auto doc = replica(o.bootstrap);
    auto bound = bind_authored_state(*doc, o.base, true);
    ASSERT_TRUE(bound.ok()) << book << ": " << bound.error();
    // The loops below index both sheet lists with the same number, so the sizes must agree before
    // they run.
    ASSERT_EQ(bound->model.sheets.size(), o.model.sheets.size()) << book;
    for (size_t i = 0; i < o.model.sheets.size(); ++i)
      expect_same_sheet(o.model.sheets[i], o.model.styles, bound->model.sheets[i], bound->model.styles,
                        book + " sheet " + std::to_string(i));
    // Encoding what was just decoded must write nothing. If decoding changed or lost some detail,
    // or encoding rewrote equal values, the update would have bytes in it.
    EXPECT_TRUE(reencode(*doc, bound->model, bound->authored.sheet_keys).empty()) << book;
    // Given the workbook as opened, every cell keeps its own format index, also where two
    // cellXfs entries are equal by value.
    auto kept = bind_authored_state(*doc, o.base, true, &o.model);
    ASSERT_TRUE(kept.ok()) << book << ": " << kept.error();
    for (size_t i = 0; i < o.model.sheets.size(); ++i)
      for (auto& [p, c] : o.model.sheets[i].cells) {
        const Cell* got = kept->model.sheets[i].cell(p.row, p.col);
        if (c.style) {
          EXPECT_TRUE(got && got->style == c.style) << book << " " << cell_key(p.row, p.col);
        }
      }
  }
  // With a wrong corpus path or a reader that refuses all files, the loop would check nothing and
  // pass. The floor turns that into a failure.
  EXPECT_GT(books, 400u);
}

// Pins the stored form value by value. Peers that share a document depend on this layout, so a
// changed expectation here means a change of the format and not just of the code.
TEST(SharedDoc, NewDocumentHoldsTheSchema) {
  Opened o = open_model(sample_workbook());
  auto doc = replica(o.bootstrap);
  auto t = doc->read();
  EXPECT_EQ(t.root_names(), (std::vector<std::string>{"xlsx", "xlsx:cell-formats", "xlsx:sheet-order", "xlsx:sheets"}));
  auto meta = t.find_map(kRootMeta)->to_json(t);
  // The metadata numbers are doubles, whereas the kind tags inside cell contents are big integers.
  // The two do not compare equal, so the expected type matters as much as the number.
  EXPECT_EQ(*meta.find("schemaVersion"), Any(6.0));
  EXPECT_EQ(*meta.find("structureGeneration"), Any(0.0));
  EXPECT_EQ(*meta.find("baseFingerprint"), Any(o.base.fingerprint));
  EXPECT_EQ(*read_sheet_order(t, *t.find_array(kRootSheetOrder)), (std::vector<std::string>{"sheet:0", "sheet:1"}));
  // The empty format and the two distinct formats of the three cellXfs.
  auto catalog = t.find_map(kRootCellFormats)->to_json(t);
  EXPECT_EQ(catalog.as_map().size(), 2u);
  EXPECT_TRUE(catalog.find(empty_cell_format_key()));

  auto sheets = t.find_map(kRootSheets)->to_json(t);
  const Any& data = *sheets.find("sheet:0");
  const Any& contents = *data.find("contents");
  // A literal cell is a list of 0 and its value, and the value is a list of its kind and payload.
  // Here kind 2 is text, so the cell at 0:0 reads [0, [2, "head"]].
  EXPECT_EQ(*contents.find("0:0"), Any::array({Any::bigint(0), Any::array({Any::bigint(2), Any("head")})}));
  EXPECT_EQ(*contents.find("0:1"),
            Any::array({Any::bigint(1), Any("SUM(B2:B3)"), Any::array({Any::bigint(1), Any(3.0)})}));
  // An empty value has a kind and no payload, so its list has one element. It is allowed as the
  // result of a formula, while an empty literal is refused on reading.
  EXPECT_EQ(*contents.find("10:0"), Any::array({Any::bigint(1), Any("NOW()"), Any::array({Any::bigint(0)})}));
  EXPECT_EQ(*contents.find("3:1"), Any::array({Any::bigint(0), Any::array({Any::bigint(4), Any("#N/A")})}));
  // A cell with a format and no content has no entry in the contents. It exists in the document
  // through its style entry alone, which is checked just below.
  EXPECT_EQ(contents.find("4:4"), nullptr);
  const Any& styles = *data.find("styles");
  EXPECT_EQ(styles.as_map().size(), 3u);
  EXPECT_EQ(*styles.find("0:0"), *styles.find("4:4"));
  EXPECT_EQ(*styles.find("0:0"), *styles.find("1:1"));  // equal formats share one key
  EXPECT_EQ(*data.find("merges"), Any::array({Any::array({Any(5.0), Any(0.0), Any(true), Any(false), Any(6.0),
                                                          Any(2.0), Any(false), Any(true)})}));
  EXPECT_EQ(*data.find("freezePane"),
            Any::array({Any(1.0), Any(0.0), Any(1.0), Any(0.0), Any(false), Any(false)}));
  EXPECT_EQ(*data.find("colWidths")->find("3"), Any(0.0));

  const Any& empty = *sheets.find("sheet:1");
  // The nine keys are the name, contents, styles, two size maps, merges, freeze pane, hyperlinks
  // and charts. An empty sheet still has all of them, because a missing key would not match the
  // schema. Absence is written as null, an empty list, an empty map or the text "[]".
  EXPECT_EQ(empty.as_map().size(), 9u);
  EXPECT_EQ(*empty.find("freezePane"), Any::null());
  EXPECT_EQ(*empty.find("hyperlinks"), Any("[]"));
  EXPECT_EQ(*empty.find("charts"), Any("[]"));
  EXPECT_EQ(*empty.find("merges"), Any::array({}));
  EXPECT_EQ(empty.find("contents")->as_map().size(), 0u);
}

// Encoding compares with what the document holds and writes the difference. The test first shows
// that an unchanged workbook writes nothing, then removes and adds entries, and last shows that a
// repeated run is again empty.
TEST(SharedDoc, ReencodingWritesOnlyWhatChanged) {
  Opened o = open_model(sample_workbook());
  auto doc = replica(o.bootstrap);
  std::vector<std::string> keys = {"sheet:0", "sheet:1"};
  EXPECT_TRUE(reencode(*doc, o.model, keys).empty());

  WorkbookModel changed = o.model;
  Sheet& s = changed.sheets[0];
  s.set_cell(2, 1, Cell{});                                       // cleared
  // Only the format goes; the number in the cell stays. So the styles entry must vanish while the
  // contents entry remains.
  s.cells[{1, 1}].style.reset();                                  // unformatted
  s.column_widths.erase(3);                                       // width removed
  s.set_cell(1, 0, Cell{std::nullopt, CellValue::text("new"), std::nullopt});
  EXPECT_FALSE(reencode(*doc, changed, keys).empty());
  {
    auto t = doc->read();
    auto data = t.find_map(kRootSheets)->get(t, "sheet:0")->map();
    auto contents = data->get(t, kContentsKey)->map();
    // Removals have to be carried out in the document as well. An encoder that merely set the
    // present entries would leave 2:1 in place, and the cleared cell would return at the next
    // binding.
    EXPECT_FALSE(contents->contains(t, "2:1"));
    EXPECT_TRUE(contents->contains(t, "1:0"));
    EXPECT_FALSE(data->get(t, kStylesKey)->map()->contains(t, "1:1"));
    EXPECT_FALSE(data->get(t, kColWidthsKey)->map()->contains(t, "3"));
  }
  // The second run finds the document up to date, which shows that the first one wrote all of the
  // changes.
  EXPECT_TRUE(reencode(*doc, changed, keys).empty());
  auto bound = bind_authored_state(*doc, o.base, true);
  ASSERT_TRUE(bound.ok()) << bound.error();
  expect_same_sheet(changed.sheets[0], changed.styles, bound->model.sheets[0], bound->model.styles, "changed");
}

// A workbook may have cells with style index 0 and yet no format list. Index 0 then stands for the
// empty format, while a higher index has nothing to refer to and is an error.
TEST(SharedDoc, StyleIndexZeroOfAnEmptyFormatListIsTheEmptyFormat) {
  WorkbookModel wb;
  Sheet s = Sheet::empty("S");
  s.set_cell(0, 0, Cell{std::nullopt, CellValue::number(1), 0});
  wb.sheets.push_back(s);
  ASSERT_TRUE(wb.styles.cell_xfs.empty());
  Opened o = open_model(wb);
  auto doc = replica(o.bootstrap);
  {
    auto t = doc->read();
    auto styles = t.find_map(kRootSheets)->get(t, "sheet:0")->map()->get(t, kStylesKey)->map();
    EXPECT_EQ(styles->get(t, "0:0")->any(), Any(empty_cell_format_key()));
  }
  auto bound = bind_authored_state(*doc, o.base, true);
  ASSERT_TRUE(bound.ok()) << bound.error();
  // The stylesheet has no entry with the empty format's key, so there is no index to give back and
  // the cell returns without a style. In a workbook whose entry 0 is that format, the same key
  // binds to index 0.
  EXPECT_EQ(bound->model.sheets[0].cell(0, 0)->style, std::nullopt);

  // Past the end is still refused, after the other parts were written.
  wb.sheets[0].set_cell(0, 1, Cell{std::nullopt, CellValue::number(2), 1});
  // A fresh document is used so that the sizes below count just what this encoding wrote before it
  // failed.
  ydoc::Doc fresh(5);
  auto t = fresh.write();
  auto sheets = t.map(kRootSheets);
  auto map = nested_map(*sheets, t, "sheet:0");
  auto r = encode_sheet(map, t, wb.sheets[0], wb.styles);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "cell style index 1 is out of range");
  // Both contents entries are there, but no style, not even the valid one of 0:0. A failed
  // encoding thus leaves partial writes in the transaction, and a caller must not take the sheet
  // as untouched.
  EXPECT_EQ(map.get(t, kContentsKey)->map()->size(t), 2u);
  EXPECT_EQ(map.get(t, kStylesKey)->map()->size(t), 0u);
}

// Applies `mutate` to a copy of the document in one write transaction.
std::unique_ptr<ydoc::Doc> mutated(const std::vector<uint8_t>& update,
                                   const std::function<void(ydoc::WriteTxn&)>& mutate) {
  // The edit is made under client 88, apart from the client that wrote the bootstrap. The
  // transaction ends when the function returns, so the caller gets a document that already holds
  // the edit.
  auto doc = replica(update, 88);
  auto t = doc->write();
  mutate(t);
  return doc;
}

// The key must exist and hold a map, since both lookups are dereferenced unchecked. It serves
// sheets known from the sample workbook.
ydoc::MapRef sheet_map(ydoc::WriteTxn& t, std::string_view key) {
  return *t.map(kRootSheets)->get(t, key)->map();
}
ydoc::MapRef nested(ydoc::WriteTxn& t, std::string_view sheet, std::string_view key) {
  return *sheet_map(t, sheet).get(t, key)->map();
}

// Big integers and doubles are distinct in the document. The cell decoder wants a big integer as a
// kind and a double as a number, so the cases below can swap the two to provoke a refusal.
Any big(int64_t v) { return Any::bigint(v); }
Any list(std::vector<Any> v) { return Any::array(std::move(v)); }

// Puts one bad value at a time into a good document and binds it leniently. The outcome depends on
// the place: a bad part of the sheet itself refuses the whole binding, while a bad entry in a cell
// or size map is left out and reported.
TEST(SharedDoc, MalformedSheetMapsAreRefusedWithTheirTexts) {
  Opened o = open_model(sample_workbook());
  struct Case {
    std::string map;  // "" for the sheet map itself
    std::string key;
    Any value;
    std::string message;
  };
  const Any n0 = list({big(0)});
  // Most entries use 0:9, a cell the sample leaves free, so nothing else is disturbed. The key
  // cases show the steps of the check. "-1:0" does not parse as a row; "0:09" parses but is not
  // how the key would be written, so it is noncanonical; "1048576:0" is well formed but one row
  // past the last, 1048575.
  std::vector<Case> cases = {
      {"contents", "0:9", list({big(0), n0}), "empty literal cell content must be omitted"},
      {"contents", "0:9", list({Any(0.0), list({big(1), Any(1.0)})}), "cell content kind is not an integer"},
      {"contents", "0:9", list({big(0), list({big(1), big(1)})}), "numeric cell has a non-number value"},
      {"contents", "0:9", list({big(0), list({big(1), Any(std::nan(""))})}), "numeric cell has a non-number value"},
      {"contents", "0:9", list({big(2)}), "unsupported cell content kind 2"},
      {"contents", "0:9", list({big(0), list({big(2)})}), "cell value has the wrong payload length"},
      {"contents", "0:9", list({big(0), list({big(9), Any(1.0)})}), "unsupported cell value kind 9"},
      {"contents", "0:9", list({big(0), list({big(4), Any("#n/a")})}), "unsupported cell error #n/a"},
      {"contents", "0:9", list({big(0), list({big(3), Any("x")})}), "boolean cell has a non-boolean value"},
      {"contents", "0:9", list({big(1), Any(1.0), n0}), "formula cell content is missing formula text"},
      {"contents", "0:9", list({big(1), Any("A1")}), "cell content has the wrong payload length"},
      {"contents", "0:9", list({}), "cell content is empty"},
      {"contents", "0:9", Any("x"), "cell content is not an array"},
      {"contents", "0:9", list({big(0), Any("x")}), "cell value is not an array"},
      {"contents", "09", list({big(0), list({big(2), Any("x")})}), "invalid cell key 09"},
      {"contents", "0:09", list({big(0), list({big(2), Any("x")})}), "noncanonical cell key 0:09"},
      {"contents", "+1:0", list({big(0), list({big(2), Any("x")})}), "noncanonical cell key +1:0"},
      {"contents", "-1:0", list({big(0), list({big(2), Any("x")})}), "invalid cell row in -1:0"},
      {"contents", "1:0:0", list({big(0), list({big(2), Any("x")})}), "invalid cell column in 1:0:0"},
      {"contents", "1048576:0", list({big(0), list({big(2), Any("x")})}), "cell key 1048576:0 is out of bounds"},
      {"contents", "0:16384", list({big(0), list({big(2), Any("x")})}), "cell key 0:16384 is out of bounds"},
      {"contents", ":0", list({big(0), list({big(2), Any("x")})}), "invalid cell row in :0"},
      {"contents", "0:", list({big(0), list({big(2), Any("x")})}), "invalid cell column in 0:"},
      {"contents", "00:0", list({big(0), list({big(2), Any("x")})}), "noncanonical cell key 00:0"},
      {"contents", "123456789:0", list({big(0), list({big(2), Any("x")})}), "cell key 123456789:0 is out of bounds"},
      {"styles", "0:9", Any(1.0), "cell style 0:9 is not a string"},
      {"styles", "0:9", Any("feed"), "cell style 0:9 references an unknown format"},
      {"colWidths", "16384", Any(1.0), "column width key 16384 is out of bounds"},
      {"colWidths", "07", Any(1.0), "noncanonical numeric key 07"},
      {"colWidths", "x", Any(1.0), "invalid numeric key x"},
      {"colWidths", "7", Any("wide"), "invalid numeric value at 7"},
      {"colWidths", "7", Any(std::nan("")), "nonfinite column width at 7"},
      {"rowHeights", "1048576", Any(1.0), "row height key 1048576 is out of bounds"},
      {"", "name", Any(1.0), "sheet is missing its name"},
      {"", "contents", Any("x"), "sheet is missing contents"},
      {"", "freezePane", list({Any(1048577.0), Any(0.0), Any(0.0), Any(0.0), Any(false), Any(false)}),
       "sheet freeze pane is out of bounds"},
      {"", "freezePane", list({Any(1.5), Any(0.0), Any(0.0), Any(0.0), Any(false), Any(false)}),
       "frozen row count is not a u32"},
      {"", "freezePane", list({Any(1.0), Any(0.0), Any(0.0), Any(0.0), Any(false)}),
       "sheet freeze pane must contain six values"},
      {"", "freezePane", list({Any(1.0), Any(0.0), Any(0.0), Any(0.0), Any(false), Any(1.0)}),
       "freeze pane absolute column is not a boolean"},
      {"", "freezePane", Any("x"), "sheet freeze pane is not an array"},
      {"", "hyperlinks", Any(1.0), "sheet hyperlinks are not a string"},
      {"", "charts", Any(1.0), "sheet charts are not a string"},
      {"", "charts", Any(""), "sheet charts are invalid: EOF while parsing a value at line 1 column 0"},
      {"", "merges", list({list({Any(-1.0), Any(0.0), Any(false), Any(false), Any(0.0), Any(0.0), Any(false),
                                 Any(false)})}),
       "merge start row is not a u32"},
      {"", "merges", list({list({Any(0.0)})}), "merge entry must contain eight values"},
      {"", "merges", Any("x"), "sheet merges are not an array"},
  };
  for (const Case& c : cases) {
    auto doc = mutated(o.bootstrap, [&](ydoc::WriteTxn& t) {
      // An empty map name means the value replaces a key of the sheet map itself, such as its name
      // or merges. Otherwise it goes into the named map inside the sheet.
      ydoc::MapRef m = c.map.empty() ? sheet_map(t, "sheet:0") : nested(t, "sheet:0", c.map);
      ASSERT_TRUE(m.set(t, c.key, c.value).ok());
    });
    auto bound = bind_authored_state(*doc, o.base, false);
    // A cell map that is no map leaves the sheet without contents, as a removed one does.
    const bool cell_map = c.map.empty() && c.key == kContentsKey;
    // Name, pane, merges, hyperlinks and charts have no single entry that could be dropped, so a
    // bad one refuses the binding. Contents given as a plain value are the exception, and go on to
    // the checks below.
    if (c.map.empty() && !cell_map) {
      ASSERT_FALSE(bound.ok()) << c.key << " binds";
      EXPECT_EQ(bound.error(), c.message) << c.key;
      continue;
    }
    // An entry of a cell or size map is left out of the workbook, which binds without it.
    ASSERT_TRUE(bound.ok()) << c.map << "/" << c.key << ": " << bound.error();
    ASSERT_EQ(bound->left_out.size(), 1u) << c.map << "/" << c.key;
    const LeftOutEntry& left = bound->left_out[0];
    EXPECT_EQ(left.reason.message(), c.message) << c.map << "/" << c.key;
    // The report names the sheet, the map and the key, which is enough to find the entry again.
    // When the contents map itself is bad, the map given is the marker for the sheet's own entries
    // and the key is "contents".
    EXPECT_EQ(std::tuple(left.sheet, std::string(left.map), left.key),
              std::tuple(std::string("sheet:0"), cell_map ? std::string(kSheetMapEntries) : c.map, c.key));
    if (cell_map) {
      // The styles map is still read, so cells may remain, but merely as formatted and empty ones.
      for (const auto& [pos, cell] : bound->model.sheets[0].cells)
        EXPECT_TRUE(!cell.formula && cell.value.is_empty()) << pos.row << ":" << pos.col;
    }
    // The state vector holds the next free clock of a client. The bad entry was the last item
    // written, so its clock is one less: an item at clock 4 leaves the vector at 5.
    const auto edited = doc->read().state_vector();
    EXPECT_EQ(left.clock + 1, edited.at(left.client)) << "the item written last";
    if (c.key == "0:9") {
      EXPECT_EQ(bound->model.sheets[0].cell(0, 9), nullptr) << c.map;
    }
  }
  // Accepted edges: the grid's last cell, a BigInt width, and a style entry of the empty format,
  // which takes the lowest base format with that key (cellXfs 0 here).
  auto doc = mutated(o.bootstrap, [&](ydoc::WriteTxn& t) {
    ASSERT_TRUE(nested(t, "sheet:0", "contents").set(t, "1048575:16383", list({big(0), list({big(3), Any(true)})})).ok());
    ASSERT_TRUE(nested(t, "sheet:0", "colWidths").set(t, "16383", big(8)).ok());
    ASSERT_TRUE(nested(t, "sheet:0", "styles").set(t, "7:7", Any(empty_cell_format_key())).ok());
  });
  auto bound = bind_authored_state(*doc, o.base, true);
  ASSERT_TRUE(bound.ok()) << bound.error();
  const Sheet& s = bound->model.sheets[0];
  EXPECT_TRUE(s.cell(1048575, 16383)->value.as_bool());
  EXPECT_EQ(s.column_widths.at(16383), 8.0);
  ASSERT_NE(s.cell(7, 7), nullptr);
  // The result is index 0 and not an absent style, because the sample's format list has an entry
  // equal to the empty format.
  EXPECT_EQ(s.cell(7, 7)->style, 0u);
}

// Bound beside the workbook as opened, the cells keep what the document holds, and those that
// come out unchanged share the opened workbook's blocks instead of a second copy. Contents are
// checked before styles, as a walk in document order would find them.
TEST(SharedDoc, BoundCellsShareWhatTheOpenedWorkbookHolds) {
  WorkbookModel wb = sample_workbook();
  // Adds enough rows for three blocks of cells. Rows divisible by three get format 1, among them
  // row 21, whose style is removed further down.
  for (uint32_t row = 20; row < 20 + 3 * CellMap::kBlock; ++row)
    wb.sheets[0].set_cell(row, 0, Cell{std::nullopt, CellValue::number(row), row % 3 ? std::nullopt : std::optional<uint32_t>(1)});
  Opened o = open_model(std::move(wb));
  const CellMap& opened = o.model.sheets[0].cells;
  // Compares position and full cell, including the format index. The key-based comparison of the
  // other tests would miss a changed index.
  auto same_cells = [](const CellMap& a, const CellMap& b) {
    if (a.size() != b.size()) return false;
    return std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return x.first == y.first && x.second.identical(y.second); });
  };

  auto doc = mutated(o.bootstrap, [](ydoc::WriteTxn&) {});
  auto bound = bind_authored_state(*doc, o.base, true, &o.model);
  ASSERT_TRUE(bound.ok()) << bound.error();
  EXPECT_TRUE(same_cells(bound->model.sheets[0].cells, opened));
  EXPECT_TRUE(bound->model.sheets[0].cells.shares_blocks_with(opened));

  const uint32_t late = 20 + 2 * CellMap::kBlock + 10;  // a cell in the third block
  doc = mutated(o.bootstrap, [&](ydoc::WriteTxn& t) {
    ASSERT_TRUE(nested(t, "sheet:0", "contents")
                    .set(t, std::to_string(late) + ":0", list({big(0), list({big(1), Any(-1.0)})}))
                    .ok());
    // This edit and the one at the late row lie more than two blocks apart, so a whole block
    // between them is unchanged. That is why sharing is still expected after both.
    ASSERT_TRUE(nested(t, "sheet:0", "styles").remove(t, "21:0"));
  });
  bound = bind_authored_state(*doc, o.base, true, &o.model);
  ASSERT_TRUE(bound.ok()) << bound.error();
  CellMap& cells = bound->model.sheets[0].cells;
  EXPECT_TRUE(cells.shares_blocks_with(opened));
  EXPECT_EQ(cells.at(CellPos{late, 0}).value.as_number(), -1.0);
  EXPECT_EQ(cells.at(CellPos{21, 0}).style, std::nullopt);
  // The opened workbook keeps its own number although the bound sheet started from its blocks. A
  // changed block has to be copied before it is written.
  EXPECT_EQ(opened.at(CellPos{late, 0}).value.as_number(), double(late));
  cells.at(CellPos{30, 0}).value = CellValue::number(-2);  // a write to a shared block
  EXPECT_EQ(opened.at(CellPos{30, 0}).value.as_number(), 30.0);

  // The style is written before the contents, yet the report below lists the contents first. The
  // order of the report follows the check and not the order of the edits.
  doc = mutated(o.bootstrap, [](ydoc::WriteTxn& t) {
    ASSERT_TRUE(nested(t, "sheet:0", "styles").set(t, "0:8", Any("feed")).ok());
    ASSERT_TRUE(nested(t, "sheet:0", "contents").set(t, "0:9", list({})).ok());
  });
  bound = bind_authored_state(*doc, o.base, false, &o.model);
  ASSERT_TRUE(bound.ok()) << bound.error();
  ASSERT_EQ(bound->left_out.size(), 2u);
  EXPECT_EQ(bound->left_out[0].reason.message(), "cell content is empty");
  EXPECT_EQ(bound->left_out[1].reason.message(), "cell style 0:8 references an unknown format");
  EXPECT_TRUE(bound->model.sheets[0].cells.shares_blocks_with(opened));
}

// Binding a sheet whose contents are known to be its own cells must give what decoding them
// gives, and share the cells rather than copy them.
TEST(SharedDoc, ContentsWrittenAsOpenedBindAsTheyDecode) {
  // A case edits the sheet before it is written, says whether its contents are then expected to
  // count as its own cells, and may change the styles afterwards.
  struct Case {
    const char* name;
    std::function<void(Sheet&)> edit;
    bool as_cells;
    std::function<void(ydoc::WriteTxn&)> after;  // a change to the styles once written
  };
  // The blank cell is inserted straight into the map, since setting a blank cell through the sheet
  // clears it. It and the infinite number are cells that the written contents do not give back as
  // they are, so the shortcut must not be claimed for them.
  const Case cases[] = {
      {"as sampled", [](Sheet&) {}, true, nullptr},
      {"a blank cell held", [](Sheet& s) { s.cells.insert_or_assign(CellPos{7, 7}, Cell{}); }, false, nullptr},
      {"an infinite number",
       [](Sheet& s) { s.set_cell(7, 7, Cell{std::nullopt, CellValue::number(INFINITY), std::nullopt}); }, false,
       nullptr},
      {"a style removed", [](Sheet&) {}, true,
       [](ydoc::WriteTxn& t) { ASSERT_TRUE(nested(t, "sheet:0", "styles").remove(t, "4:4")); }},
      {"a style added", [](Sheet&) {}, true,
       [](ydoc::WriteTxn& t) {
         auto key = *nested(t, "sheet:0", "styles").get(t, "0:0");
         ASSERT_TRUE(nested(t, "sheet:0", "styles").set(t, "2:1", key.any()).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkbookModel wb = sample_workbook();
    c.edit(wb.sheets[0]);
    Opened o = open_model(std::move(wb));
    // The document is written here by hand and not from the bootstrap update, because the test
    // needs the flags that preparing each sheet gives.
    ydoc::Doc doc(o.base.bootstrap_id);
    std::vector<bool> as_opened;
    {
      std::vector<PreparedSheet> prepared;
      for (const Sheet& s : o.model.sheets) {
        auto p = prepare_sheet(s, o.model.styles);
        ASSERT_TRUE(p.ok()) << p.error();
        // The flag is read before the prepared sheet is moved into the list on the next line.
        as_opened.push_back(p->contents_are_cells);
        prepared.push_back(std::move(p).value());
      }
      auto t = doc.write(ydoc::Origin::text(kOriginBootstrap));
      ASSERT_TRUE(write_workbook_content(t, o.model, o.base.fingerprint, std::move(prepared)).ok());
    }
    EXPECT_EQ(as_opened[0], c.as_cells);
    // The flags speak of contents alone, so they stay true after a change to the styles. Binding
    // with them must still take the formats from the document.
    if (c.after) {
      auto t = doc.write();
      c.after(t);
    }
    // Both calls see the same document, base and opened workbook. The flags are the one
    // difference, so the decoded result serves as the reference for the shortcut.
    auto known = bind_authored_state(doc, o.base, true, &o.model, as_opened);
    auto decoded = bind_authored_state(doc, o.base, true, &o.model);
    ASSERT_EQ(known.ok(), decoded.ok());
    // Should the document not bind at all, both ways have to fail with the same message, and there
    // is no model to compare.
    if (!known.ok()) {
      EXPECT_EQ(known.error(), decoded.error());
      continue;
    }
    EXPECT_TRUE(known->model.eq(decoded->model));
    if (c.as_cells && !c.after) {
      EXPECT_TRUE(known->model.sheets[0].cells.shares_blocks_with(o.model.sheets[0].cells));
    }
  }
}

// Runs each edit under strict and lenient binding. Faults in the version, fingerprint, generation
// or sheet order refuse both; extra roots, extra metadata and faulty inactive sheets matter to the
// strict one at most.
TEST(SharedDoc, BindingChecksTheDocumentAgainstSchemaAndBase) {
  Opened o = open_model(sample_workbook());
  struct Case {
    std::function<void(ydoc::WriteTxn&)> mutate;
    std::string strict;  // "" binds
    std::string lenient;
  };
  auto meta = [](ydoc::WriteTxn& t) { return *t.map(kRootMeta); };
  auto set_meta = [meta](std::string_view key, Any v) {
    return [meta, key, v](ydoc::WriteTxn& t) { ASSERT_TRUE(meta(t).set(t, key, v).ok()); };
  };
  // Replaces the whole sheet order. Sheets that are no longer named keep their maps but become
  // inactive, which the later cases use. An empty list leaves an empty order, and that still
  // binds.
  auto order = [](std::vector<Any> keys) {
    return [keys](ydoc::WriteTxn& t) {
      auto a = *t.array(kRootSheetOrder);
      ASSERT_TRUE(a.remove(t, 0, a.length(t)).ok());
      if (!keys.empty()) a.push(t, keys);
    };
  };
  const std::string unsupported2 = "unsupported schema version 2; supported versions are 3 through 6";
  // Numbers are cut to whole ones before the check: version 6.9 counts as 6, and a generation of
  // -0.5 becomes 0 and is not negative. A number given as text counts as missing. Version 5 is
  // supported, but its fingerprint differs from that of version 6, so changing the version alone
  // fails on the fingerprint.
  std::vector<Case> cases = {
      {[](ydoc::WriteTxn& t) { (void)t.map("extra"); }, "collaborative document roots do not match the schema", ""},
      {set_meta("extra", Any(1.0)), "workbook metadata keys do not match the schema", ""},
      {set_meta("schemaVersion", Any(2.0)), unsupported2, unsupported2},
      {set_meta("schemaVersion", Any(-1.0)), "unsupported schema version -1; supported versions are 3 through 6",
       "unsupported schema version -1; supported versions are 3 through 6"},
      {set_meta("schemaVersion", Any(6.9)), "", ""},
      {set_meta("schemaVersion", Any("6")), "missing schema version", "missing schema version"},
      {set_meta("schemaVersion", big(6)), "", ""},
      {set_meta("schemaVersion", Any(5.0)), "workbook base fingerprint does not match shared state",
       "workbook base fingerprint does not match shared state"},
      {set_meta("baseFingerprint", Any(1.0)), "missing workbook base fingerprint", "missing workbook base fingerprint"},
      {set_meta("structureGeneration", Any(-1.0)), "structure generation is negative",
       "structure generation is negative"},
      {set_meta("structureGeneration", Any(-0.5)), "", ""},
      {set_meta("structureGeneration", Any(1e30)), "", ""},
      {set_meta("structureGeneration", Any::null()), "missing structure generation", "missing structure generation"},
      {order({Any("sheet:0"), Any("sheet:0")}), "duplicate sheet key sheet:0", "duplicate sheet key sheet:0"},
      {order({Any("sheet:0"), Any(1.0)}), "sheet order contains a non-string key",
       "sheet order contains a non-string key"},
      {order({Any("sheet:7")}), "missing sheet sheet:7", "missing sheet sheet:7"},
      {order({}), "", ""},
      // A key the schema lacks is left out of the sheet (AuthoredStateFollowsTheDocument).
      {[](ydoc::WriteTxn& t) { ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, "extra", Any(1.0)).ok()); }, "", ""},
      {[](ydoc::WriteTxn& t) { (void)sheet_map(t, "sheet:0").remove(t, "charts"); }, "", ""},
      // An inactive sheet: checked and decoded only under the strict checks, which leave out
      // what an active sheet's binding leaves out (a value in its place, invalid entries, a
      // nested map removed).
      {[](ydoc::WriteTxn& t) { ASSERT_TRUE(t.map(kRootSheets)->set(t, "junk", Any(1.0)).ok()); }, "", ""},
      {[](ydoc::WriteTxn& t) {
         auto m = t.map(kRootSheets)->set_map(t, "replica:9:0");
         ASSERT_TRUE(m.set(t, "name", Any(1.0)).ok());
       },
       "inactive sheet replica:9:0 keys do not match the schema", ""},
      {[order](ydoc::WriteTxn& t) {
         // Leaving sheet:0 out of the order makes it inactive. Its bad cell is then left out and
         // not refused, even under the strict checks.
         order({Any("sheet:1")})(t);
         ASSERT_TRUE(nested(t, "sheet:0", "contents").set(t, "0:0", Any("bad")).ok());
       },
       "", ""},
      {[order](ydoc::WriteTxn& t) {
         order({Any("sheet:1")})(t);
         (void)sheet_map(t, "sheet:0").remove(t, "styles");
       },
       "", ""},
      {[order](ydoc::WriteTxn& t) {
         order({Any("sheet:1")})(t);
         ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, "merges", Any(1.0)).ok());
       },
       "sheet merges are not an array", ""},
      // The sheet-order failure is reported before the inactive-sheet one.
      {[order](ydoc::WriteTxn& t) {
         order({Any("sheet:1"), Any("sheet:1")})(t);
         ASSERT_TRUE(nested(t, "sheet:0", "contents").set(t, "0:0", Any("bad")).ok());
       },
       "duplicate sheet key sheet:1", "duplicate sheet key sheet:1"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    auto doc = mutated(o.bootstrap, cases[i].mutate);
    for (bool strict : {true, false}) {
      const std::string& want = strict ? cases[i].strict : cases[i].lenient;
      auto bound = bind_authored_state(*doc, o.base, strict);
      // Split into three branches so that the error is not asked of a binding that succeeded.
      if (want.empty()) EXPECT_TRUE(bound.ok()) << "case " << i << " strict " << strict << ": " << bound.error();
      else if (bound.ok()) ADD_FAILURE() << "case " << i << " strict " << strict << " binds";
      else EXPECT_EQ(bound.error(), want) << "case " << i << " strict " << strict;
    }
  }
}

TEST(SharedDoc, AuthoredStateFollowsTheDocument) {
  Opened o = open_model(sample_workbook());
  auto doc = replica(o.bootstrap);
  auto a = bind_authored_state(*doc, o.base, true);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->authored.sheet_keys, (std::vector<std::string>{"sheet:0", "sheet:1"}));
  EXPECT_EQ(a->authored.sheet_names, (std::vector<std::string>{"Data", "Empty"}));
  EXPECT_EQ(a->authored.merges[0], o.model.sheets[0].merges);
  // There is one branch for each sheet map in the document, active or not. The count rises to
  // three below when an inactive sheet is added, while the model keeps its two sheets.
  EXPECT_EQ(a->authored.sheet_branches.size(), 2u);
  // A copy of the document binds to an equal state; an inactive sheet's maps make it differ.
  auto copy = replica(state_as_update(*doc), 99);
  auto b = bind_authored_state(*copy, o.base, true);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(a->authored.eq(b->authored));
  {
    // Builds an inactive sheet from the keys of sheet:1. Its nested maps are created empty, which
    // is right for that sheet because its cells and sizes are empty too. All schema keys are
    // present, so the strict binding accepts it.
    auto t = copy->write();
    auto m = t.map(kRootSheets)->set_map(t, "replica:99:0");
    auto src = sheet_map(t, "sheet:1");
    for (auto& k : src.keys(t)) {
      auto v = src.get(t, k);
      if (v->is_any()) ASSERT_TRUE(m.set(t, k, v->any()).ok());
      else (void)m.set_map(t, k);
    }
  }
  auto c = bind_authored_state(*copy, o.base, true);
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_FALSE(a->authored.eq(c->authored));
  EXPECT_EQ(c->authored.sheet_branches.size(), 3u);
  EXPECT_EQ(c->model.sheets.size(), 2u);
  // A key the schema lacks leaves the sheet and its authored state as they were, and is named.
  auto extra = replica(state_as_update(*doc), 98);
  {
    auto t = extra->write();
    ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, "notes", Any("x")).ok());
  }
  auto d = bind_authored_state(*extra, o.base, true);
  ASSERT_TRUE(d.ok()) << d.error();
  // An unknown key is reported but takes no part in the comparison, so a peer that adds keys of
  // its own does not make the authored state look changed.
  EXPECT_TRUE(a->authored.eq(d->authored));
  EXPECT_TRUE(d->model.sheets[0].eq(a->model.sheets[0]));
  ASSERT_EQ(d->left_out.size(), 1u);
  EXPECT_EQ(d->left_out[0].sheet, "sheet:0");
  EXPECT_EQ(d->left_out[0].map, kSheetMapEntries);
  EXPECT_EQ(d->left_out[0].key, "notes");
  EXPECT_EQ(d->left_out[0].client, 98u);
  EXPECT_EQ(d->left_out[0].reason.message(), "sheet sheet:0 keys do not match the schema");
}

// The position is read as a number after "sheet:", so a plus sign and leading zeros are accepted
// and different keys can name the same position. A sign without digits, trailing letters, another
// prefix or a number too large for the type gives no position.
TEST(SharedDoc, BasePartsByKey) {
  EXPECT_EQ(base_sheet_position("sheet:1"), 1u);
  EXPECT_EQ(base_sheet_position("sheet:+1"), 1u);
  EXPECT_EQ(base_sheet_position("sheet:01"), 1u);
  for (std::string_view k : {"sheet:", "sheet:-1", "sheet:1a", "replica:7:1", "sheet:+", "sheet:99999999999999999999"})
    EXPECT_EQ(base_sheet_position(k), std::nullopt) << k;
}

// Frames are matched by drawing and anchor index, not by chart part. c1 and c2 both sit at index 3
// of d1, so the second takes the anchor found on the first sheet. c3 is at index 4 and keeps its
// own.
TEST(SharedDoc, ChartAnchorsAreUnifiedAcrossSheets) {
  std::vector<Sheet> sheets(2);
  ChartFrame f{"c1", "d1", 3, ChartAnchor::absolute({1, 2}, {3, 4}), {}};
  sheets[0].chart_frames = {f};
  f.part = "c2";
  f.anchor = ChartAnchor::one_cell({1, 0, 1, 0}, {5, 5});
  sheets[1].chart_frames = {f, ChartFrame{"c3", "d1", 4, f.anchor, {}}};
  unify_chart_anchors(sheets);
  EXPECT_EQ(sheets[1].chart_frames[0].anchor, sheets[0].chart_frames[0].anchor);
  EXPECT_EQ(sheets[1].chart_frames[1].anchor, f.anchor);
}

// Turns a current document into one of an older version, as an older peer would have written it.
void downgrade(ydoc::Doc& doc, const WorkbookModel& wb, int64_t version) {
  // The fingerprint is worked out for the older version, since the base accepts a fingerprint
  // together with its version. Changing just the version number would give a document that does
  // not bind.
  auto fp = fingerprint_workbook(wb, FingerprintOptions{version, version >= 4, true});
  ASSERT_TRUE(fp.ok());
  auto t = doc.write();
  auto meta = *t.map(kRootMeta);
  ASSERT_TRUE(meta.set(t, kSchemaVersionKey, Any(static_cast<double>(version))).ok());
  ASSERT_TRUE(meta.set(t, kBaseFingerprintKey, Any(fp->text)).ok());
  auto sheets = *t.map(kRootSheets);
  // Removes the keys that the version did not have yet: charts came with 6, hyperlinks with 5 and
  // the freeze pane with 4. So the nine keys become eight for version 5, seven for 4 and six for
  // 3.
  for (auto& key : sheets.keys(t)) {
    auto m = *sheets.get(t, key)->map();
    if (version < 6) m.remove(t, kChartsKey);
    if (version < 5) m.remove(t, kHyperlinksKey);
    if (version < 4) m.remove(t, kFreezePaneKey);
  }
}

TEST(SharedDoc, HydrationUpgradesOlderDocumentsOnce) {
  Opened o = open_model(sample_workbook());
  for (int64_t version : {3, 4, 5}) {
    auto doc = replica(o.bootstrap);
    downgrade(*doc, o.model, version);
    // An older document already binds before it is hydrated, with the missing parts taken from the
    // base. Hydration then writes those parts into the document.
    auto strict = bind_authored_state(*doc, o.base, true);
    ASSERT_TRUE(strict.ok()) << version << ": " << strict.error();
    expect_same_sheet(o.model.sheets[0], o.model.styles, strict->model.sheets[0], strict->model.styles,
                      "v" + std::to_string(version));
    auto h = hydrate_document(*doc, o.base);
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_TRUE(*h) << version;
    {
      auto t = doc->read();
      auto meta = t.find_map(kRootMeta)->to_json(t);
      EXPECT_EQ(*meta.find("schemaVersion"), Any(6.0));
      EXPECT_EQ(*meta.find("baseFingerprint"), Any(o.base.fingerprint));
      auto data = t.find_map(kRootSheets)->get(t, "sheet:0")->map()->to_json(t);
      EXPECT_EQ(data.as_map().size(), 9u);
      EXPECT_EQ(*data.find("charts"), Any(chart_state_text(o.model.sheets[0].chart_frames)));
    }
    // The state vector is taken between the two runs. If it is unchanged after the second, that
    // run wrote no item, which says more than the returned false alone.
    auto sv = doc->read().encode_state_vector();
    auto again = hydrate_document(*doc, o.base);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(*again);
    EXPECT_EQ(doc->read().encode_state_vector(), sv);
    auto bound = bind_authored_state(*doc, o.base, true);
    ASSERT_TRUE(bound.ok()) << bound.error();
    expect_same_sheet(o.model.sheets[0], o.model.styles, bound->model.sheets[0], bound->model.styles, "hydrated");
  }
}

// A value the document's version can carry wins over the base, and one it cannot carry comes from
// the base. The test gives the document values that differ from the base, so the source of each
// result is visible.
TEST(SharedDoc, OlderVersionsTakeWhatTheyLackFromTheBase) {
  WorkbookModel wb = sample_workbook();
  wb.sheets[0].column_widths = {{0, 12.5}, {5, 3}};
  // Column 5's width was not in the sheet's part: the base holds it as implied.
  read::SourceDimensions dims;
  dims.columns = {{0, 12.5}};
  Opened o = open_model(wb, {dims});
  for (int64_t version : {3, 4, 5}) {
    auto doc = replica(o.bootstrap);
    downgrade(*doc, o.model, version);
    {
      auto t = doc->write();
      // The document says 7 and the base says 3. For these versions the implied width of the base
      // wins, so binding must give 3.
      ASSERT_TRUE(nested(t, "sheet:0", "colWidths").set(t, "5", Any(7.0)).ok());
      if (version >= 4) {
        ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, kFreezePaneKey, Any::null()).ok());
      }
      if (version >= 5) {
        ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, kHyperlinksKey, Any("[]")).ok());
      }
      // A version 5 document carries no charts; a stray key is not read.
      ASSERT_TRUE(sheet_map(t, "sheet:0").set(t, kChartsKey, Any("[]")).ok());
    }
    auto bound = bind_authored_state(*doc, o.base, false);
    ASSERT_TRUE(bound.ok()) << version << ": " << bound.error();
    const Sheet& s = bound->model.sheets[0];
    EXPECT_EQ(s.column_widths.at(5), 3.0) << version;
    EXPECT_EQ(s.chart_frames, wb.sheets[0].chart_frames) << version;
    // Version 3 takes the pane from the base. From version 4 on, the stored null means that the
    // sheet has no pane and must not be filled in from the base. Hyperlinks work the same way from
    // version 5 on.
    EXPECT_EQ(s.freeze_pane, version >= 4 ? std::nullopt : wb.sheets[0].freeze_pane) << version;
    EXPECT_EQ(s.hyperlinks.empty(), version >= 5) << version;
  }
}

TEST(SharedDoc, HydrationRecordsTheCurrentFingerprintOfAVersion6Document) {
  WorkbookModel wb = sample_workbook();
  // The column style is there to make the two ways of taking the fingerprint differ. The check
  // that the texts are unequal guards this, as the test would otherwise prove nothing.
  wb.sheets[0].column_styles = {ColumnStyle{2, 4, 1}};
  Opened o = open_model(wb);
  auto other = fingerprint_workbook(wb, FingerprintOptions{6, true, false});
  ASSERT_TRUE(other.ok());
  ASSERT_NE(other->text, o.base.fingerprint);
  ASSERT_TRUE(o.base.accepts_fingerprint(6, other->text));
  auto doc = replica(o.bootstrap);
  {
    auto t = doc->write();
    ASSERT_TRUE(t.map(kRootMeta)->set(t, kBaseFingerprintKey, Any(other->text)).ok());
  }
  auto h = hydrate_document(*doc, o.base);
  ASSERT_TRUE(h.ok()) << h.error();
  // True is returned although the version was 6 from the start: replacing an accepted but
  // different fingerprint counts as a change.
  EXPECT_TRUE(*h);
  auto t = doc->read();
  EXPECT_EQ(t.find_map(kRootMeta)->get(t, kBaseFingerprintKey)->any(), Any(o.base.fingerprint));
  EXPECT_EQ(t.find_map(kRootMeta)->get(t, kSchemaVersionKey)->any(), Any(6.0));
}

TEST(SharedDoc, HydrationRemovesRepeatedSheetOrderKeys) {
  Opened o = open_model(sample_workbook());
  auto doc = replica(o.bootstrap);
  {
    auto t = doc->write();
    // The order is now 0, 1, 0, 1, 0. Hydration keeps the first place of each key and so returns
    // to 0, 1.
    t.array(kRootSheetOrder)->push(t, {Any("sheet:0"), Any("sheet:1"), Any("sheet:0")});
  }
  auto h = hydrate_document(*doc, o.base);
  ASSERT_TRUE(h.ok()) << h.error();
  // False, although the document was changed. The result tells of a raised version or fingerprint,
  // not of the removal of repeated keys, so a caller must not read it as "nothing was written".
  EXPECT_FALSE(*h);
  auto t = doc->read();
  EXPECT_EQ(*read_sheet_order(t, *t.find_array(kRootSheetOrder)), (std::vector<std::string>{"sheet:0", "sheet:1"}));
}

// Hydration checks the version, the fingerprint and the sheet order, and gives the same messages
// as binding for the same faults.
TEST(SharedDoc, HydrationRefusals) {
  Opened o = open_model(sample_workbook());
  struct Case {
    std::function<void(ydoc::WriteTxn&)> mutate;
    std::string message;
  };
  std::vector<Case> cases = {
      {[](ydoc::WriteTxn& t) { ASSERT_TRUE(t.map(kRootMeta)->set(t, kSchemaVersionKey, Any("6")).ok()); },
       "missing schema version"},
      {[](ydoc::WriteTxn& t) { ASSERT_TRUE(t.map(kRootMeta)->set(t, kSchemaVersionKey, Any(7.0)).ok()); },
       "unsupported schema version 7; supported versions are 3 through 6"},
      {[](ydoc::WriteTxn& t) { ASSERT_TRUE(t.map(kRootMeta)->set(t, kBaseFingerprintKey, Any("0")).ok()); },
       "workbook base fingerprint does not match shared state"},
      {[](ydoc::WriteTxn& t) { t.array(kRootSheetOrder)->push(t, {Any(true)}); },
       "sheet order contains a non-string key"},
  };
  for (const Case& c : cases) {
    auto doc = mutated(o.bootstrap, c.mutate);
    auto h = hydrate_document(*doc, o.base);
    ASSERT_FALSE(h.ok()) << c.message;
    EXPECT_EQ(h.error(), c.message);
  }
}

TEST(SheetState, HyperlinkTexts) {
  // One absolute flag is set to show the written form: flags that are false are left out of the
  // text, whereas missing link fields are written as null.
  Hyperlink h{CellRange{{0, 0, true, false}, {2, 3}}, std::nullopt, "Sheet2!A1", std::nullopt, std::nullopt};
  std::string text = hyperlink_state_text({h});
  EXPECT_EQ(text,
            "[{\"range\":{\"start\":{\"row\":0,\"col\":0,\"abs_row\":true},\"end\":{\"row\":2,\"col\":3}},"
            "\"external_target\":null,\"location\":\"Sheet2!A1\",\"tooltip\":null,\"display\":null}]");
  auto back = read_hyperlink_state(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, std::vector<Hyperlink>{h});
  EXPECT_EQ(hyperlink_state_text({}), "[]");

  struct Case {
    std::string text;
    std::string message;  // "" reads
  };
  const std::string p = "sheet hyperlinks are invalid: ";
  // The reader takes ranges and corners as objects or as lists, and skips unknown fields. A range
  // whose end lies before its start, such as rows 5 to 2, is reported as out of bounds. The line
  // and column in a message are part of what is pinned, so even a change in when a check runs will
  // show here.
  std::vector<Case> cases = {
      {"[{\"range\":[[0,0],[1,1,true]],\"location\":\"x\",\"extra\":{\"a\":[1]}}]", ""},
      {"[{\"range\":{\"start\":{\"row\":0,\"col\":0},\"end\":{\"row\":0,\"col\":0}},\"location\":\"\"}]",
       p + "sheet hyperlink has no destination at line 1 column 76"},
      {"[{\"range\":[[5,0],[2,0]],\"location\":\"x\"}]", p + "sheet hyperlink range is out of bounds at line 1 column 39"},
      {"[{\"range\":[[0,0],[0,16384]],\"location\":\"x\"}]",
       p + "sheet hyperlink range is out of bounds at line 1 column 43"},
      {"[{\"range\":[[0]],\"location\":\"x\"}]", p + "invalid length 1, expected struct CellRef with 4 elements at line 1 column 14"},
      {"[{\"range\":[[0,0],[0,0],[0,0]],\"location\":\"x\"}]", p + "trailing characters at line 1 column 24"},
      {"[{\"location\":\"x\"}]", p + "missing field `range` at line 1 column 17"},
      {"[{\"range\":[[0,0],[0,0]],\"location\":\"x\",\"location\":\"y\"}]",
       p + "duplicate field `location` at line 1 column 49"},
      {"[[1]]", p + "invalid type: sequence, expected a sheet hyperlink at line 1 column 1"},
      {"{}", p + "invalid type: map, expected an array of sheet hyperlinks at line 1 column 0"},
      {"[{\"range\":[[0,0],[0,0]],\"location\":\"" + std::string(32768, 'x') + "\"}]",
       p + "sheet hyperlink field exceeds its length limit at line 1 column 32805"},
  };
  for (const Case& c : cases) {
    auto r = read_hyperlink_state(c.text);
    if (c.message.empty()) EXPECT_TRUE(r.ok()) << c.text.substr(0, 80) << ": " << r.error();
    else if (r.ok()) ADD_FAILURE() << c.text.substr(0, 80) << " reads";
    else EXPECT_EQ(r.error(), c.message) << c.text.substr(0, 80);
  }
  std::string many = "[";
  // One entry more than the limit of 65536. The test compares just the start of the message, which
  // leaves the position open.
  for (size_t i = 0; i < 65537; ++i) many += (i ? "," : "") + std::string("{\"range\":[[0,0],[0,0]],\"location\":\"x\"}");
  many += "]";
  auto r = read_hyperlink_state(many);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().message().starts_with(p + "sheet has too many hyperlinks")) << r.error().message();
  // The 40 characters cut off are the closing bracket, the last entry of 38 and the comma before
  // it. That leaves 65536 entries, which is still allowed.
  EXPECT_TRUE(read_hyperlink_state(many.substr(0, many.size() - 40) + "]").ok());
  // The text is one byte over 16 MiB. The message lacks the usual prefix and names no position, as
  // the size is refused before any parsing.
  EXPECT_EQ(read_hyperlink_state(std::string(16777217, ' ')).error(), "sheet hyperlink state exceeds its size limit");
}

TEST(SheetState, ChartTexts) {
  std::vector<ChartFrame> frames = {
      ChartFrame{"xl/charts/chart1.xml", "xl/drawings/d.xml", 2, ChartAnchor::one_cell({1, -2, 3, 4}, {5, 6}),
                 {ChartRef{ChartRefKind::SeriesName, "S!$A$1"}, ChartRef{ChartRefKind::Other, "x\"y"}}},
      ChartFrame{"c", "d", 0, ChartAnchor::absolute({-1, 2}, {3, 4}), {}}};
  std::string text = chart_state_text(frames);
  EXPECT_EQ(text,
            "[{\"part\":\"xl/charts/chart1.xml\",\"drawing\":\"xl/drawings/d.xml\",\"anchorIndex\":2,\"anchor\":"
            "{\"kind\":\"oneCell\",\"from\":{\"col\":1,\"colOff\":-2,\"row\":3,\"rowOff\":4},\"extent\":{\"cx\":5,"
            "\"cy\":6}},\"refs\":[{\"kind\":\"seriesName\",\"formula\":\"S!$A$1\"},{\"kind\":\"other\",\"formula\":"
            "\"x\\\"y\"}]},{\"part\":\"c\",\"drawing\":\"d\",\"anchorIndex\":0,\"anchor\":{\"kind\":\"absolute\","
            "\"pos\":{\"x\":-1,\"y\":2},\"extent\":{\"cx\":3,\"cy\":4}},\"refs\":[]}]");
  auto back = read_chart_state(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, frames);
  EXPECT_EQ(chart_state_text({}), "[]");

  const std::string p = "sheet charts are invalid: ";
  // Wraps an anchor in an otherwise complete chart, so a failure comes from the anchor. The extra
  // text goes in after the refs, where it can add a second field of the same name.
  auto frame = [](std::string anchor, std::string extra = "") {
    return "[{\"part\":\"c\",\"drawing\":\"d\",\"anchorIndex\":0,\"anchor\":" + anchor + ",\"refs\":[]" + extra + "}]";
  };
  struct Case {
    std::string text;
    std::string message;
  };
  // An anchor is checked by its kind: a one-cell anchor may carry a needless "to", while a
  // two-cell anchor must have its edit mode. The two long part names mark the limit, with 32767
  // characters accepted and 32768 refused.
  std::vector<Case> cases = {
      {frame("{\"kind\":\"oneCell\",\"from\":[0,0,0,0],\"to\":[1,1,1,1],\"extent\":[1,1]}"), ""},
      {frame("{\"kind\":\"twoCell\",\"from\":[0,0,0,0],\"to\":[1,1,1,1]}"),
       p + "missing field `edit_as` at line 1 column 102"},
      {frame("{\"kind\":\"twoCells\"}"), p + "unknown chart anchor kind at line 1 column 70"},
      {frame("{\"kind\":\"oneCell\",\"from\":[0,0,0],\"extent\":[1,1]}"),
       p + "invalid length 3, expected struct AnchorCell with 4 elements at line 1 column 84"},
      {frame("{\"kind\":\"absolute\",\"pos\":{\"x\":1},\"extent\":[1,1]}"),
       p + "missing field `y` at line 1 column 84"},
      {"[{\"part\":\"c\",\"drawing\":\"\",\"anchorIndex\":0}]",
       p + "sheet chart does not name its part and drawing at line 1 column 42"},
      {"[{\"part\":\"c\",\"part\":\"c\"}]", p + "duplicate field `part` at line 1 column 19"},
      {"[{\"part\":\"c\",\"drawing\":\"d\",\"anchorIndex\":-1}]",
       p + "invalid value: integer `-1`, expected usize at line 1 column 43"},
      {frame("{\"kind\":\"absolute\",\"pos\":[1,1],\"extent\":[1,1]}", ",\"refs\":[{\"kind\":\"value\"}]"),
       p + "duplicate field `refs` at line 1 column 115"},
      {"[{\"part\":\"" + std::string(32767, 'p') + "\",\"drawing\":\"d\",\"anchorIndex\":0,\"anchor\":{\"kind\":"
       "\"absolute\",\"pos\":[1,1],\"extent\":[1,1]},\"refs\":[]}]", ""},
      {"[{\"part\":\"" + std::string(32768, 'p') + "\"}]", p + "sheet chart exceeds its size limit at line 1 column 32779"},
      {"", p + "EOF while parsing a value at line 1 column 0"},
      {"[] x", p + "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    auto r = read_chart_state(c.text);
    if (c.message.empty()) EXPECT_TRUE(r.ok()) << c.text.substr(0, 80) << ": " << r.error();
    else if (r.ok()) ADD_FAILURE() << c.text.substr(0, 80) << " reads";
    else EXPECT_EQ(r.error(), c.message) << c.text.substr(0, 80);
  }
  // Builds one chart with n references, to test the limit of 16384 from both sides.
  auto refs = [](size_t n) {
    std::string s = "[{\"part\":\"c\",\"drawing\":\"d\",\"anchorIndex\":0,\"anchor\":{\"kind\":\"absolute\",\"pos\":"
                    "[1,1],\"extent\":[1,1]},\"refs\":[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::string("{\"kind\":\"values\",\"formula\":\"A1\"}");
    return s + "]}]";
  };
  EXPECT_TRUE(read_chart_state(refs(16384)).ok());
  EXPECT_TRUE(read_chart_state(refs(16385)).error().message().starts_with(p + "sheet chart exceeds its size limit"));
  std::string many = "[";
  std::string one = frame("{\"kind\":\"absolute\",\"pos\":[1,1],\"extent\":[1,1]}");
  // Strips the outer brackets from the one-chart list, so that the bare entry can be repeated.
  one = one.substr(1, one.size() - 2);
  for (size_t i = 0; i < 4097; ++i) many += (i ? "," : "") + one;
  EXPECT_TRUE(read_chart_state(many + "]").error().message().starts_with(p + "sheet has too many charts"));
  // Here the text has no closing bracket yet, so cutting the last entry and its comma leaves 4096
  // charts, the most that are accepted.
  EXPECT_TRUE(read_chart_state(many.substr(0, many.size() - one.size() - 1) + "]").ok());
}

TEST(SheetState, MergeEntriesAndCounts) {
  // Only the start row varies. The end column is a big integer among doubles on purpose, since the
  // reader takes both forms for a row or column.
  auto entry = [](Any first) {
    return list({first, Any(0.0), Any(false), Any(true), Any(2.0), big(3), Any(true), Any(false)});
  };
  auto r = read_merge_entry(entry(Any(3.0)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, (CellRange{{3, 0, false, true}, {2, 3, true, false}}));  // no ordering check
  EXPECT_TRUE(read_merge_entry(entry(Any(-0.0))).ok());
  // This is the largest 32-bit unsigned value. The next one up is among the refused values below,
  // together with fractions, negative numbers, text and infinity. The reader checks the number's
  // type, not the size of the grid.
  EXPECT_TRUE(read_merge_entry(entry(Any(4294967295.0))).ok());
  for (Any bad : {Any(3.5), Any(-1.0), Any("3"), Any(4294967296.0), big(-1), Any(std::numeric_limits<double>::infinity())})
    EXPECT_EQ(read_merge_entry(entry(bad)).error(), "merge start row is not a u32");
  // The number 1 is not taken as true: the absolute flags must be real booleans.
  EXPECT_EQ(read_merge_entry(list({Any(0.0), Any(0.0), Any(1.0), Any(false), Any(0.0), Any(0.0), Any(false),
                                   Any(false)}))
                .error(),
            "merge start absolute row is not a boolean");
  EXPECT_EQ(read_merge_entry(Any(1.0)).error(), "merge entry is not an array");
}

}  // namespace
}  // namespace qx::authority
