// Category axes: the groups drawn on one pair of axes, and where their points sit along the
// category axis: a slot per point, or, on a date axis over dates, a slot per day, month or year
// between the axis bounds, labelled by the value formatter's date rules.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "geometry/plot.h"
#include "geometry/text.h"
#include "model/numfmt.h"

namespace qx::geometry {

namespace {

using Unit = CategoryPlan::Unit;

// Above this many points the categories are not read as dates, and no more than this many text
// labels are measured for spacing.
constexpr uint64_t kMaxPlanPoints = 200000;
// A date axis that would need more slots than this falls back to one slot per point.
constexpr uint64_t kMaxTimedSlots = 100000;
// The label step is doubled until the estimated count is within this limit. The estimate uses mean
// month and year lengths, so the labelling loop also checks the exact count.
constexpr size_t kMaxTimedLabels = 256;
constexpr double kLastSerial = 2958465;  // 9999-12-31 in the 1900 system

bool circular(std::string_view f) { return f == "pie" || f == "ofPie" || f == "doughnut" || f == "radar"; }
bool xy(std::string_view f) { return f == "scatter" || f == "bubble"; }
bool slotted(std::string_view f) { return !circular(f) && !xy(f) && f != "surface"; }

// Circular groups share axes with no other group, and scatter or bubble groups only with each
// other. The axis ids are compared only when neither group has a value axis.
bool same_axes(const PlotGroup& a, const PlotGroup& b) {
  if (circular(a.family) || circular(b.family) || xy(a.family) != xy(b.family)) return false;
  if (a.value_axis || b.value_axis)
    return a.value_axis == b.value_axis && a.x_axis == b.x_axis;
  return a.group && b.group && a.group->axis_ids == b.group->axis_ids;
}

// The category text of point j as a series holds it, none when no series has one.
const std::string* category_entry(std::span<const PointLookup> lookups, uint64_t j) {
  for (const PointLookup& l : lookups)
    if (l.series->categories.size() > j) return &l.series->categories[j];
  return nullptr;
}

std::optional<double> number(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  // The whole text must be a finite number. Spaces are trimmed first because from_chars accepts
  // none in front, and "12 kg" is rejected because parsing stops before the end.
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_date_code(std::string_view code) {
  const numfmt::SharedFormat f = numfmt::parsed_format(code);
  return !f->sections.empty() && f->sections[0].has_date_time();
}

std::optional<Unit> unit_of(std::optional<std::string_view> text) {
  if (text == "days") return Unit::Days;
  if (text == "months") return Unit::Months;
  if (text == "years") return Unit::Years;
  return std::nullopt;
}

// Numbers months without a break across years, so that subtracting two indexes counts slots:
// December 2023 is 24287 and January 2024 is 24288.
int64_t unit_index(int64_t day, Unit u, bool date1904) {
  if (u == Unit::Days) return day;
  const numfmt::CalendarDate c = numfmt::calendar_date(day, date1904);
  return u == Unit::Years ? c.year : c.year * 12 + (c.month - 1);
}

// The day k units after `day`, keeping its day of the month where the month has it.
int64_t advance(int64_t day, int64_t k, Unit u, bool date1904) {
  if (u == Unit::Days) return day + k;
  const numfmt::CalendarDate c = numfmt::calendar_date(day, date1904);
  const int64_t months = c.year * 12 + (c.month - 1) + (u == Unit::Years ? 12 * k : k);
  // Rounds down for negative counts too, which keeps the month within 1 to 12: -1 gives year -1
  // and month 12.
  const int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const auto month = static_cast<unsigned>(months - year * 12 + 1);
  const int64_t start = numfmt::serial_day(year, month, 1, date1904);
  const int64_t next = month == 12 ? numfmt::serial_day(year + 1, 1, 1, date1904)
                                   : numfmt::serial_day(year, month + 1, 1, date1904);
  // One month after 31 January 2023 the offset is min(30, 27), which gives 28 February. Day 0 is
  // raised to 1 because the unsigned subtraction would otherwise wrap and land on the month's last
  // day.
  return start + std::min<int64_t>(std::max(c.day, 1u) - 1, next - start - 1);
}

// The unit a date axis counts in when it names none: the largest whose slots keep the dates
// apart, judged from the smallest gap between them.
Unit inferred_unit(std::vector<int64_t> days, bool date1904) {
  std::sort(days.begin(), days.end());
  // Repeated dates would make the smallest gap 0 and force the unit to days.
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (days.size() < 2) return Unit::Days;
  int64_t gap = INT64_MAX;
  for (size_t i = 1; i < days.size(); ++i) gap = std::min(gap, days[i] - days[i - 1]);
  for (Unit u : {Unit::Years, Unit::Months}) {
    // Both tests are needed. 31 December and 1 January fall in different years but are a day
    // apart, so they count in days. 1 January and 31 December 2024 are 365 days apart but share a
    // year, so they count in months.
    if (gap < (u == Unit::Years ? 365 : 28)) continue;
    bool apart = true;
    for (size_t i = 1; i < days.size() && apart; ++i)
      apart = unit_index(days[i], u, date1904) != unit_index(days[i - 1], u, date1904);
    if (apart) return u;
  }
  return Unit::Days;
}

// Turns the plan into a timed one. Every early return comes before the first write to the plan, so
// a date or range that does not fit leaves one slot per point.
void make_timed(CategoryPlan& p, const AxisView& axis) {
  std::vector<int64_t> days;
  for (double d : p.dates) {
    if (std::isnan(d)) continue;
    if (d < 0 || d >= kLastSerial + 1) return;
    days.push_back(static_cast<int64_t>(std::floor(d)));
  }
  if (days.empty()) return;
  const Unit unit = unit_of(axis.base_time_unit).value_or(inferred_unit(days, p.date1904));
  auto bound = [](std::optional<double> v, int64_t fallback) {
    // An axis bound that is absent or outside the serial range gives way to the earliest or latest
    // date.
    return v && *v >= 0 && *v < kLastSerial + 1 ? static_cast<int64_t>(std::floor(*v)) : fallback;
  };
  const int64_t lo = bound(axis.min, *std::min_element(days.begin(), days.end()));
  const int64_t hi = bound(axis.max, *std::max_element(days.begin(), days.end()));
  if (hi < lo) return;
  // Both ends count: from 15 January to 3 March in months the indexes differ by 2, which makes 3
  // slots.
  const int64_t first = unit_index(lo, unit, p.date1904), last = unit_index(hi, unit, p.date1904);
  if (last - first + 1 > static_cast<int64_t>(kMaxTimedSlots)) return;
  p.slot_of.assign(p.dates.size(), CategoryPlan::kNoSlot);
  for (size_t i = 0; i < p.dates.size(); ++i) {
    if (std::isnan(p.dates[i])) continue;
    const auto day = static_cast<int64_t>(std::floor(p.dates[i]));
    // Dates outside the bounds keep kNoSlot, as blank ones do, and category_slot then reports none
    // for them.
    if (day < lo || day > hi) continue;
    p.slot_of[i] = static_cast<uint64_t>(unit_index(day, unit, p.date1904) - first);
  }
  p.timed = true;
  p.slots = static_cast<uint64_t>(last - first + 1);
  p.unit = unit;
  // Labels cannot be set in a finer unit than the slots. The max depends on the enumerators
  // running from days up to years.
  p.major = std::max(unit_of(axis.major_time_unit).value_or(unit), unit);
  p.first = lo;
  // The lower limit of 1 also keeps spaced_labels from dividing by zero when it rounds to a
  // multiple of this unit.
  if (axis.major_unit && *axis.major_unit >= 1 && *axis.major_unit < 1e6) p.major_unit = std::round(*axis.major_unit);
}

// The result is never null. It counts slots over all peers, so groups of different lengths share
// one axis, but reads dates and their format from `g` alone. Dates are filled in only when each
// category that is not blank is a number.
std::shared_ptr<const CategoryPlan> plan_of(const PlotGroup& g, bool date1904) {
  auto plan = std::make_shared<CategoryPlan>();
  uint64_t n = 0;
  for (const PlotGroup* p : g.peers) n = std::max(n, point_count(*p));
  plan->slots = n;
  plan->date1904 = date1904;
  const AxisView* axis = g.category_axis;
  std::optional<std::string_view> source;
  for (const PointLookup& l : g.lookups)
    if (!l.series->categories.empty()) {
      source = l.series->categories_format;
      break;
    }
  std::optional<std::string_view> code = axis ? axis->number_format : std::nullopt;
  // The categories' own format is used when the axis names none, or when the axis is linked to its
  // source and the source has one.
  if (!code || (axis->number_format_linked && source)) code = source;
  const bool dated_axis = axis && axis->kind == AxisKind::Date;
  const bool date_code = code && is_date_code(*code);
  if ((!dated_axis && !date_code) || n > kMaxPlanPoints) return plan;
  std::vector<double> dates;
  dates.reserve(n);
  bool any = false;
  for (uint64_t i = 0; i < n; ++i) {
    const std::string* t = category_entry(g.lookups, i);
    if (!t || t->empty()) {
      // A blank keeps its place as NaN so that `dates` stays indexed by point.
      dates.push_back(NAN);
      continue;
    }
    const auto v = number(*t);
    if (!v) return plan;  // text categories are labelled as they are
    dates.push_back(*v);
    any = true;
  }
  if (!any) return plan;
  if (date_code) plan->date_code = std::string(*code);
  plan->dates = std::move(dates);
  if (dated_axis) make_timed(*plan, *axis);
  return plan;
}

std::string date_text(const CategoryPlan& p, double serial) {
  return numfmt::format_value(CellValue::number(serial), p.date_code ? *p.date_code : "General", p.date1904).text;
}

uint64_t nice_step(uint64_t need, Unit u) {
  // For days, a need of 3 gives 7, while a need of 15 is beyond the table and is used as it is.
  static constexpr uint64_t kDays[] = {1, 2, 7, 14}, kMonths[] = {1, 2, 3, 6, 12}, kYears[] = {1, 2, 5, 10};
  const std::span<const uint64_t> steps = u == Unit::Days ? std::span<const uint64_t>(kDays)
                                          : u == Unit::Months ? std::span<const uint64_t>(kMonths)
                                                              : std::span<const uint64_t>(kYears);
  for (uint64_t s : steps)
    if (s >= need) return s;
  return need;
}

// Mean lengths, used only to estimate how far apart labels fall. The labels themselves are placed
// by calendar through `advance`.
double units_per(Unit major, Unit base) {
  if (major == base) return 1;
  if (major == Unit::Years) return base == Unit::Months ? 12 : 365.25;
  return 30.44;
}

}  // namespace

void bind_axes(std::vector<PlotGroup>& groups, bool date1904) {
  const AxisView* primary = nullptr;
  for (PlotGroup& g : groups) {
    g.peers.clear();
    // A group is always its own peer, so `peers` is never empty. The pointers lead into `groups`,
    // which must not grow or be reordered while they are in use.
    for (const PlotGroup& other : groups)
      if (&other == &g || same_axes(other, g)) g.peers.push_back(&other);
    // The first group of each shared set draws the axes, so they are drawn once.
    g.draws_axes = g.peers.front() == &g;
    if (!g.value_axis || circular(g.family)) continue;
    // The first value axis met on a group that is not circular is the primary one, and groups on
    // any other are secondary.
    if (!primary) primary = g.value_axis;
    g.secondary = g.value_axis != primary;
  }
  // Needs the finished peer lists, hence a second pass.
  for (size_t i = 0; i < groups.size(); ++i) {
    if (!groups[i].draws_axes || !slotted(groups[i].family)) continue;
    const std::shared_ptr<const CategoryPlan> plan = plan_of(groups[i], date1904);
    // The peers are const, so the index is recovered from the address to reach the writable group.
    // Sharing one plan makes all peers agree on their slots.
    for (const PlotGroup* p : groups[i].peers) groups[static_cast<size_t>(p - groups.data())].categories = plan;
  }
}

uint64_t category_slots(const PlotGroup& g) { return g.categories ? g.categories->slots : point_count(g); }

std::optional<uint64_t> category_slot(const PlotGroup& g, uint64_t i) {
  if (!g.categories || !g.categories->timed) return i;
  const auto& slots = g.categories->slot_of;
  if (i >= slots.size() || slots[i] == CategoryPlan::kNoSlot) return std::nullopt;
  return slots[i];
}

double slot_x(const PlotGroup& g, const PlotRect& plot, uint64_t slot) {
  const uint64_t n = category_slots(g);
  // The test on `slot` keeps the unsigned subtraction from wrapping.
  const auto k = static_cast<double>(reversed_order(g) && slot < n ? n - 1 - slot : slot);
  // For 5 slots over 400 px, slot 1 lies at 100 here, with the first and last slots on the plot's
  // edges. Otherwise it lies at 120, the middle of its band.
  if (g.value_axis && g.value_axis->cross_between == "midCat")
    return plot.x + k * plot.width / static_cast<double>(std::max<uint64_t>(n - 1, 1));
  return plot.x + (k + 0.5) * plot.width / static_cast<double>(std::max<uint64_t>(n, 1));
}

std::optional<double> category_x(const PlotGroup& g, const PlotRect& plot, uint64_t i) {
  const std::optional<uint64_t> slot = category_slot(g, i);
  if (!slot) return std::nullopt;
  return slot_x(g, plot, *slot);
}

std::string category_label(const PlotGroup& g, uint64_t i) {
  const CategoryPlan* p = g.categories.get();
  if (p && p->date_code && i < p->dates.size() && !std::isnan(p->dates[i])) return date_text(*p, p->dates[i]);
  return category_text(g.lookups, i);
}

// Chooses which slots get a label when not all can. No value means there are no slots, or that
// text labels fit one to a slot and the caller draws each. `across` is for horizontal bars, where
// labels stack and line height counts instead of width.
std::optional<SpacedLabels> spaced_labels(const PlotGroup& g, double slot_length, const TextStyle& style,
                                          bool across) {
  const CategoryPlan* p = g.categories.get();
  if (!p || p->slots == 0) return std::nullopt;
  SpacedLabels out;
  auto& labels = out.labels;
  if (!p->timed && !p->date_code) {
    // Text labels too long for their slots are not cut: every so many of them is left out.
    double extent = 0;
    for (uint64_t i = 0; i < p->slots && i < kMaxPlanPoints; ++i) {
      const std::string label = category_label(g, i);
      const std::vector<std::string_view> lines = split_lines(label);
      if (across) extent = std::max(extent, 1.2 * style.size * static_cast<double>(lines.size()));
      else
        for (std::string_view line : lines)
          extent = std::max(extent, label_width(cut_text(trim_white_space(line)), style.size, style.spacing) + 4);
    }
    if (!(extent > slot_length)) return std::nullopt;
    // An extent of 90 over slots of 40 gives a step of 3, so slots 0, 3, 6 and so on are labelled.
    // The clamp keeps the conversion to an integer in range.
    const auto step = static_cast<uint64_t>(std::clamp(std::ceil(extent / std::max(slot_length, 1e-9)), 1.0, 1e9));
    for (uint64_t i = 0; i < p->slots; i += step) labels.emplace_back(i, category_label(g, i));
    out.spacing = step;
    return out;
  }
  const double per = p->timed ? units_per(p->major, p->unit) : 1;
  // Labels are not turned: when the given major unit sets them closer than they are long, every
  // so many of them is left out.
  const int64_t last = p->timed ? advance(p->first, static_cast<int64_t>(p->slots) - 1, p->unit, p->date1904) : 0;
  // Only the first and last labels are measured, as samples of the width of all.
  const std::string a = p->timed ? date_text(*p, static_cast<double>(p->first)) : category_label(g, 0);
  const std::string b = p->timed ? date_text(*p, static_cast<double>(last)) : category_label(g, p->slots - 1);
  const double extent =
      across ? 1.2 * style.size
             : std::max(label_width(a, style.size, style.spacing), label_width(b, style.size, style.spacing)) + 8;
  // With day slots of 2 px and months as the major unit, a month takes about 61 px, so labels 70
  // px long need every second month.
  const auto need = static_cast<uint64_t>(std::clamp(std::ceil(extent / std::max(slot_length * per, 1e-9)), 1.0, 1e9));
  uint64_t step = p->timed ? nice_step(need, p->major) : need;
  if (p->timed && p->major_unit) {
    const auto unit = static_cast<uint64_t>(*p->major_unit);
    // Rounds up to a multiple of the given major unit: a need of 4 with a unit of 3 gives 6.
    step = unit * ((need + unit - 1) / unit);
  }
  while (static_cast<double>(p->slots) / (static_cast<double>(step) * per) > kMaxTimedLabels) step *= 2;
  if (!p->timed) {
    for (uint64_t i = 0; i < p->slots; i += step) labels.emplace_back(i, category_label(g, i));
  } else {
    const int64_t first = unit_index(p->first, p->unit, p->date1904);
    for (int64_t k = 0;; k += static_cast<int64_t>(step)) {
      // Counts from the first day each time and not from the previous label, so a start on the
      // 31st gives 28 February and then 31 March, where chaining would stay on the 28th.
      const int64_t day = advance(p->first, k, p->major, p->date1904);
      const int64_t slot = unit_index(day, p->unit, p->date1904) - first;
      if (slot < 0 || slot >= static_cast<int64_t>(p->slots) || labels.size() == kMaxTimedLabels) break;
      labels.emplace_back(static_cast<uint64_t>(slot), date_text(*p, static_cast<double>(day)));
    }
  }
  // The caller uses this as the room for a label, in slots. Months on day slots differ in length,
  // so the first gap stands for all.
  out.spacing = labels.size() > 1 ? std::max<uint64_t>(labels[1].first - labels[0].first, 1) : 1;
  return out;
}

}  // namespace qx::geometry
