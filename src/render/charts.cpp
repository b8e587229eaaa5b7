/*
 * Turns the chart frames of a sheet into display items plus one ChartRegion for each frame that is
 * visible. Frames are first clipped to their pane, then drawn in turn: the part is looked up, its
 * model taken from the cache or loaded, converted to a view, checked, and laid out. Whatever stops
 * a chart on that path becomes an outcome, and an outcome other than Drawn ends in a grey
 * placeholder and a description saying so. One operation budget is spent across all charts of a
 * call, so earlier charts can leave later ones without room. Running out of memory is what comes
 * back as an error.
 */
#include "render/charts.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "chart/inventory.h"
#include "chart/load.h"
#include "chart/regenerate.h"
#include "geometry/layout.h"
#include "geometry/views.h"
#include "tree/rewrite.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "render/view.h"

namespace qx::render {

namespace {

// b must lie in 1 to 63, because 0 would shift by 64, which is undefined; the calls here pass 13
// to 32.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1, v1 = rotl(v1, 13), v1 ^= v0, v0 = rotl(v0, 32);
    v2 += v3, v3 = rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotl(v1, 17), v1 ^= v2, v2 = rotl(v2, 32);
  }
  // Takes in one 64-bit word with a single round. The word goes into v3 before the round and into
  // v0 after it, and that order is part of the hash's definition.
  void word(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// One visible frame. rect and clip are float pixels in the view, while frame keeps the same
// rectangle in doubles for layout. frame_ref points into the span the caller passed, so those
// frames must outlive the placement.
struct Placement {
  std::string label;
  RectF rect, clip;
  geometry::FrameRect frame;
  bool anchored = false;
  const ChartFrame* frame_ref = nullptr;
};

// Why a chart is not shown; none when it was drawn.
enum class Outcome : uint8_t { Drawn, NoSource, Missing, Unreadable, Family, Feature, Refused, Budget };

// A NaN operand gives way to the other one, so an undefined edge leaves the clip bounded by the
// known side; the result is NaN only when both are.
float clip_max(float a, float b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::max(a, b); }
float clip_min(float a, float b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::min(a, b); }

// Tests the value after narrowing: a finite double such as 1e39 is beyond float's range and counts
// as not finite.
bool finite32(double v) { return std::isfinite(static_cast<float>(v)); }

// Pixel position where row or column k starts. Past the stored offsets it continues from the last
// one in default-sized steps: with offsets 0, 10, 30, a count of 2 and a default of 20, k = 1
// gives 10 and k = 4 gives 30 + 2 * 20 = 70. offsets must not be empty.
float split_edge(const std::vector<float>& offsets, uint32_t count, float def, uint64_t k) {
  if (k < offsets.size()) return offsets[k];
  return offsets.back() + static_cast<float>(k > count ? k - count : 0) * def;
}

std::vector<Placement> place(const ChartsInView& v) {
  const SheetGeometry& g = *v.geometry;
  const float split_x = split_edge(g.column_offsets, g.column_count, g.default_column_width_px,
                                   std::min<uint64_t>(v.frozen_columns, kMaxCols));
  const float split_y =
      split_edge(g.row_offsets, g.row_count, g.default_row_height_px, std::min<uint64_t>(v.frozen_rows, kMaxRows));
  std::vector<Placement> out;
  for (const ChartFrame& f : v.frames) {
    auto r = anchor_pixel_rect(f.anchor, g, v.frozen_rows, v.frozen_columns);
    if (!r) continue;
    // Along one axis: the frame's start in the view and the visible range of its pane.
    auto axis = [](bool frozen, double pos, double view_pos, float split, float view_size) {
      struct Axis {
        double start;
        float lo, hi;
      };
      // Frozen content ignores scrolling and ends at the split or the view's edge, whichever is
      // nearer. Scrolled content starts at the split: at position 350 with the view scrolled to
      // 300 and a split of 100, a frame 100 wide starts at 50, and only 100 to 150 stays visible.
      if (frozen) {
        const float hi = std::isnan(std::min(split, view_size)) ? split : std::min(split, view_size);
        return Axis{pos, 0.0f, hi};
      }
      return Axis{pos - view_pos, split, view_size};
    };
    // h is the horizontal axis and w the vertical one. Each picks its pane on its own, so a frame
    // may be frozen in rows yet scroll with the columns.
    const auto h = axis(r->in_frozen_columns, r->x, v.viewport.x, split_x, v.viewport.width);
    const auto w = axis(r->in_frozen_rows, r->y, v.viewport.y, split_y, v.viewport.height);
    const auto x = static_cast<float>(h.start), y = static_cast<float>(w.start);
    const auto width = static_cast<float>(r->width), height = static_cast<float>(r->height);
    const float left = clip_max(x, h.lo), right = clip_min(x + width, h.hi);
    // Written as a negated comparison so that a NaN edge is dropped along with an empty overlap.
    if (!(right > left)) continue;
    const float top = clip_max(y, w.lo), bottom = clip_min(y + height, w.hi);
    if (!(bottom > top)) continue;
    const RectF clip{left, top, right - left, bottom - top};
    // Both the clip and the unclipped frame must survive as floats, since a frame with a small
    // visible part can still have an extent too large for one.
    if (!finite32(clip.x) || !finite32(clip.y) || !finite32(clip.width) || !finite32(clip.height) || !finite32(h.start) ||
        !finite32(w.start) || !finite32(r->width) || !finite32(r->height))
      continue;
    Placement p;
    p.label = f.drawing + "#" + std::to_string(f.anchorIndex);
    p.rect = {x, y, width, height};
    p.clip = clip;
    p.frame = {h.start, w.start, r->width, r->height};
    p.anchored = f.anchor.kind() != ChartAnchor::Kind::Absolute;
    p.frame_ref = &f;
    out.push_back(std::move(p));
  }
  return out;
}

// A plain substring search of the raw part before any parsing. A hit anywhere, even inside a
// title, is enough to leave the stored caches as they are.
bool has_untrackable_text(std::string_view bytes) {
  for (std::string_view t : {"pivotSource", "externalData", "sqref", "chartex"})
    if (bytes.find(t) != std::string_view::npos) return true;
  return false;
}

constexpr uint64_t kChartElementBudget = 1000000;
constexpr size_t kMaxRefreshedRefs = 256;

// The part with every cache that regenerates refreshed from the workbook's current cells; the
// caches of one series refresh together or not at all. None when nothing is to be rewritten.
std::optional<std::string> refreshed_part(std::string_view bytes, const WorkbookModel& model,
                                          std::string_view sheet_name) {
  if (has_untrackable_text(bytes)) return std::nullopt;
  auto decoded = tree::decode_part(bytes);
  if (!decoded) return std::nullopt;
  auto parsed = tree::parse_tree(decoded->text, kChartElementBudget);
  if (!parsed || chart::has_untracked_content(parsed->root)) return std::nullopt;
  auto sites = chart::collect_chart_refs(parsed->root);
  if (!sites || sites->size() > kMaxRefreshedRefs) return std::nullopt;
  // Declared outside the loop so that the same budget object is handed to the regeneration of
  // every cache in the part.
  chart::CacheBudget budget{chart::kRenderCachePoints, chart::kRenderCachePoints, true};
  // Rewrites are held back with their owning series until all sites have been tried, because a
  // later cache of a series may fail after an earlier one succeeded.
  std::vector<std::pair<std::optional<uint64_t>, tree::RewriteSpan>> done;
  std::vector<uint64_t> failed;
  for (const chart::ChartRefSite& site : *sites) {
    if (!site.cache) continue;
    std::optional<std::string> text;
    if (site.cache->content)
      if (auto r = chart::regenerate_cache(*site.cache, site.formula, model.sheets, sheet_name, budget)) text = std::move(*r);
    if (!text) {
      // A cache without content counts as a failure too. If series 3 regenerates its values but
      // not its categories, 3 lands here and its finished values are dropped below. A site with no
      // series fails alone.
      if (site.series) failed.push_back(*site.series);
      continue;
    }
    done.push_back({site.series, {site.cache->content->start, site.cache->content->end,
                                  tree::Replacement::markup(std::move(*text))}});
  }
  std::vector<tree::RewriteSpan> spans;
  for (auto& [owner, span] : done)
    if (!owner || std::find(failed.begin(), failed.end(), *owner) == failed.end()) spans.push_back(std::move(span));
  if (spans.empty()) return std::nullopt;
  // The spans are positions in the decoded text, so they are put in document order before being
  // applied together.
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  auto out = tree::apply_rewrites(*decoded, spans);
  if (!out) return std::nullopt;
  return std::move(*out);
}

std::shared_ptr<const chart::ChartModel> load(std::string_view bytes, const WorkbookModel& model,
                                              std::string_view sheet_name) {
  std::optional<chart::ChartModel> m;
  if (auto refreshed = refreshed_part(bytes, model, sheet_name)) m = chart::load_chart(*refreshed, model.styles.theme);
  // Falls back to the part as stored, both when nothing was refreshed and when the refreshed text
  // does not load. The result is null only if this fails as well.
  if (!m) m = chart::load_chart(bytes, model.styles.theme);
  if (!m) return nullptr;
  // Must run before the model is wrapped, since it changes the model and the shared copy is const.
  chart::fill_uncached_series(*m, model.sheets, sheet_name);
  return std::make_shared<const chart::ChartModel>(std::move(*m));
}

// The cached chart, loading it under the cache's lock when no current entry exists.
std::shared_ptr<const chart::ChartModel> cached_chart(const ChartSource& src, const std::string& part,
                                                      std::string_view bytes, const std::string& sheet_name) {
  const uint64_t hash = content_hash(bytes);
  RenderCache& cache = *src.cache;
  // Held through the load as well, so a second thread wanting the same chart waits and then finds
  // the entry instead of parsing again.
  std::lock_guard lock(cache.mutex);
  auto key = std::make_pair(part, sheet_name);
  auto it = cache.entries.find(key);
  // Both must match: the hash catches a changed part, the generation a changed workbook whose
  // cells may feed the chart while its part stays the same.
  if (it != cache.entries.end() && it->second.content_hash == hash && it->second.generation == src.generation)
    return it->second.chart;
  ++cache.loads;
  auto chart = load(bytes, *src.model, sheet_name);
  // Replaces a stale entry under the same key. A failed load is not stored, so the next draw tries
  // again and counts in loads again.
  if (chart) cache.entries[std::move(key)] = {chart, hash, src.generation};
  return chart;
}

// Any family not listed, not just "column", is worded as a column chart.
std::string_view family_words(std::string_view f) {
  if (f == "bar") return "bar chart";
  if (f == "pie" || f == "ofPie") return "pie chart";
  if (f == "line") return "line chart";
  if (f == "area") return "area chart";
  if (f == "radar") return "radar chart";
  if (f == "stock") return "stock chart";
  if (f == "bubble") return "bubble chart";
  if (f == "scatter") return "scatter chart";
  if (f == "surface") return "surface chart";
  if (f == "doughnut") return "doughnut chart";
  return "column chart";
}

// Builds text such as "Sales, column chart, 2 series, 5 categories". The last number is the
// longest list of any kind in any series, so 4 categories beside 5 values gives 5. Groups are
// counted only when the view has no series of its own.
std::string describe(const chart::ChartModel& m, const geometry::ChartView& v) {
  const std::string title = m.title && !m.title->empty() ? *m.title : "Untitled chart";
  std::string words;
  if (v.groups.size() >= 2) words = "combo chart";
  else words = family_words(v.groups.size() == 1 && v.groups[0].family ? *v.groups[0].family : v.family);
  size_t n = 0, points = 0;
  auto count = [&](const geometry::SeriesView& s) {
    points = std::max({points, s.categories.size(), s.values.size(), s.x_values.size(), s.bubble_sizes.size()});
  };
  if (!v.series.empty()) {
    n = v.series.size();
    for (const auto& s : v.series) count(s);
  } else {
    for (const auto& g : v.groups) {
      n += g.series.size();
      for (const auto& s : g.series) count(s);
    }
  }
  return title + ", " + words + ", " + std::to_string(n) + " series, " + std::to_string(points) + " categories";
}

// family holds the family's name for Outcome::Family and a phrase naming the feature for
// Outcome::Feature.
struct Refusal {
  Outcome outcome;
  std::string family;
};

// The first feature chart layout cannot draw.
std::optional<Refusal> refusal(const chart::ChartModel& m, const geometry::ChartView& v) {
  if (!v.groups.empty()) {
    for (const auto& g : v.groups)
      if (g.family && !is_renderable_chart_family(*g.family)) return Refusal{Outcome::Family, std::string(*g.family)};
  } else if (!is_renderable_chart_family(v.family)) {
    return Refusal{Outcome::Family, std::string(v.family)};
  }
  // The groups' pairs of axes: one, or a second whose value axis is labelled right of the plot
  // when every group is drawn upright against a category axis.
  std::vector<const std::vector<std::string_view>*> pairs;
  // One group of another family, such as a bar or scatter, clears this for the whole chart, even
  // if that group lists no axes.
  bool upright = true;
  for (const auto& g : v.groups) {
    const std::string_view f = g.family.value_or(v.family);
    upright = upright && (f == "column" || f == "line" || f == "area");
    if (g.axis_ids.empty()) continue;
    // Pairs are compared by their ids, so a column and a line group both on axes 1 and 2 make one
    // pair, and an area group on 3 and 4 adds a second. The stored pointers refer into v.groups.
    if (std::none_of(pairs.begin(), pairs.end(), [&](const auto* p) { return *p == g.axis_ids; }))
      pairs.push_back(&g.axis_ids);
  }
  const bool second_pair = pairs.size() == 2 && upright;
  const Refusal secondary{Outcome::Feature, "secondary-axis chart combinations"};
  if (pairs.size() > 2 || (pairs.size() == 2 && !second_pair)) return secondary;
  if (!m.axis_list.empty()) {
    // A scatter or bubble group's x axis is a value axis of its own pair, not a second one.
    std::vector<std::string_view> x_axes;
    for (const auto& g : m.groups)
      if ((g.family == "scatter" || g.family == "bubble") && !g.axis_ids.empty()) x_axes.push_back(g.axis_ids[0]);
    size_t values = 0, categories = 0;
    // Counts the axes the model declares, whether or not a group uses them. A scatter chart on
    // value axes 10 and 20 has 10 as its x axis and so counts one value axis. A column chart with
    // a line on a second pair may reach two of each kind.
    for (const auto& a : m.axis_list) {
      if (a.kind == "value") {
        const bool x_axis = a.id && std::find(x_axes.begin(), x_axes.end(), *a.id) != x_axes.end();
        if (!x_axis) ++values;
      } else if (a.kind == "date" || a.kind == "category") {
        ++categories;
      }
    }
    const size_t allowed = second_pair ? 2 : 1;
    if (values > allowed || categories > allowed) return secondary;
  }
  return std::nullopt;
}

// A placeholder takes what is left of the budget but is drawn whole even when none is: a sheet
// has a bounded number of chart frames, and a chart left out must not go without a word.
void placeholder(const Placement& p, std::vector<DisplayItem>& items, uint64_t& budget) {
  const RectF& r = p.rect;
  if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height) ||
      !(r.width > 0) || !(r.height > 0))
    return;
  // Subtracts 1 or 0, so the unsigned budget stops at zero instead of wrapping round to a huge
  // value.
  auto take = [&] { budget -= budget > 0; };
  take();
  items.push_back(FillRect{r.x, r.y, r.width, r.height, p.clip, shared_text("#f2f2f2")});
  // At a width or height of 1 the inset edges would meet or cross, so a frame that small gets the
  // fill alone.
  if (!(r.width > 1 && r.height > 1)) return;
  const SharedText border = shared_text("#bfbfbf");
  // Half a pixel of inset keeps the one-pixel stroke inside the frame: for x = 10 and width 100
  // the side lines run at 10.5 and 109.5, covering 10 to 11 and 109 to 110.
  const float l = r.x + 0.5f, t = r.y + 0.5f, rt = r.x + r.width - 0.5f, b = r.y + r.height - 0.5f;
  const float lines[4][4] = {{l, t, rt, t}, {rt, t, rt, b}, {rt, b, l, b}, {l, b, l, t}};
  for (const auto& s : lines) {
    take();
    items.push_back(StrokeLine{s[0], s[1], s[2], s[3], 1.0f, p.clip, nullptr, border});
  }
}

Result<void, DisplayListError> draw_one(Placement& p, std::vector<DisplayItem>& items, ChartRegion& region,
                                        const ChartSource& src, const std::string& sheet_name, uint64_t& budget) {
  const std::string& part = p.frame_ref->part;
  // With nothing left in the budget the chart is not even looked up or loaded, and goes straight
  // to its placeholder.
  Outcome outcome = budget == 0 ? Outcome::Budget : Outcome::Drawn;
  std::string description;
  std::shared_ptr<const chart::ChartModel> chart;
  std::optional<std::string_view> bytes;
  // Each condition stores what the next one needs: the bytes, then the model. chart therefore
  // stays null unless every step succeeded, and the drawing below depends on that.
  if (outcome == Outcome::Budget) description = "Chart";
  else if (!src.parts) outcome = Outcome::NoSource;
  else if (!(bytes = read::find_part(*src.parts, part))) outcome = Outcome::Missing;
  else if (!(chart = cached_chart(src, part, *bytes, sheet_name))) outcome = Outcome::Unreadable;
  if (chart) {
    const geometry::ChartView view = geometry::chart_view(*chart);
    description = describe(*chart, view);
    if (auto refused = refusal(*chart, view)) {
      outcome = refused->outcome;
      if (outcome == Outcome::Family) {
        const std::string title = chart->title && !chart->title->empty() ? *chart->title : "Untitled chart";
        description = title + ", " + refused->family + " chart";
      }
    } else {
      // The scene writes straight into the caller's list and spends the caller's budget, hence the
      // marks taken below before layout starts.
      geometry::ChartScene scene{&items, &budget, p.clip, geometry::SceneState::Running};
      const size_t mark = items.size();
      const uint64_t before = budget;
      geometry::layout_chart(view, p.frame, scene);
      switch (scene.state) {
        case geometry::SceneState::Running: break;
        case geometry::SceneState::Refused:
          // Removes the partial drawing so the placeholder stands alone. Unlike the case below,
          // what was spent stays spent.
          items.resize(mark);
          outcome = Outcome::Refused;
          break;
        // A chart the budget left cannot hold gives its operations back to the charts after it.
        case geometry::SceneState::BudgetSpent:
          items.resize(mark);
          budget = before;
          outcome = Outcome::Budget;
          break;
        // Returns without filling the region or trimming items, so a caller seeing the error must
        // expect partial output.
        case geometry::SceneState::OutOfMemory: return Err{DisplayListError::allocation_failed()};
      }
    }
  }
  if (outcome != Outcome::Drawn) {
    // These outcomes have no model to describe. A chart refused, or stopped by the budget during
    // layout, keeps the description made from its model.
    if (outcome == Outcome::NoSource || outcome == Outcome::Missing || outcome == Outcome::Unreadable)
      description = "Chart";
    description += ", not shown";
    placeholder(p, items, budget);
  }
  // Moves the label out of the placement, so p must not be described again after this.
  region = {std::move(p.label), std::move(description), p.rect, p.clip, outcome != Outcome::Drawn, p.anchored};
  return {};
}

}  // namespace

// Waits for a load in progress, since that holds the same lock. Charts already handed out live on
// through their shared pointers, and loads keeps its count.
void RenderCache::clear() {
  std::lock_guard lock(mutex);
  entries.clear();
}

uint64_t content_hash(std::string_view bytes) {
  SipState s;
  const uint64_t total = bytes.size() + 8;
  // Holds at most 7 leftover bytes and the 8 of the count, 15 in all.
  uint8_t tail[16] = {};
  size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t m = 0;
    // Builds the word from its highest byte down, which gives the little-endian value on any
    // machine. The cast to uint8_t keeps a negative char from spreading its sign over the upper
    // bits.
    for (int k = 7; k >= 0; --k) m = m << 8 | static_cast<uint8_t>(bytes[i + k]);
    s.word(m);
  }
  // The remaining bytes, then the count; whole words of that, then the final partial word.
  size_t n = 0;
  for (; i < bytes.size(); ++i) tail[n++] = static_cast<uint8_t>(bytes[i]);
  const uint64_t count = bytes.size();
  for (int k = 0; k < 8; ++k) tail[n++] = static_cast<uint8_t>(count >> (8 * k));
  size_t j = 0;
  // For 13 input bytes, one word was taken above and 5 bytes remain, so the tail holds 13: one
  // more word here, then 5 bytes for the last.
  for (; j + 8 <= n; j += 8) {
    uint64_t m = 0;
    for (int k = 7; k >= 0; --k) m = m << 8 | tail[j + k];
    s.word(m);
  }
  // The top byte carries the total length modulo 256, 21 in that example. At most 7 bytes follow
  // below it, so they cannot overlap.
  uint64_t b = (total & 0xff) << 56;
  for (size_t k = 0; j + k < n; ++k) b |= uint64_t{tail[j + k]} << (8 * k);
  s.word(b);
  // Marks the end of input before the three closing rounds; the four state words are then folded
  // into one.
  s.v2 ^= 0xff;
  for (int k = 0; k < 3; ++k) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

Result<void, DisplayListError> draw_sheet_charts(const ChartsInView& view, std::vector<DisplayItem>& items,
                                                 std::vector<ChartRegion>& regions, const ChartSource& source,
                                                 const std::string& sheet_name) {
  // Catches allocation failures from anything called here, placing and loading included. Items and
  // regions appended before the failure remain in the caller's lists.
  try {
    std::vector<Placement> placements = place(view);
    uint64_t budget = kRenderOpBudget;
    // Makes room for one region per placement up front, keeping regions the caller already had.
    regions.reserve(regions.size() + placements.size());
    for (Placement& p : placements) {
      ChartRegion region;
      QX_CHECK(draw_one(p, items, region, source, sheet_name, budget));
      regions.push_back(std::move(region));
    }
  } catch (const std::bad_alloc&) {
    return Err{DisplayListError::allocation_failed()};
  }
  return {};
}

}  // namespace qx::render
