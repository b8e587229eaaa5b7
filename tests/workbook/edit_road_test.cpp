// The incremental edit road against the long one (whole bindings, trial replicas rebuilt from the
// document's whole state, full recalculations): random histories of set, set_many, range formats,
// undo and redo (and, collaborative, peers pointing cells at the empty format) on twin
// workbooks, one on each road, must answer alike and leave equal models, updates, documents,
// histories, saved packages and graphs (blocked spills, cells in cycles) after every step; a view
// cached before a step is after it the view built afresh, or gone (always after a remote update
// or a collaborative undo or redo that changed something).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "authority/cell_format.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/listeners.h"
#include "workbook/queries.h"
#include "workbook/recalc_entry.h"
#include "workbook/remote.h"
#include "workbook/save.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "view_check.h"
#include "ydoc/doc.h"

namespace qx {
namespace {

struct Twin {
  std::unique_ptr<WorkbookState> state;
  std::vector<ChangeEvent> events;
};

void listen(Twin& t) {
  t.state->caches.listeners->callbacks[1] = [&t](ChangeEvent e) { t.events.push_back(std::move(e)); };
}

std::string show(const Cell* c) {
  if (!c) return "none";
  std::string s = c->formula ? "=" + std::string(*c->formula) + " " : "";
  const CellValue& v = c->value;
  s += v.is_number()  ? std::to_string(v.as_number()) + (std::signbit(v.as_number()) ? " (negative)" : "")
       : v.is_text()  ? "'" + std::string(v.as_text())
       : v.is_error() ? "#" + std::to_string(int(v.as_error()))
       : v.is_bool()  ? (v.as_bool() ? "TRUE" : "FALSE")
                      : "empty";
  return s + (c->style ? " s" + std::to_string(*c->style) : "");
}

std::string lists(const std::vector<CellAddress>& changed, const std::vector<CellAddress>& cycles,
                  const std::vector<CellAddress>& limited) {
  std::string s;
  for (const auto* list : {&changed, &cycles, &limited}) {
    s += " |";
    for (const CellAddress& a : *list) s += " " + std::to_string(a.sheet) + "!" + a.cell.to_a1();
  }
  return s;
}

std::string text(const Result<EditOutcome, EngineError>& r) {
  if (!r) return "error: " + engine_error::display(r.error());
  return (r->applied ? "applied" : "unchanged") + lists(r->changed, r->cycles, r->limited);
}

void expect_same(const WorkbookState& a, const WorkbookState& b) {
  EXPECT_TRUE(a.content.model().eq(b.content.model()));
  for (size_t s = 0; s < a.content.model().sheets.size() && s < b.content.model().sheets.size(); ++s) {
    const Sheet &x = a.content.model().sheets[s], &y = b.content.model().sheets[s];
    EXPECT_TRUE(x.eq_except_cells(y)) << "sheet " << s;
    for (const CellAddress& d : workbook::diff_sheet_cells(a.content.model(), b.content.model()))
      if (d.sheet == s) ADD_FAILURE() << s << "!" << d.cell.to_a1() << ": " << show(x.cell(d.cell.row, d.cell.col)) << " / " << show(y.cell(d.cell.row, d.cell.col));
    for (const auto& [p, c] : x.cells)
      if (const Cell* o = y.cell(p.row, p.col); o && workbook::same_content(c, *o) && !o->identical(c))
        ADD_FAILURE() << s << "!" << CellRef{p.row, p.col}.to_a1() << ": " << show(&c) << " / " << show(o);
  }
  EXPECT_EQ(authority::state_as_update(*a.collab.replica().document),
            authority::state_as_update(*b.collab.replica().document));
  EXPECT_EQ(a.version.counter(), b.version.counter());
  const LastCalculation &p = a.calc.last_calculation(), &q = b.calc.last_calculation();
  EXPECT_EQ(lists(p.changed, p.cycles, p.limited), lists(q.changed, q.cycles, q.limited));
  EXPECT_TRUE(a.content.sheet_origins() == b.content.sheet_origins());
  EXPECT_EQ(a.history.sheet_origin_undo().size(), b.history.sheet_origin_undo().size());
  ASSERT_EQ(a.history.ops().undo.size(), b.history.ops().undo.size());
  ASSERT_EQ(a.history.ops().redo.size(), b.history.ops().redo.size());
  for (size_t i = 0; i < a.history.ops().undo.size(); ++i)
    EXPECT_TRUE(identical(a.history.ops().undo[i], b.history.ops().undo[i]));
  for (size_t i = 0; i < a.history.ops().redo.size(); ++i)
    EXPECT_TRUE(identical(a.history.ops().redo[i], b.history.ops().redo[i]));
  EXPECT_EQ(a.collab.replica().sheet_order.undo, b.collab.replica().sheet_order.undo);
  EXPECT_EQ(a.collab.replica().sheet_order.redo, b.collab.replica().sheet_order.redo);
  EXPECT_EQ(a.collab.replica().undo_stack.size(), b.collab.replica().undo_stack.size());
  EXPECT_EQ(a.collab.replica().redo_stack.size(), b.collab.replica().redo_stack.size());
  if (a.collab.authored()) {
    EXPECT_TRUE(a.collab.authored()->eq(*b.collab.authored()));
  }
  if (a.calc.graph() && b.calc.graph()) {
    // What later edits of what is dirtied read: the arrays blocked and where, the cells left in
    // cycles. (The cells met in or behind a cycle may hold more on the short road: a cell read
    // through an array's range stays there once the array keeps its anchor alone.)
    EXPECT_EQ(std::map(a.calc.graph()->blocked_spills.begin(), a.calc.graph()->blocked_spills.end()),
              std::map(b.calc.graph()->blocked_spills.begin(), b.calc.graph()->blocked_spills.end()));
    EXPECT_EQ(a.calc.graph()->left_in_cycles, b.calc.graph()->left_in_cycles);
  }
  auto saved_a = workbook::save_package(a), saved_b = workbook::save_package(b);
  ASSERT_EQ(saved_a.ok(), saved_b.ok());
  if (saved_a.ok()) {
    EXPECT_TRUE(*saved_a == *saved_b);
  }
}

// The workbook a history starts from, what is typed into it and where.
struct Grid {
  std::string bytes;
  std::vector<std::string> inputs;
  uint32_t rows = 5;
  uint32_t cols = 5;
  // The columns a peer points cells of at the empty format: not those arrays fill, whose cells
  // a recalculation lets go of when it clears them while binding the document keeps them.
  std::vector<uint32_t> format_cols = {0, 1, 2, 3, 4};
  bool clockless = false;  // now and then a step is given no clock
};

// The small grid: values, texts, formulas reading each other, cycles, volatile ones, clears and
// refusals.
const Grid& plain_grid() {
  static const Grid grid{testing::edit_workbook_bytes(),
                         {"1",     "2.5",        "-3",     "x",       "'007",   "true",   "",
                          "=A1+1", "=SUM(A1:C3)", "=B2*2",  "=C3",     "=A1&C1", "=NOW()", "=1+",
                          "=S2!A1", "=S1!A2*3",   " 12 ",   "#N/A",    "=A1/0",  "y",
                          "=B1",   "=A1",        "=A2+B2"},
                         5,
                         5};
  return grid;
}

// Around and over the arrays and cycles of the array workbook: values into their sources and
// areas, their own formulas (back at their anchors too), readers of the areas, formulas making
// and breaking cycles (through an array too), and volatile ones.
const Grid& array_grid() {
  static const Grid grid{testing::array_workbook_bytes(),
                         {"1", "8", "-2", "6", "x", "", "", "=_xlfn._xlws.SORT(A1:A6)", "=_xlfn._xlws.FILTER(A1:A6,A1:A6>4)",
                          "=_xlfn.SEQUENCE(B1)", "=_xlfn.SEQUENCE(B2,2)", "=C3", "=SUM(C1:C6)", "=E2*2", "=A2+1", "=G3",
                          "=I2+J2", "=COUNT(E1:E6)", "=L1+1", "=K1", "=L3", "=IF(A1>4,1,L2)", "=L4", "=NOW()",
                          "=RAND()>2", "=S2!A1", "=1+"},
                         8,
                         12,
                         {0, 1, 3, 5, 7, 10, 11}};
  return grid;
}

// Values the engine cannot compute as the application does, cached in the file (a function the
// registry lacks, another workbook's cells, the clock) and typed (the clock), with readers: with
// no clock given now and then, cells keep their values and every road lists them among the limited.
const Grid& kept_grid() {
  static const Grid grid{
      testing::workbook_bytes("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>_xlfn.NOSUCH(A1)</f><v>7</v></c>"
                              "<c r=\"C1\"><f>B1*2</f><v>14</v></c><c r=\"D1\"><f>TODAY()</f><v>44000</v></c>"
                              "<c r=\"E1\"><f>[1]Other!A1+A1</f><v>3</v></c></row>"
                              "<row r=\"2\"><c r=\"A2\"><f>D1+A1</f><v>44001</v></c>"
                              "<c r=\"B2\"><f>IF(A1&gt;2,NOW(),0)</f><v>5</v></c></row>",
                              "<row r=\"1\"><c r=\"A1\"><f>S1!B1+S1!D1</f><v>44007</v></c></row>"),
      {"1", "5", "x", "", "=TODAY()", "=A1+TODAY()", "=NOW()-A1", "=NOSUCH(A1)", "=B1+1", "=C1", "=D1*2",
       "=IF(A1>2,NOW(),A2)", "=S2!A1", "=S1!B1", "=A1+1"},
      3,
      5,
      {0, 1, 2, 3, 4},
      true};
  return grid;
}

std::string typed(std::mt19937& rng, const Grid& grid) { return grid.inputs[rng() % grid.inputs.size()]; }

CellRef cell(std::mt19937& rng, const Grid& grid = plain_grid()) {
  CellRef c{static_cast<uint32_t>(rng() % grid.rows), static_cast<uint32_t>(rng() % grid.cols)};
  if (rng() % 9 == 0) c.abs_col = c.abs_row = true;
  return c;
}

CellRange range(std::mt19937& rng, const Grid& grid) {
  const CellRef a = cell(rng, grid);
  const CellRef b = cell(rng, grid);
  return CellRange{CellRef{std::min(a.row, b.row), std::min(a.col, b.col)},
                   CellRef{std::max(a.row, b.row), std::max(a.col, b.col)}};
}

// A style patch or a number format over a small range, now and then refused or changing nothing.
Result<EditOutcome, EngineError> format_step(WorkbookState& s, std::mt19937& rng, SheetId sheet,
                                             std::optional<double> now, const Grid& grid) {
  const CellRange r = range(rng, grid);
  if (rng() % 2) {
    static const char* kFormats[] = {"percent", "automatic", "0.000", "#,##0.0", "date", "TEXT", "currency", "0.000"};
    return workbook::set_number_format(s, sheet, r, kFormats[rng() % std::size(kFormats)], now);
  }
  StylePatch patch;
  switch (rng() % 7) {
    case 0: patch.bold = rng() % 3 != 0; break;
    case 1: patch.italic = true, patch.fill_color = rng() % 2 ? "#FF0000" : "00ff00"; break;
    case 2: patch.font_size = rng() % 5 == 0 ? 0.5 : 11 + rng() % 3; break;
    case 3: patch.horizontal_alignment = PatchHorizontal::Center, patch.text_wrapping = TextWrapping::Wrap; break;
    case 4: patch.text_color = rng() % 4 == 0 ? "red" : "#123456"; break;
    case 5: patch.font_family = rng() % 2 ? "Arial" : "Calibri"; break;
    default: patch.bold = false, patch.strikethrough = false; break;
  }
  return workbook::set_style(s, sheet, r, std::move(patch), now);
}

// A peer's update pointing a cell's format at the empty format (its catalogue entry written too),
// and leaving its content as it is or removing it.
std::vector<uint8_t> empty_format_update(const WorkbookState& s, SheetId sheet, CellRef at, bool drop_content,
                                         uint64_t peer_id = 900) {
  ydoc::Doc peer(peer_id);
  auto t = peer.write();
  EXPECT_TRUE(t.apply_update(authority::state_as_update(*s.collab.replica().document)).ok());
  const ydoc::StateVector before = t.state_vector();
  const std::string& key = authority::empty_cell_format_key();
  auto formats = t.map(authority::kRootCellFormats);
  if (!formats->get(t, key)) {
    EXPECT_TRUE(formats->set(t, key, ydoc::Any(authority::canonical_cell_format_text(CapturedFormat{})->text)).ok());
  }
  auto sheet_map = t.map(authority::kRootSheets)->get(t, s.collab.authored()->sheet_keys[sheet])->map();
  const std::string cell = authority::cell_key(at.row, at.col);
  EXPECT_TRUE(sheet_map->get(t, authority::kStylesKey)->map()->set(t, cell, ydoc::Any(key)).ok());
  if (drop_content) sheet_map->get(t, authority::kContentsKey)->map()->remove(t, cell);
  t.commit();
  return peer.read().encode_state_as_update(before);
}

// Counts in `settled` the steps the fast twin began settled, recalculating what they dirtied.
void run_histories(bool collaborative, int histories, int steps, const Grid& grid = plain_grid(),
                   int* settled_steps = nullptr, int* limited_steps = nullptr) {
  int scratch = 0;
  int& settled = settled_steps ? *settled_steps : scratch;
  for (int h = 0; h < histories; ++h) {
    std::mt19937 rng(1000 + h);
    Twin fast{testing::open_edit_workbook(collaborative, 4242, grid.bytes), {}};
    Twin full{testing::open_edit_workbook(collaborative, 4242, grid.bytes), {}};
    if (!fast.state || !full.state) {
      ADD_FAILURE() << "the workbook does not open";
      return;
    }
    full.state->set_incremental(false);
    full.state->collab.replica().document->set_client_id(fast.state->collab.replica().document->client_id());
    if (h % 2 == 1) {  // from a recalculated workbook, whose steps can then skip the full recalculation
      workbook::recalculate_all(*fast.state, 45000.0);
      workbook::recalculate_all(*full.state, 45000.0);
    }
    // Without a listener the local road leaves the update unencoded: only the documents are compared.
    const bool events = h % 3 != 2;
    if (events) listen(fast);
    listen(full);
    std::mt19937 views(77 + h);  // apart from `rng`, which draws the histories
    std::string log;  // what each step did, shown when the twins part
    for (int step = 0; step < steps; ++step) {
      SCOPED_TRACE("history " + std::to_string(h) + " step " + std::to_string(step));
      if (views() % 12 == 0) {
        const SheetId active = views() % 2;
        for (Twin* t : {&fast, &full}) {
          ASSERT_TRUE(workbook::set_active_sheet(*t->state, active));
        }
      }
      for (Twin* t : {&fast, &full}) {
        if (views() % 4 != 0) {
          ASSERT_TRUE(workbook::ensure_view_cache(*t->state));
        }
      }
      const SheetId sheet = rng() % 4 == 0 ? 1 : 0;
      const std::optional<double> now =
          grid.clockless && step % 3 == 1 ? std::nullopt : std::optional<double>(45000.0 + step);
      const int what = static_cast<int>(rng() % (collaborative ? 13 : 11));
      settled += workbook::settled_now(*fast.state);
      std::string a, b;
      if (what >= 11) {  // a peer points a cell's format at the empty format
        CellRef c = cell(rng, grid);
        c.col = grid.format_cols[c.col % grid.format_cols.size()];
        log += "peer's empty format at " + std::to_string(sheet) + "!" + c.to_a1();
        const std::vector<uint8_t> u = empty_format_update(*fast.state, sheet, CellRef{c.row, c.col}, rng() % 2, 900 + step);
        a = text(workbook::apply_remote_update(*fast.state, u, now));
        b = text(workbook::apply_remote_update(*full.state, u, now));
      } else if (what >= 9) {
        std::mt19937 twin = rng;
        log += "format";
        a = text(format_step(*fast.state, rng, sheet, now, grid));
        b = text(format_step(*full.state, twin, sheet, now, grid));
      } else if (what == 8) {  // a range step of sizes and cells, now and then refused
        OpList ops;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
          const uint32_t i = rng() % 6;
          const std::optional<double> size = rng() % 3 ? std::optional<double>((rng() % 40) * 1.5) : std::nullopt;
          if (rng() % 10 == 0) ops.push_back(Op{Op::SetColumnWidth{sheet, i, 300.0}});
          else if (rng() % 2) ops.push_back(Op{Op::SetColumnWidth{sheet, i, size}});
          else ops.push_back(Op{Op::SetRowHeight{sheet, i, size}});
          if (rng() % 2)
            ops.push_back(Op{Op::SetCell{sheet, cell(rng, grid), Cell{std::nullopt, CellValue::number(rng() % 5), std::nullopt}}});
        }
        log += "sizes and cells";
        a = text(workbook::apply_sheet_ops(*fast.state, ops, now));
        b = text(workbook::apply_sheet_ops(*full.state, ops, now));
      } else if (what < 4) {
        const CellRef c = cell(rng, grid);
        const std::string t = typed(rng, grid);
        log += "set " + std::to_string(sheet) + "!" + c.to_a1() + " " + t;
        a = text(workbook::set_cell(*fast.state, sheet, c, t, now));
        b = text(workbook::set_cell(*full.state, sheet, c, t, now));
      } else if (what < 6) {
        std::vector<workbook::CellInput> edits;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 5); k < n; ++k) edits.push_back({cell(rng, grid), typed(rng, grid)});
        log += "set_many " + std::to_string(sheet);
        for (const auto& e : edits) log += " " + e.cell.to_a1() + " " + e.typed + ";";
        a = text(workbook::set_many(*fast.state, sheet, edits, now));
        b = text(workbook::set_many(*full.state, sheet, edits, now));
      } else {
        const bool redo = what == 7;
        auto step_of = [&](WorkbookState& s) {
          if (collaborative) return workbook::undo_redo_collaborative(s, now, redo);
          return redo ? workbook::redo_local(s, now) : workbook::undo_local(s, now);
        };
        log += redo ? "redo" : "undo";
        a = text(step_of(*fast.state));
        b = text(step_of(*full.state));
      }
      log += " -> " + b + "\n";
      ASSERT_EQ(a, b) << log;
      if (events) {
        ASSERT_EQ(fast.events, full.events);
      }
      expect_same(*fast.state, *full.state);
      if (limited_steps && !fast.state->calc.last_calculation().limited.empty()) ++*limited_steps;
      for (Twin* t : {&fast, &full}) {
        EXPECT_EQ(testing::stale_view(*t->state), "");
        if (collaborative && (what >= 11 || what == 6 || what == 7) && a.starts_with("applied")) {
          EXPECT_FALSE(t->state->caches.view.view);
        }
      }
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << log;
        return;
      }
    }
  }
}

// Both local roads on a cell whose document holds only a pointer to the empty format, which
// binds to a cell holding nothing: clearing its content, then writing it again.
TEST(EditRoad, ACellHoldingOnlyTheEmptyFormatStaysAsBindingGivesIt) {
  Twin fast{testing::open_edit_workbook(true, 4242), {}};
  Twin full{testing::open_edit_workbook(true, 4242), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->set_incremental(false);
  full.state->collab.replica().document->set_client_id(fast.state->collab.replica().document->client_id());
  for (Twin* t : {&fast, &full}) ASSERT_TRUE(workbook::set_cell(*t->state, 0, CellRef{4, 4}, "7", 45000.0));
  for (const auto& [at, drop] : {std::pair{CellRef{0, 2}, false}, std::pair{CellRef{3, 3}, false}, std::pair{CellRef{1, 0}, true}}) {
    const std::vector<uint8_t> u = empty_format_update(*fast.state, 0, at, drop);
    ASSERT_EQ(text(workbook::apply_remote_update(*fast.state, u, 45000.0)),
              text(workbook::apply_remote_update(*full.state, u, 45000.0)));
    expect_same(*fast.state, *full.state);
  }
  for (const char* typed : {"", "5", "", "=A1+1", ""}) {
    SCOPED_TRACE(typed);
    ASSERT_EQ(text(workbook::set_cell(*fast.state, 0, CellRef{0, 2}, typed, 45000.0)),
              text(workbook::set_cell(*full.state, 0, CellRef{0, 2}, typed, 45000.0)));
    expect_same(*fast.state, *full.state);
    std::vector<workbook::CellInput> edits{{CellRef{0, 2}, typed}, {CellRef{3, 3}, typed}, {CellRef{1, 0}, typed}};
    ASSERT_EQ(text(workbook::set_many(*fast.state, 0, edits, 45000.0)),
              text(workbook::set_many(*full.state, 0, edits, 45000.0)));
    expect_same(*fast.state, *full.state);
  }
}

// A set_many of a few cells, locally and collaboratively: over a table's header (renaming its
// column, read by a formula), refused part way, over nothing but cells, over an array's anchor
// and what it spilled, then undone and redone, on both roads.
TEST(EditRoad, SetManyOverHeadersAndCellsEqualsTheLongRoad) {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<PackageEntry> entries{
      {"xl/workbook.xml", "<workbook " + ns + "><sheets><sheet name=\"S1\" sheetId=\"1\"/></sheets></workbook>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
       "<c r=\"B1\" t=\"inlineStr\"><is><t>b</t></is></c></row><row r=\"2\"><c r=\"A2\"><v>1</v></c>"
       "<c r=\"B2\"><v>2</v></c><c r=\"D2\"><f>SUM(T[a])</f><v>1</v></c></row><row r=\"4\"><c r=\"A4\"><f t=\"array\" ref=\"A4:A5\">"
       "A2:A3</f><v>1</v></c></row><row r=\"5\"><c r=\"A5\"><v>0</v></c></row></sheetData>"
       "<tableParts count=\"1\"><tablePart r:id=\"rId1\" xmlns:r=\"" + rel + "\"/></tableParts></worksheet>"},
      {"xl/worksheets/_rels/sheet1.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
       "Type=\"" + rel + "/table\" Target=\"../tables/table1.xml\"/></Relationships>"},
      {"xl/tables/table1.xml", "<table " + ns + " id=\"1\" name=\"T\" displayName=\"T\" ref=\"A1:B2\"><tableColumns "
                               "count=\"2\"><tableColumn id=\"1\" name=\"a\"/><tableColumn id=\"2\" name=\"b\"/>"
                               "</tableColumns></table>"}};
  auto bytes = package::write_entries(entries);
  ASSERT_TRUE(bytes.ok());
  for (const bool collaborative : {false, true}) {
    SCOPED_TRACE(collaborative ? "collaborative" : "local");
    Twin fast{testing::open_edit_workbook(collaborative, 4242, *bytes), {}};
    Twin full{testing::open_edit_workbook(collaborative, 4242, *bytes), {}};
    ASSERT_TRUE(fast.state && full.state);
    ASSERT_TRUE(fast.state->content.model().table("T"));
    full.state->set_incremental(false);
    full.state->collab.replica().document->set_client_id(fast.state->collab.replica().document->client_id());
    listen(fast);
    listen(full);
    const std::vector<std::vector<workbook::CellInput>> batches{
        {{CellRef{0, 0}, "z"}, {CellRef{1, 0}, "5"}},
        {{CellRef{1, 0}, "6"}, {CellRef{1, 2}, "=SUM(T[z])+B2"}},
        {{CellRef{1, 1}, "3"}, {CellRef{2, 2}, std::string(32768, 'y')}},
        {{CellRef{1, 0}, "7"}, {CellRef{1, 1}, "=A2*2"}},
        {{CellRef{1, 0}, "8"}, {CellRef{1, 0}, "7"}},
        {{CellRef{4, 4}, "x"}, {CellRef{4, 4}, ""}},
        {{CellRef{3, 0}, "=A2:A3*2"}, {CellRef{1, 0}, "4"}},
        {{CellRef{3, 0}, "9"}, {CellRef{4, 1}, "=A5"}},
        {{CellRef{3, 0}, "=A2:A3"}, {CellRef{2, 0}, "3"}},
    };
    for (const auto& edits : batches) {
      SCOPED_TRACE(edits[0].cell.to_a1() + " " + edits[0].typed);
      ASSERT_EQ(text(workbook::set_many(*fast.state, 0, edits, 45000.0)),
                text(workbook::set_many(*full.state, 0, edits, 45000.0)));
      expect_same(*fast.state, *full.state);
      ASSERT_EQ(fast.events, full.events);
    }
    EXPECT_EQ(fast.state->content.model().table("T")->columns[0], "z");
    auto step = [&](WorkbookState& s, bool redo) {
      if (collaborative) return workbook::undo_redo_collaborative(s, 45000.0, redo);
      return redo ? workbook::redo_local(s, 45000.0) : workbook::undo_local(s, 45000.0);
    };
    for (bool redo : {false, false, false, true, true, true}) {
      ASSERT_EQ(text(step(*fast.state, redo)), text(step(*full.state, redo)));
      expect_same(*fast.state, *full.state);
      ASSERT_EQ(fast.events, full.events);
    }
  }
}

// An undo that points a cell back at a format a peer has since removed from the catalogue is
// taken on both roads alike, the cell projecting without the format it names; the steps after it
// agree too.
TEST(EditRoad, AnUndoBackToAFormatRemovedSinceGoesAsTheLongRoadTakesIt) {
  Twin fast{testing::open_edit_workbook(true, 4242), {}};
  Twin full{testing::open_edit_workbook(true, 4242), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->set_incremental(false);
  full.state->collab.replica().document->set_client_id(fast.state->collab.replica().document->client_id());
  const CellRange a1{CellRef{0, 0}, CellRef{0, 0}};
  auto style_key = [](const WorkbookState& s) {
    auto t = s.collab.replica().document->read();
    auto sheet = t.find_map(authority::kRootSheets)->get(t, s.collab.authored()->sheet_keys[0])->map();
    return sheet->get(t, authority::kStylesKey)->map()->get(t, authority::cell_key(0, 0))->any().as_string();
  };
  for (Twin* t : {&fast, &full}) {
    ASSERT_TRUE(workbook::set_number_format(*t->state, 0, a1, "0.0000\"k\"", 45000.0));
  }
  const std::string removed = style_key(*fast.state);
  for (Twin* t : {&fast, &full}) {
    ASSERT_TRUE(workbook::set_number_format(*t->state, 0, a1, "percent", 45000.0));
  }
  EXPECT_TRUE(authority::undo_step_keeps_binding(fast.state->collab.replica(), false));
  ydoc::Doc peer(900);
  {
    auto t = peer.write();
    ASSERT_TRUE(t.apply_update(authority::state_as_update(*fast.state->collab.replica().document)).ok());
  }
  const ydoc::StateVector before = peer.read().state_vector();
  {
    auto t = peer.write();
    t.map(authority::kRootCellFormats)->remove(t, removed);
  }
  const std::vector<uint8_t> u = peer.read().encode_state_as_update(before);
  const std::string remote = text(workbook::apply_remote_update(*fast.state, u, 45000.0));
  ASSERT_TRUE(remote.starts_with("applied")) << remote;
  ASSERT_EQ(remote, text(workbook::apply_remote_update(*full.state, u, 45000.0)));
  EXPECT_FALSE(authority::undo_step_keeps_binding(fast.state->collab.replica(), false));
  bool first = true;
  for (const bool redo : {false, false, true}) {
    const std::string a = text(workbook::undo_redo_collaborative(*fast.state, 45000.0, redo));
    ASSERT_EQ(a, text(workbook::undo_redo_collaborative(*full.state, 45000.0, redo)));
    expect_same(*fast.state, *full.state);
    if (!first) continue;
    first = false;
    EXPECT_TRUE(a.starts_with("applied")) << a;
    EXPECT_EQ(style_key(*fast.state), removed);
    const Cell* cell = fast.state->content.model().sheets[0].cell(0, 0);
    EXPECT_TRUE(!cell || !cell->style) << "a format the catalogue lacks";
  }
}

// A peer's update giving a cell a format of its own, new to the catalogue.
std::vector<uint8_t> new_format_update(const WorkbookState& s, CellRef at, const std::string& pattern) {
  ydoc::Doc peer(950);
  auto t = peer.write();
  EXPECT_TRUE(t.apply_update(authority::state_as_update(*s.collab.replica().document)).ok());
  const ydoc::StateVector before = t.state_vector();
  CapturedFormat f;
  f.numberFormat = NumberFormat::custom(pattern);
  auto format = authority::canonical_cell_format_text(f);
  EXPECT_TRUE(t.map(authority::kRootCellFormats)->set(t, format->key, ydoc::Any(format->text)).ok());
  auto sheet_map = t.map(authority::kRootSheets)->get(t, s.collab.authored()->sheet_keys[0])->map();
  EXPECT_TRUE(sheet_map->get(t, authority::kStylesKey)->map()->set(t, authority::cell_key(at.row, at.col), ydoc::Any(format->key)).ok());
  t.commit();
  return peer.read().encode_state_as_update(before);
}

// Many formats of their own, each new one placed among those already there by its key, so that
// the cells of the ones after it take new indexes, past the sizes where interning and the
// number-format codes go through their tables; cells given a new format over one they held, a cell
// written between them (recalculating), runs of undo and redo, and (collaboratively) a peer's new
// format: the working model stays the one binding gives.
void place_formats_among_others(bool collaborative, int steps, const std::string& bytes = plain_grid().bytes) {
  Twin fast{testing::open_edit_workbook(collaborative, 4242, bytes), {}};
  Twin full{testing::open_edit_workbook(collaborative, 4242, bytes), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->set_incremental(false);
  full.state->collab.mutable_replica().document->set_client_id(fast.state->collab.replica().document->client_id());
  std::mt19937_64 rng(collaborative ? 31 : 37);
  std::string log;
  for (int k = 0; k < steps; ++k) {
    SCOPED_TRACE("step " + std::to_string(k));
    const std::optional<double> now = 45000.0 + k;
    const CellRef at{static_cast<uint32_t>(rng() % 6), static_cast<uint32_t>(rng() % 6)};
    const uint64_t what = rng() % 16;
    std::string a, b;
    if (what < 3) {
      const bool redo = what == 2;
      log += redo ? "redo" : "undo";
      auto step = [&](WorkbookState& s) {
        if (collaborative) return workbook::undo_redo_collaborative(s, now, redo);
        return redo ? workbook::redo_local(s, now) : workbook::undo_local(s, now);
      };
      a = text(step(*fast.state));
      b = text(step(*full.state));
    } else if (what == 3 && collaborative) {
      log += "peer's format at " + at.to_a1();
      const std::vector<uint8_t> u = new_format_update(*fast.state, at, "0.0\"p" + std::to_string(k) + "\"");
      a = text(workbook::apply_remote_update(*fast.state, u, now));
      b = text(workbook::apply_remote_update(*full.state, u, now));
    } else if (what < 6) {  // new formats over cells of several, equal to some there already
      log += "bold over row " + std::to_string(at.row + 1);
      StylePatch patch;
      patch.bold = what == 4;
      patch.italic = rng() % 2 == 0;
      const CellRange row{CellRef{at.row, 0}, CellRef{at.row, 5}};
      a = text(workbook::set_style(*fast.state, 0, row, patch, now));
      b = text(workbook::set_style(*full.state, 0, row, std::move(patch), now));
    } else {
      const std::string pattern = "0." + std::string(k % 4, '0') + "\"f" + std::to_string(k) + "\"";
      log += "format " + at.to_a1() + " " + pattern;
      a = text(workbook::set_number_format(*fast.state, 0, CellRange{at, at}, pattern, now));
      b = text(workbook::set_number_format(*full.state, 0, CellRange{at, at}, pattern, now));
      if (what % 3 == 0) {
        ASSERT_EQ(a, b) << log;
        const CellRef other{at.row, static_cast<uint32_t>((at.col + 1) % 6)};
        a = text(workbook::set_cell(*fast.state, 0, other, std::to_string(k), now));
        b = text(workbook::set_cell(*full.state, 0, other, std::to_string(k), now));
      }
    }
    log += " -> " + b + "\n";
    ASSERT_EQ(a, b) << log;
    expect_same(*fast.state, *full.state);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << log;
      return;
    }
  }
  EXPECT_GT(fast.state->content.model().styles.cell_xfs.size(), 150u);
}

TEST(EditRoad, FormatsPlacedAmongOthersEqualTheLongRoadCollaboratively) { place_formats_among_others(true, 260); }

TEST(EditRoad, FormatsPlacedAmongOthersEqualTheLongRoadLocally) { place_formats_among_others(false, 260); }

// Beside many unformatted cells the moved cells are looked up one by one rather than found in a
// pass over every cell.
TEST(EditRoad, FormatsPlacedAmongOthersBesideManyCellsEqualTheLongRoad) {
  std::string data2 = "<row r=\"1\"><c r=\"A1\"><f>S1!B1+1</f><v>3</v></c></row>";
  for (int r = 2; r <= 600; ++r)
    data2 += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
  place_formats_among_others(true, 260, testing::workbook_bytes(
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c></row>", data2));
}

// Format calls in a row whose cells take formats the catalogue holds already, under keys of
// formats that differ from theirs only in protection: a base format's cell given a new number
// format beside cells of another (two new formats under one key), beside cells of formats new to
// the catalogue whose keys sort before the one it holds (which it then follows), and a cell whose
// format loses its font (the empty format's key); undo and redo between them.
TEST(EditRoad, FormatsTheCatalogueHoldsEqualTheLongRoadCollaboratively) {
  Twin fast{testing::open_edit_workbook(true, 4242), {}};
  Twin full{testing::open_edit_workbook(true, 4242), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->set_incremental(false);
  full.state->collab.mutable_replica().document->set_client_id(fast.state->collab.replica().document->client_id());
  auto at = [](const std::string& a1) { return CellRange::parse_a1(a1).value(); };
  std::string log;
  auto step = [&](const std::string& what, auto&& run) {
    SCOPED_TRACE(what);
    log += what;
    const std::string a = text(run(*fast.state)), b = text(run(*full.state));
    log += " -> " + b + "\n";
    ASSERT_EQ(a, b) << log;
    expect_same(*fast.state, *full.state);
  };
  auto number_format = [&](const std::string& a1, const std::string& pattern) {
    step("format " + a1 + " " + pattern,
         [&](WorkbookState& s) { return workbook::set_number_format(s, 0, at(a1), pattern, 45000.0); });
  };
  auto style = [&](const std::string& a1, const std::string& what, const StylePatch& patch) {
    step(what + " " + a1, [&](WorkbookState& s) { return workbook::set_style(s, 0, at(a1), patch, 45000.0); });
  };
  auto undo_redo = [&](bool redo) {
    step(redo ? "redo" : "undo", [&](WorkbookState& s) { return workbook::undo_redo_collaborative(s, 45000.0, redo); });
  };
  StylePatch italic, plain;
  italic.italic = true;
  plain.bold = false;
  style("D2", "italic", italic);
  style("E1", "not bold", plain);  // bold and unlocked: unlocked alone
  undo_redo(false);
  for (int k = 0; k < 12 && !::testing::Test::HasFailure(); ++k) {
    const std::string pattern = "0." + std::string(1 + k % 3, '0') + "\"h" + std::to_string(k) + "\"";
    if (k % 3 == 2) {
      number_format("A1:E1", pattern);  // bold, and bold unlocked
      undo_redo(false);
      undo_redo(true);
      undo_redo(false);
      continue;
    }
    number_format("A1", pattern);
    number_format("D1:E2", pattern);  // E1 bold unlocked, D2 italic, E2 empty
    undo_redo(false);
    if (k % 3 == 1) {
      undo_redo(true);
      undo_redo(false);
    }
    undo_redo(false);
  }
  if (::testing::Test::HasFailure()) ADD_FAILURE() << log;
}

// Base formats under one key that interning tells apart: one written with its fill and border,
// one without, which is the one a cell given that format by an edit interns to. Binding points
// the cell at the first of them (or keeps the one it held under that key); range formats, style
// patches, undo and redo over cells of either, of formats around them and of none.
TEST(EditRoad, BaseFormatsSharingAKeyEqualTheLongRoadCollaboratively) {
  const std::string bytes = testing::workbook_bytes(
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"1\"/><c r=\"C1\" s=\"5\"/><c r=\"D1\" s=\"6\"><v>2</v></c>"
      "<c r=\"E1\" s=\"2\"/></row><row r=\"2\"><c r=\"A2\" s=\"4\"><v>3</v></c><c r=\"B2\" s=\"2\"><v>4</v></c></row>",
      "", "<xf numFmtId=\"49\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\"/><xf numFmtId=\"49\" fontId=\"1\"/>");
  Twin fast{testing::open_edit_workbook(true, 4242, bytes), {}};
  Twin full{testing::open_edit_workbook(true, 4242, bytes), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->set_incremental(false);
  full.state->collab.mutable_replica().document->set_client_id(fast.state->collab.replica().document->client_id());
  StylePatch bold, italic;
  bold.bold = true;
  italic.italic = true;
  struct Step {
    const char* what;  // "text", "automatic", a pattern, "bold", "italic", "undo" or "redo"
    const char* range;
  };
  const Step steps[] = {{"text", "A1"},      {"undo", ""},        {"redo", ""},      {"bold", "E1:B2"},
                        {"text", "A1:E1"},   {"automatic", "D1"}, {"undo", ""},      {"undo", ""},
                        {"italic", "C1:D1"}, {"bold", "C1:D1"},   {"text", "A2:C2"}, {"undo", ""},
                        {"0.0", "A1:D1"},    {"text", "A1:D1"},   {"undo", ""},      {"redo", ""}};
  std::string log;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.what) + " " + s.range);
    log += std::string(s.what) + " " + s.range;
    auto run = [&](WorkbookState& w) {
      const std::string what = s.what;
      if (what == "undo" || what == "redo") return workbook::undo_redo_collaborative(w, 45000.0, what == "redo");
      const CellRange r = CellRange::parse_a1(s.range).value();
      if (what == "bold" || what == "italic") return workbook::set_style(w, 0, r, what == "bold" ? bold : italic, 45000.0);
      return workbook::set_number_format(w, 0, r, what, 45000.0);
    };
    const std::string a = text(run(*fast.state)), b = text(run(*full.state));
    log += " -> " + b + "\n";
    ASSERT_EQ(a, b) << log;
    expect_same(*fast.state, *full.state);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << log;
      return;
    }
  }
}

TEST(EditRoad, IncrementalEqualsTheLongRoadLocally) { run_histories(false, 20, 80); }

TEST(EditRoad, IncrementalEqualsTheLongRoadCollaboratively) { run_histories(true, 10, 50); }

// The cells keeping their values are listed alike whichever road took the step, and a kept
// value leaves the workbook settled: most steps recalculate only what they dirtied.
TEST(EditRoad, IncrementalListsTheKeptCellsAsTheLongRoad) {
  const int steps = 50, histories = 10;
  int settled = 0, limited = 0;
  run_histories(false, histories, steps, kept_grid(), &settled, &limited);
  EXPECT_GT(settled, histories * steps / 3);
  EXPECT_GT(limited, histories * steps / 4);
}

// Spills growing, shrinking, blocked and let go, legacy arrays, cycles made and broken: most
// steps still begin settled, so their recalculation is that of what they dirtied.
TEST(EditRoad, IncrementalEqualsTheLongRoadOverArraysAndCycles) {
  const int steps = 60, histories = 24;
  int settled = 0;
  run_histories(false, histories, steps, array_grid(), &settled);
  EXPECT_GT(settled, histories * steps / 3);
}

TEST(EditRoad, IncrementalEqualsTheLongRoadOverArraysAndCyclesCollaboratively) {
  run_histories(true, 10, 40, array_grid());
}

}  // namespace
}  // namespace qx
