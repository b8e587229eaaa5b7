/*
 * Keeps table column names in step with the header cells that show them. For local writes,
 * header_content turns a header formula into its value, header_rename_steps works out the
 * operations that follow from the renames, and carry_renames replays both on a scratch copy. For
 * changes arriving from the document, follow_document_headers renames in the model, then brings
 * the replica's base and the graph into line with it.
 */
#include "workbook/headers.h"

#include <set>

#include "calc/eval/coerce.h"
#include "authority/fingerprint.h"
#include "workbook/edit.h"
#include "workbook/state.h"
#include "ops/apply/apply.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"

namespace qx::workbook {

namespace {

// The formula cells that may name a renamed column: those naming its table and the formulas
// among the writes, or every formula with a structured reference when there is no graph.
std::vector<CellAddress> rename_candidates(const WorkbookState& state, const std::vector<remap::HeaderRename>& renames,
                                           const OpList& writes) {
  // A set, since one cell can be both among the writes and a reader of several renamed tables; it
  // is listed once.
  std::set<CellKey> found;
  // A formula just being written may be unknown to the graph and the model, so it is taken from
  // the writes themselves.
  for (const Op& op : writes)
    if (const auto* set = op.as<Op::SetCell>(); set && set->cell.formula)
      found.insert(CellKey{set->sheet, set->at.row, set->at.col});
  const WorkbookModel& model = state.content.model();
  if (state.calc.graph()) {
    for (const remap::HeaderRename& r : renames)
      if (const auto readers = state.calc.graph()->table_readers.find(eval::lower_unicode(r.column.table));
          readers != state.calc.graph()->table_readers.end())
        found.insert(readers->second.begin(), readers->second.end());
  } else {
    // Naming a column takes a '[', so this test misses no candidate, though it also lets in
    // formulas with a '[' inside a string.
    for (uint32_t s = 0; s < model.sheets.size(); ++s)
      for (const auto& [pos, cell] : model.sheets[s].cells)
        if (cell.formula && cell.formula->find('[') != std::string::npos) found.insert(CellKey{s, pos.row, pos.col});
  }
  std::vector<CellAddress> out;
  out.reserve(found.size());
  for (const CellKey& k : found) out.push_back(CellAddress{k.sheet, CellRef{k.row, k.col}});
  return out;
}

}  // namespace

void header_content(const WorkbookModel& model, SheetId sheet, CellRef at, Cell& cell, std::optional<double> now_serial) {
  if (!cell.formula || !remap::header_at(model.tables, sheet, at.row, at.col)) return;
  // Evaluation reads the formula's text, so the reset has to come after it.
  cell.value = engine::evaluate_once(model, CellAddress{sheet, at}, *cell.formula, now_serial);
  cell.formula.reset();
}

remap::RenameSteps header_rename_steps(const WorkbookState& state, OpList& writes) {
  if (state.content.model().tables.empty()) return {};
  // This may alter `writes`, so it runs before the candidates and steps are derived from them.
  const std::vector<remap::HeaderRename> renames = remap::rename_table_headers(state.content.model(), writes);
  if (renames.empty()) return {};
  remap::RenameSteps steps =
      remap::table_rename_steps(state.content.model(), renames, rename_candidates(state, renames, writes), writes);
  // The document knows a formula's kind by its writer alone: one this replica writes again is typed.
  if (is_collaborative(state))
    for (Op& op : steps.ops)
      if (auto* set = std::get_if<Op::SetCell>(&op.v); set && set->cell.formula) set->dynamic = true;
  return steps;
}

Result<OpList, OpError> carry_renames(WorkbookModel& scratch, const OpList& writes, const OpList& steps) {
  OpList inverse;
  // With no steps the scratch copy is left untouched, and the writes are not set again.
  if (steps.empty()) return inverse;
  for (const Op& op : writes)
    if (const auto* set = op.as<Op::SetCell>()) scratch.sheets[set->sheet].set_cell(set->at.row, set->at.col, set->cell);
  // Only the steps add to `inverse`, not the writes set above. A failing step leaves the earlier
  // ones applied to `scratch`.
  for (const Op& step : steps) {
    auto back = QX_TRY(apply::apply_op(scratch, step));
    for (Op& o : back) inverse.push_back(std::move(o));
  }
  return inverse;
}

bool follow_document_headers(WorkbookState& state, WorkbookModel& model,
                             const std::function<bool(SheetId, CellPos)>& changed) {
  if (model.tables.empty()) return false;
  const std::vector<parser::ColumnRename> renames = remap::follow_header_cells(model, changed);
  if (renames.empty()) return false;
  remap::rename_columns(model, renames);
  // The base is copied and swapped in whole, so other holders of the old pointer keep an unchanged
  // one.
  auto base = std::make_shared<authority::WorkbookBase>(*state.collab.replica().base);
  base->tables = model.tables;
  base->defined_names = model.defined_names;
  state.collab.mutable_replica().base = std::move(base);
  if (state.calc.mutable_graph()) graph::update_names_and_tables(*state.calc.mutable_graph(), model);
  return true;
}

bool follow_document_headers(WorkbookState& state, WorkbookModel& model, const WorkbookModel& before) {
  // A cell missing on both sides is unchanged, and one present on a single side is changed. On a
  // sheet that `before` lacks, every existing cell therefore counts as changed.
  return follow_document_headers(state, model, [&](SheetId s, CellPos p) {
    const Cell* was = s < before.sheets.size() ? before.sheets[s].cell(p.row, p.col) : nullptr;
    const Cell* now = model.sheets[s].cell(p.row, p.col);
    if (!was || !now) return was != now;
    return !same_content(*was, *now);
  });
}

}  // namespace qx::workbook
