// SUMIF, SUMIFS, COUNTIF(S), AVERAGEIF(S), MAXIFS and MINIFS: criteria ranges walked in step, the
// value range read only where every criterion matched (an error there is the result). The walk
// visits the cells a sheet stores, not every position: an absent cell is Empty, so each
// criterion's verdict on Empty stands for all of them at once, and a whole column costs the cells
// it holds; once few positions are left, the later ranges are looked up at those alone. Budgets
// are charged as if every position had been tested one by one.
#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "functions/args.h"
#include "functions/core_functions.h"
#include "functions/criteria.h"

namespace qx::functions {
namespace {

using criteria::Criterion;

constexpr uint64_t kWholeColumn = 1048576;
constexpr uint64_t kWholeRow = 16384;

struct CriterionEntry {
  ReferenceArea area;
  Criterion criterion;
};

struct CriteriaSet {
  std::vector<CriterionEntry> entries;
  std::optional<ReferenceArea> values;
  uint64_t clipped_cells = 0;  // cells of the first range cut off by clipping
};

// The positions (row-major offsets into the first area) where every criterion matched.
struct Matches {
  std::vector<uint64_t> bits;
  uint64_t count = 0;

  bool has(uint64_t i) const { return (bits[i >> 6] >> (i & 63)) & 1; }
  void set(uint64_t i, bool on) {
    const uint64_t m = uint64_t{1} << (i & 63);
    bits[i >> 6] = on ? bits[i >> 6] | m : bits[i >> 6] & ~m;
  }
  void recount() {
    count = 0;
    for (const uint64_t w : bits) count += static_cast<uint64_t>(std::popcount(w));
  }
};

uint64_t cells_left(const EvalContext& ctx) {
  uint64_t left = ctx.shared->cell_budget;
  if (ctx.recalc_budget) left = std::min(left, ctx.recalc_budget->cells_left);
  return left;
}

// Charges n cells as n charges of one would: when they do not all fit, what is left is used up
// and the charge fails with one limit hit.
Result<void, ErrorCode> charge_each(EvalContext& ctx, uint64_t n) {
  if (ctx.charge_cells(n)) return {};
  (void)ctx.charge_cells(cells_left(ctx));
  return Err{ErrorCode::Num};
}

// Calls f(position, checked value) for each stored cell of `area`, `cols` positions a row.
template <class F>
void visit_positions(const ReferenceArea& area, uint64_t cols, EvalContext& ctx, F&& f) {
  visit_stored_cells(*ctx.access, area.sheet, area.first, area.rows, area.cols, [&](CellRef at, const CellValue& v) {
    f((uint64_t{at.row} - area.first.row) * cols + (at.col - area.first.col), check_result(v));
  });
}

// Calls f(position, checked value) for each stored cell of `area` at a position `m` holds. Few
// matches are looked up where they lie: the walk over all the area's stored cells would step over
// every cell of each row of a wide sheet.
template <class F>
void visit_matches(const ReferenceArea& area, uint64_t cols, const Matches& m, EvalContext& ctx, F&& f) {
  if (m.count > area.rows * area.cols / 4) {
    visit_positions(area, cols, ctx, [&](uint64_t i, const CellValue& v) {
      if (m.has(i)) f(i, v);
    });
    return;
  }
  std::vector<CellRef> at;
  at.reserve(m.count);
  for (size_t w = 0; w < m.bits.size(); ++w)
    for (uint64_t bits = m.bits[w]; bits != 0; bits &= bits - 1) {
      const uint64_t i = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
      const uint64_t row = area.first.row + i / cols, col = area.first.col + i % cols;
      if (row < kMaxRows && col < kMaxCols)
        at.push_back(CellRef{static_cast<uint32_t>(row), static_cast<uint32_t>(col), false, false});
    }
  visit_stored_cells_at(*ctx.access, area.sheet, at, [&](CellRef c, const CellValue& v) {
    f((uint64_t{c.row} - area.first.row) * cols + (c.col - area.first.col), check_result(v));
  });
}

Result<Matches, ErrorCode> matching_cells(const std::vector<CriterionEntry>& entries, EvalContext& ctx) {
  const ReferenceArea& first = entries.front().area;
  uint64_t n = 0;
  if (__builtin_mul_overflow(first.rows, first.cols, &n)) return Err{ErrorCode::Num};
  const uint64_t left = cells_left(ctx);
  Matches m;
  uint64_t tests = 0;
  for (size_t k = 0; k < entries.size(); ++k) {
    tests += k == 0 ? n : m.count;
    if (tests > left) {
      (void)charge_each(ctx, tests);
      return Err{ErrorCode::Num};
    }
    if (k > 0 && m.count == 0) break;
    const Criterion& c = entries[k].criterion;
    const bool empty_matches = criteria::criterion_matches(c, CellValue());
    if (k == 0) {
      m.bits.assign((n + 63) / 64, empty_matches ? ~uint64_t{0} : 0);
      if (empty_matches && n % 64 != 0) m.bits.back() = (uint64_t{1} << (n % 64)) - 1;
      visit_positions(entries[k].area, first.cols, ctx,
                      [&](uint64_t i, const CellValue& v) { m.set(i, criteria::criterion_matches(c, v)); });
    } else if (empty_matches) {
      // Each matched position is visited once, so its bit can be cleared as the visit goes.
      visit_matches(entries[k].area, first.cols, m, ctx, [&](uint64_t i, const CellValue& v) {
        if (!criteria::criterion_matches(c, v)) m.set(i, false);
      });
    } else {
      Matches kept;
      kept.bits.assign(m.bits.size(), 0);
      visit_matches(entries[k].area, first.cols, m, ctx, [&](uint64_t i, const CellValue& v) {
        if (criteria::criterion_matches(c, v)) kept.set(i, true);
      });
      m.bits = std::move(kept.bits);
    }
    m.recount();
  }
  if (auto c = ctx.charge_cells(tests); !c) return Err{c.error()};
  return m;
}

// The numbers of the value area at the matching positions, in position order; texts and booleans
// there are passed over, and the first error there is the result. One cell charged per match.
template <class F>
Result<void, ErrorCode> matching_numbers(const Matches& m, const ReferenceArea& values, uint64_t cols,
                                         EvalContext& ctx, F&& take) {
  if (auto c = charge_each(ctx, m.count); !c) return Err{c.error()};
  if (m.count == 0) return {};
  std::optional<ErrorCode> first_error;
  visit_matches(values, cols, m, ctx, [&](uint64_t, const CellValue& v) {
    if (first_error) return;
    if (v.is_number()) take(v.as_number());
    else if (v.is_error()) first_error = v.as_error();
  });
  if (first_error) return Err{*first_error};
  return {};
}

Result<CriteriaSet, ErrorCode> build_criteria_set(std::span<const Expr> pairs, const Expr* value_range,
                                                  EvalContext& ctx) {
  if (pairs.size() % 2 != 0) return Err{ErrorCode::Value};
  CriteriaSet set;
  std::vector<ReferenceArea> areas;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const auto area = eval::eval_reference(pairs[i], ctx);
    if (!area) return Err{ErrorCode::Value};
    if (!areas.empty() && (area->rows != areas.front().rows || area->cols != areas.front().cols))
      return Err{ErrorCode::Value};
    areas.push_back(*area);
  }
  const ReferenceArea raw = areas.front();
  if (value_range) {
    auto values = eval::eval_reference(*value_range, ctx);
    if (!values) return Err{ErrorCode::Value};
    if (values->rows >= kWholeColumn) values->rows = raw.rows;
    if (values->cols >= kWholeRow) values->cols = raw.cols;
    if (values->rows != raw.rows || values->cols != raw.cols) return Err{ErrorCode::Value};
    areas.push_back(*values);
  }
  clip_areas_together(areas, ctx);
  if (value_range) {
    set.values = areas.back();
    areas.pop_back();
  }
  uint64_t before = 0;
  if (!__builtin_mul_overflow(raw.rows, raw.cols, &before)) {
    const uint64_t after = areas.front().rows * areas.front().cols;
    set.clipped_cells = before > after ? before - after : 0;
  }
  for (size_t i = 0; i < areas.size(); ++i)
    set.entries.push_back({areas[i], criteria::criterion_from_value(pairs[2 * i + 1], ctx)});
  return set;
}

// The value area of SUMIF and AVERAGEIF: the criteria range's size at the value range's corner.
ReferenceArea sized_like(const ReferenceArea& values, const ReferenceArea& range) {
  return ReferenceArea{range.rows, range.cols, values.sheet, values.first};
}

CellResult sum_of(const Matches& m, const ReferenceArea& values, uint64_t cols, EvalContext& ctx) {
  double sum = 0;
  QX_CHECK(matching_numbers(m, values, cols, ctx, [&](double x) { sum += x; }));
  return number_result(sum);
}

Result<std::vector<double>, ErrorCode> numbers_of(const CriteriaSet& set, EvalContext& ctx) {
  const auto m = matching_cells(set.entries, ctx);
  if (!m) return Err{m.error()};
  std::vector<double> out;
  const auto r = matching_numbers(*m, *set.values, set.entries.front().area.cols, ctx,
                                  [&](double x) { out.push_back(x); });
  if (!r) return Err{r.error()};
  return out;
}

CellResult average_of(const CriteriaSet& set, EvalContext& ctx) {
  const auto numbers = QX_TRY(numbers_of(set, ctx));
  if (numbers.empty()) return Err{ErrorCode::Div0};
  double sum = 0;
  for (const double x : numbers) sum += x;
  return number_result(sum / static_cast<double>(numbers.size()));
}

// The criteria set of SUMIFS, AVERAGEIFS, MAXIFS and MINIFS: the value range, then the pairs.
Result<CriteriaSet, ErrorCode> valued_set(std::span<const Expr> args, EvalContext& ctx) {
  return build_criteria_set(args.subspan(1), &args[0], ctx);
}

CellResult maxifs_or_minifs(std::span<const Expr> args, EvalContext& ctx, bool max) {
  const auto set = QX_TRY(valued_set(args, ctx));
  const auto numbers = QX_TRY(numbers_of(set, ctx));
  if (numbers.empty()) return CellValue::number(0);
  double best = numbers.front();
  for (const double x : numbers) best = max ? std::max(best, x) : std::min(best, x);
  return number_result(best);
}

}  // namespace

CellResult sumif(std::span<const Expr> args, EvalContext& ctx) {
  const auto range = eval::eval_reference(args[0], ctx);
  if (!range) {
    CellValue v = eval::eval_scalar(args[0], ctx);
    if (v.is_error()) return v;
    return Err{ErrorCode::Value};
  }
  const Criterion c = criteria::criterion_from_value(args[1], ctx);
  const auto sum_range = eval::eval_reference(args[args.size() == 3 ? 2 : 0], ctx);
  if (!sum_range) return Err{ErrorCode::Value};
  ReferenceArea areas[] = {*range, sized_like(*sum_range, *range)};
  clip_areas_together(areas, ctx);
  const auto m = QX_TRY(matching_cells({{areas[0], c}}, ctx));
  return sum_of(m, areas[1], areas[0].cols, ctx);
}

CellResult sumifs(std::span<const Expr> args, EvalContext& ctx) {
  const auto set = QX_TRY(valued_set(args, ctx));
  const auto m = QX_TRY(matching_cells(set.entries, ctx));
  return sum_of(m, *set.values, set.entries.front().area.cols, ctx);
}

CellResult countifs(std::span<const Expr> args, EvalContext& ctx) {
  const auto set = QX_TRY(build_criteria_set(args, nullptr, ctx));
  const auto m = QX_TRY(matching_cells(set.entries, ctx));
  const bool empty_matches = std::all_of(set.entries.begin(), set.entries.end(), [](const CriterionEntry& e) {
    return criteria::criterion_matches(e.criterion, CellValue());
  });
  return CellValue::number(static_cast<double>(m.count + (empty_matches ? set.clipped_cells : 0)));
}

CellResult averageif(std::span<const Expr> args, EvalContext& ctx) {
  const auto range = eval::eval_reference(args[0], ctx);
  const auto average_range = range ? eval::eval_reference(args[args.size() == 3 ? 2 : 0], ctx) : std::nullopt;
  if (!average_range) return Err{ErrorCode::Value};
  CriteriaSet set;
  ReferenceArea areas[] = {*range, sized_like(*average_range, *range)};
  clip_areas_together(areas, ctx);
  set.entries.push_back({areas[0], criteria::criterion_from_value(args[1], ctx)});
  set.values = areas[1];
  return average_of(set, ctx);
}

CellResult averageifs(std::span<const Expr> args, EvalContext& ctx) {
  const auto set = QX_TRY(valued_set(args, ctx));
  return average_of(set, ctx);
}

CellResult maxifs(std::span<const Expr> args, EvalContext& ctx) { return maxifs_or_minifs(args, ctx, true); }
CellResult minifs(std::span<const Expr> args, EvalContext& ctx) { return maxifs_or_minifs(args, ctx, false); }

}  // namespace qx::functions
