// The array forms of MATCH, XMATCH, XLOOKUP and INDEX, which take arrays anywhere and give one
// result per lookup value or per row and column number, and ANCHORARRAY, the block a spill
// anchored at a cell occupies.
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_lines.h"
#include "functions/lookup_index.h"
#include "functions/lookup_search.h"
#include "functions/lookups.h"

namespace qx::array {
namespace {

using lookups::Found;

// The argument positions form_match hands to broadcast_call: index 0 alone, the lookup values.
constexpr uint8_t kFirstArgument[] = {0};
// Below these, ordering a list costs more than the passes it saves.
constexpr uint64_t kIndexedSearches = 8;
// Both thresholds must be met: 8 values over 64 cells order the list, but 7 values over a much
// longer one do not.
constexpr size_t kIndexedLength = 64;

// A search list that owns its cells, with one pointer per cell for the search routines. The
// pointers lead into the heap buffer of cells, so moving the struct keeps them valid, but adding
// to or replacing the cells would leave them dangling. The unique_ptr member rules out copying,
// which would leave the copy's pointers on the old cells.
struct Views {
  Array cells;
  std::vector<const CellValue*> views;
  std::unique_ptr<lookups::LineIndex> index;

  // Many lookup values search one list: during a recalculation it is ordered once for them.
  void index_for(const Value& values, const EvalContext& ctx) {
    // lookup_cache is tested only for presence here; without one the list is never ordered and
    // each search walks it.
    if (ctx.lookup_cache && values.rows() * values.cols() >= kIndexedSearches && views.size() >= kIndexedLength)
      index = std::make_unique<lookups::LineIndex>(views);
  }
  // The index may decline a value by returning nothing, in which case the plain walk decides, so
  // both routes must agree on the result.
  lookups::Found match(const CellValue& v, lookups::MatchWalk walk) const {
    if (index)
      if (const auto f = lookups::indexed_match(*index, v, walk)) return *f;
    return lookups::match_walk(views, v, walk);
  }
  lookups::Found xmatch(const CellValue& v, lookups::XMatchModes modes) const {
    if (index)
      if (const auto f = lookups::indexed_xmatch(*index, v, modes, false)) return *f;
    // The getter cannot fail, since every view is already in memory; the result is dereferenced
    // unchecked on that ground.
    return *lookups::xmatch_visit(views.size(), v, modes,
                                  [&](size_t i) { return Result<const CellValue*, ErrorCode>(views[i]); });
  }
};

// Flattens the argument in row-major order, so a 2 x 3 array becomes a list of 6. XMATCH and
// XLOOKUP refuse such arrays afterwards; MATCH searches them as that flat list.
Result<Views, ErrorCode> list_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  auto a = array_arg(args, ctx, i);
  if (!a) return Err{a.error()};
  // The array is moved to its final owner before any pointer to its cells is taken.
  Views v{std::move(*a), {}, nullptr};
  v.views.reserve(v.cells.cells.size());
  for (const CellValue& c : v.cells.cells) v.views.push_back(&c);
  return v;
}

// Saturates instead of overflowing, so a huge argument stays huge and fails the later range tests.
Result<int64_t, ErrorCode> truncated_or(std::span<const Expr> args, EvalContext& ctx, size_t i, double fallback) {
  const auto x = number_arg_or(args, ctx, i, fallback);
  if (!x) return Err{x.error()};
  return functions::truncate_saturating(*x);
}

// Charges the comparisons of every search after the first, as cell reads.
struct ProbeCharge {
  // One instance must serve all searches of a call, since it remembers whether the first has
  // passed. Three searches of 10 probes each charge 20 cells, plus whatever work they report.
  EvalContext& ctx;
  bool first = true;
  // A regular expression's work is charged for every search, the first included.
  Result<void, ErrorCode> after_search(uint64_t probes, uint64_t work) {
    // Charged before the first-search exemption below, which covers probes only.
    if (work)
      if (auto ok = lookups::charge_probes(ctx, work); !ok) return ok;
    if (first) {
      first = false;
      return {};
    }
    return ctx.charge_cells(probes);
  }
};

// The searches of MATCH and XMATCH, one per lookup value, in the lookup values' shape.
template <class Search>
Value positions(const Value& values, EvalContext& ctx, Search&& search) {
  // Charges the output cells up front, then runs one search per value and charges each search as
  // it ends. A refused charge discards the partial result and returns a single error.
  const uint64_t rows = values.rows(), cols = values.cols();
  if (auto c = charge_cells(ctx, rows, cols); !c) return Value(CellValue::error(c.error()));
  std::vector<CellValue> out;
  out.reserve(static_cast<size_t>(rows * cols));
  ProbeCharge charge{ctx};
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      const Found f = search(values.broadcast_get(r, c));
      if (auto ok = charge.after_search(f.probes, f.work); !ok) return Value(CellValue::error(ok.error()));
      // Found indexes are 0-based and MATCH positions 1-based. An invalid pattern gives #VALUE!,
      // which keeps it apart from a plain miss, #N/A. Only numbers and errors are stored, so no
      // text has to be charged here.
      out.push_back(f.found         ? CellValue::number(static_cast<double>(f.index + 1))
                    : f.bad_pattern ? CellValue::error(ErrorCode::Value)
                                    : CellValue::error(ErrorCode::NA));
    }
  return eval::build_array_value(rows, cols, std::move(out));
}

// The number of one element of INDEX's row or column values.
Result<int64_t, ErrorCode> element_number(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return int64_t{0};
    case CellValue::Kind::Number:
      if (!std::isfinite(v.as_number())) return Err{ErrorCode::Num};
      return functions::truncate_saturating(v.as_number());
    case CellValue::Kind::Text:
      if (const auto x = eval::text_to_number(v.as_text())) return functions::truncate_saturating(*x);
      return Err{ErrorCode::Value};
    case CellValue::Kind::Bool: return int64_t{v.as_bool() ? 1 : 0};
    // Leaves the switch so that the cell's own error is returned below.
    case CellValue::Kind::Error: break;
  }
  return Err{v.as_error()};
}

// Inspects the expression without evaluating it, so it is meaningful for the row and column only
// after form_index has replaced them with literal values. It asks for exactly 0: 0.5, FALSE and
// the text "0" do not count.
bool literal_zero_or_omitted(const Expr& e) {
  if (const auto* n = e.get<expr::Number>()) return n->value == 0;
  const auto* v = e.get<expr::Value>();
  return v && (v->value.is_empty() || (v->value.is_number() && v->value.as_number() == 0));
}

// Gives one source cell per pair of row and column numbers, which broadcast against each other: 3
// x 1 rows with 1 x 2 columns give a 3 x 2 result. A bad number or position spoils only its own
// result cell, while a failed source or an exhausted budget ends the call with one error.
void index_elementwise(Value& out, std::span<const Expr> args, EvalContext& ctx, const Value& row_values,
                       const std::optional<Value>& col_values) {
  const auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(CellValue::error(source.error()));
    return;
  }
  const uint64_t rows = std::max(row_values.rows(), col_values ? col_values->rows() : 1);
  const uint64_t cols = std::max(row_values.cols(), col_values ? col_values->cols() : 1);
  auto cells = alloc_cells(ctx, rows, cols);
  if (!cells) {
    out = Value(CellValue::error(cells.error()));
    return;
  }
  // With a single number and a one-row source, that number counts along the row, so 2 on a 1 x 5
  // source means column 2.
  const bool number_is_column = !col_values && source->rows == 1 && source->cols >= 2;
  for (uint64_t r = 0; r < rows; ++r)
    for (uint64_t c = 0; c < cols; ++c) {
      CellValue element;
      const auto n = element_number(row_values.broadcast_get(r, c));
      // Without column values the first column is read.
      const auto m = col_values ? element_number(col_values->broadcast_get(r, c)) : Result<int64_t, ErrorCode>(int64_t{1});
      if (!n || !m) {
        // When both numbers fail, the row's error is the one shown.
        element = CellValue::error(!n ? n.error() : m.error());
      } else {
        const int64_t row = number_is_column ? 1 : *n, col = number_is_column ? *n : *m;
        // The tests against 1 come before the casts, as a negative number cast to unsigned would
        // turn into a huge one.
        const bool inside = row >= 1 && col >= 1 && static_cast<uint64_t>(row) <= source->rows &&
                            static_cast<uint64_t>(col) <= source->cols;
        // A 0 falls through to #REF! here, since one result cell cannot hold a whole line;
        // index_lines is where 0 selects every line.
        element = inside    ? source->get(static_cast<uint64_t>(row - 1), static_cast<uint64_t>(col - 1))
                  : row < 0 || col < 0 ? CellValue::error(ErrorCode::Value)
                                       : CellValue::error(ErrorCode::Ref);
      }
      if (!cells->push(std::move(element))) {
        out = Value(CellValue::error(ErrorCode::Num));
        return;
      }
    }
  out = std::move(*cells).finish(rows, cols);
}

// The numbers select a whole row, column or array of the source (0 selecting every line).
void index_lines(Value& out, std::span<const Expr> args, std::span<const Expr> numbers, EvalContext& ctx) {
  // The source comes from args, while numbers holds the same arguments with the row and column
  // already evaluated, so these are not computed a second time. Both lists share the same
  // positions: 1 is the row and 2 the column.
  auto source = array_arg(args, ctx, 0);
  if (!source) {
    out = Value(CellValue::error(source.error()));
    return;
  }
  auto row = truncated_or(numbers, ctx, 1, 0);
  if (!row) {
    out = Value(CellValue::error(row.error()));
    return;
  }
  Result<int64_t, ErrorCode> col = int64_t{0};
  if (args.size() == 3) {
    col = truncated_or(numbers, ctx, 2, 0);
  } else if (source->rows == 1 && source->cols >= 2) {
    // A lone number on a one-row source is a column. For a 1 x 3 source and the number 2, row
    // becomes 0 and col 2, which selects the second cell.
    col = *row;
    row = int64_t{0};
  }
  if (!col) {
    out = Value(CellValue::error(col.error()));
    return;
  }
  // A negative number is no position (#VALUE!); one past the array is #REF!.
  if (*row < 0 || *col < 0) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  // Zero passes this test and the one above, leaving the branches below to read it as every line.
  if (static_cast<uint64_t>(*row) > source->rows || static_cast<uint64_t>(*col) > source->cols) {
    out = Value(CellValue::error(ErrorCode::Ref));
    return;
  }
  if (*row >= 1 && *col >= 1) {
    out = Value(source->get(static_cast<uint64_t>(*row - 1), static_cast<uint64_t>(*col - 1)));
  } else if (*row >= 1 || *col >= 1) {
    const uint64_t line = static_cast<uint64_t>((*row >= 1 ? *row : *col) - 1);
    out = select_lines(ctx, *source, std::span<const uint64_t>(&line, 1), *row >= 1);
  } else {
    // With both at 0 the whole source is the result, so its cells are moved rather than copied.
    const uint64_t r = source->rows, c = source->cols;
    out = eval::build_array_value(r, c, std::move(source->cells));
  }
}

// XLOOKUP's state for one call: the lists, the orientation and the if_not_found value, evaluated
// the first time a lookup value misses.
struct XLookup {
  std::span<const Expr> args;
  EvalContext& ctx;
  Views lookup;
  Array returned;
  bool by_rows = true;
  lookups::XMatchModes modes;
  std::optional<CellValue> not_found;

  // The number of cells one hit returns. form_xlookup chooses between one result per value and a
  // single spilled line by it.
  uint64_t width() const { return by_rows ? returned.cols : returned.rows; }

  // Keeps the fallback after the first miss, so later misses reuse it and the argument is
  // evaluated at most once per call. Omitted, it is #N/A.
  const CellValue& if_not_found() {
    if (!not_found)
      not_found = functions::omitted(args, 3) ? CellValue::error(ErrorCode::NA) : eval::eval_value(args[3], ctx).into_scalar();
    return *not_found;
  }

  // The result cells of one lookup value, and the probes and work its search made.
  std::tuple<std::vector<CellValue>, uint64_t, uint64_t> search(const CellValue& v) {
    // A miss or an invalid pattern yields one cell whatever the width, so callers cannot take the
    // list's length to be width(). A hit copies the returned row or column at the found index.
    const Found found = lookup.xmatch(v, modes);
    std::vector<CellValue> cells;
    if (found.bad_pattern) {
      cells.push_back(CellValue::error(ErrorCode::Value));
    } else if (!found.found) {
      cells.push_back(if_not_found());
    } else if (by_rows) {
      for (uint64_t c = 0; c < returned.cols; ++c) cells.push_back(returned.get(found.index, c));
    } else {
      for (uint64_t r = 0; r < returned.rows; ++r) cells.push_back(returned.get(r, found.index));
    }
    return {std::move(cells), found.probes, found.work};
  }
};

// Reads the match mode at i and the search mode at i + 1, with 0 (exact) and 1 (first to last) as
// defaults. XMATCH starts at 2 and XLOOKUP at 4.
Result<lookups::XMatchModes, ErrorCode> modes_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  const auto match = truncated_or(args, ctx, i, 0);
  if (!match) return Err{match.error()};
  const auto search = truncated_or(args, ctx, i + 1, 1);
  if (!search) return Err{search.error()};
  // Validated as 64-bit numbers before the narrowing below, where a large value could otherwise
  // wrap into a valid mode.
  if (!lookups::valid_modes(*match, *search)) return Err{ErrorCode::Value};
  return lookups::XMatchModes{static_cast<int>(*match), static_cast<int>(*search)};
}

}  // namespace

// Settles the arguments in order, lookup values, list, then type, and returns at the first
// failure, so that order decides which error is shown.
void form_match(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 2 && args.size() != 3) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  // A list on the sheet is searched by the scalar MATCH, once per lookup value.
  if (eval::eval_reference(args[1], ctx)) {
    // Receives the arguments unevaluated. This branch must stay ahead of the evaluation below, or
    // the lookup values would be computed twice.
    eval::broadcast_call(out, functions::ids::kMatch, args, ctx, std::span<const uint8_t>(kFirstArgument));
    return;
  }
  const Value values = eval::eval_value(args[0], ctx);
  // Only a scalar error ends the call. Error cells within an array of lookup values go through the
  // search like the rest.
  if (values.is_scalar() && values.scalar().is_error()) {
    out = values;
    return;
  }
  auto list = list_arg(args, ctx, 1);
  if (!list) {
    out = Value(CellValue::error(list.error()));
    return;
  }
  const auto type = truncated_or(args, ctx, 2, 1);
  if (!type) {
    out = Value(CellValue::error(type.error()));
    return;
  }
  // Only the sign of the truncated type counts, so 5 acts as 1 and 0.5 as 0. Left out, the type is
  // 1, the ascending search.
  const lookups::MatchWalk walk = *type == 0  ? lookups::MatchWalk::Exact
                                  : *type > 0 ? lookups::MatchWalk::Ascending
                                              : lookups::MatchWalk::Descending;
  // Called once the list has passed its checks, so a refused call never pays for the ordering.
  list->index_for(values, ctx);
  out = positions(values, ctx, [&](const CellValue& v) { return list->match(v, walk); });
}

void form_xmatch(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 4) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  const Value values = eval::eval_value(args[0], ctx);
  if (values.is_scalar() && values.scalar().is_error()) {
    out = values;
    return;
  }
  auto list = list_arg(args, ctx, 1);
  if (!list) {
    out = Value(CellValue::error(list.error()));
    return;
  }
  if (list->cells.rows > 1 && list->cells.cols > 1) {
    out = Value(CellValue::error(ErrorCode::Value));  // a lookup array is one row or one column
    return;
  }
  const auto modes = modes_arg(args, ctx, 2);
  if (!modes) {
    out = Value(CellValue::error(modes.error()));
    return;
  }
  list->index_for(values, ctx);
  out = positions(values, ctx, [&](const CellValue& v) { return list->xmatch(v, *modes); });
}

// Checks the arguments and their shapes, decides whether hits are rows or columns of the returned
// array, then takes one of two routes. If a hit is one cell, every lookup value is searched and
// the result has their shape. If it is wider, one search gives one line.
void form_xlookup(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 3 || args.size() > 6) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  const Value values = eval::eval_value(args[0], ctx);
  if (values.is_scalar() && values.scalar().is_error()) {
    out = values;
    return;
  }
  auto lookup = list_arg(args, ctx, 1);
  if (!lookup) {
    out = Value(CellValue::error(lookup.error()));
    return;
  }
  auto returned = array_arg(args, ctx, 2);
  if (!returned) {
    out = Value(CellValue::error(returned.error()));
    return;
  }
  const auto modes = modes_arg(args, ctx, 4);
  if (!modes) {
    out = Value(CellValue::error(modes.error()));
    return;
  }
  const Array& l = lookup->cells;
  // Read before the list is moved into x below; l must not be used after that move.
  const uint64_t len = l.cells.size();
  if (l.rows >= 2 && l.cols >= 2) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  // The by_rows given here is a placeholder, and the shape tests below set the real value. They
  // read x's members because the lists have been moved from.
  XLookup x{args, ctx, std::move(*lookup), std::move(*returned), true, *modes, std::nullopt};
  const Array& r = x.returned;
  // A column list with one returned row per entry selects rows, even if the returned array is
  // square.
  if (x.lookup.cells.cols == 1 && r.rows == len) {
    x.by_rows = true;
  } else if (r.rows != len && r.cols != len) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  } else {
    // A row list prefers columns when both sides fit: a 1 x 3 list over a 3 x 3 array selects
    // columns, but over a 3 x 2 array it selects rows.
    x.by_rows = r.rows == len && !(x.lookup.cells.rows == 1 && r.cols == len);
  }
  if (x.width() == 1) {
    // The list is ordered on this route only, as the other makes a single search.
    x.lookup.index_for(values, ctx);
    const uint64_t rows = values.rows(), cols = values.cols();
    auto cells = alloc_cells(ctx, rows, cols);
    if (!cells) {
      out = Value(CellValue::error(cells.error()));
      return;
    }
    ProbeCharge charge{ctx};
    for (uint64_t i = 0; i < rows; ++i)
      for (uint64_t j = 0; j < cols; ++j) {
        auto [found, probes, work] = x.search(values.broadcast_get(i, j));
        if (auto ok = charge.after_search(probes, work); !ok) {
          out = Value(CellValue::error(ok.error()));
          return;
        }
        // front() always exists: a hit has exactly one cell at this width, and a miss gives one
        // too.
        if (!cells->push(std::move(found.front()))) {
          out = Value(CellValue::error(ErrorCode::Num));
          return;
        }
      }
    out = std::move(*cells).finish(rows, cols);
    return;
  }
  // A hit of several cells: only the first lookup value is searched.
  auto [found, probes, work] = x.search(values.broadcast_get(0, 0));
  // This is the call's first and only search, so its probes go uncharged, as in ProbeCharge, and
  // only the work is.
  if (work)
    if (auto ok = lookups::charge_probes(ctx, work); !ok) {
      out = Value(CellValue::error(ok.error()));
      return;
    }
  const uint64_t n = found.size();
  // A hit keeps its direction: a row of 3 comes out 1 x 3 and a column of 3 as 3 x 1. A miss has a
  // single cell and comes out 1 x 1.
  const bool row_shape = n == 1 || x.by_rows;
  auto cells = alloc_cells(ctx, row_shape ? 1 : n, row_shape ? n : 1);
  if (!cells) {
    out = Value(CellValue::error(cells.error()));
    return;
  }
  for (CellValue& c : found)
    if (!cells->push(std::move(c))) {
      out = Value(CellValue::error(ErrorCode::Num));
      return;
    }
  out = std::move(*cells).finish(row_shape ? 1 : n, row_shape ? n : 1);
}

// Picks among three routes. Array numbers over a source that is no reference go element by
// element, one cell of a reference goes to the scalar INDEX, and the rest goes to index_lines. The
// row and column are evaluated once here and passed to the last two routes as literals.
void form_index(Value& out, std::span<const Expr> all, EvalContext& ctx) {
  if (all.size() < 2 || all.size() > 4) {
    out = Value(CellValue::error(ErrorCode::Value));
    return;
  }
  // Must live as long as args, because the span returned by index_single_area may view this
  // storage.
  std::vector<Expr> chosen;
  const auto single = lookups::index_single_area(all, ctx, chosen);
  if (!single) {
    out = Value(CellValue::error(single.error()));
    return;
  }
  const std::span<const Expr> args = *single;
  const Value row_values = eval::eval_value(args[1], ctx);
  std::optional<Value> col_values;
  if (args.size() == 3) {
    col_values = eval::eval_value(args[2], ctx);
    // An Empty column is treated as not given, which brings back the one-row rule of
    // index_elementwise.
    if (col_values->is_scalar() && col_values->scalar().is_empty()) col_values.reset();
  }
  const Expr& source = args[0];
  const auto* name = source.get<expr::Name>();
  // A name bound in the local scope is handled as a value, so it is never resolved as a reference.
  const bool local = name && eval::lookup_local_name(name->scope, name->name, ctx.locals());
  const bool reference = !local && eval::eval_reference(source, ctx).has_value();
  const bool arrays = row_values.is_array() || (col_values && col_values->is_array());
  // A reference never takes this route; array numbers given with one are collapsed to a scalar
  // below.
  if (!reference && arrays) {
    index_elementwise(out, args, ctx, row_values, col_values);
    return;
  }
  // Copied because the literals must not be written into the caller's expressions.
  std::vector<Expr> copies(args.begin(), args.end());
  copies[1] = Expr(expr::Value{row_values.into_scalar()});
  if (col_values) copies[2] = Expr(expr::Value{col_values->into_scalar()});
  // A 0 or Empty on either axis asks for a whole line, which the one-cell route below cannot
  // return.
  const bool whole_line = literal_zero_or_omitted(copies[1]) || (copies.size() == 3 && literal_zero_or_omitted(copies[2]));
  if (reference && !whole_line) {
    // One cell of a reference: the scalar INDEX, its argument nodes charged as reads.
    eval::broadcast_call(out, functions::ids::kIndex, copies, ctx, std::span<const uint8_t>{});
    return;
  }
  index_lines(out, args, copies, ctx);
}

namespace {

// Tells a refused spill by the #SPILL! error in its anchor cell. A null pointer counts as not
// blocked.
bool spill_blocked(const EvalContext& ctx, SheetId sheet, CellRef anchor) {
  const CellValue* v = ctx.access->cell_value_ref(sheet, anchor);
  return v && v->is_error() && v->as_error() == ErrorCode::Spill;
}

}  // namespace

// Resolves the anchor to its block and reads that area as a value; a failed resolution becomes the
// error itself.
void form_anchorarray(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  const auto area = lookups::anchor_reference(args, ctx);
  out = area ? eval::area_to_value(*area, ctx) : Value(CellValue::error(area.error()));
}

}  // namespace qx::array

namespace qx::lookups {

// Accepts exactly one argument written as a plain cell reference; anything else is #REF!, with no
// attempt to evaluate it. A reference without a sheet name uses the sheet of the evaluation.
Result<ReferenceArea, ErrorCode> anchor_reference(std::span<const Expr> args, EvalContext& ctx) {
  const auto* ref = args.size() == 1 ? args[0].get<expr::Ref>() : nullptr;
  // A missing ctx.access also ends in no sheet, so the pointer can be used freely after the next
  // test.
  const auto sheet = !ref || !ctx.access ? std::nullopt
                     : ref->sheet        ? ctx.access->sheet_index(*ref->sheet)
                                         : std::optional<SheetId>(ctx.sheet);
  if (!sheet) return Err{ErrorCode::Ref};
  // No spill is anchored there, or a blocked one, which names no block.
  const auto block = ctx.access->array_range_at(*sheet, ref->cell);
  // The cell's value is consulted only for a one-cell block, because a blocked spill and a genuine
  // 1 x 1 result have the same range.
  if (!block || (block->start == block->end && array::spill_blocked(ctx, *sheet, ref->cell))) return Err{ErrorCode::Ref};
  // Both ends belong to the block, hence the + 1: rows 2 to 5 give 4. Widening to 64 bits comes
  // before the subtraction so the sum cannot overflow a narrower type.
  return ReferenceArea{uint64_t{block->end.row} - block->start.row + 1, uint64_t{block->end.col} - block->start.col + 1,
                       *sheet, CellRef{block->start.row, block->start.col}};
}

}  // namespace qx::lookups
