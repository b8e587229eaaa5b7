/*
 * Turns a formula's tree into the ranges it reads: direct references first, then whatever its
 * defined names lead to, then its own table references. collect_precedents drives this, and each
 * range passes through add_precedent, which drops repeats and keeps first-seen order. Names go
 * through a worklist, since one definition can bring in further names. The static_ functions work
 * out what OFFSET, INDEX and the range operator yield from the formula alone, without reading a
 * cell. The graph's sheet, name and table indexes must be filled beforehand, because a reference
 * whose lookup fails adds nothing.
 */
#include "recalc/graph/precedents.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "calc/eval/areas.h"
#include "calc/eval/coerce.h"
#include "functions/args.h"
#include "functions/lookups.h"
#include "functions/registry.h"
#include "base/parallel.h"

namespace qx::graph {

namespace {

// The last zero-based row and column of the grid. They let whole columns and rows be handled as
// ordinary rectangles: B:C becomes rows 0 to 1048575 of columns 1 to 2.
constexpr uint32_t kLastRow = 1048575;
constexpr uint32_t kLastCol = 16383;

// Orders the corners and leaves the "$" flags at their defaults, so $B$3:A1 and A1:B3 become the
// same value and later comparisons can find the repeat.
CellRange plain_range(uint32_t r0, uint32_t c0, uint32_t r1, uint32_t c1) {
  return CellRange{CellRef{std::min(r0, r1), std::min(c0, c1)}, CellRef{std::max(r0, r1), std::max(c0, c1)}};
}

// Visits direct children only; going deeper is up to `recurse`. A call's arguments are not visited
// here but left to `on_call`, because the collectors treat an argument differently by function and
// position. Kinds not listed have nothing to visit.
template <class OnCall>
void walk_children(const Expr& e, OnCall&& on_call, auto&& recurse) {
  switch (e.kind()) {
    case ExprKind::Array:
      for (const Expr& item : e.get<expr::Array>()->items) recurse(item);
      break;
    case ExprKind::Unary: recurse(*e.get<expr::Unary>()->operand); break;
    case ExprKind::Percent: recurse(*e.get<expr::Percent>()->operand); break;
    case ExprKind::Binary:
      recurse(*e.get<expr::Binary>()->left);
      recurse(*e.get<expr::Binary>()->right);
      break;
    case ExprKind::RangeOp:
      recurse(*e.get<expr::RangeOp>()->left);
      recurse(*e.get<expr::RangeOp>()->right);
      break;
    case ExprKind::Call: on_call(*e.get<expr::Call>()); break;
    default: break;
  }
}

void references_of(const Expr& e, std::vector<RawReference>& out) {
  switch (e.kind()) {
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
      if (auto r = static_reference_area(e)) push_reference(out, std::move(r->sheet), r->range);
      return;
    case ExprKind::RangeOp: {
      const auto& op = *e.get<expr::RangeOp>();
      references_of(*op.left, out);
      references_of(*op.right, out);
      // The two ends are recorded by themselves and then the box that spans them.
      // A1:INDEX(C1:C9,4) gives A1, C1:C9 and finally A1:C9, since INDEX may land anywhere in its
      // range.
      if (auto u = static_range_union(*op.left, *op.right)) push_reference(out, std::move(u->sheet), u->range);
      return;
    }
    case ExprKind::Call: {
      const auto& call = *e.get<expr::Call>();
      // An argument used only for its shape or position has no value read, so a change in its
      // cells need not recalculate this formula.
      for (size_t i = 0; i < call.args.size(); ++i)
        if (!is_shape_only_argument(call.name, i, call.args[i])) references_of(call.args[i], out);
      // The length test spares other calls the case-insensitive comparison. OFFSET(A1,2,1) records
      // B3 alone: its base was skipped above as a mere starting point. Where the target is not
      // fixed by literals, nothing is added here beyond what the other arguments read.
      if (call.name.size() == 6 && text::ascii_iequals(call.name, "offset")) {
        auto res = static_offset_area(call.args);
        if (auto* area = std::get_if<RawReference>(&res)) push_reference(out, std::move(area->sheet), area->range);
      }
      return;
    }
    default:
      walk_children(e, [](const expr::Call&) {}, [&](const Expr& child) { references_of(child, out); });
  }
}

// Collects the table references whose cells are read, leaving out shape-only arguments. The
// pointers lead into the tree, which must outlive the list.
void table_refs_of(const Expr& e, std::vector<const expr::TableRef*>& out) {
  if (const auto* t = e.get<expr::TableRef>()) {
    out.push_back(t);
    return;
  }
  walk_children(
      e,
      [&](const expr::Call& call) {
        for (size_t i = 0; i < call.args.size(); ++i)
          if (!is_shape_only_argument(call.name, i, call.args[i])) table_refs_of(call.args[i], out);
      },
      [&](const Expr& child) { table_refs_of(child, out); });
}

// Unlike table_refs_of, this keeps shape-only arguments too: ROWS(t[x]) reads no value of the
// table but still names it, and a rename has to find it.
void every_table_ref(const Expr& e, std::vector<const expr::TableRef*>& out) {
  if (const auto* t = e.get<expr::TableRef>()) return out.push_back(t);
  walk_children(
      e, [&](const expr::Call& call) { for (const Expr& arg : call.args) every_table_ref(arg, out); },
      [&](const Expr& child) { every_table_ref(child, out); });
}

constexpr size_t kShortPrecedentList = 16;
constexpr size_t kKeptScratch = 256;  // scratch lists kept by a thread between formulas

// Up to 16 ranges, a plain scan finds repeats and `keys` stays untouched. The first call after
// that copies the whole list into `keys.long_list`, which from then on grows in step with `out`.
// The keys must therefore start empty with each new list: entries left from another formula would
// suppress ranges this one really reads.
void add_precedent(uint32_t sheet, const CellRange& range, std::vector<Precedent>& out, PrecedentKeys& keys) {
  const auto key_of = [](uint32_t s, const CellRange& r) {
    return std::tuple{s, r.start.row, r.start.col, r.end.row, r.end.col};
  };
  if (out.size() < kShortPrecedentList) {
    const auto key = key_of(sheet, range);
    for (const Precedent& p : out)
      if (key_of(p.sheet, p.range) == key) return;
    out.push_back(Precedent{sheet, range});
    return;
  }
  if (keys.long_list.empty())
    for (const Precedent& p : out) keys.long_list.insert(key_of(p.sheet, p.range));
  if (keys.long_list.insert(key_of(sheet, range)).second) out.push_back(Precedent{sheet, range});
}

// A literal number, signs included.
std::optional<double> constant_number(const Expr& e) {
  if (const auto* n = e.get<expr::Number>()) {
    // An infinity or NaN is refused as a constant, so no offset is worked out from one.
    if (!std::isfinite(n->value)) return std::nullopt;
    return n->value;
  }
  if (const auto* u = e.get<expr::Unary>()) {
    const auto inner = constant_number(*u->operand);
    if (!inner) return std::nullopt;
    // Signs nest through the recursion: --2 negates twice and gives 2.
    return u->op == UnaryOp::Plus ? *inner : -*inner;
  }
  // Arithmetic is not folded, so a row offset written 1+1 counts as not literal.
  return std::nullopt;
}

// OFFSET's literal height or width.
std::optional<int64_t> constant_extent(const Expr& e) {
  const auto x = constant_number(e);
  if (!x) return std::nullopt;
  return lookups::offset_extent(*x);
}

}  // namespace

// The corners are ordered before the search, so B2:A1 adds nothing after A1:B2. The sheet stays as
// text here and is resolved later.
void push_reference(std::vector<RawReference>& list, std::optional<std::string> sheet, CellRange range) {
  RawReference r{std::move(sheet), plain_range(range.start.row, range.start.col, range.end.row, range.end.col)};
  if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(std::move(r));
}

std::vector<RawReference> collect_references(const Expr& formula) {
  std::vector<RawReference> out;
  references_of(formula, out);
  return out;
}

// Only a bare reference, table reference or name can qualify. In ROWS(INDEX(A1:A9,B1)) the
// argument is a call, so its inputs, B1 among them, are still collected.
bool is_shape_only_argument(std::string_view function, size_t position, const Expr& argument) {
  switch (argument.kind()) {
    case ExprKind::Ref:
    case ExprKind::Range:
    case ExprKind::ColumnRange:
    case ExprKind::RowRange:
    case ExprKind::TableRef:
    case ExprKind::Name: break;
    default: return false;
  }
  for (const std::string_view shape : {"ROW", "ROWS", "COLUMN", "COLUMNS"})
    if (text::ascii_iequals(function, shape)) return true;
  // OFFSET uses only its first argument as a position; the values of the others decide where it
  // lands.
  return position == 0 && text::ascii_iequals(function, "OFFSET");
}

void collect_cell_precedents(const DependencyGraph& graph, uint32_t sheet, const Expr& formula,
                             std::vector<Precedent>& out, PrecedentKeys& keys) {
  // Registration runs formula after formula: the reference list keeps its storage.
  std::vector<RawReference>& refs = parallel::per_thread<std::vector<RawReference>, struct CellReferences>();
  // The list still holds the previous formula's references when a thread comes back to it.
  refs.clear();
  references_of(formula, refs);
  for (const RawReference& r : refs) {
    // An unqualified reference belongs to the sheet passed in. For a name's definition that is the
    // sheet the definition is read on, which may not be the formula cell's own.
    uint32_t at = sheet, last = sheet;
    if (r.sheet) {
      const std::string lower = eval::lower_unicode(*r.sheet);
      const size_t colon = lower.find(':');
      const auto it = graph.sheet_index.find(lower.substr(0, colon));
      if (it == graph.sheet_index.end()) continue;
      at = last = it->second;
      // Sheet1:Sheet3!A1 reads every sheet from the one to the other.
      if (colon != std::string::npos) {
        const auto end = graph.sheet_index.find(lower.substr(colon + 1));
        if (end == graph.sheet_index.end()) continue;
        // `last` has to be set while `at` still holds the first sheet's position. For
        // Sheet3:Sheet1 at positions 2 and 0, `last` becomes 2 and then `at` becomes 0; in the
        // other order both would be 0 and two sheets would be lost.
        last = std::max(at, end->second);
        at = std::min(at, end->second);
      }
    }
    for (uint32_t s = at; s <= last; ++s) add_precedent(s, r.range, out, keys);
  }
  if (refs.capacity() > kKeptScratch) refs = {};
}

void collect_name_refs(uint32_t sheet, const Expr& formula, std::vector<NameRef>& worklist) {
  if (const auto* n = formula.get<expr::Name>()) {
    worklist.push_back(NameRef{n->scope, sheet, n->name});
    return;
  }
  walk_children(
      formula,
      [&](const expr::Call& call) {
        // A call of no function may be one of a name holding a lambda.
        if (call.id == kUnknownFunction && !call.name.empty() && reference_operator(call) == ReferenceOperator::None)
          worklist.push_back(NameRef{std::nullopt, sheet, call.name});
        // A name in a shape-only argument is still queued, but flagged, because its definition may
        // name a spill whose size matters. Other shape-only arguments are dropped.
        for (size_t i = 0; i < call.args.size(); ++i)
          if (!is_shape_only_argument(call.name, i, call.args[i])) collect_name_refs(sheet, call.args[i], worklist);
          else if (const auto* n = call.args[i].get<expr::Name>())
            worklist.push_back(NameRef{n->scope, sheet, n->name, true});
      },
      [&](const Expr& child) { collect_name_refs(sheet, child, worklist); });
}

namespace {

// The anchors of the spills a formula names (C1#, ANCHORARRAY(C1)), whose blocks set its shape,
// and the names it holds.
void spill_anchors_of(uint32_t sheet, const Expr& e, std::vector<RawReference>& out, std::vector<NameRef>& names) {
  // A name met inside a shape-only definition is queued as shape-only too, so the flag carries
  // along a chain of names.
  if (const auto* n = e.get<expr::Name>()) {
    names.push_back(NameRef{n->scope, sheet, n->name, true});
    return;
  }
  walk_children(
      e,
      [&](const expr::Call& call) {
        static const FunctionId anchor_array = functions::lookup_function("ANCHORARRAY");
        // The anchor must be a plain single-cell reference; any other call is searched argument by
        // argument for spills further down.
        if ((call.spill || call.id == anchor_array) && call.args.size() == 1 && call.args[0].kind() == ExprKind::Ref) {
          references_of(call.args[0], out);
          return;
        }
        for (const Expr& a : call.args) spill_anchors_of(sheet, a, out, names);
      },
      [&](const Expr& child) { spill_anchors_of(sheet, child, out, names); });
}

}  // namespace

std::pair<uint32_t, const DefinedName*> lookup_defined_name(const DependencyGraph& graph, uint32_t sheet,
                                                           const std::optional<std::string>& scope,
                                                           std::string_view name) {
  uint32_t at = sheet;
  if (scope) {
    const auto it = graph.sheet_index.find(eval::lower_unicode(*scope));
    if (it == graph.sheet_index.end()) return {sheet, nullptr};
    at = it->second;
  }
  const std::string lower = text::ascii_lowered(name);
  // A name local to the sheet hides a workbook-level one. The sheet returned stays `at` even when
  // the second lookup supplies the definition, because collect_precedents reads the definition's
  // unqualified references there.
  auto it = graph.name_index.find(NameKey{at, lower});
  if (it == graph.name_index.end()) it = graph.name_index.find(NameKey{std::nullopt, lower});
  if (it == graph.name_index.end()) return {at, nullptr};
  // The index stores positions in `defined_names`, so the two must change together; a position
  // past the end throws.
  return {at, &graph.defined_names.at(it->second)};
}

void collect_table_precedents(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                              const Expr& formula, std::vector<Precedent>& out, PrecedentKeys& keys) {
  std::vector<const expr::TableRef*> refs;
  table_refs_of(formula, refs);
  for (const expr::TableRef* ref : refs) {
    const Table* table = nullptr;
    if (ref->table.empty()) {
      // Written without its table: the table the formula is in.
      for (const auto& [name, t] : graph.table_index)
        if (t.sheet == sheet && t.range.contains(row, col)) table = &t;
    } else if (const auto it = graph.table_index.find(eval::lower_unicode(ref->table)); it != graph.table_index.end()) {
      table = &it->second;
    }
    if (!table) continue;
    // The cell goes in with the reference because the rows meant can depend on where the formula
    // stands. Where no range results, nothing is recorded.
    auto range = eval::resolve_table_rows(*table, *ref->spec, CellRef{row, col});
    if (range) add_precedent(table->sheet, *range, out, keys);
  }
}

std::vector<std::string> tables_named(const DependencyGraph& graph, CellKey cell, const Expr& formula) {
  std::vector<const expr::TableRef*> refs;
  every_table_ref(formula, refs);
  std::vector<std::string> out;
  for (const expr::TableRef* ref : refs) {
    if (!ref->table.empty()) {
      // The name is kept without looking it up, so a formula naming a table the graph does not
      // hold is still listed under it.
      out.push_back(eval::lower_unicode(ref->table));
      continue;
    }
    for (const auto& [name, t] : graph.table_index)
      if (t.sheet == cell.sheet && t.range.contains(cell.row, cell.col)) out.push_back(name);
  }
  // Sorting comes first because `unique` removes only neighbouring repeats.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void collect_precedents(const DependencyGraph& graph, CellKey cell, const Expr& formula, std::vector<Precedent>& out) {
  out.clear();
  PrecedentKeys keys;
  collect_cell_precedents(graph, cell.sheet, formula, out, keys);
  std::vector<NameRef> worklist;
  collect_name_refs(cell.sheet, formula, worklist);
  std::set<std::pair<uint32_t, std::string>> visited;
  while (!worklist.empty()) {
    const NameRef ref = std::move(worklist.back());
    worklist.pop_back();
    const auto [at, def] = lookup_defined_name(graph, ref.sheet, ref.scope, ref.name);
    if (!def) continue;
    // Each name is followed once per sheet, which ends the loop when definitions refer to each
    // other. The "#" keeps shape visits apart from full ones: ROWS(rate)+rate queues `rate` twice,
    // and both must run, as only the full visit records the cells it reads.
    if (!visited.emplace(at, (ref.shape ? "#" : "") + text::ascii_lowered(ref.name)).second) continue;
    std::string_view text = def->formula;
    if (!text.empty() && text.front() == '=') text.remove_prefix(1);
    const auto parsed = graph.parse_cache->parse(text);
    if (!parsed) continue;
    // A sheet-local definition reads its unqualified references on its own sheet, a workbook-level
    // one on the sheet it is used from: defined as A1 and used on the sheet at position 2, it
    // reads A1 of that sheet.
    const uint32_t g = def->local_sheet ? *def->local_sheet : at;
    // Only spill anchors count here. For ROWS(name) with the name defined as C1#, C1 is recorded
    // because its spill sets the row count; an ordinary range in the definition adds nothing.
    if (ref.shape) {
      std::vector<RawReference> anchors;
      spill_anchors_of(g, *parsed, anchors, worklist);
      for (const RawReference& r : anchors) {
        if (!r.sheet) {
          add_precedent(g, r.range, out, keys);
        } else if (const auto it = graph.sheet_index.find(eval::lower_unicode(*r.sheet)); it != graph.sheet_index.end()) {
          add_precedent(it->second, r.range, out, keys);
        }
      }
      continue;
    }
    collect_cell_precedents(graph, g, *parsed, out, keys);
    // Table references in a definition are resolved from the formula's cell, not from `g`, since
    // both the enclosing table and the current row depend on that cell.
    collect_table_precedents(graph, cell.sheet, cell.row, cell.col, *parsed, out, keys);
    collect_name_refs(g, *parsed, worklist);
  }
  collect_table_precedents(graph, cell.sheet, cell.row, cell.col, formula, out, keys);
}

std::optional<RawReference> static_reference_area(const Expr& e) {
  switch (e.kind()) {
    case ExprKind::Ref: {
      const auto& r = *e.get<expr::Ref>();
      return RawReference{r.sheet, plain_range(r.cell.row, r.cell.col, r.cell.row, r.cell.col)};
    }
    case ExprKind::Range: {
      const auto& r = *e.get<expr::Range>();
      return RawReference{r.sheet, plain_range(r.range.start.row, r.range.start.col, r.range.end.row, r.range.end.col)};
    }
    case ExprKind::ColumnRange: {
      const auto& r = *e.get<expr::ColumnRange>();
      return RawReference{r.sheet, plain_range(0, r.range.start, kLastRow, r.range.end)};
    }
    case ExprKind::RowRange: {
      const auto& r = *e.get<expr::RowRange>();
      return RawReference{r.sheet, plain_range(r.range.start, 0, r.range.end, kLastCol)};
    }
    default: return std::nullopt;
  }
}

std::optional<int64_t> constant_integer(const Expr& e) {
  const auto x = constant_number(e);
  if (!x) return std::nullopt;
  return functions::truncate_saturating(*x);
}


// Unresolvable means no range can come of the call whatever the cells hold: a wrong argument
// count, or an area that offset_area rejects. Dynamic means something in it is not literal, so the
// target cannot be told from the formula alone.
OffsetResolution static_offset_area(std::span<const Expr> args) {
  if (args.size() < 3 || args.size() > 5) return OffsetUnresolvable{};
  auto base = static_reference_area(args[0]);
  // Only a directly written reference serves as a base; a nested OFFSET or a name makes the result
  // dynamic.
  if (!base) return OffsetDynamic{};
  const auto rows = constant_integer(args[1]);
  const auto cols = constant_integer(args[2]);
  std::optional<int64_t> height, width;
  // A missing height or width stays unset for offset_area to deal with, whereas one that is
  // written but not a literal number makes the call dynamic.
  if (args.size() >= 4) {
    height = constant_extent(args[3]);
    if (!height) return OffsetDynamic{};
  }
  if (args.size() == 5) {
    width = constant_extent(args[4]);
    if (!width) return OffsetDynamic{};
  }
  if (!rows || !cols) return OffsetDynamic{};
  const auto area = lookups::offset_area(base->range, *rows, *cols, height, width);
  if (!area) return OffsetUnresolvable{};
  return RawReference{std::move(base->sheet), *area};
}

// Gives a range that covers whatever the operand can refer to, or none when the formula alone does
// not tell.
std::optional<RawReference> static_range_operand(const Expr& side) {
  if (const auto* call = side.get<expr::Call>()) {
    if (text::ascii_iequals(call->name, "index")) {
      if (call->args.empty()) return std::nullopt;
      // INDEX returns some part of its first argument, so that whole argument stands for it, even
      // when the row and column are literal.
      return static_range_operand(call->args[0]);
    }
    if (text::ascii_iequals(call->name, "offset")) {
      auto res = static_offset_area(call->args);
      if (auto* area = std::get_if<RawReference>(&res)) return std::move(*area);
      return std::nullopt;
    }
    return std::nullopt;
  }
  if (const auto* op = side.get<expr::RangeOp>()) return static_range_union(*op->left, *op->right);
  return static_reference_area(side);
}

std::optional<RawReference> static_range_union(const Expr& left, const Expr& right) {
  auto a = static_range_operand(left);
  if (!a) return std::nullopt;
  const auto b = static_range_operand(right);
  if (!b) return std::nullopt;
  // Both operands must name the same sheet or both name none; otherwise there is no box, and only
  // the operands' own references are recorded.
  if (a->sheet != b->sheet) return std::nullopt;
  // The box spans both operands whichever way round they lie: C3:OFFSET(A1,4,1) joins C3 and B5
  // into B3:C5, rows 2 to 4 and columns 1 to 2.
  a->range = plain_range(std::min(a->range.start.row, b->range.start.row),
                         std::min(a->range.start.col, b->range.start.col),
                         std::max(a->range.end.row, b->range.end.row), std::max(a->range.end.col, b->range.end.col));
  return a;
}

}  // namespace qx::graph
