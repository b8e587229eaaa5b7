#include "workbook/edit.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <utility>

#include "authority/local_operation.h"
#include "authority/local_write.h"
#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "workbook/change.h"
#include "workbook/commit.h"
#include "workbook/headers.h"
#include "workbook/input.h"
#include "workbook/listeners.h"
#include "workbook/prepare.h"
#include "workbook/recalc_entry.h"
#include "workbook/remote.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "workbook/view_cache.h"
#include "ops/apply/apply.h"
#include "ops/apply/formats.h"
#include "package/source_queries.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "ydoc/doc.h"

namespace qx::workbook {

namespace {

using authority::LocalOrigin;

authority::LocalRoad road_of(const WorkbookState& state) {
  return state.incremental() ? authority::LocalRoad::Incremental : authority::LocalRoad::Bound;
}

EngineError op_error(const OpError& e) { return EngineError{EngineError::Operation{e}}; }
EngineError format_too_large() { return EngineError{EngineError::Operation{std::nullopt}}; }

// `cells` and the cells an edit released from arrays, ascending without repeats: these changed
// although the recalculation did not change them.
std::vector<CellAddress> with_released(std::vector<CellAddress> cells, const std::vector<CellAddress>& released) {
  if (released.empty()) return cells;
  cells.insert(cells.end(), released.begin(), released.end());
  auto key = [](const CellAddress& a) { return std::tuple(a.sheet, a.cell.row, a.cell.col); };
  std::sort(cells.begin(), cells.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  cells.erase(std::unique(cells.begin(), cells.end(), [&](const auto& a, const auto& b) { return key(a) == key(b); }),
              cells.end());
  return cells;
}

RecalcReport with_released(RecalcReport report, const std::vector<CellAddress>& released) {
  if (!released.empty()) report.changed = with_released(std::move(report.changed), released);
  return report;
}

// A written cell, its formula text kept for the graph.
struct Written {
  CellAddress at;
  std::optional<std::string> formula;
};

RecalcReport recalculate_written(WorkbookState& state, const std::vector<Written>& written,
                                 std::optional<double> now_serial, const std::vector<CellAddress>& released = {}) {
  graph::update_names_and_tables(*state.calc.mutable_graph(), state.content.mutable_model());
  std::vector<CellAddress> cells;
  cells.reserve(written.size());
  for (const Written& w : written) {
    graph::update_cell(*state.calc.mutable_graph(), w.at.sheet, w.at.cell.row, w.at.cell.col,
                       w.formula ? std::optional<std::string_view>(*w.formula) : std::nullopt);
    cells.push_back(w.at);
  }
  return with_released(engine::recalculate(state.content.mutable_model(), *state.calc.mutable_graph(),
                                           with_released(cells, released), now_serial),
                       released);
}

std::vector<CellAddress> addresses(const std::vector<Written>& written) {
  std::vector<CellAddress> out;
  out.reserve(written.size());
  for (const Written& w : written) out.push_back(w.at);
  return out;
}

Result<void, EngineError> check_cell_position(CellRef at) {
  if (at.row >= kMaxRows || at.col >= kMaxCols) return Err{EngineError{EngineError::CellOutOfRange{at}}};
  return {};
}

// The cells the operations may have changed, per sheet, ascending; none when they may have
// changed anything else than cells, their styles (and the stylesheet), the sizes of rows and
// columns, the tables and the defined names. A format operation changed the cells its inverse (`per_op`, when given) puts back.
std::optional<std::vector<std::vector<CellPos>>> cells_touched(const WorkbookModel& after, const OpList& ops,
                                                                const std::vector<OpList>* per_op = nullptr) {
  const size_t sheets = after.sheets.size();
  std::vector<std::vector<CellPos>> out(sheets);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    switch (op.kind()) {
      case Op::Kind::SetCell: {
        const auto& set = *op.as<Op::SetCell>();
        if (set.sheet >= sheets) return std::nullopt;
        out[set.sheet].push_back(CellPos{set.at.row, set.at.col});
        break;
      }
      case Op::Kind::SetColumnWidth:
      case Op::Kind::SetRowHeight:
        if (*op.sheet() >= sheets) return std::nullopt;
        break;
      case Op::Kind::SetTables:
      case Op::Kind::SetDefinedNames: break;
      case Op::Kind::PatchStyle:
      case Op::Kind::ChangeNumberFormat:
      case Op::Kind::RestoreFormats:
      case Op::Kind::SetStyles:
        if (!per_op || *op.sheet() >= sheets) return std::nullopt;
        for (const Op& back : (*per_op)[i])
          if (const auto* set = back.as<Op::SetStyles>()) {
            const std::vector<CellPos> cells = apply::restyled_cells(after, *set);
            out[set->sheet].insert(out[set->sheet].end(), cells.begin(), cells.end());
          }
        break;
      default: return std::nullopt;
    }
  }
  // One range's cells come in ascending order already.
  for (auto& cells : out) {
    if (!std::is_sorted(cells.begin(), cells.end())) std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  }
  return out;
}

// Whether the operations left `after` equal to `before`: outside the cells they name, the sheets
// they write, the tables and the names, nothing can have moved.
bool unchanged_by(const WorkbookModel& before, const WorkbookModel& after, const OpList& ops, bool incremental,
                  const std::vector<OpList>* per_op = nullptr) {
  if (!incremental || before.sheets.size() != after.sheets.size()) return before.eq(after);
  const auto touched = cells_touched(after, ops, per_op);
  if (!touched) return before.eq(after);
  if (!(before.defined_names == after.defined_names) || !(before.shared_strings == after.shared_strings) ||
      !before.styles.identical(after.styles) || !(before.tables == after.tables) || before.date1904 != after.date1904)
    return false;
  std::set<SheetId> sheets;
  for (const Op& op : ops)
    if (auto s = op.sheet()) sheets.insert(*s);
  for (SheetId s : sheets) {
    const Sheet& a = before.sheets[s];
    const Sheet& b = after.sheets[s];
    if (!a.eq_except_cells(b) || a.cells.size() != b.cells.size()) return false;
    for (CellPos p : (*touched)[s]) {
      const Cell* x = a.cell(p.row, p.col);
      const Cell* y = b.cell(p.row, p.col);
      if ((x == nullptr) != (y == nullptr) || (x && !x->identical(*y))) return false;
    }
  }
  return true;
}

// The cells a step writes, and those it puts back as a recalculation had left them (the cells
// and ranges of arrays): their readers are dirty, but nothing there is typed over an array.
struct StepCells {
  std::vector<CellAddress> written;
  std::vector<CellAddress> restored;
};

// The anchors whose range on the sheet differs from the graph's record of the last recalculation.
void moved_anchors(const WorkbookModel& model, const DependencyGraph& graph, SheetId sheet,
                   std::vector<CellAddress>& out) {
  const auto& ranges = model.sheets[sheet].array_ranges;
  for (const auto& [pos, range] : ranges) {
    const auto known = graph.array_ranges.find(CellKey{sheet, pos.row, pos.col});
    if (known == graph.array_ranges.end() ? range.start != range.end : known->second != range)
      out.push_back(CellAddress{sheet, CellRef{pos.row, pos.col}});
  }
  for (const auto& [anchor, range] : graph.array_ranges)
    if (anchor.sheet == sheet && !ranges.contains(CellPos{anchor.row, anchor.col}))
      out.push_back(CellAddress{sheet, CellRef{anchor.row, anchor.col}});
}

// Where the operations write cells and leave every value else as it is (formats and sizes read
// by no formula, tables and names set beside cells only to rename columns, which cover the same
// cells, arrays put back), the cells they write, registered in the graph; none otherwise.
// Without `file`, a full recalculation follows that builds a graph of its own: the cells are
// named as they would be, the graph left as it is (one left to be built stays unbuilt).
std::optional<StepCells> register_written(WorkbookState& state, const OpList& ops, bool file = true) {
  std::vector<CellAddress> out;
  std::vector<CellAddress> restored;
  std::set<SheetId> arrays;
  for (const Op& op : ops) {
    switch (op.kind()) {
      case Op::Kind::SetTables:
      case Op::Kind::SetDefinedNames: break;
      case Op::Kind::SetCell: {
        const auto& set = *op.as<Op::SetCell>();
        out.push_back(CellAddress{set.sheet, set.at});
        break;
      }
      case Op::Kind::SetArrays: {
        const auto& set = *op.as<Op::SetArrays>();
        if (set.sheet >= state.content.model().sheets.size()) return std::nullopt;
        arrays.insert(set.sheet);
        for (const auto& [at, cell] : set.cells) restored.push_back(CellAddress{set.sheet, CellRef{at.row, at.col}});
        break;
      }
      case Op::Kind::SetColumnWidth:
      case Op::Kind::SetRowHeight:
      case Op::Kind::PatchStyle:
      case Op::Kind::ChangeNumberFormat:
      case Op::Kind::RestoreFormats:
      case Op::Kind::SetStyleTail:
      case Op::Kind::SetStyles: break;
      default: return std::nullopt;
    }
  }
  if (!file) {
    if (!state.calc.has_graph()) return std::nullopt;
    return StepCells{arrays.empty() ? std::move(out) : std::vector<CellAddress>{}, {}};
  }
  if (!state.calc.graph()) return std::nullopt;
  graph::update_names_and_tables(*state.calc.mutable_graph(), state.content.mutable_model());
  for (const SheetId s : arrays) moved_anchors(state.content.model(), *state.calc.graph(), s, restored);
  for (const CellAddress& a : out) {
    const Cell* c = state.content.model().sheets[a.sheet].cell(a.cell.row, a.cell.col);
    graph::update_cell(*state.calc.mutable_graph(), a.sheet, a.cell.row, a.cell.col,
                       c && c->formula ? std::optional<std::string_view>(*c->formula) : std::nullopt);
  }
  if (arrays.empty()) return StepCells{std::move(out), {}};
  // A full recalculation after a step that puts arrays back takes none of its cells for typed.
  graph::rebuild_array_ranges(*state.calc.mutable_graph(), state.content.mutable_model().sheets);
  restored.insert(restored.end(), out.begin(), out.end());
  return StepCells{{}, std::move(restored)};
}

std::optional<std::string> formula_text(const Cell& c) {
  return c.formula ? std::optional<std::string>(*c.formula) : std::nullopt;
}

void append_written(std::vector<Written>& written, const OpList& steps) {
  for (const Op& op : steps)
    if (const auto* set = op.as<Op::SetCell>())
      written.push_back({CellAddress{set->sheet, set->at}, formula_text(set->cell)});
}


// The full recalculation that follows a step, the long way unless the step only wrote cells or
// moved them.
// `built`: the graph built ahead for a structural step (build_structure_graph_during).
RecalcReport recalculate_after_step(WorkbookState& state, bool was_settled, const OpList& ops,
                                    std::optional<double> now_serial, std::unique_ptr<DependencyGraph> built = nullptr) {
  // Unsettled, the recalculation is a full one, whose graph is built afresh.
  const bool dirtied_only = was_settled && state.incremental();
  if (auto cells = register_written(state, ops, dirtied_only))
    return dirtied_only ? recalculate_all_after(state, was_settled, cells->written, now_serial, cells->restored)
                        : recalculate_all(state, now_serial, cells->written);
  if (auto moved = recalculate_after_structure(state, was_settled, ops, now_serial, std::move(built)))
    return std::move(*moved);
  return recalculate_all(state, now_serial);
}

}  // namespace

Result<void, EngineError> check_editable(const WorkbookState& state, SheetId sheet) {
  const auto& origins = state.content.sheet_origins().origins;
  if (sheet < origins.size() && origins[sheet].kind == SheetOrigin::kSource &&
      !package::source_sheet_at_is_worksheet(state.content.source().sheets, origins[sheet].index))
    return Err{engine_error::invalid_operation(InvalidOperationKind::SheetNotEditable, {}, sheet)};
  return {};
}

Result<EditOutcome, EngineError> set_cell(WorkbookState& state, SheetId sheet, CellRef at, std::string_view typed,
                                          std::optional<double> now_serial) {
  QX_CHECK(sheet_at(state.content.model(), sheet));
  QX_CHECK(check_editable(state, sheet));
  QX_CHECK(check_cell_position(at));
  Cell next = interpret_input(state.content.model(), sheet, at.row, at.col, typed);
  header_content(state.content.model(), sheet, at, next, now_serial);
  QX_CHECK(check_cell_content(next));
  const DependencyGraph* held = state.calc.built_graph();
  if (cell_unchanged(state.content.model().sheets[sheet], at, next, sheet, held)) return EditOutcome{};

  const bool was_settled = settled_now(state);
  ensure_graph(state);
  const bool typed_formula = next.formula.has_value();
  OpList ops{Op{Op::SetCell{sheet, at, std::move(next), typed_formula}}};
  QX_CHECK(check_array_parts(state.content.model(), ops));
  OpList steps = header_rename_steps(state, ops).ops;
  const Cell& written_cell = ops[0].as<Op::SetCell>()->cell;
  if (cell_unchanged(state.content.model().sheets[sheet], at, written_cell, sheet, state.calc.built_graph()))
    return EditOutcome{};  // a header keeps its name
  const bool collaborative = is_collaborative(state);
  OpList arrays = collaborative ? OpList{} : overwritten_arrays(state.content.model(), ops);
  std::vector<Written> written{{CellAddress{sheet, at}, formula_text(written_cell)}};
  append_written(written, steps);
  ops.insert(ops.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  const std::vector<CellAddress> cells = addresses(written);

  std::vector<CellAddress> released;
  std::optional<uint64_t> mark;
  bool in_place = false;  // a collaborative write applied to the working model
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    if (!collaborative) {
      out.update = QX_TRY(write_local_operation(state, ops, LocalOrigin::User, road_of(state)));
      released = cleared_by(arrays);
      OpList all = ops;
      all.insert(all.end(), std::make_move_iterator(arrays.begin()), std::make_move_iterator(arrays.end()));
      const std::vector<SpilledUnder> spilled = spilled_under(state.content.model(), all, state.calc.built_graph());
      if (auto applied = apply::apply_batch_recorded(state.history.mutable_ops(), state.content.mutable_model(), all);
          !applied)
        return Err{op_error(applied.error())};
      undo_to_own(state.history.mutable_ops().undo.back(), spilled);
      return out;
    }
    mark = format_cells_mark(state);
    Trial trial = QX_TRY(run_trial(state, ops, LocalOrigin::User));
    QX_CHECK(check_collaborative_trial(state, trial.state));
    const auto& delta = trial.state.delta.empty() ? trial.state.update : trial.state.delta;
    if (auto applied = authority::apply_tracked_local_update(state.collab.mutable_replica(), delta); !applied)
      return Err{authority_error(std::move(applied).error())};
    note_state_length(state, trial.state);
    state.collab.mutable_replica().base = std::move(trial.state.base);
    keep_trial_catalog(state, trial.state);
    if (trial.bound_model) {
      out.model = std::move(*trial.bound_model);
      out.bound = true;
      released = std::move(trial.released);
    } else {
      std::vector<std::optional<Cell>> previous = cells_before(state.content.model(), ops);
      for (const Op& op : ops)
        if (auto applied = apply::apply_op(state.content.mutable_model(), op); !applied)
          return Err{op_error(applied.error())};
      released = carry_into_written(previous, state.content.mutable_model(), ops);
      keep_empty_format_cells(state, state.content.mutable_model(), ops);
      in_place = true;
    }
    const auto& u = trial.state.update;
    if (!(u.size() == 2 && u[0] == 0 && u[1] == 0)) out.update = u;
    return out;
  };
  auto record = [&] {
    if (in_place) note_format_cells(state, mark, cells);
  };
  auto recalc = [&] {
    RecalcReport report = recalculate_written(state, written, now_serial, released);
    keep_settled(state, was_settled, report);
    return report;
  };
  CommitSteps commit_steps;
  commit_steps.ops = &ops;
  commit_steps.sources = collaborative ? SourceStep::Follow : SourceStep::Recorded;
  commit_steps.write = write;
  commit_steps.record = record;
  commit_steps.recalculate = recalc;
  commit_steps.spills_into = state.history.spills_side();
  commit_steps.written = &cells;
  return commit(state, commit_steps);
}

Result<EditOutcome, EngineError> set_many(WorkbookState& state, SheetId sheet, const std::vector<CellInput>& edits,
                                          std::optional<double> now_serial) {
  if (edits.empty()) return EditOutcome{};
  QX_CHECK(sheet_at(state.content.model(), sheet));
  QX_CHECK(check_editable(state, sheet));
  // The edits are read against the working model itself, put back after the reading: sharing
  // the whole model for a scratch would cost its blocks, not the cells written.
  const bool collaborative = is_collaborative(state);
  bool in_place = state.incremental();
  ScratchEdit scratch{in_place ? WorkbookModel{} : state.incremental() ? state.content.model().share()
                                                                      : state.content.model(),
                      {}};
  WorkbookModel& work = in_place ? state.content.mutable_model() : scratch.model;
  OpList ops;
  std::vector<Written> written;
  std::vector<std::optional<Cell>> stored;  // in place: each written cell as it was stored before
  bool over_spill = false;  // a value typed over the same spilled value: the model alone shows no change
  std::map<CellPos, Cell> first;  // each cell an edit wrote, as the user had written it before
  const DependencyGraph* held = state.calc.built_graph();
  Sheet& target = work.sheets[sheet];
  auto read = [&]() -> Result<void, EngineError> {
    for (const CellInput& e : edits) {
      QX_CHECK(check_cell_position(e.cell));
      Cell next = interpret_input(work, sheet, e.cell.row, e.cell.col, e.typed);
      header_content(work, sheet, e.cell, next, now_serial);
      QX_CHECK(check_cell_content(next));
      const Cell* current = target.cell(e.cell.row, e.cell.col);
      const CellPos pos{e.cell.row, e.cell.col};
      const bool again = first.contains(pos);
      if (again ? content_unchanged(current, next) : cell_unchanged(target, e.cell, next, sheet, held)) continue;
      over_spill = over_spill || content_unchanged(current, next);
      // Undone, a cell an array spilled into is one the array fills again.
      Cell previous = again || !current ? (current ? *current : Cell{}) : own_content(target, e.cell, sheet, held);
      if (!again) first.emplace(pos, previous);
      if (in_place) stored.push_back(current ? std::optional<Cell>(*current) : std::nullopt);
      written.push_back({CellAddress{sheet, e.cell}, formula_text(next)});
      target.set_cell(e.cell.row, e.cell.col, next);
      const bool was_dynamic = target.dynamic_formulas.contains(CellPos{e.cell.row, e.cell.col});
      scratch.inverse.push_back(Op{Op::SetCell{sheet, e.cell, std::move(previous), was_dynamic}});
      ops.push_back(Op{Op::SetCell{sheet, e.cell, std::move(next), true}});
      if (!in_place) mark_dynamic(target, *ops.back().as<Op::SetCell>());
    }
    return {};
  };
  Result<void, EngineError> was_read;
  try {
    was_read = read();
  } catch (...) {
    // Out of memory midway: the cells written in place are put back as they were stored. Each
    // cell written was first listed in `stored` and `written`.
    for (size_t i = std::min(stored.size(), written.size()); in_place && i-- > 0;) {
      const CellPos at{written[i].at.cell.row, written[i].at.cell.col};
      if (stored[i]) target.cells.insert_or_assign(at, std::move(*stored[i]));
      else target.cells.erase(at);
    }
    throw;
  }
  // Each cell written back to what the user had written there: a cell an array spilled into
  // cleared again is none of the user's change.
  const bool back_as_written = was_read && std::all_of(first.begin(), first.end(), [&](const auto& f) {
    return content_unchanged(target.cell(f.first.row, f.first.col), f.second);
  });
  bool moved = !in_place;  // whether the cells written differ from those the model held
  if (in_place) {
    std::set<CellPos> seen;
    for (size_t i = 0; i < stored.size() && !moved; ++i) {
      const auto& set = *ops[i].as<Op::SetCell>();
      if (!seen.insert(CellPos{set.at.row, set.at.col}).second) continue;
      const Cell* now = target.cell(set.at.row, set.at.col);
      moved = (now == nullptr) != !stored[i] || (now && !now->identical(*stored[i]));
    }
    restore_written_cells(work, ops, stored, stored.size());
  }
  if (!was_read) return Err{std::move(was_read).error()};
  if (ops.empty() || back_as_written) return EditOutcome{};
  QX_CHECK(check_array_parts(state.content.model(), ops));
  const bool was_settled = settled_now(state);
  ensure_graph(state);
  const OpList typed = in_place ? ops : OpList{};
  OpList steps = header_rename_steps(state, ops).ops;
  if (in_place && (!steps.empty() || (!collaborative && !overwritten_arrays(state.content.model(), ops).empty()))) {
    // Renamed headers and arrays given up are worked out on a scratch model.
    scratch.model = state.content.model().share();
    for (const Op& op : typed) {
      const auto& set = *op.as<Op::SetCell>();
      scratch.model.sheets[sheet].set_cell(set.at.row, set.at.col, set.cell);
      mark_dynamic(scratch.model.sheets[sheet], set);
    }
    in_place = false;
    moved = true;
  }
  // The change committed, the cells written and those it released recalculated.
  auto commit_written = [&](PreparedChange change, const std::vector<CellAddress>& released) {
    const std::vector<CellAddress> cells = addresses(written);
    auto recalc = [&] {
      RecalcReport report = recalculate_written(state, written, now_serial, released);
      keep_settled(state, was_settled, report);
      return report;
    };
    CommitSteps commit_steps;
    commit_steps.recalculate = recalc;
    commit_steps.spills_into = state.history.spills_side();
    commit_steps.written = &cells;
    return commit_change(state, std::move(change), commit_steps);
  };
  if (in_place) {
    if (!over_spill && !moved) return EditOutcome{};
    std::reverse(scratch.inverse.begin(), scratch.inverse.end());
    PreparedChange change =
        QX_TRY(prepare_applied_change(state, std::move(ops), std::move(scratch.inverse), LocalOrigin::User));
    // A collaborative change applied in place learns what it released as the write carries it over.
    std::vector<CellAddress> released = change.released;
    if (change.apply_ops) change.released_into = &released;
    return commit_written(std::move(change), released);
  }
  std::vector<CellAddress> cleared = QX_TRY(give_up_arrays(state, scratch.model, ops, scratch.inverse));
  if (!steps.empty()) {
    auto back = carry_renames(scratch.model, ops, steps);
    if (!back) return Err{op_error(back.error())};
    for (Op& o : *back) scratch.inverse.push_back(std::move(o));
    append_written(written, steps);
    ops.insert(ops.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  }
  if (!over_spill && unchanged_by(state.content.model(), scratch.model, ops, state.incremental())) return EditOutcome{};
  std::reverse(scratch.inverse.begin(), scratch.inverse.end());
  PreparedChange change = QX_TRY(prepare_change(state, std::move(ops), std::move(scratch), LocalOrigin::User, false));
  const std::vector<CellAddress> released = with_released(std::move(cleared), change.released);
  return commit_written(std::move(change), released);
}

void keep_spills_in_history(WorkbookState& state, const SpillTrace& spills, std::vector<OpList>& entries) {
  if (spills.empty() || is_collaborative(state) || entries.empty()) return;
  std::map<SheetId, Op::SetArrays> back;
  auto of = [&](SheetId s) -> Op::SetArrays& {
    auto [it, fresh] = back.try_emplace(s);
    if (fresh) it->second = Op::SetArrays{s, state.content.model().sheets[s].array_ranges, {}, std::nullopt};
    return it->second;
  };
  for (const auto& [anchor, before] : spills.ranges) {
    if (anchor.sheet >= state.content.model().sheets.size()) continue;
    auto& ranges = of(anchor.sheet).ranges;
    const CellPos at{anchor.row, anchor.col};
    if (before) ranges.insert_or_assign(at, *before);
    else ranges.erase(at);
  }
  for (const auto& [k, before] : spills.cells)
    if (k.sheet < state.content.model().sheets.size())
      of(k.sheet).cells.emplace_back(CellPos{k.row, k.col}, before.value_or(Cell{}));
  OpList& entry = entries.back();
  OpList ops;
  ops.reserve(back.size() + entry.size());
  for (auto& [s, op] : back) ops.push_back(Op{std::move(op)});
  for (Op& op : entry) ops.push_back(std::move(op));
  entry = std::move(ops);
}

Result<std::vector<CellAddress>, EngineError> give_up_arrays(const WorkbookState& state, WorkbookModel& scratch,
                                                             const OpList& writes, OpList& inverse) {
  if (is_collaborative(state)) return std::vector<CellAddress>{};
  const OpList arrays = overwritten_arrays(state.content.model(), writes);
  for (const Op& op : arrays) {
    auto back = apply::apply_op(scratch, op);
    if (!back) return Err{op_error(back.error())};
    for (Op& o : *back) inverse.push_back(std::move(o));
  }
  return cleared_by(arrays);
}

RecalcReport recalculate_written_cells(WorkbookState& state, const std::vector<CellAddress>& cells,
                                       std::optional<double> now_serial, const std::vector<CellAddress>& released) {
  graph::update_names_and_tables(*state.calc.mutable_graph(), state.content.mutable_model());
  for (const CellAddress& a : cells) {
    const Cell* c = state.content.model().sheets[a.sheet].cell(a.cell.row, a.cell.col);
    graph::update_cell(*state.calc.mutable_graph(), a.sheet, a.cell.row, a.cell.col,
                       c && c->formula ? std::optional<std::string_view>(*c->formula) : std::nullopt);
  }
  return with_released(engine::recalculate(state.content.mutable_model(), *state.calc.mutable_graph(),
                                           with_released(cells, released), now_serial),
                       released);
}

Result<std::pair<uint64_t, uint64_t>, EngineError> check_format_target(const WorkbookState& state, SheetId sheet,
                                                                       const CellRange& range) {
  for (const CellRef& c : {range.start, range.end})
    if (c.row > kMaxRows - 1 || c.col > kMaxCols - 1) return Err{EngineError{EngineError::CellOutOfRange{c}}};
  if (range.start.row > range.end.row || range.start.col > range.end.col)
    return Err{engine_error::invalid_operation(InvalidOperationKind::RangeInverted)};
  QX_CHECK(sheet_at(state.content.model(), sheet));
  QX_CHECK(check_editable(state, sheet));
  const uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  if (rows * cols > kMaxFormatCells) return Err{EngineError{EngineError::RangeTooLarge{rows, cols, kMaxFormatCells}}};
  return std::pair<uint64_t, uint64_t>{rows, cols};
}

namespace {

// Every chart frame of the workbook that shares a drawing anchor with another must agree on it.
Result<void, EngineError> check_shared_anchors(const WorkbookModel& model) {
  std::map<std::pair<std::string, uint64_t>, const ChartAnchor*> seen;
  for (const Sheet& s : model.sheets)
    for (const ChartFrame& f : s.chart_frames) {
      auto [it, fresh] = seen.emplace(std::pair{f.drawing, f.anchorIndex}, &f.anchor);
      if (!fresh && !it->second->eq(f.anchor))
        return Err{engine_error::invalid_operation(InvalidOperationKind::SharedAnchorDisagrees, f.drawing, f.anchorIndex)};
    }
  return {};
}

// The inverses of the operations, the last operation's first, into `out`. A structural edit's
// one inverse holds an operation per formula it rewrote: it is taken whole.
void concat_inverses(OpList& out, std::vector<OpList>& per_op) {
  if (per_op.size() == 1 && out.empty()) {
    out = std::move(per_op[0]);
    return;
  }
  size_t n = out.size();
  for (const OpList& l : per_op) n += l.size();
  out.reserve(n);
  for (size_t i = per_op.size(); i-- > 0;)
    for (Op& o : per_op[i]) out.push_back(std::move(o));
}

}  // namespace

bool formats_only(const OpList& ops) {
  return !ops.empty() && std::all_of(ops.begin(), ops.end(), [](const Op& op) { return format_range(op) != nullptr; });
}

// What apply_sheet_ops gives for format operations, applied to the working model itself: they
// change nothing but cell styles and the stylesheet's tail, and their inverses put both back
// exactly, so a refusal on the way undoes what was applied instead of dropping a copy of the
// whole model. A collaborative workbook's kept catalogue lends its stylesheet meanwhile, and
// none answers that the change needs a trial replica (nothing changed). `given`, when set, is
// the caller's recalculation and records in place of the step's own.
std::optional<Result<EditOutcome, EngineError>> apply_formats_in_place(WorkbookState& state, OpList ops,
                                                                       std::optional<double> now_serial,
                                                                       const CommitSteps* given = nullptr) {
  WorkbookModel& model = state.content.mutable_model();
  const bool collaborative = is_collaborative(state);
  const StyleLengths authored = model.styles.lengths();
  const size_t formats_before = authored.cell_xfs;
  std::vector<OpList> per_op;
  std::vector<std::pair<SheetId, std::vector<uint32_t>>> applied;  // each operation's range, as it left it
  auto put_back = [&] {
    for (size_t i = per_op.size(); i-- > 0;)
      for (const Op& o : per_op[i]) {
        [[maybe_unused]] auto back = apply::apply_op(model, o);
        assert(back.ok());
      }
    if (collaborative) authority::return_kept_styles(state.collab.mutable_replica(), model.styles);
  };
  auto refuse = [&](EngineError e) -> Result<EditOutcome, EngineError> {
    put_back();
    return Err{std::move(e)};
  };
  for (const Op& op : ops) {
    const SheetId s = *op.sheet();
    if (auto found = sheet_at(model, s); !found) return refuse(std::move(found).error());
    if (auto editable = check_editable(state, s); !editable) return refuse(std::move(editable).error());
    if (auto valid = validate_op(model, op); !valid) return refuse(std::move(valid).error());
    auto inverse = apply::apply_format_op(model, op, applied.emplace_back(s, std::vector<uint32_t>{}).second);
    if (!inverse) return refuse(op_error(inverse.error()));
    per_op.push_back(std::move(inverse).value());
  }
  if (!new_formats_fit(model.styles, formats_before)) return refuse(format_too_large());
  if (auto valid = validate_model_restyled(model, applied); !valid) return refuse(std::move(valid).error());
  if (auto anchors = check_shared_anchors(model); !anchors) return refuse(std::move(anchors).error());
  // Each inverse holds a cell only where its style moved and a tail only where entries were added.
  if (std::all_of(per_op.begin(), per_op.end(), [](const OpList& l) { return l.empty(); })) {
    put_back();
    return Result<EditOutcome, EngineError>(EditOutcome{});
  }
  OpList inverse;
  for (size_t i = per_op.size(); i-- > 0;)
    for (Op& o : per_op[i]) inverse.push_back(std::move(o));
  const bool was_settled = settled_now(state);
  auto recalc = [&] { return recalculate_after_step(state, was_settled, ops, now_serial); };
  CommitSteps steps;
  if (given) {
    steps = *given;
  } else {
    steps.reselect_active = true;
    steps.recalculate = recalc;
    steps.spills_into = state.history.spills_side();
  }
  Result<EditOutcome, EngineError> done = EditOutcome{};
  if (collaborative) {
    auto committed = commit_collaborative_formats_in_place(state, ops, inverse, authored, steps);
    if (!committed) {
      per_op.assign(1, std::move(inverse));
      put_back();
      return std::nullopt;
    }
    done = std::move(*committed);
  } else {
    // One operation is written into the document as the styles it gave its range.
    OpList written;
    if (ops.size() == 1 && !applied[0].second.empty())
      written.push_back(Op{Op::SetStyles{applied[0].first, *format_range(ops[0]), std::move(applied[0].second)}});
    done = commit_local_change_in_place(state, ops, std::move(inverse), written.empty() ? nullptr : &written, steps);
  }
  if (!done) {
    per_op.assign(1, std::move(inverse));  // still the caller's: the commit takes it last
    return refuse(std::move(done).error());
  }
  return done;
}

std::optional<Result<EditOutcome, EngineError>> commit_collaborative_format(WorkbookState& state, const OpList& ops,
                                                                            const CommitSteps& steps) {
  if (!state.incremental() || !is_collaborative(state) || ops.size() != 1 || !formats_only(ops) ||
      !authority::lend_kept_styles(state.collab.mutable_replica(), state.content.mutable_model().styles))
    return std::nullopt;
  return apply_formats_in_place(state, apply::clone_ops(ops), std::nullopt, &steps);
}

Result<EditOutcome, EngineError> apply_sheet_ops(WorkbookState& state, OpList ops, std::optional<double> now_serial) {
  if (state.incremental() && formats_only(ops) &&
      (!is_collaborative(state) ||
       authority::lend_kept_styles(state.collab.mutable_replica(), state.content.mutable_model().styles)))
    if (auto done = apply_formats_in_place(state, apply::clone_ops(ops), now_serial)) return std::move(*done);
  if (is_collaborative(state))
    for (const Op& op : ops)
      if (op_reach(op.kind()) != OpReach::Content)
        return Err{EngineError{EngineError::CollaborativeStructureOperation{}}};
  ScratchEdit scratch{state.incremental() ? state.content.model().share() : state.content.model(), {}};
  std::vector<OpList> per_op;
  const size_t formats_before = scratch.model.styles.cell_xfs.size();
  for (const Op& op : ops) {
    if (auto s = op.sheet()) {
      QX_CHECK(sheet_at(scratch.model, *s));
      QX_CHECK(check_editable(state, *s));
    }
    QX_CHECK(validate_op(scratch.model, op));
    auto inverse = apply::apply_op(scratch.model, op);
    if (!inverse) return Err{op_error(inverse.error())};
    per_op.push_back(std::move(inverse).value());
  }
  if (!new_formats_fit(scratch.model.styles, formats_before)) return Err{format_too_large()};
  const auto touched = cells_touched(scratch.model, ops, &per_op);
  if (state.incremental() && touched) QX_CHECK(validate_model_touching(scratch.model, *touched));
  else QX_CHECK(validate_model(scratch.model));
  QX_CHECK(check_shared_anchors(scratch.model));
  if (unchanged_by(state.content.model(), scratch.model, ops, state.incremental(), &per_op)) return EditOutcome{};
  concat_inverses(scratch.inverse, per_op);
  const bool was_settled = settled_now(state);
  const OpList applied = apply::clone_ops(ops);
  // A structural edit's graph is built while the document is written.
  std::unique_ptr<DependencyGraph> graph_ahead;
  auto recalc = [&] { return recalculate_after_step(state, was_settled, applied, now_serial, std::move(graph_ahead)); };
  CommitSteps steps;
  steps.reselect_active = true;
  steps.recalculate = recalc;
  steps.spills_into = state.history.spills_side();
  auto alongside = [&](const WorkbookModel& after, FunctionRef<void()> write) {
    graph_ahead = build_structure_graph_during(state, was_settled, applied, after, write);
  };
  if (!is_collaborative(state) && state.incremental())
    return commit_local_change(state, std::move(ops), std::move(scratch), steps, alongside);
  PreparedChange change = QX_TRY(prepare_change(state, std::move(ops), std::move(scratch), LocalOrigin::User, false));
  return commit_change(state, std::move(change), steps);
}

namespace {

// The kinds whose undo or redo drops the staged proposals.
bool moves_structure(const Op& op) {
  switch (op.kind()) {
    case Op::Kind::InsertRows:
    case Op::Kind::DeleteRows:
    case Op::Kind::InsertColumns:
    case Op::Kind::DeleteColumns:
    case Op::Kind::SetHyperlinks:
    case Op::Kind::SetColumnStyles:
    case Op::Kind::SetRowStyles:
    case Op::Kind::SetChartFrames:
    case Op::Kind::InsertSheet:
    case Op::Kind::RemoveSheet:
    case Op::Kind::RenameSheet:
    case Op::Kind::RestoreSheetName: return true;
    default: return false;
  }
}

// The entries a step puts back before its cells name them (redoing a format step) stand in the
// stylesheet while the step is written into the document, and leave it before the step applies,
// so that the stylesheet is not copied.
class StylesPutBack {
 public:
  StylesPutBack(Stylesheet& styles, const OpList& entry) : styles_(styles) {
    for (const Op& op : entry)
      if (const auto* tail = op.as<Op::SetStyleTail>(); tail && !tail->tail.empty()) {
        StyleTail previous = styles.take_tail(tail->lengths);
        taken_.emplace_back(styles.lengths(), std::move(previous));
        styles.append_tail(tail->tail);
      }
  }
  StylesPutBack(const StylesPutBack&) = delete;
  StylesPutBack& operator=(const StylesPutBack&) = delete;
  ~StylesPutBack() {
    for (auto it = taken_.rbegin(); it != taken_.rend(); ++it) {
      styles_.take_tail(it->first);
      styles_.append_tail(std::move(it->second));
    }
  }

 private:
  Stylesheet& styles_;
  std::vector<std::pair<StyleLengths, StyleTail>> taken_;
};

// What a history entry writes into the shared document: the arrays a recalculation placed are
// the model's alone.
OpList document_ops(const OpList& entry) {
  OpList out;
  out.reserve(entry.size());
  for (const Op& op : entry)
    if (op.kind() != Op::Kind::SetArrays) out.push_back(op);
  return out;
}

// A history entry a local workbook writes into its document as whole sheets: structural and sheet
// steps, without the stylesheet tails and arrays only the model holds.
bool writes_whole_sheets(const WorkbookState& state, const OpList& entry) {
  return state.incremental() && authority::needs_full_rewrite(entry) &&
         std::none_of(entry.begin(), entry.end(), [](const Op& op) {
           return op.kind() == Op::Kind::SetStyleTail || op.kind() == Op::Kind::SetArrays;
         });
}

Result<EditOutcome, EngineError> step_local(WorkbookState& state, std::optional<double> now_serial, bool redo) {
  std::vector<OpList>& from = state.history.steps_from(redo);
  std::vector<OpList>& to = state.history.steps_to(redo);
  if (from.empty()) return EditOutcome{};
  std::vector<std::string> names = sheet_names(state.content.model());
  const bool was_settled = settled_now(state);
  // Taken off the history only once the step is in: a failure leaves it there.
  const OpList& entry = from.back();
  const LocalOrigin origin = redo ? LocalOrigin::Redo : LocalOrigin::Undo;
  OpList back;
  std::unique_ptr<DependencyGraph> graph_ahead;  // a structural step's, built while the document is written
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    const std::vector<SpilledUnder> spilled = spilled_under(state.content.model(), entry, state.calc.built_graph());
    if (writes_whole_sheets(state, entry)) {
      // Applied to a copy first, so that its sheets are written into the document from the model.
      WorkbookModel after = state.content.model().share();
      auto applied = apply::apply_batch(after, apply::clone_ops(entry));
      if (!applied) return Err{op_error(applied.error())};
      std::optional<Result<std::optional<std::vector<uint8_t>>, EngineError>> written;
      graph_ahead = build_structure_graph_during(state, was_settled, entry, after, [&] {
        written = write_local_operation(state, document_ops(entry), origin, road_of(state), &after.styles, &after,
                                        &state.content.model());
      });
      out.update = QX_TRY(std::move(*written));
      back = std::move(applied).value();
      undo_to_own(back, spilled);
      out.model = std::move(after);
      return out;
    }
    out.update = QX_TRY([&] {
      StylesPutBack put_back(state.content.mutable_model().styles, entry);
      return write_local_operation(state, document_ops(entry), origin, road_of(state));
    }());
    auto applied = apply::apply_batch(state.content.mutable_model(), apply::clone_ops(entry));
    if (!applied) return Err{op_error(applied.error())};
    back = std::move(applied).value();
    undo_to_own(back, spilled);
    return out;
  };
  auto record = [&] {
    to.push_back(std::move(back));
    auto& origins_from = state.history.origins_from(redo);
    auto& origins_to = state.history.origins_to(redo);
    if (!origins_from.empty()) {
      auto pair = std::move(origins_from.back());
      origins_from.pop_back();
      state.content.mutable_sheet_origins() = redo ? *pair.second : *pair.first;
      origins_to.push_back(std::move(pair));
    } else {
      refresh_caches_for_ops(state, std::move(names), entry);
    }
    if (std::any_of(entry.begin(), entry.end(), moves_structure)) state.proposals.clear();
  };
  auto recalc = [&] { return recalculate_after_step(state, was_settled, entry, now_serial, std::move(graph_ahead)); };
  CommitSteps commit_steps;
  commit_steps.ops = &entry;
  commit_steps.sources = SourceStep::None;
  commit_steps.reselect_active = true;
  commit_steps.write = write;
  commit_steps.record = record;
  commit_steps.recalculate = recalc;
  commit_steps.spills_into = &to;
  auto done = commit(state, commit_steps);
  if (done) from.pop_back();
  return done;
}

}  // namespace

bool same_content(const Cell& a, const Cell& b) {
  return a.value == b.value && a.formula == b.formula && a.style == b.style;
}

std::vector<CellAddress> diff_sheet_cells(const WorkbookModel& a, const WorkbookModel& b) {
  std::vector<CellAddress> out;
  const size_t n = std::max(a.sheets.size(), b.sheets.size());
  for (size_t s = 0; s < n; ++s) {
    static const CellMap kNone;
    const CellMap& x = s < a.sheets.size() ? a.sheets[s].cells : kNone;
    const CellMap& y = s < b.sheets.size() ? b.sheets[s].cells : kNone;
    auto i = x.begin();
    auto j = y.begin();
    auto add = [&](CellPos p) { out.push_back(CellAddress{static_cast<SheetId>(s), CellRef{p.row, p.col}}); };
    while (i != x.end() || j != y.end()) {
      if (j == y.end() || (i != x.end() && i->first < j->first)) add((i++)->first);
      else if (i == x.end() || j->first < i->first) add((j++)->first);
      else if (const size_t shared = CellMap::shared_stretch(i, j)) {
        // The same storage holds the same cells: a block the two models still share.
        std::advance(i, shared), std::advance(j, shared);
      } else {
        if (!same_content(i->second, j->second)) add(i->first);
        ++i, ++j;
      }
    }
  }
  return out;
}

Result<EditOutcome, EngineError> undo_local(WorkbookState& state, std::optional<double> now_serial) {
  return step_local(state, now_serial, false);
}

Result<EditOutcome, EngineError> redo_local(WorkbookState& state, std::optional<double> now_serial) {
  return step_local(state, now_serial, true);
}

namespace {

// The long road of a step the document has taken: the model bound from the document after it.
Result<EditOutcome, EngineError> commit_bound_step(WorkbookState& state, std::optional<double> now_serial,
                                                   authority::UndoStepResult result,
                                                   std::optional<uint64_t> bound_before,
                                                   FunctionRef<EngineError(EngineError)> restore) {
  if (!result.bound.authored.same_structure(*state.collab.authored()))
    return Err{restore(EngineError{EngineError::CollaborativeStructureChanged{}})};
  WorkbookModel previous = state.content.model().share();
  const size_t update_bytes = result.update.size();
  std::vector<CellAddress> typed;
  auto write = [&]() -> Result<CommitWrite, EngineError> {
    CommitWrite out;
    WorkbookModel model = std::move(result.bound.model);
    typed = carry_arrays(state.content.model().sheets, model.sheets).typed;
    follow_document_headers(state, model, previous);
    out.model = std::move(model);
    out.bound = true;
    if (!result.update.empty()) out.update = std::move(result.update);
    return out;
  };
  auto record = [&] {
    record_collaborative_step(state, bound_before, update_bytes);
    state.collab.mutable_left_out() = std::move(result.bound.left_out);
  };
  auto recalc = [&] { return recalculate_all(state, now_serial, typed); };
  // The last calculation lists the cells that differ from before the step, as after a peer's
  // update: the full recalculation of the bound model also lists every formula whose value the
  // document held stale.
  auto outcome = [&](RecalcReport& report) {
    std::vector<CellAddress> changed = diff_sheet_cells(previous, state.content.model());
    state.calc.mutable_last_calculation().changed = changed;
    return EditOutcome{true, std::move(changed), report.cycles, report.limited};
  };
  CommitSteps commit_steps = rebound_steps(write, record, recalc, outcome, ChangeEvent::kLocal);
  commit_steps.reselect_active = true;
  return commit(state, commit_steps);
}

}  // namespace

Result<EditOutcome, EngineError> undo_redo_collaborative(WorkbookState& state, std::optional<double> now_serial,
                                                         bool redo) {
  // A step known to bind as the document does cannot be refused: the document's whole state,
  // which a refused step is rolled back to, is then not encoded.
  const bool binds =
      state.incremental() && is_collaborative(state) && authority::undo_step_keeps_binding(state.collab.replica(), redo);
  const std::optional<uint64_t> bound_before = current_state_bound(state);
  if (binds) {
    auto bound_step = [&](std::vector<uint8_t> update) -> Result<EditOutcome, EngineError> {
      auto bound = authority::bind_after_step(state.collab.replica(), &state.content.source().model);
      if (!bound) return Err{authority_error(std::move(bound).error())};
      return commit_bound_step(state, now_serial, authority::UndoStepResult{std::move(bound).value(), std::move(update)},
                               bound_before, [](EngineError e) { return e; });
    };
    if (auto done = undo_redo_in_place(state, now_serial, redo, bound_before, bound_step)) return std::move(*done);
  }
  std::vector<uint8_t> snapshot;
  authority::UndoStack undo_copy, redo_copy;
  if (!binds) {
    snapshot = authority::state_as_update(*state.collab.replica().document);
    undo_copy = authority::clone_undo_stack(state.collab.replica().undo_stack);
    redo_copy = authority::clone_undo_stack(state.collab.replica().redo_stack);
  }
  auto restore = [&](EngineError e) -> EngineError {
    assert(!binds);
    if (binds) return e;
    auto fresh = std::make_shared<ydoc::Doc>(state.collab.replica().document->client_id(),
                                             ydoc::DocOptions{state.collab.replica().document->gc_enabled()});
    if (auto applied = authority::apply_update_hydrating(*fresh, snapshot); !applied)
      return state_error(std::move(applied).error());
    state.collab.mutable_replica().document = std::move(fresh);
    state.collab.mutable_replica().undo_stack = std::move(undo_copy);
    state.collab.mutable_replica().redo_stack = std::move(redo_copy);
    return e;
  };
  auto step = authority::undo_redo_step(state.collab.mutable_replica(), redo, &state.content.mutable_source().model);
  if (!step) return Err{restore(authority_error(std::move(step).error()))};
  if (!*step) return EditOutcome{};
  if (!is_collaborative(state)) return Err{restore(EngineError{EngineError::NotCollaborative{}})};
  return commit_bound_step(state, now_serial, std::move(**step), bound_before, restore);
}

}  // namespace qx::workbook
