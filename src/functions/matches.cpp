// MATCH, XMATCH, VLOOKUP, HLOOKUP, XLOOKUP and LOOKUP in scalar evaluation, and the search cores
// they share with the array forms.
#include <cmath>
#include <vector>

#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"
#include "functions/criteria.h"
#include "functions/lookup_index.h"
#include "functions/lookup_search.h"
#include "functions/lookups.h"

namespace qx {
namespace lookups {

bool valid_modes(int64_t match, int64_t search) {
  const bool binary = search == -2 || search == 2;
  return match >= -1 && match <= 3 && (binary || search == -1 || search == 1) && !(binary && match == 2);
}

bool equal_values(const CellValue& a, const CellValue& b) {
  if (a.is_text() && b.is_text()) return eval::equal_ignore_case(a.as_text(), b.as_text());
  return eval::compare_values(a, b) == eval::Ordering::Equal;
}

ExactMatch::ExactMatch(const CellValue& v)
    : v_(v), pattern_(v.is_text() && v.as_text().find_first_of("*?~") != std::string_view::npos) {}

bool ExactMatch::operator()(const CellValue& cell) const {
  if (cell.is_empty() || v_.is_empty()) return false;
  if (pattern_) return cell.is_text() && wildcard_texts(v_.as_text(), cell.as_text());
  return equal_values(cell, v_);
}

Found match_walk(std::span<const CellValue* const> list, const CellValue& v, MatchWalk walk) {
  const size_t n = list.size();
  if (walk == MatchWalk::Exact) {
    const ExactMatch matches(v);
    for (size_t i = 0; i < n; ++i)
      if (matches(*list[i])) return Found{true, i, i + 1};
    return Found{false, 0, n};
  }
  const eval::Ordering past = walk == MatchWalk::Ascending ? eval::Ordering::Greater : eval::Ordering::Less;
  for (size_t i = 0; i < n; ++i)
    if (eval::compare_values(*list[i], v) == past) return i == 0 ? Found{false, 0, 1} : Found{true, i - 1, i + 1};
  return n == 0 ? Found{false, 0, 0} : Found{true, n - 1, n};
}

bool wildcard_texts(std::string_view pattern, std::string_view text) {
  return criteria::wildcard_match_ignore_case(pattern, text);
}

bool wildcard_hit(const CellValue& cell, const CellValue& v) {
  const auto pattern = eval::value_to_text(v);
  const auto text = eval::value_to_text(cell);
  return pattern && text && wildcard_texts(*pattern, *text);
}

std::optional<regex::Regex> lookup_regex(const CellValue& v) {
  const auto pattern = eval::value_to_text(v);
  if (!pattern) return std::nullopt;
  return regex::Regex::compile(*pattern);
}

bool regex_hit(regex::Regex& re, const CellValue& cell) {
  if (cell.is_empty() || cell.is_error()) return false;
  if (cell.is_text()) return re.search(cell.as_text());
  const auto text = eval::value_to_text(cell);
  return text && re.search(*text);
}

}  // namespace lookups

namespace functions {
namespace {

using lookups::Found;

const CellValue& empty_value() {
  static const CellValue empty;
  return empty;
}

// The cells of a list, viewed in row-major order; `owned` holds them when they were evaluated. A
// reference is clipped and charged when the list is taken, its cells read only when a search
// needs them: the line's index may answer instead.
struct ListCells {
  std::optional<ReferenceArea> area;
  std::vector<CellValue> owned;
  CellList views;
  bool several_lines = false;  // rows and columns both more than one

  const lookups::LineIndex* index(EvalContext& ctx) const { return area ? lookups::workbook_line(ctx, *area) : nullptr; }
  const CellList& cells(const EvalContext& ctx) {
    if (area && views.empty()) views = area_cells(*area, ctx);
    return views;
  }
};

// MATCH's list: a reference, or any other value evaluated.
Result<ListCells, ErrorCode> match_list(const Expr& e, EvalContext& ctx) {
  ListCells list;
  if (const auto area = eval::eval_reference(e, ctx)) {
    list.area = clip_area(*area, ctx);
    list.several_lines = area->rows > 1 && area->cols > 1;
    uint64_t n = 0;
    if (__builtin_mul_overflow(list.area->rows, list.area->cols, &n)) return Err{ErrorCode::Num};
    if (auto c = ctx.charge_cells(n); !c) return Err{c.error()};
    return list;
  }
  Value v = eval::eval_value(e, ctx);
  if (v.is_lambda()) return Err{ErrorCode::Value};
  if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
  list.several_lines = v.rows() > 1 && v.cols() > 1;
  list.owned = std::move(v).into_array().cells;
  list.views.reserve(list.owned.size());
  for (const CellValue& c : list.owned) list.views.push_back(&c);
  return list;
}

// A number argument truncated toward zero; absent arguments take `fallback`.
Result<int64_t, ErrorCode> truncated_arg(std::span<const Expr> args, EvalContext& ctx, size_t i, int64_t fallback) {
  if (i >= args.size()) return fallback;
  const auto x = number_arg(args, ctx, i);
  if (!x) return Err{x.error()};
  return truncate_saturating(*x);
}

// One probe of a search through the workbook: charged, then read and checked.
Result<const CellValue*, ErrorCode> probe(const ReferenceArea& a, EvalContext& ctx, uint64_t row, uint64_t col) {
  if (auto c = ctx.charge_cells(1); !c) return Err{c.error()};
  const CellRef at{static_cast<uint32_t>(a.first.row + row), static_cast<uint32_t>(a.first.col + col)};
  const CellValue* v = ctx.access->cell_value_ref(a.sheet, at);
  return v ? &check_result(*v) : &empty_value();
}

// VLOOKUP's exact search of its table's first column (or HLOOKUP's of the first row) through the
// line's index, or none.
std::optional<Found> indexed_exact(EvalContext& ctx, const ReferenceArea& table, uint64_t n, bool vertical,
                                   const CellValue& v) {
  const ReferenceArea line{vertical ? n : 1, vertical ? 1 : n, table.sheet, table.first};
  const lookups::LineIndex* index = lookups::workbook_line(ctx, line);
  if (!index) return std::nullopt;
  return lookups::indexed_match(*index, v, lookups::MatchWalk::Exact);
}

CellResult position(const Found& f) {
  if (!f.found) return Err{ErrorCode::NA};
  return CellValue::number(static_cast<double>(f.index + 1));
}

}  // namespace

CellResult match(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  const int64_t type = QX_TRY(truncated_arg(args, ctx, 2, 1));
  auto list = QX_TRY(match_list(args[1], ctx));
  const lookups::MatchWalk walk = type == 0   ? lookups::MatchWalk::Exact
                                  : type == 1 ? lookups::MatchWalk::Ascending
                                              : lookups::MatchWalk::Descending;
  if (const lookups::LineIndex* index = list.index(ctx))
    if (const auto found = lookups::indexed_match(*index, v, walk)) return position(*found);
  return position(lookups::match_walk(list.cells(ctx), v, walk));
}

// As the array form searches one lookup value: any list, every match and search mode.
CellResult xmatch(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  auto list = QX_TRY(match_list(args[1], ctx));
  // A lookup array must be one row or one column.
  if (list.several_lines) return Err{ErrorCode::Value};
  const int64_t match_mode = QX_TRY(truncated_arg(args, ctx, 2, 0));
  const int64_t search_mode = QX_TRY(truncated_arg(args, ctx, 3, 1));
  if (!lookups::valid_modes(match_mode, search_mode)) return Err{ErrorCode::Value};
  const lookups::XMatchModes modes{static_cast<int>(match_mode), static_cast<int>(search_mode)};
  if (const lookups::LineIndex* index = list.index(ctx))
    if (const auto found = lookups::indexed_xmatch(*index, v, modes, false)) return position(*found);
  const CellList& cells = list.cells(ctx);
  const auto found = lookups::xmatch_visit(cells.size(), v, modes, [&](size_t i) {
    return Result<const CellValue*, ErrorCode>(cells[i]);
  });
  if (found->bad_pattern) return Err{ErrorCode::Value};
  QX_CHECK(lookups::charge_probes(ctx, found->work));
  return position(*found);
}

// VLOOKUP's and HLOOKUP's table: a reference, read a probe at a time, or an array value.
struct LookupTable {
  std::optional<ReferenceArea> area;
  Array values;
  uint64_t rows() const { return area ? area->rows : values.rows; }
  uint64_t cols() const { return area ? area->cols : values.cols; }
};

Result<LookupTable, ErrorCode> lookup_table(const Expr& e, EvalContext& ctx) {
  LookupTable t;
  if (const auto area = eval::eval_reference(e, ctx)) {
    t.area = *area;
    return t;
  }
  Value v = eval::eval_value(e, ctx);
  if (v.is_lambda()) return Err{ErrorCode::Value};
  if (v.is_scalar() && v.scalar().is_error()) return Err{v.scalar().as_error()};
  // A lone text is taken for a reference that does not exist.
  if (v.is_scalar() && v.scalar().is_text()) return Err{ErrorCode::Value};
  t.values = std::move(v).into_array();
  return t;
}

CellResult vlookup_or_hlookup(std::span<const Expr> args, EvalContext& ctx, bool vertical) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  const auto table = QX_TRY(lookup_table(args[1], ctx));
  const int64_t index = QX_TRY(truncated_arg(args, ctx, 2, 0));
  if (index < 1) return Err{ErrorCode::Value};
  bool approximate = true;
  if (args.size() == 4) approximate = QX_TRY(number_arg(args, ctx, 3)) != 0;
  const std::optional<ReferenceArea> clipped =
      table.area ? std::optional<ReferenceArea>(clip_area(*table.area, ctx)) : std::nullopt;
  const uint64_t n = clipped ? (vertical ? clipped->rows : clipped->cols) : (vertical ? table.rows() : table.cols());
  if (static_cast<uint64_t>(index) > (vertical ? table.cols() : table.rows())) return Err{ErrorCode::Ref};
  const auto at = [&](uint64_t i) -> Result<const CellValue*, ErrorCode> {
    const uint64_t row = vertical ? i : 0, col = vertical ? 0 : i;
    if (table.area) return probe(*table.area, ctx, row, col);
    return &table.values.cells[static_cast<size_t>(row * table.values.cols + col)];
  };
  std::optional<uint64_t> hit;
  std::optional<Found> indexed;
  if (!approximate && table.area) indexed = indexed_exact(ctx, *table.area, n, vertical, v);
  if (approximate) {
    // Bisection over a line assumed ascending: the last cell not greater than the lookup value.
    uint64_t lo = 0, hi = n;
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const CellValue* cell = QX_TRY(at(mid));
      if (eval::compare_values(*cell, v) != eval::Ordering::Greater) {
        // In an array only a value of the lookup value's kind is found.
        if (table.area || cell->kind() == v.kind()) hit = mid;
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
  } else if (indexed) {
    QX_CHECK(lookups::charge_probes(ctx, indexed->probes));
    if (indexed->found) hit = indexed->index;
  } else {
    const lookups::ExactMatch matches(v);
    for (uint64_t i = 0; i < n && !hit; ++i) {
      const CellValue* cell = QX_TRY(at(i));
      if (matches(*cell)) hit = i;
    }
  }
  if (!hit) return Err{ErrorCode::NA};
  const uint64_t line = static_cast<uint64_t>(index - 1);
  const uint64_t row = vertical ? *hit : line, col = vertical ? line : *hit;
  if (table.area) return read_cell_at(*table.area, ctx, row, col);
  CellValue found = table.values.cells[static_cast<size_t>(row * table.values.cols + col)];
  if (found.is_text() && !ctx.charge_text(found.as_text().size())) return Err{ErrorCode::Num};
  return found;
}

CellResult vlookup(std::span<const Expr> args, EvalContext& ctx) { return vlookup_or_hlookup(args, ctx, true); }
CellResult hlookup(std::span<const Expr> args, EvalContext& ctx) { return vlookup_or_hlookup(args, ctx, false); }

// Searches as the array form does, match and search modes included, probing the lookup range
// cell by cell; the ranges are taken whole, whole columns included.
CellResult xlookup(std::span<const Expr> args, EvalContext& ctx) {
  // Arrays to search or return are the array form's to take.
  if (!eval::eval_reference(args[1], ctx) || !eval::eval_reference(args[2], ctx)) {
    Value v;
    array::form_xlookup(v, args, ctx);
    return std::move(v).into_scalar();
  }
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  const ReferenceArea lookup_range = QX_TRY(lookups::reference_arg(args[1], ctx));
  const ReferenceArea return_range = QX_TRY(lookups::reference_arg(args[2], ctx));
  const double match_mode = QX_TRY(array::number_arg_or(args, ctx, 4, 0));
  const double search_mode = QX_TRY(array::number_arg_or(args, ctx, 5, 1));
  const int64_t m = truncate_saturating(match_mode), s = truncate_saturating(search_mode);
  uint64_t n = 0, returns = 0;
  if (!lookups::valid_modes(m, s) || __builtin_mul_overflow(lookup_range.rows, lookup_range.cols, &n) ||
      __builtin_mul_overflow(return_range.rows, return_range.cols, &returns) || n != returns)
    return Err{ErrorCode::Value};
  // A whole column or row is searched whole, but the cells past the sheet's used part are all
  // empty: they are visited as one cell, the first of them in the visiting order, and not read.
  const bool line = lookup_range.rows == 1 || lookup_range.cols == 1;
  const ReferenceArea used = clip_area(lookup_range, ctx);
  const uint64_t stored = line ? used.rows * used.cols : n;
  const bool tail = stored < n;
  const uint64_t cols = lookup_range.cols;
  const lookups::XMatchModes modes{static_cast<int>(m), static_cast<int>(s)};
  const lookups::LineIndex* index = line ? lookups::workbook_line(ctx, used) : nullptr;
  auto found = [&]() -> Result<Found, ErrorCode> {
    if (index)
      if (const auto f = lookups::indexed_xmatch(*index, v, modes, tail)) {
        if (auto c = lookups::charge_probes(ctx, f->probes); !c) return Err{c.error()};
        return *f;
      }
    return lookups::xmatch_visit(static_cast<size_t>(stored + tail), v, modes,
                                 [&](size_t k) -> Result<const CellValue*, ErrorCode> {
                                   if (k < stored) return probe(lookup_range, ctx, k / cols, k % cols);
                                   if (auto c = ctx.charge_cells(1); !c) return Err{c.error()};
                                   return &empty_value();
                                 });
  }();
  if (!found) return Err{found.error()};
  if (found->bad_pattern) return Err{ErrorCode::Value};
  QX_CHECK(lookups::charge_probes(ctx, found->work));
  if (found->found) {
    // The hit's place in row-major order, which is its row and column when the shapes agree.
    const uint64_t k = found->index < stored ? found->index : modes.reverse() ? n - 1 : stored;
    return read_cell_at(return_range, ctx, k / return_range.cols, k % return_range.cols);
  }
  // An omitted if_not_found is not given, as in the array form.
  if (omitted(args, 3)) return Err{ErrorCode::NA};
  return eval::eval_scalar(args[3], ctx);
}

CellResult lookup(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_error()) return v;
  const Array a = eval::eval_value(args[1], ctx).into_array();
  std::vector<CellValue> search, result;
  if (args.size() == 3) {
    search = a.cells;
    result = eval::eval_value(args[2], ctx).into_array().cells;
  } else if (a.cols > a.rows) {
    search.assign(a.cells.begin(), a.cells.begin() + static_cast<ptrdiff_t>(a.cols));
    result.assign(a.cells.end() - static_cast<ptrdiff_t>(a.cols), a.cells.end());
  } else {
    for (uint64_t r = 0; r < a.rows; ++r) {
      search.push_back(a.cells[r * a.cols]);
      result.push_back(a.cells[r * a.cols + a.cols - 1]);
    }
  }
  // Only cells of the lookup value's kind take part, and the last one not greater wins.
  std::optional<size_t> candidate;
  if (v.is_number() || v.is_text() || v.is_bool())
    for (size_t i = 0; i < search.size(); ++i)
      if (search[i].kind() == v.kind() && eval::compare_values(search[i], v) != eval::Ordering::Greater) candidate = i;
  if (!candidate || *candidate >= result.size()) return Err{ErrorCode::NA};
  return std::move(result[*candidate]);
}

}  // namespace functions
}  // namespace qx
