/*
 * Reads the `ser` elements of a chart group into ChartSeries values: cached numbers and texts,
 * colours, markers, references and labels. read_series_data walks the group and hands each series
 * to read_series, which takes its numbers and texts through read_points. One ChartBudget runs
 * through all of it, so the order of the reads decides which lists come up short once its points
 * run out. Values that cannot be read leave a shorter or emptier series behind, not an error.
 * flatten_series separately reduces whole groups to one plain list.
 */
#include "chart/readers.h"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <limits>

#include "read/theme.h"

namespace qx::chart {

namespace {

// Entries of any one list read here.
constexpr uint64_t kMaxListEntries = 100000;
// Stands in for "one past the end" where adding 1 to an index would wrap round to 0.
constexpr uint64_t kLastIndex = std::numeric_limits<uint64_t>::max();

// The defaults matter: a slot of the dense layout that no pt fills reads as an empty text and NAN.
struct CachedPoint {
  uint64_t idx = 0;
  std::string text;
  double value = NAN;
};

// Decides what happens to a pt whose text is not a number: Text does not try to parse it,
// NumberText keeps the text with NAN as its value, Number drops the point.
enum class PointKind : uint8_t { Text, NumberText, Number };

// The pt's own idx, else the running index.
uint64_t point_index(const ChartElement& pt, uint64_t running) {
  auto attr = pt.attribute("idx");
  if (!attr) return running;
  std::string_view s = read::trim_unicode_space(*attr);
  // std::from_chars takes no leading plus, so one is removed: "+3" gives 3, while "++3" fails the
  // digit test and falls back to the running index.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return running;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still exceed 64 bits; such an index counts as missing.
  if (ec != std::errc() || end != s.data() + s.size()) return running;
  return v;
}

// A dropped point returns before `running` moves, so the next pt without an idx takes its place:
// as Number, the texts 3, x, 5 without indexes come out as 3 at 0 and 5 at 1.
std::optional<CachedPoint> read_point(const ChartElement& pt, PointKind kind, uint64_t& running) {
  const ChartElement* v = first_child(pt, "v");
  std::string text = v ? std::string(read::trim_unicode_space(v->text())) : std::string();
  CachedPoint p;
  if (kind != PointKind::Text) {
    auto number = v ? parse_number_attribute(text) : std::nullopt;
    if (!number && kind == PointKind::Number) return std::nullopt;
    p.value = number.value_or(NAN);
  }
  p.idx = point_index(pt, running);
  running = p.idx == kLastIndex ? kLastIndex : p.idx + 1;
  p.text = std::move(text);
  return p;
}

// The points of a cache or literal laid out densely by index, charging gaps like points.
std::vector<CachedPoint> read_points(const ChartElement& source, PointKind kind, uint64_t& points_left) {
  std::vector<CachedPoint> read;
  uint64_t counter = 0;
  if (points_left > 0) {
    const uint64_t allowed = std::min(points_left, kMaxListEntries);
    uint64_t running = 0;
    for (const ChartElement& c : source.children) {
      if (counter >= allowed) break;
      if (c.local_name() != "pt") continue;
      // Counted before the point is read, so a pt that read_point drops still costs budget.
      ++counter;
      if (auto p = read_point(c, kind, running)) read.push_back(std::move(*p));
    }
  }
  points_left -= std::min(points_left, counter);
  // Taken before ptCount removes anything: slots up to this number are already paid for and are
  // not charged again below.
  const uint64_t collected = read.size();
  if (auto count = parse_int_attribute(child_val(source, "ptCount"))) {
    const auto limit = static_cast<uint64_t>(*count);
    std::erase_if(read, [&](const CachedPoint& p) { return p.idx >= limit; });
  }
  if (read.empty()) return {};
  uint64_t largest = 0;
  for (const CachedPoint& p : read) largest = std::max(largest, p.idx);
  const uint64_t span = largest == kLastIndex ? kLastIndex : largest + 1;
  // Bounds the allocation whatever idx claims. With points at 0 and 9 and 5 points left, the span
  // is 10 but n is 5 + 2 = 7; the 5 gap slots use up the budget and the point at 9 is left out
  // below.
  const uint64_t n = std::min({span, std::min(points_left, kMaxListEntries) + collected, kMaxListEntries});
  if (n > collected) points_left -= std::min(points_left, n - collected);
  std::vector<CachedPoint> dense(n);
  // Walks in document order, so of points with the same idx the last one stands.
  for (CachedPoint& p : read)
    if (p.idx < n) dense[p.idx] = std::move(p);
  return dense;
}

const ChartElement* number_cache(const ChartElement& source) {
  if (const ChartElement* c = find_element(source, "numCache")) return c;
  return find_element(source, "numLit");
}

// The order of the names is the preference: string caches come first, and a numCache is taken
// before either literal.
const ChartElement* text_cache(const ChartElement& source) {
  for (std::string_view kind : {"strCache", "multiLvlStrCache", "numCache", "strLit", "numLit"})
    if (const ChartElement* c = find_element(source, kind)) return c;
  return nullptr;
}

std::vector<double> numbers_of(const std::vector<CachedPoint>& points) {
  std::vector<double> out;
  out.reserve(points.size());
  for (const CachedPoint& p : points) out.push_back(p.value);
  return out;
}

// Moves the texts out of `points`; only the indexes and values remain usable afterwards.
std::vector<std::string> texts_of(std::vector<CachedPoint>& points) {
  std::vector<std::string> out;
  out.reserve(points.size());
  for (CachedPoint& p : points) out.push_back(std::move(p.text));
  return out;
}

// What a dPt falls back on when it has no fill of its own. `vary` is set only when the series has
// no fill either.
struct SeriesContext {
  std::optional<std::string> fill;
  bool vary = false;
  uint64_t ordinal = 0;
};

std::optional<ChartDataPoint> read_data_point(const ChartElement& dpt, const SeriesContext& series) {
  ChartDataPoint out;
  // A dPt without an idx element is kept with no index, but one whose idx does not parse is
  // dropped.
  if (const ChartElement* idx = first_child(dpt, "idx")) {
    out.idx = parse_int_attribute(val(*idx));
    if (!out.idx) return std::nullopt;
  }
  out.explosion = parse_number_attribute(child_val(dpt, "explosion"));
  // Own fill, then series fill, then a default colour. In the third series (ordinal 2) a point
  // with idx 5 takes default colour 5 when colours vary by point, otherwise default colour 2.
  if (auto own = read_fill_color(dpt)) out.color = std::move(*own);
  else if (series.fill) out.color = *series.fill;
  else if (series.vary && out.idx) out.color = default_series_color(static_cast<uint64_t>(*out.idx));
  else out.color = default_series_color(series.ordinal);
  return out;
}

std::optional<ChartMarker> read_marker(const ChartElement* marker) {
  if (!marker) return std::nullopt;
  ChartMarker m;
  m.symbol = owned_text(child_val(*marker, "symbol"));
  m.size = parse_number_attribute(child_val(*marker, "size"));
  m.fill = read_fill_color(*marker);
  // A marker element that yields nothing usable reads the same as no marker.
  if (!m.symbol && !m.size && !m.fill) return std::nullopt;
  return m;
}

std::optional<std::string> format_code(const ChartElement* values) {
  if (!values) return std::nullopt;
  const ChartElement* cache = number_cache(*values);
  const ChartElement* code = cache ? first_child(*cache, "formatCode") : nullptr;
  if (!code) return std::nullopt;
  std::string text = code->text();
  if (text.empty()) return std::nullopt;
  return text;
}

ChartSeries read_series(const ChartElement& ser, uint64_t ordinal, const std::vector<std::string>& axis_ids,
                        const std::optional<std::string>& grouping, bool group_varies, ChartBudget& budget) {
  ChartSeries s;
  const ChartElement* x = first_child(ser, "xVal");
  const ChartElement* cat = first_child(ser, "cat");
  const ChartElement* values = first_child(ser, "val");
  if (!values) values = first_child(ser, "yVal");
  std::optional<ChartMarker> marker = read_marker(first_child(ser, "marker"));
  SeriesContext context{read_fill_color(ser), false, ordinal};
  context.vary = group_varies && !context.fill;

  uint64_t dpts = 0;
  // Fixed before the loop, which counts every dPt it meets, rejected ones included; the total is
  // charged once after it.
  const uint64_t allowed = std::min(budget.points, kMaxListEntries);
  for (const ChartElement& c : ser.children) {
    if (dpts >= allowed) break;
    if (c.local_name() != "dPt") continue;
    ++dpts;
    if (auto p = read_data_point(c, context)) s.points.push_back(std::move(*p));
  }
  budget.points -= std::min(budget.points, dpts);

  bool x_read = false;
  // Without `cat` the x values serve as the categories too. One read fills both lists, so the
  // points are charged once, and NumberText keeps texts that are not numbers, with NAN at their
  // index.
  if (!cat && x) {
    if (const ChartElement* cache = number_cache(*x)) {
      std::vector<CachedPoint> points = read_points(*cache, PointKind::NumberText, budget.points);
      s.x_values = numbers_of(points);
      s.categories = texts_of(points);
    }
    // Set even when `x` holds no cache, since reading it again below would find nothing more.
    x_read = true;
  } else if (cat) {
    if (const ChartElement* cache = text_cache(*cat)) {
      std::vector<CachedPoint> points = read_points(*cache, PointKind::Text, budget.points);
      s.categories = texts_of(points);
    }
  }
  s.values = read_number_source(values, budget.points);
  // Reached with `x` present only when the series has `cat` as well; otherwise the null source
  // gives an empty list.
  if (!x_read) s.x_values = read_number_source(x, budget.points);
  if (const ChartElement* tx = first_child(ser, "tx")) {
    s.name = read_display_text(tx);
    s.name_ref = read_formula_text(tx);
  }
  s.color = context.fill ? *context.fill : default_series_color(ordinal);
  s.idx = parse_int_attribute(child_val(ser, "idx"));
  s.order = parse_int_attribute(child_val(ser, "order"));
  // Follows the choice made for the categories above, so the reference names the cells the texts
  // came from.
  s.categories_ref = read_formula_text(cat ? cat : x);
  s.values_ref = read_formula_text(values);
  s.format_code = format_code(values);
  if (cat) s.categories_format = format_code(cat);
  s.axis_ids = axis_ids;
  s.grouping = grouping;
  s.marker = std::move(marker);
  auto smooth = child_val(ser, "smooth");
  s.smooth = smooth && xml_bool(*smooth) == true;
  s.bubble_sizes = read_number_source(first_child(ser, "bubbleSize"), budget.points);
  s.data_labels = read_data_labels(first_child(ser, "dLbls"), budget.points);
  s.line = read_line(first_child(ser, "spPr"));
  return s;
}

}  // namespace

// A missing source or cache gives an empty list and leaves `points_left` as it was.
std::vector<double> read_number_source(const ChartElement* source, uint64_t& points_left) {
  if (!source) return {};
  const ChartElement* cache = number_cache(*source);
  if (!cache) return {};
  return numbers_of(read_points(*cache, PointKind::Number, points_left));
}

std::vector<ChartSeries> read_series_data(const ChartElement& group, const std::vector<std::string>& axis_ids,
                                          const std::optional<std::string>& grouping, bool vary_by_point,
                                          ChartBudget& budget) {
  std::vector<ChartSeries> out;
  for (const ChartElement& c : group.children) {
    // Limits the series of this one call; `budget.series` itself is not lowered here.
    if (out.size() >= budget.series) break;
    if (c.local_name() != "ser") continue;
    // The colour sequence runs on through the chart's groups.
    out.push_back(read_series(c, budget.ordinal++, axis_ids, grouping, vary_by_point, budget));
  }
  return out;
}

std::vector<ChartSeries> flatten_series(const std::vector<ChartGroup>& groups) {
  std::vector<ChartSeries> out;
  for (const ChartGroup& g : groups)
    for (const ChartSeries& s : g.series) {
      // Carries over just these four fields, by copy, so the groups stay intact.
      ChartSeries copy;
      copy.name = s.name;
      copy.categories = s.categories;
      copy.values = s.values;
      copy.color = s.color;
      out.push_back(std::move(copy));
    }
  return out;
}

}  // namespace qx::chart
