// Twin collaborative workbooks of the edit fixture, one on the short remote road and one on the
// long one (whole trial documents, whole bindings, full recalculations), fed the same peers'
// updates and local edits (on the incremental local road in both) line by line. After every line both must answer alike and hold equal
// models, documents, state vectors, versions, queues and listener events, and each twin's cached
// view (built before every line) be the one built afresh, or gone after a remote change. Prints
// the twins' whole state first ("S <hex>"), then answers each line:
//   U <hex>          a peer's update        -> "ok short|long|refused [<hex of the event bytes>...]"
//   L <sheet> <row> <col> <hex of typed>   -> "ok <hex of the local update>|-"
//   F <sheet> <row> <col> <rows> <cols> <hex of a number format code> <font size, 0: none>
//                    a range formatted locally, the second twin on the long road -> as L
// and "differ: <what>" whenever the twins part.
#include <iostream>
#include <string>
#include <vector>

#include "../support/driver.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/listeners.h"
#include "workbook/prepare.h"
#include "workbook/remote.h"
#include "workbook/state.h"
#include "workbook/view_cache.h"
#include "edit_fixture.h"
#include "view_check.h"
#include "ydoc/doc.h"

using namespace qx;
using qx::testing::hex;
using qx::testing::unhex;

namespace {

struct Twin {
  std::unique_ptr<WorkbookState> state;
  std::vector<ChangeEvent> events;
};

std::string text(const Result<EditOutcome, EngineError>& r) {
  if (!r) return "error: " + engine_error::display(r.error());
  std::string s = r->applied ? "applied" : "unchanged";
  for (const auto* list : {&r->changed, &r->cycles, &r->limited}) {
    s += " |";
    for (const CellAddress& a : *list) s += " " + std::to_string(a.sheet) + "!" + a.cell.to_a1();
  }
  return s;
}

std::string show_value(const CellValue& v) {
  if (v.is_number()) return std::to_string(v.as_number());
  if (v.is_text()) return "'" + std::string(v.as_text());
  if (v.is_bool()) return v.as_bool() ? "TRUE" : "FALSE";
  if (v.is_error()) return "#" + std::to_string(static_cast<int>(v.as_error()));
  return "empty";
}

// What differs between the twins, empty when nothing does.
std::string differs(const Twin& a, const Twin& b) {
  const WorkbookState& x = *a.state;
  const WorkbookState& y = *b.state;
  if (!x.content.model().eq(y.content.model())) {
    if (!x.content.model().styles.identical(y.content.model().styles)) {
      const StyleLengths a = x.content.model().styles.lengths(), b = y.content.model().styles.lengths();
      return "stylesheets: " + std::to_string(a.cell_xfs) + " formats, " + std::to_string(a.fonts) + " fonts, " +
             std::to_string(a.num_fmts) + " codes / " + std::to_string(b.cell_xfs) + ", " + std::to_string(b.fonts) +
             ", " + std::to_string(b.num_fmts);
    }
    for (size_t s = 0; s < x.content.model().sheets.size() && s < y.content.model().sheets.size(); ++s) {
      if (!x.content.model().sheets[s].eq_except_cells(y.content.model().sheets[s]))
        return "models: sheet " + std::to_string(s);
      for (const std::vector<CellAddress>& d : {workbook::diff_sheet_cells(x.content.model(), y.content.model())})
        for (const CellAddress& a : d) {
          auto show = [&](const WorkbookModel& m) {
            const Cell* c = m.sheets[a.sheet].cell(a.cell.row, a.cell.col);
            if (!c) return std::string("none");
            return (c->formula ? "=" + std::string(*c->formula) : std::string()) + " " + show_value(c->value) + " style " +
                   (c->style ? std::to_string(*c->style) : "-");
          };
          return "models at " + std::to_string(a.sheet) + "!" + a.cell.to_a1() + ": " + show(x.content.model()) +
                 " / " + show(y.content.model());
        }
    }
    return "models";
  }
  if (authority::state_as_update(*x.collab.replica().document) !=
      authority::state_as_update(*y.collab.replica().document))
    return "documents";
  // A kept bound on the state's length never falls below it.
  for (const WorkbookState* s : {&x, &y})
    if (auto bound = workbook::current_state_bound(*s);
        bound && *bound < authority::state_as_update(*s->collab.replica().document).size())
      return "state size bound";
  if (x.collab.replica().document->read().state_vector() != y.collab.replica().document->read().state_vector())
    return "state vectors";
  if (x.version.counter() != y.version.counter()) return "versions";
  if (!(x.calc.last_calculation() == y.calc.last_calculation())) return "last calculations";
  // What each queued update waits for is worked out again by every retry, which the roads run
  // at different times: their bytes must agree.
  if (x.collab.pending_updates().size() != y.collab.pending_updates().size()) return "pending updates";
  for (size_t i = 0; i < x.collab.pending_updates().size(); ++i)
    if (x.collab.pending_updates()[i].update != y.collab.pending_updates()[i].update) return "pending updates";
  if (x.collab.dropped_updates().size() != y.collab.dropped_updates().size()) return "dropped updates";
  if (x.history.ops().undo.size() != y.history.ops().undo.size() ||
      x.collab.replica().undo_stack.size() != y.collab.replica().undo_stack.size())
    return "histories";
  if (!x.collab.authored()->eq(*y.collab.authored())) return "authored states";
  if (a.events.size() != b.events.size()) return "event counts";
  for (size_t i = 0; i < a.events.size(); ++i)
    if (a.events[i].kind != b.events[i].kind || a.events[i].update != b.events[i].update) return "events";
  return "";
}

}  // namespace

int main() {
  Twin twins[2];
  for (int i = 0; i < 2; ++i) {
    twins[i].state = qx::testing::open_edit_workbook(true, 7007);
    if (!twins[i].state) return 1;
    twins[i].state->caches.listeners->callbacks[1] = [&t = twins[i]](ChangeEvent e) { t.events.push_back(std::move(e)); };
  }
  // A first local edit: a replica holding only its bootstrap content adopts a peer's document whole.
  for (Twin& t : twins)
    if (!workbook::set_cell(*t.state, 0, CellRef{4, 4}, "7", 45000.0)) return 1;
  std::cout << "S " << hex(authority::state_as_update(*twins[0].state->collab.replica().document)) << std::endl;

  for (std::string line; std::getline(std::cin, line);) {
    for (Twin& t : twins) {
      t.events.clear();
      if (!workbook::ensure_view_cache(*t.state)) return 1;
    }
    std::string answer;
    Result<EditOutcome, EngineError> outcomes[2] = {EditOutcome{}, EditOutcome{}};
    if (line.rfind("U ", 0) == 0) {
      const std::vector<uint8_t> u = unhex(line.substr(2));
      bool short_road = false;
      outcomes[0] = workbook::apply_remote_update(*twins[0].state, u, 45000.0, &short_road);
      // The second twin takes the long road for remote updates only: both edit locally alike.
      twins[1].state->set_incremental(false);
      outcomes[1] = workbook::apply_remote_update(*twins[1].state, u, 45000.0);
      twins[1].state->set_incremental(true);
      answer = std::string("ok ") + (!outcomes[1] ? "refused" : short_road ? "short" : "long");
      for (const ChangeEvent& e : twins[0].events) answer += " " + hex(e.update);
    } else if (line.rfind("L ", 0) == 0) {
      unsigned sheet, row, col;
      char typed_hex[512] = {};
      if (std::sscanf(line.c_str() + 2, "%u %u %u %511s", &sheet, &row, &col, typed_hex) < 3) return 2;
      const std::vector<uint8_t> typed_bytes = unhex(typed_hex);
      const std::string typed(typed_bytes.begin(), typed_bytes.end());
      for (int i = 0; i < 2; ++i) outcomes[i] = workbook::set_cell(*twins[i].state, sheet, CellRef{row, col}, typed, 45000.0);
      answer = "ok " + (twins[0].events.empty() ? std::string("-") : hex(twins[0].events.back().update));
    } else if (line.rfind("F ", 0) == 0) {
      unsigned sheet, row, col, rows, cols, size;
      char code_hex[512] = {};
      if (std::sscanf(line.c_str() + 2, "%u %u %u %u %u %511s %u", &sheet, &row, &col, &rows, &cols, code_hex, &size) < 7)
        return 2;
      const std::vector<uint8_t> code_bytes = unhex(code_hex);
      const std::string code(code_bytes.begin(), code_bytes.end());
      const CellRange range{CellRef{row, col}, CellRef{row + rows - 1, col + cols - 1}};
      for (int i = 0; i < 2; ++i) {
        twins[i].state->set_incremental(i == 0);
        if (size == 0) {
          outcomes[i] = workbook::set_number_format(*twins[i].state, sheet, range, code, 45000.0);
        } else {
          StylePatch patch;
          patch.font_size = size;
          outcomes[i] = workbook::set_style(*twins[i].state, sheet, range, std::move(patch), 45000.0);
        }
        twins[i].state->set_incremental(true);
      }
      answer = "ok " + (twins[0].events.empty() ? std::string("-") : hex(twins[0].events.back().update));
    } else {
      return 2;
    }
    std::string d = text(outcomes[0]) != text(outcomes[1]) ? "outcomes: " + text(outcomes[0]) + " / " + text(outcomes[1])
                                                            : differs(twins[0], twins[1]);
    for (const Twin& t : twins) {
      if (d.empty()) d = qx::testing::stale_view(*t.state);
      if (d.empty() && line[0] == 'U' && outcomes[0] && outcomes[0]->applied && t.state->caches.view.view)
        d = "a view kept across a remote change";
    }
    std::cout << (d.empty() ? answer : "differ: " + d + " after " + answer.substr(0, 12)) << std::endl;
  }
  return 0;
}
