/*
 * Turns a group's data and axis settings into an AxisScale, and values into positions on it.
 * value_scale and x_value_scale gather the range of the data, let the axis limits override it,
 * choose a step and round the free ends outward; log axes branch off to log_scale before that.
 * tick_values and axis_fraction read the finished scale, and the map functions build on
 * axis_fraction. Groups listed as peers are read together, so that they share one range.
 */
#include "geometry/scale.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "geometry/plot.h"

namespace qx::geometry {

namespace {

// Points one scale reads over all series of a group.
constexpr uint64_t kScalePoints = 200000;
constexpr size_t kMaxTicks = 64;

// A range of 100 gives b = 10, r = 10 and a step of 20; 250 gives r = 25 and a step of 50; 400
// gives b = 100, r = 4 and a step of 100. As r stays between about 3.2 and 32, the range holds
// about 3 to 10 steps.
double nice_step(double range) {
  if (!(range > 0) || !std::isfinite(range)) return 1;
  const double b = std::pow(10.0, std::round(std::log10(range)) - 1);
  const double r = range / b;
  return r >= 20 ? 5 * b : r >= 10 ? 2 * b : b;
}

// A step giving about one tick per 20 pixels, between 2 and 12 ticks.
double fitted_step(double range, double length) {
  const double per = length / 20;
  const double target = std::isfinite(per) ? std::clamp(per, 2.0, 12.0) : 4.0;
  const double raw = range / target;
  if (!(raw > 0) || !std::isfinite(raw)) return 1;
  const double m = std::pow(10.0, std::floor(std::log10(raw)));
  // The factor just under 1 keeps rounding error in an f of 1, 2 or 5 from pushing the step up to
  // the next size.
  const double f = raw / m * 0.999999999;
  const double step = m * (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10);
  return step > 0 && std::isfinite(step) ? step : 1;
}

// Moves v to a multiple of the step: 105 with step 20 goes up to 120. The 1e-9 keeps a value that
// is a multiple but for rounding error from moving a whole step, and a negative zero becomes plain
// 0.
void snap(double& v, double step, bool down) {
  const double q = v / step;
  if (!std::isfinite(q)) return;
  const double p = (down ? std::floor(q + 1e-9) : std::ceil(q - 1e-9)) * step;
  if (!std::isfinite(p)) return;
  v = p == 0 ? 0.0 : p;
}

bool usable(const std::optional<double>& v) { return v && std::isfinite(*v); }

// Whole powers of the base around the positive values from `least` to `most`, inside any fixed
// bounds (used only when positive).
AxisScale log_scale(double base, double least, double most, std::optional<double> min, std::optional<double> max,
                    bool reversed) {
  // With base 10, values from 3 to 450 give 1 to 1000. Data without a positive value arrives with
  // an infinite `least` and gives 1 to 10. A fixed bound is taken as it is, not rounded to a
  // power.
  const double lb = std::log(base);
  if (!std::isfinite(least) || !(least > 0)) least = 1;
  if (!(most >= least) || !std::isfinite(most)) most = least;
  double lo = std::pow(base, std::floor(std::log(least) / lb + 1e-9));
  double hi = std::pow(base, std::ceil(std::log(most) / lb - 1e-9));
  if (usable(min) && *min > 0) lo = *min;
  if (usable(max) && *max > 0) hi = *max;
  if (!(hi > lo) || !std::isfinite(hi)) hi = lo * base;
  if (!std::isfinite(hi) || !(lo > 0)) lo = 1, hi = base;
  return {lo, hi, base, reversed, base};
}

// The groups a scale of `group` reads: those on its axes, or itself alone.
std::span<const PlotGroup* const> scale_groups(const PlotGroup& group, const PlotGroup*& self) {
  // The one-element span points at the caller's `self`, which must live as long as the span.
  self = &group;
  if (!group.peers.empty()) return group.peers;
  return {&self, 1};
}

}  // namespace

AxisScale value_scale(const PlotGroup& group) {
  // Starting both ends at 0 keeps zero on a linear axis unless a limit excludes it; `least`, the
  // smallest positive value, serves log axes alone.
  double lo = 0, hi = 0, least = INFINITY;
  uint64_t budget = kScalePoints;
  const PlotGroup* self = nullptr;
  bool percent = true;
  std::vector<std::pair<double, double>> extents;
  for (const PlotGroup* g : scale_groups(group, self)) {
    const bool timed = g->categories && g->categories->timed;
    const Stacking kind = stacking(*g);
    percent = percent && kind == Stacking::Percent;
    if (kind != Stacking::None) {
      // Dividing the budget by the series count keeps categories whole, since a stack's extent
      // needs all its series.
      const uint64_t n = std::min<uint64_t>(budget / std::max<uint64_t>(g->lookups.size(), 1), point_count(*g));
      budget -= n * g->lookups.size();
      for (uint64_t j = 0; j < n; ++j) {
        if (timed && !category_slot(*g, j)) continue;
        stack_extents(*g, j, extents);
        for (const auto& [a, b] : extents) {
          lo = std::fmin(lo, std::fmin(a, b));
          hi = std::fmax(hi, std::fmax(a, b));
          if (b > 0) least = std::fmin(least, b);
        }
      }
      continue;
    }
    for (const PointLookup& l : g->lookups) {
      const uint64_t n = std::min<uint64_t>(budget, std::max(l.series->points.size(), l.series->values.size()));
      budget -= n;
      for (uint64_t j = 0; j < n; ++j) {
        if (timed && !category_slot(*g, j)) continue;
        const double v = point_value(l, j).value_or(0);
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
        if (v > 0) least = std::fmin(least, v);
      }
    }
  }
  std::optional<double> min_limit, max_limit;
  if (group.value_axis) {
    min_limit = group.value_axis->min;
    max_limit = group.value_axis->max;
  } else if (group.fallback_limits) {
    min_limit = group.fallback_limits->min;
    max_limit = group.fallback_limits->max;
  }
  const AxisView* axis = group.value_axis;
  if (axis && axis->log_base) return log_scale(*axis->log_base, least, hi, min_limit, max_limit, axis->reversed);
  const bool min_fixed = usable(min_limit), max_fixed = usable(max_limit);
  if (min_fixed) lo = *min_limit;
  if (max_fixed) hi = *max_limit;
  if (hi <= lo) hi = lo + 1;
  if (!std::isfinite(hi - lo) || !(lo < hi)) lo = 0, hi = 1;
  // A percent stack ends at 100% exactly.
  const double pad = percent ? 0 : (hi - lo) * 0.05;
  // Data from 0 to 97 is padded to 101.85, gets step 20 and ends at 120. An end at 0 gets no
  // padding, so data without negatives starts at 0 exactly; fixed ends are neither padded nor
  // snapped.
  if (!max_fixed && hi > 0) hi += pad;
  if (!min_fixed && lo < 0) lo -= pad;
  const std::optional<double> unit = group.value_axis ? group.value_axis->major_unit : std::nullopt;
  const double step = unit && *unit > 0 && std::isfinite(*unit) ? *unit : nice_step(hi - lo);
  if (!min_fixed) snap(lo, step, true);
  if (!max_fixed) snap(hi, step, false);
  return {lo, hi, step, group.value_axis && group.value_axis->reversed};
}

AxisScale x_value_scale(const PlotGroup& group, double length) {
  double lo = INFINITY, hi = -INFINITY;
  bool counted = false;
  uint64_t budget = kScalePoints;
  const PlotGroup* self = nullptr;
  for (const PlotGroup* g : scale_groups(group, self))
    for (const PointLookup& l : g->lookups) {
      const auto& xs = l.series->x_values;
      const uint64_t n = std::min<uint64_t>(budget, xs.size());
      budget -= n;
      for (uint64_t j = 0; j < n; ++j) {
        // An x counts only if its point has a value, so points without one do not stretch the
        // axis.
        if (!std::isfinite(xs[j]) || !point_value(l, j)) continue;
        lo = std::min(lo, xs[j]);
        hi = std::max(hi, xs[j]);
        counted = true;
      }
    }
  if (!counted) lo = 0, hi = 1;
  const AxisView* axis = group.x_axis;
  if (axis && axis->log_base) {
    double least = INFINITY;
    for (const PlotGroup* g : scale_groups(group, self))
      for (const PointLookup& l : g->lookups)
        for (double x : l.series->x_values)
          if (x > 0 && std::isfinite(x)) least = std::min(least, x);
    return log_scale(*axis->log_base, least, hi, axis->min, axis->max, axis->reversed);
  }
  if (axis && usable(axis->min)) lo = *axis->min;
  if (axis && usable(axis->max)) hi = *axis->max;
  if (!std::isfinite(hi - lo) || !(lo < hi)) {
    lo = std::min(lo, 0.0);
    hi = lo + 1;
  }
  const std::optional<double> unit = axis ? axis->major_unit : std::nullopt;
  // For x from 3 to 47 over a length of 400 the raw step is 44 / 12 = 3.67, raised to 5, and free
  // ends snap to 0 and 50.
  const double step = unit && *unit > 0 && std::isfinite(*unit) ? *unit : fitted_step(hi - lo, length);
  if (!axis || !axis->min) snap(lo, step, true);
  if (!axis || !axis->max) snap(hi, step, false);
  return {lo, hi, step, axis && axis->reversed};
}

std::vector<double> tick_values(const AxisScale& scale, std::optional<double> major_unit) {
  if (scale.log_base > 1) {
    std::vector<double> out;
    for (double v = scale.min; out.size() < kMaxTicks && v <= scale.max * (1 + 1e-9); v *= scale.log_base)
      out.push_back(v);
    if (out.size() < 2) out = {scale.min, scale.max};
    return out;
  }
  const double step = major_unit && *major_unit > 0 && std::isfinite(*major_unit) ? *major_unit : scale.step;
  std::vector<double> out;
  if (step > 0 && std::isfinite(step)) {
    // Ticks start at the minimum, and the maximum need not get one: 0 to 10 by 4 gives 0, 4, 8. A
    // step that fits less than once, or 64 times or more, gives way to five ticks at the quarters,
    // as 0.1 does over 0 to 10.
    const double k = std::floor((scale.max - scale.min) / step);
    if (k >= 1 && k < static_cast<double>(kMaxTicks)) {
      for (size_t i = 0; i < kMaxTicks; ++i) {
        const double v = scale.min + static_cast<double>(i) * step;
        if (!std::isfinite(v) || v > scale.max + 1e-9 * step) break;
        out.push_back(v);
      }
      if (out.size() >= 2) return out;
    }
  }
  out.clear();
  for (int i = 0; i < 4; ++i) out.push_back(scale.min + (scale.max - scale.min) * 0.25 * i);
  out.push_back(scale.max);
  return out;
}

double axis_fraction(const AxisScale& scale, double v) {
  double t = scale.log_base > 1 ? std::log(v / scale.min) / std::log(scale.max / scale.min)
                                : (v - scale.min) / (scale.max - scale.min);
  // A value without a place on the scale, such as 0 on a log axis, goes to the minimum's end, and
  // one outside the range to the nearest edge. The reversal comes last so that both rules hold on
  // a reversed axis too.
  if (!std::isfinite(t)) t = 0;
  t = std::clamp(t, 0.0, 1.0);
  return scale.reversed ? 1 - t : t;
}

double map_horizontal(const AxisScale& scale, double start, double length, double v) {
  return start + length * axis_fraction(scale, v);
}

double map_vertical(const AxisScale& scale, double start, double length, double v) {
  // Vertical positions grow downwards, so the maximum of an unreversed scale lies at `start`:
  // fraction 0.25 over a length of 200 from 20 gives 170.
  return start + length * (1 - axis_fraction(scale, v));
}

double map_to_rect(const AxisScale& scale, const PlotRect& rect, bool horizontal, double v) {
  return horizontal ? map_horizontal(scale, rect.x, rect.width, v) : map_vertical(scale, rect.y, rect.height, v);
}

}  // namespace qx::geometry
