#include "workbook/format_cells.h"

#include <algorithm>
#include <tuple>

#include "authority/fingerprint.h"
#include "workbook/state.h"
#include "model/workbook.h"

namespace qx::workbook {

namespace {

uint32_t first_added(const WorkbookState& state) {
  return static_cast<uint32_t>(state.collab.replica().base->stylesheet.cell_xfs.size());
}

std::vector<std::pair<SheetId, CellPos>>& list_of(FormatCells& index, uint32_t format) {
  if (format >= index.cells.size()) index.cells.resize(size_t{format} + 1);
  return index.cells[format];
}

const Cell* cell_at(const WorkbookState& state, SheetId sheet, CellPos pos) {
  return sheet < state.content.model().sheets.size() ? state.content.model().sheets[sheet].cell(pos.row, pos.col)
                                                     : nullptr;
}

void make_current(WorkbookState& state) {
  FormatCells& index = state.collab.mutable_format_cells();
  if (index.current && index.generation == state.calc.model_generation()) return;
  index = FormatCells{true, state.calc.model_generation(), 0, 0, {}};
  const uint32_t first = first_added(state);
  for (size_t s = 0; s < state.content.model().sheets.size(); ++s)
    for (const auto& [pos, cell] : state.content.model().sheets[s].cells)
      if (cell.style && *cell.style >= first) {
        list_of(index, *cell.style).emplace_back(static_cast<SheetId>(s), pos);
        ++index.listed;
      }
  index.live = index.listed;
}

// Drops the entries that no longer hold their format once they outnumber the rest.
void compact(WorkbookState& state) {
  FormatCells& index = state.collab.mutable_format_cells();
  if (index.listed <= 2 * index.live + 1024) return;
  index.listed = 0;
  for (size_t format = 0; format < index.cells.size(); ++format) {
    auto& list = index.cells[format];
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::erase_if(list, [&](const auto& e) {
      const Cell* c = cell_at(state, e.first, e.second);
      return !c || c->style != format;
    });
    index.listed += list.size();
  }
  index.live = index.listed;
}

// Where the moved formats' lists hold a good part of the model's cells, one pass over every cell
// costs less than looking each listed one up: the cells holding a moved format are rewritten in
// the order of their places, and each list goes on, as it is, under its format's new index (an
// entry is checked when read, so one passed over here may stay). The index must hold, listing
// every cell that holds a format past the base's. False, with nothing done, where looking the
// cells up costs less.
bool move_by_pass(WorkbookState& state, std::span<const std::pair<uint32_t, uint32_t>> moved, std::vector<MovedCell>& out) {
  FormatCells& index = state.collab.mutable_format_cells();
  uint32_t lo = UINT32_MAX, hi = 0;
  for (const auto& [before, after] : moved) lo = std::min(lo, before), hi = std::max(hi, before);
  if (hi - lo >= 4 * moved.size() + 64) return false;
  size_t listed = 0;
  for (const auto& [before, after] : moved)
    if (before < index.cells.size()) listed += index.cells[before].size();
  size_t cells = 0;
  for (const Sheet& sheet : state.content.model().sheets) cells += sheet.cells.size();
  if (cells > 8 * listed) return false;

  constexpr uint32_t kStays = UINT32_MAX;
  std::vector<uint32_t> to(size_t{hi - lo} + 1, kStays);
  for (const auto& [before, after] : moved) to[before - lo] = after;
  WorkbookModel& model = state.content.mutable_model();
  for (size_t s = 0; s < model.sheets.size(); ++s) {
    const auto sheet = static_cast<SheetId>(s);
    write_if(
        model.sheets[s].cells,
        [&](const auto& e) { return e.second.style && *e.second.style - lo <= hi - lo && to[*e.second.style - lo] != kStays; },
        [&](auto& e) {
          out.push_back(MovedCell{sheet, e.first, *e.second.style});
          e.second.style = to[*e.second.style - lo];
        });
  }
  std::vector<std::vector<std::pair<SheetId, CellPos>>> taken(moved.size());
  for (size_t m = 0; m < moved.size(); ++m)
    if (moved[m].first < index.cells.size()) taken[m].swap(index.cells[moved[m].first]);
  for (size_t m = 0; m < moved.size(); ++m) {
    if (taken[m].empty()) continue;
    auto& into = list_of(index, moved[m].second);
    if (into.empty()) into.swap(taken[m]);
    else into.insert(into.end(), taken[m].begin(), taken[m].end());
  }
  return true;
}

}  // namespace

std::optional<uint64_t> format_cells_mark(WorkbookState& state, std::optional<size_t> formats) {
  FormatCells& index = state.collab.mutable_format_cells();
  if (index.current && index.generation == state.calc.model_generation()) return index.generation;
  // No format past the base: no cell holds one.
  if (formats.value_or(state.content.model().styles.cell_xfs.size()) > first_added(state)) return std::nullopt;
  index = FormatCells{true, state.calc.model_generation(), 0, 0, {}};
  return index.generation;
}

void note_format_cells(WorkbookState& state, std::optional<uint64_t> mark, std::span<const CellAddress> written) {
  FormatCells& index = state.collab.mutable_format_cells();
  if (!mark || !index.current || index.generation != *mark) {
    index.current = false;
    return;
  }
  const uint32_t first = first_added(state);
  for (const CellAddress& a : written) {
    const CellPos pos{a.cell.row, a.cell.col};
    const Cell* c = cell_at(state, a.sheet, pos);
    if (!c || !c->style || *c->style < first) continue;
    list_of(index, *c->style).emplace_back(a.sheet, pos);
    ++index.listed;
  }
  index.generation = state.calc.model_generation();
  compact(state);
}

void index_bound_model(WorkbookState& state) {
  if (!format_cells_mark(state)) make_current(state);
}

void values_changed(WorkbookState& state) {
  FormatCells& index = state.collab.mutable_format_cells();
  const bool held = index.current && index.generation == state.calc.model_generation();
  state.calc.count_model_change();
  if (held) index.generation = state.calc.model_generation();
}

std::optional<std::vector<CellAddress>> cells_written(const WorkbookModel& after, const OpList& ops) {
  std::vector<CellAddress> out;
  for (const Op& op : ops) {
    if (const auto* set = op.as<Op::SetCell>()) {
      out.push_back(CellAddress{set->sheet, set->at});
    } else if (const CellRange* range = format_range(op)) {
      const SheetId s = *op.sheet();
      if (s >= after.sheets.size()) continue;
      for (auto it = after.sheets[s].cells_in(*range); auto item = it.next();)
        out.push_back(CellAddress{s, CellRef{item->pos.row, item->pos.col}});
    } else if (op.kind() != Op::Kind::SetColumnWidth && op.kind() != Op::Kind::SetRowHeight &&
               op.kind() != Op::Kind::SetTables && op.kind() != Op::Kind::SetDefinedNames &&
               op.kind() != Op::Kind::SetStyleTail) {
      return std::nullopt;
    }
  }
  return out;
}

std::vector<MovedCell> move_format_cells(WorkbookState& state, std::span<const std::pair<uint32_t, uint32_t>> moved) {
  if (moved.empty()) return {};
  make_current(state);
  if (std::vector<MovedCell> out; move_by_pass(state, moved, out)) return out;
  FormatCells& index = state.collab.mutable_format_cells();
  // Every list is taken out before any goes back, so that no cell is moved twice; the cells
  // listed are then looked up in the order of their places, and each goes back under its
  // format's new index only where it still holds the format.
  struct Listed {
    SheetId sheet;
    CellPos pos;
    uint32_t move;  // of `moved`
  };
  std::vector<Listed> listed;
  std::vector<std::vector<std::pair<SheetId, CellPos>>> emptied(moved.size());
  for (size_t m = 0; m < moved.size(); ++m) {
    const uint32_t before = moved[m].first;
    if (before >= index.cells.size() || index.cells[before].empty()) continue;
    std::vector<std::pair<SheetId, CellPos>>& list = index.cells[before];
    index.listed -= list.size();
    for (const auto& [sheet, pos] : list) listed.push_back(Listed{sheet, pos, static_cast<uint32_t>(m)});
    list.clear();
    emptied[m] = std::move(list);
    list = {};
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return std::tie(a.sheet, a.pos, a.move) < std::tie(b.sheet, b.pos, b.move);
  });
  listed.erase(std::unique(listed.begin(), listed.end(),
                           [](const Listed& a, const Listed& b) { return a.sheet == b.sheet && a.pos == b.pos && a.move == b.move; }),
               listed.end());
  // The cells to write, found once: a block of cells is taken for writing before the first
  // pointer into it, and nothing is inserted or erased meanwhile.
  std::vector<std::pair<Cell*, uint32_t>> cells;
  cells.reserve(listed.size());
  std::vector<MovedCell> out;
  out.reserve(listed.size());
  WorkbookModel& model = state.content.mutable_model();
  for (const Listed& l : listed) {
    if (l.sheet >= model.sheets.size()) continue;
    const uint32_t before = moved[l.move].first;
    auto c = model.sheets[l.sheet].cells.find(l.pos);
    if (c == model.sheets[l.sheet].cells.end() || c->second.style != before) continue;
    cells.emplace_back(&c->second, l.move);
    out.push_back(MovedCell{l.sheet, l.pos, before});
  }
  // A format's list goes on in the room its old list had.
  for (size_t m = 0; m < moved.size(); ++m)
    if (emptied[m].capacity())
      if (auto& into = list_of(index, moved[m].second); into.empty()) into.swap(emptied[m]);
  for (size_t k = 0; k < cells.size(); ++k) {
    const uint32_t after = moved[cells[k].second].second;
    cells[k].first->style = after;
    list_of(index, after).emplace_back(out[k].sheet, out[k].pos);
  }
  index.listed += out.size();
  index.live = std::min(index.live, index.listed);
  return out;
}

void unmove_format_cells(WorkbookState& state, std::span<const MovedCell> cells) {
  FormatCells& index = state.collab.mutable_format_cells();
  for (const MovedCell& m : cells) {
    state.content.mutable_model().sheets[m.sheet].cells.find(m.pos)->second.style = m.was;
    if (index.current) {
      list_of(index, m.was).emplace_back(m.sheet, m.pos);
      ++index.listed;
    }
  }
}

}  // namespace qx::workbook
