// The incremental edit road against the long one (whole bindings, trial replicas rebuilt from the
// document's whole state, full recalculations): random histories of set, set_many, range formats,
// undo and redo (and, collaborative, peers pointing cells at the empty format) on twin
// workbooks, one on each road, must answer alike and leave equal models, updates, documents and
// histories after every step; a view cached before a step is after it the view built afresh, or
// gone (always after a remote update or a collaborative undo or redo that changed something).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "collab/cell_format.h"
#include "collab/schema.h"
#include "collab/sheet_codec.h"
#include "core/edit.h"
#include "core/format.h"
#include "core/listeners.h"
#include "core/queries.h"
#include "core/recalc_entry.h"
#include "core/remote.h"
#include "core/state.h"
#include "edit_fixture.h"
#include "recalc/engine.h"
#include "view_check.h"
#include "ydoc/doc.h"

namespace qx {
namespace {

struct Twin {
  std::unique_ptr<WorkbookState> state;
  std::vector<ChangeEvent> events;
};

void listen(Twin& t) {
  t.state->listeners->callbacks[1] = [&t](ChangeEvent e) { t.events.push_back(std::move(e)); };
}

std::string text(const Result<EditOutcome, EngineError>& r) {
  if (!r) return "error: " + engine_error::display(r.error());
  std::string s = r->applied ? "applied" : "unchanged";
  for (const auto* list : {&r->changed, &r->cycles, &r->limited}) {
    s += " |";
    for (const CellAddress& a : *list) s += " " + std::to_string(a.sheet) + "!" + a.cell.to_a1();
  }
  return s;
}

void expect_same(const WorkbookState& a, const WorkbookState& b) {
  EXPECT_TRUE(a.model.eq(b.model));
  EXPECT_EQ(authority::state_as_update(*a.replica.document), authority::state_as_update(*b.replica.document));
  EXPECT_EQ(a.version_counter, b.version_counter);
  EXPECT_EQ(a.last_calculation, b.last_calculation);
  EXPECT_TRUE(a.sheet_origins == b.sheet_origins);
  EXPECT_EQ(a.sheet_origin_undo.size(), b.sheet_origin_undo.size());
  ASSERT_EQ(a.history.undo.size(), b.history.undo.size());
  ASSERT_EQ(a.history.redo.size(), b.history.redo.size());
  for (size_t i = 0; i < a.history.undo.size(); ++i) EXPECT_TRUE(identical(a.history.undo[i], b.history.undo[i]));
  for (size_t i = 0; i < a.history.redo.size(); ++i) EXPECT_TRUE(identical(a.history.redo[i], b.history.redo[i]));
  EXPECT_EQ(a.replica.sheet_order.undo, b.replica.sheet_order.undo);
  EXPECT_EQ(a.replica.sheet_order.redo, b.replica.sheet_order.redo);
  EXPECT_EQ(a.replica.undo_stack.size(), b.replica.undo_stack.size());
  EXPECT_EQ(a.replica.redo_stack.size(), b.replica.redo_stack.size());
  if (a.authored) {
    EXPECT_TRUE(a.authored->eq(*b.authored));
  }
}

// What a user types into the small grid: values, texts, formulas reading each other, cycles,
// volatile ones, clears and refusals.
std::string typed(std::mt19937& rng) {
  static const char* kInputs[] = {"1",     "2.5",        "-3",     "x",       "'007",   "true",   "",
                                  "=A1+1", "=SUM(A1:C3)", "=B2*2",  "=C3",     "=A1&C1", "=NOW()", "=1+",
                                  "=S2!A1", "=S1!A2*3",   " 12 ",   "#N/A",    "=A1/0",  "y",
                                  "=B1",   "=A1",        "=A2+B2"};
  return kInputs[rng() % std::size(kInputs)];
}

CellRef cell(std::mt19937& rng) {
  CellRef c{static_cast<uint32_t>(rng() % 5), static_cast<uint32_t>(rng() % 5)};
  if (rng() % 9 == 0) c.abs_col = c.abs_row = true;
  return c;
}

CellRange range(std::mt19937& rng) {
  const CellRef a = cell(rng);
  const CellRef b = cell(rng);
  return CellRange{CellRef{std::min(a.row, b.row), std::min(a.col, b.col)},
                   CellRef{std::max(a.row, b.row), std::max(a.col, b.col)}};
}

// A style patch or a number format over a small range, now and then refused or changing nothing.
Result<EditOutcome, EngineError> format_step(WorkbookState& s, std::mt19937& rng, SheetId sheet,
                                             std::optional<double> now) {
  const CellRange r = range(rng);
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
  EXPECT_TRUE(t.apply_update(authority::state_as_update(*s.replica.document)).ok());
  const ydoc::StateVector before = t.state_vector();
  const std::string& key = authority::empty_cell_format_key();
  auto formats = t.map(authority::kRootCellFormats);
  if (!formats->get(t, key)) {
    EXPECT_TRUE(formats->set(t, key, ydoc::Any(authority::canonical_cell_format_text(CapturedFormat{})->text)).ok());
  }
  auto sheet_map = t.map(authority::kRootSheets)->get(t, s.authored->sheet_keys[sheet])->map();
  const std::string cell = authority::cell_key(at.row, at.col);
  EXPECT_TRUE(sheet_map->get(t, authority::kStylesKey)->map()->set(t, cell, ydoc::Any(key)).ok());
  if (drop_content) sheet_map->get(t, authority::kContentsKey)->map()->remove(t, cell);
  t.commit();
  return peer.read().encode_state_as_update(before);
}

void run_histories(bool collaborative, int histories, int steps) {
  for (int h = 0; h < histories; ++h) {
    std::mt19937 rng(1000 + h);
    Twin fast{testing::open_edit_workbook(collaborative, 4242), {}};
    Twin full{testing::open_edit_workbook(collaborative, 4242), {}};
    ASSERT_TRUE(fast.state && full.state);
    full.state->incremental = false;
    full.state->replica.document->set_client_id(fast.state->replica.document->client_id());
    if (h % 2 == 1) {  // from a recalculated workbook, whose steps can then skip the full recalculation
      workbook::recalculate_all(*fast.state, 45000.0);
      workbook::recalculate_all(*full.state, 45000.0);
    }
    // Without a listener the local road leaves the update unencoded: only the documents are compared.
    const bool events = h % 3 != 2;
    if (events) listen(fast);
    listen(full);
    std::mt19937 views(77 + h);  // apart from `rng`, which draws the histories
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
      const std::optional<double> now = 45000.0 + step;
      const int what = static_cast<int>(rng() % (collaborative ? 13 : 11));
      std::string a, b;
      if (what >= 11) {  // a peer points a cell's format at the empty format
        const CellRef c = cell(rng);
        const std::vector<uint8_t> u = empty_format_update(*fast.state, sheet, CellRef{c.row, c.col}, rng() % 2, 900 + step);
        a = text(workbook::apply_remote_update(*fast.state, u, now));
        b = text(workbook::apply_remote_update(*full.state, u, now));
      } else if (what >= 9) {
        std::mt19937 twin = rng;
        a = text(format_step(*fast.state, rng, sheet, now));
        b = text(format_step(*full.state, twin, sheet, now));
      } else if (what == 8) {  // a range step of sizes and cells, now and then refused
        OpList ops;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
          const uint32_t i = rng() % 6;
          const std::optional<double> size = rng() % 3 ? std::optional<double>((rng() % 40) * 1.5) : std::nullopt;
          if (rng() % 10 == 0) ops.push_back(Op{Op::SetColumnWidth{sheet, i, 300.0}});
          else if (rng() % 2) ops.push_back(Op{Op::SetColumnWidth{sheet, i, size}});
          else ops.push_back(Op{Op::SetRowHeight{sheet, i, size}});
          if (rng() % 2) ops.push_back(Op{Op::SetCell{sheet, cell(rng), Cell{std::nullopt, CellValue::number(rng() % 5), std::nullopt}}});
        }
        a = text(workbook::apply_sheet_ops(*fast.state, ops, now));
        b = text(workbook::apply_sheet_ops(*full.state, ops, now));
      } else if (what < 4) {
        const CellRef c = cell(rng);
        const std::string t = typed(rng);
        a = text(workbook::set_cell(*fast.state, sheet, c, t, now));
        b = text(workbook::set_cell(*full.state, sheet, c, t, now));
      } else if (what < 6) {
        std::vector<workbook::CellInput> edits;
        for (int k = 0, n = 1 + static_cast<int>(rng() % 5); k < n; ++k) edits.push_back({cell(rng), typed(rng)});
        a = text(workbook::set_many(*fast.state, sheet, edits, now));
        b = text(workbook::set_many(*full.state, sheet, edits, now));
      } else {
        const bool redo = what == 7;
        auto step_of = [&](WorkbookState& s) {
          if (collaborative) return workbook::undo_redo_collaborative(s, now, redo);
          return redo ? workbook::redo_local(s, now) : workbook::undo_local(s, now);
        };
        a = text(step_of(*fast.state));
        b = text(step_of(*full.state));
      }
      ASSERT_EQ(a, b);
      if (events) {
        ASSERT_EQ(fast.events, full.events);
      }
      expect_same(*fast.state, *full.state);
      for (Twin* t : {&fast, &full}) {
        EXPECT_EQ(testing::stale_view(*t->state), "");
        if (collaborative && (what >= 11 || what == 6 || what == 7) && a.starts_with("applied")) {
          EXPECT_FALSE(t->state->view_cache.view);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Both local roads on a cell whose document holds only a pointer to the empty format, which
// binds to a cell holding nothing: clearing its content, then writing it again.
TEST(EditRoad, ACellHoldingOnlyTheEmptyFormatStaysAsBindingGivesIt) {
  Twin fast{testing::open_edit_workbook(true, 4242), {}};
  Twin full{testing::open_edit_workbook(true, 4242), {}};
  ASSERT_TRUE(fast.state && full.state);
  full.state->incremental = false;
  full.state->replica.document->set_client_id(fast.state->replica.document->client_id());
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

TEST(EditRoad, IncrementalEqualsTheLongRoadLocally) { run_histories(false, 20, 80); }

TEST(EditRoad, IncrementalEqualsTheLongRoadCollaboratively) { run_histories(true, 10, 50); }

}  // namespace
}  // namespace qx
