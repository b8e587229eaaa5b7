/*
 * Carries a model's chart changes back into the chart and drawing parts of the package it was read
 * from, and refuses what cannot be expressed as an edit of those parts. collect pairs the model's
 * frames with their source frames and groups them by chart part and by drawing anchor;
 * check_chart_frames stops there. rewrite_chart_parts goes on to rewrite changed references,
 * rebuild caches whose cells differ and patch moved anchors, adding the results to the SavePlan.
 * Several sheets may use one part, and they must then agree on its text.
 */
#include "write/charts.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "chart/anchor_patch.h"
#include "chart/refs.h"
#include "chart/regenerate.h"
#include "tree/rewrite.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "write/plan.h"
#include "write/save.h"

namespace qx::write {

namespace {

// Serves twice: as the largest area cells_changed compares, and as the point budget of each
// regenerated cache.
constexpr uint64_t kSaveCachePoints = 65536;
constexpr uint64_t kChartTreeBudget = 1'000'000;

PackageError refused(std::string text) { return PackageError::unsupported_edit(std::move(text)); }

std::string not_read_here(const ChartFrame& frame, std::string_view sheet) {
  return "chart " + text::shown(frame.part) + " was not read from sheet " + std::string(sheet) +
         ", and the writer cannot create a chart";
}

std::string disagree(std::string_view part, std::string_view first, std::string_view second) {
  return text::shown(part) + " is anchored by both sheet " + std::string(first) + " and sheet " +
         std::string(second) + ", which no longer agree on what it holds, and one part cannot carry both";
}

std::string not_in_source(std::string_view part) {
  return text::shown(part) + " carries chart state to write back but is not in the source package";
}

// Maps sheet k of the model through origins to the sheet it was read from. A sheet without an
// origin gets an empty span, so find_chart_frame refuses any chart on it.
std::span<const ChartFrame> source_frames(const SourceSave& in, size_t k) {
  const auto& read_sheets = in.source.model.sheets;
  if (k < in.origins.size() && in.origins[k] && *in.origins[k] < read_sheets.size())
    return read_sheets[*in.origins[k]].chart_frames;
  return {};
}

// One sheet's use of a chart part. The pointers and the name borrow from the SourceSave, and
// collect has checked that both frames hold the same number and kinds of references, so index i
// means the same one in each.
struct ChartUse {
  const ChartFrame* frame;
  const ChartFrame* source;
  std::string_view sheet;
};

// The anchor as the first sheet using it holds it; moved is set if any use differs from its own
// source frame.
struct AnchorUse {
  const ChartAnchor* anchor;
  std::string_view sheet;
  bool moved = false;
};

struct ChartTables {
  std::map<std::string, std::vector<ChartUse>> charts;  // by chart part name
  std::set<std::string> changed;                        // chart parts whose reference texts changed
  // Drawing part name, then anchor index. The ordered inner map hands the moves on in ascending
  // index.
  std::map<std::string, std::map<uint64_t, AnchorUse>> drawings;
};

// Validates the whole model against the source without reading part bytes, so an unsupported edit
// met here is refused before anything joins the plan.
Result<ChartTables, PackageError> collect(const SourceSave& in) {
  ChartTables t;
  const size_t sheets = std::min(in.model.sheets.size(), in.origins.size());
  for (size_t k = 0; k < sheets; ++k) {
    const Sheet& sheet = in.model.sheets[k];
    std::span<const ChartFrame> source = source_frames(in, k);
    for (const ChartFrame& f : sheet.chart_frames) {
      const ChartFrame* s = QX_TRY(find_chart_frame(source, f, sheet.name));
      // Later steps pair references by position alone, so the number and order of kinds must
      // stand; a changed formula is allowed.
      const bool same_kinds = s->refs.size() == f.refs.size() &&
                              std::equal(f.refs.begin(), f.refs.end(), s->refs.begin(),
                                         [](const ChartRef& a, const ChartRef& b) { return a.kind == b.kind; });
      if (!same_kinds) return Err{refused("chart " + text::shown(f.part) + " no longer holds the references it was read from")};
      t.charts[f.part].push_back({&f, s, sheet.name});
      if (f.refs != s->refs) t.changed.insert(f.part);
      const bool moved = !f.anchor.eq(s->anchor);
      // When another use has already claimed this anchor, the entry stays as it is and the two
      // anchors are compared instead.
      auto [at, added] = t.drawings[f.drawing].try_emplace(f.anchorIndex, AnchorUse{&f.anchor, sheet.name, moved});
      if (added) continue;
      if (!at->second.anchor->eq(f.anchor)) return Err{refused(disagree(f.drawing, at->second.sheet, sheet.name))};
      at->second.moved = at->second.moved || moved;
    }
    for (const ChartFrame& s : source) {
      // Looks from the source side, which the loop above cannot do: a source frame with no
      // counterpart is a deletion, and one with two is a copy on the same anchor.
      size_t n = std::count_if(sheet.chart_frames.begin(), sheet.chart_frames.end(), [&](const ChartFrame& f) {
        return f.drawing == s.drawing && f.anchorIndex == s.anchorIndex;
      });
      if (n == 0)
        return Err{refused("chart " + text::shown(s.part) + " was dropped from sheet " + sheet.name +
                           ", and the writer cannot delete a chart")};
      if (n > 1)
        return Err{refused("sheet " + sheet.name + " carries the anchor holding chart " + text::shown(s.part) +
                           " twice, and one anchor cannot hold two")};
    }
  }
  return t;
}

// Compares names without regard to ASCII case, so "data" finds "Data". Returns null when no sheet
// matches.
const Sheet* sheet_named(std::span<const Sheet> sheets, std::string_view name) {
  for (const Sheet& s : sheets)
    if (s.name.size() == name.size() && text::ascii_iequals(s.name, name)) return &s;
  return nullptr;
}

// Whether the cells a reference reads hold other values than when the workbook was read, so
// that its cache, though its text stands, shows stale points. References that cannot be
// regenerated answer no: their caches stay as written.
bool cells_changed(const SourceSave& in, std::string_view formula, std::string_view host) {
  auto area = chart::single_area(formula);
  if (!area) return false;
  // A reference without a sheet name reads the sheet the chart sits on.
  const std::string_view name = area->sheet ? std::string_view(*area->sheet) : host;
  const Sheet* now = sheet_named(in.model.sheets, name);
  if (!now) return false;
  const Sheet* then = sheet_named(in.source.model.sheets, name);
  // No sheet of that name existed at reading, so there is nothing to compare with and the cache
  // counts as stale.
  if (!then) return true;
  const CellRange& r = area->range;
  // Widened to 64 bits because a full grid of 1048576 rows by 16384 columns overflows 32.
  // A1:B32768 has exactly 65536 cells and is compared; one more row makes 65538, and the cache is
  // left alone.
  if (uint64_t{r.end.row - r.start.row + 1} * (r.end.col - r.start.col + 1) > kSaveCachePoints) return false;
  // Stands in for a missing cell, so a cell created or removed without a value is no change.
  const CellValue empty;
  for (uint32_t row = r.start.row; row <= r.end.row; ++row)
    for (uint32_t col = r.start.col; col <= r.end.col; ++col) {
      const Cell* a = now->cell(row, col);
      const Cell* b = then->cell(row, col);
      if (!(a ? a->value : empty).identical(b ? b->value : empty)) return true;
    }
  return false;
}

// Per reference of a use: whether its cache must be rebuilt though its text stands.
std::vector<bool> stale_caches(const SourceSave& in, const ChartUse& use) {
  // A reference whose formula changed is not marked here; chart_candidate finds it by comparing
  // with the part's own text.
  std::vector<bool> stale(use.frame->refs.size());
  for (size_t i = 0; i < stale.size(); ++i)
    stale[i] = use.frame->refs[i].formula == use.source->refs[i].formula &&
               cells_changed(in, use.frame->refs[i].formula, use.sheet);
  return stale;
}

Result<std::string, PackageError> regenerated(const chart::ChartCacheSite& cache, std::string_view formula,
                                              const SourceSave& in, std::string_view sheet) {
  // A fresh budget for each call, so one large cache takes nothing from the next.
  chart::CacheBudget budget{kSaveCachePoints, std::numeric_limits<uint64_t>::max(), false};
  return chart::regenerate_cache(cache, formula, in.model.sheets, sheet, budget);
}

// The part's text with one use's references and caches written in, or none when nothing of it
// changes.
Result<std::optional<std::string>, PackageError> chart_candidate(const SourceSave& in, const tree::DecodedPart& part,
                                                                 std::span<const chart::ChartRefSite> sites,
                                                                 const ChartUse& use, const std::vector<bool>& stale) {
  const std::vector<ChartRef>& refs = use.frame->refs;
  if (sites.size() != refs.size())
    return Err{refused("chart part holds " + std::to_string(sites.size()) + " references but the model carries " +
                       std::to_string(refs.size()))};
  std::vector<tree::RewriteSpan> spans;
  for (size_t i = 0; i < sites.size(); ++i) {
    const chart::ChartRefSite& site = sites[i];
    // Compared with the text in the part, not with the source frame, so a formula already standing
    // there needs no rewrite.
    const bool moved = site.formula != refs[i].formula;
    if (!moved && !stale[i]) continue;
    if (moved) {
      if (!site.value) return Err{refused("a self-closing c:f cannot take a rewritten reference")};
      spans.push_back({site.value->start, site.value->end, tree::Replacement::chars(refs[i].formula)});
    }
    // Without a cache, the rewritten formula is the whole edit.
    if (!site.cache) continue;
    // With no content span there is nowhere to put points. That stops a changed reference, while a
    // merely stale one is passed over.
    if (!site.cache->content) {
      if (moved) return Err{refused("a self-closing chart cache cannot be regenerated")};
      continue;
    }
    auto points = regenerated(*site.cache, refs[i].formula, in, use.sheet);
    // A cache whose text stands but that cannot be rebuilt keeps its authored points.
    if (!points && !moved) continue;
    // Here the formula has changed, and the old points would belong to another range, so the
    // failure is passed on instead of keeping them.
    if (!points) return Err{std::move(points).error()};
    spans.push_back({site.cache->content->start, site.cache->content->end, tree::Replacement::markup(*points)});
  }
  if (spans.empty()) return std::optional<std::string>{};
  // Puts the formula and cache spans of all sites into document order before they are applied
  // together.
  std::stable_sort(spans.begin(), spans.end(),
                   [](const tree::RewriteSpan& a, const tree::RewriteSpan& b) { return a.start < b.start; });
  return std::optional<std::string>{QX_TRY(tree::apply_rewrites(part, spans))};
}

Result<void, PackageError> rewrite_chart_part(const SourceSave& in, const std::string& name,
                                              std::span<const ChartUse> uses, bool changed, SavePlan& plan) {
  std::vector<std::vector<bool>> stale;
  stale.reserve(uses.size());
  bool any_stale = false;
  for (const ChartUse& use : uses) {
    stale.push_back(stale_caches(in, use));
    any_stale = any_stale || std::find(stale.back().begin(), stale.back().end(), true) != stale.back().end();
  }
  // Leaves before any decoding when no reference text changed and no cache is stale, which keeps
  // untouched charts out of the plan.
  if (!changed && !any_stale) return {};
  auto bytes = read::find_part(in.source.parts, name);
  if (!bytes) return Err{refused(not_in_source(name))};
  const tree::DecodedPart part = QX_TRY(tree::decode_part(*bytes));
  const tree::XmlTree parsed = QX_TRY(tree::parse_tree(part.text, kChartTreeBudget));
  const std::vector<chart::ChartRefSite> sites = QX_TRY(chart::collect_chart_refs(parsed.root));
  std::optional<std::string> held;
  for (size_t u = 0; u < uses.size(); ++u) {
    std::optional<std::string> candidate = QX_TRY(chart_candidate(in, part, sites, uses[u], stale[u]));
    // A use with nothing to change stands for the original bytes. If one sheet rewrites a
    // reference and another sharing the part does not, the texts differ and the save is refused.
    std::string text = candidate ? std::move(*candidate) : std::string(*bytes);
    if (u == 0) held = std::move(text);
    else if (text != *held) return Err{refused(disagree(name, uses[0].sheet, uses[u].sheet))};
  }
  // held is set by now, since collect creates an entry only together with its first use. A result
  // equal to the source adds nothing to the plan.
  if (*held == *bytes) return {};
  return add_generated_part(plan, name, std::move(*held));
}

}  // namespace

// A match needs the same drawing, anchor index and part. Two matches are refused as ambiguous, and
// a part found under another drawing or anchor gets its own message. The returned pointer is into
// source.
Result<const ChartFrame*, PackageError> find_chart_frame(std::span<const ChartFrame> source, const ChartFrame& frame,
                                                         std::string_view sheet) {
  const ChartFrame* found = nullptr;
  bool same_part = false;
  for (const ChartFrame& s : source) {
    same_part = same_part || s.part == frame.part;
    if (s.drawing != frame.drawing || s.anchorIndex != frame.anchorIndex || s.part != frame.part) continue;
    if (found) return Err{refused(not_read_here(frame, sheet))};
    found = &s;
  }
  if (found) return found;
  if (same_part) return Err{refused("chart " + text::shown(frame.part) + " no longer names the drawing and anchor it was read from")};
  return Err{refused(not_read_here(frame, sheet))};
}

Result<void, PackageError> check_chart_frames(const SourceSave& in) {
  QX_CHECK(collect(in));
  return {};
}

Result<void, PackageError> rewrite_chart_parts(const SourceSave& in, SavePlan& plan) {
  // Every frame is checked before the first part is added. A failure after this point can leave
  // earlier parts in the plan.
  const ChartTables t = QX_TRY(collect(in));
  for (const auto& [name, uses] : t.charts) QX_CHECK(rewrite_chart_part(in, name, uses, t.changed.contains(name), plan));
  for (const auto& [drawing, anchors] : t.drawings) {
    std::vector<chart::AnchorMove> moves;
    for (const auto& [index, use] : anchors)
      if (use.moved) moves.push_back({index, *use.anchor});
    // A drawing whose anchors all stand as read is not patched.
    if (moves.empty()) continue;
    auto bytes = read::find_part(in.source.parts, drawing);
    if (!bytes) return Err{refused(not_in_source(drawing))};
    QX_CHECK(add_generated_part(plan, drawing, QX_TRY(chart::patch_drawing_anchors(*bytes, moves))));
  }
  return {};
}

}  // namespace qx::write
