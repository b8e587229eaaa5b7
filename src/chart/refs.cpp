/*
 * Finds the formula references of a parsed chart part and takes reference texts apart. The
 * recursive collect_chart_refs walks the tree in document order, handing the reference kind down
 * and sharing one SeriesCounter, and appends a site for each chart "f" element. On the way back
 * up, the element that directly holds the "f" attaches the cache beside it. split_reference and
 * single_area work on the text alone and need no tree.
 */
#include "chart/refs.h"

#include "opc/caps.h"
#include "chart/area.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/theme.h"
#include "xml/text.h"

namespace qx::chart {

namespace {

// An element with separate start and end tags but nothing between them still has a span, an empty
// one; only the self-closing form has no place for content.
std::optional<TextSpan> content_span(const tree::XmlNode& n) {
  if (n.self_closing) return std::nullopt;
  return TextSpan{n.content_start, n.content_end};
}

// The nearest of these names above a reference decides what it feeds.
std::optional<ChartRefKind> kind_of(std::string_view local) {
  if (local == "tx") return ChartRefKind::SeriesName;
  // Scatter coordinates share the kinds of ordinary series: x values count as categories and y
  // values as values.
  if (local == "cat" || local == "xVal") return ChartRefKind::Categories;
  if (local == "val" || local == "yVal") return ChartRefKind::Values;
  if (local == "bubbleSize") return ChartRefKind::BubbleSize;
  if (local == "title") return ChartRefKind::Title;
  if (local == "dLbls") return ChartRefKind::DataLabels;
  return std::nullopt;
}

bool attributes_all_named(const tree::XmlNode& n, std::string_view name) {
  for (const tree::XmlAttribute& a : n.attributes)
    if (a.name != name) return false;
  return true;
}

// A child a regenerated cache would not write back.
bool is_unmodelled_child(const tree::XmlNode& c) {
  // The accepted shapes mirror what regenerate_cache writes: formatCode without attributes,
  // ptCount with val, and pt with idx around plain v elements. A pt that also carries a formatCode
  // attribute is therefore unmodelled. Both functions have to change together.
  if (!in_chart_ns(c)) return true;
  std::string_view local = xml::local_name(c.name);
  if (local == "ptCount") return !attributes_all_named(c, "val");
  if (local == "formatCode") return !c.attributes.empty();
  if (local != "pt" || !attributes_all_named(c, "idx")) return true;
  for (const tree::XmlNode& v : c.children)
    if (v.is_element() && (!in_chart_ns(v) || xml::local_name(v.name) != "v" || !v.attributes.empty())) return true;
  return false;
}

ChartCacheSite cache_site(const tree::XmlNode& cache) {
  ChartCacheSite site;
  site.content = content_span(cache);
  site.element = std::string(xml::local_name(cache.name));
  // The colon stays in the prefix, so "c:numCache" gives "c:" and new tags can be built by simple
  // concatenation.
  if (size_t colon = cache.name.rfind(':'); colon != std::string::npos) site.prefix = cache.name.substr(0, colon + 1);
  for (const tree::XmlNode& c : cache.children) {
    if (!c.is_element()) continue;
    std::string_view local = xml::local_name(c.name);
    if (local == "formatCode" && !site.format_code) {
      // Set before the text is appended, so an empty formatCode element stays distinct from a
      // missing one.
      site.format_code.emplace();
      tree::append_text(c, *site.format_code);
    }
    if (local == "pt" && in_chart_ns(c)) ++site.point_count;
    if (is_unmodelled_child(c)) site.unmodelled = true;
  }
  return site;
}

// The cache of a numRef, strRef or multiLvlStrRef, when `parent` holds a chart "f" first.
const tree::XmlNode* reference_cache(const tree::XmlNode& parent) {
  const tree::XmlNode* f = nullptr;
  for (const tree::XmlNode& c : parent.children)
    if (c.is_element() && xml::local_name(c.name) == "f") {
      f = &c;
      break;
    }
  // The first child with the local name "f" decides: if it belongs to another namespace, no later
  // "f" is tried.
  if (!f || !in_chart_ns(*f)) return nullptr;
  for (const tree::XmlNode& c : parent.children) {
    if (!c.is_element() || !in_chart_ns(c)) continue;
    std::string_view local = xml::local_name(c.name);
    if (local == "multiLvlStrCache" || local == "numCache" || local == "strCache") return &c;
  }
  return nullptr;
}

}  // namespace

bool in_chart_ns(const tree::XmlNode& element) { return element.ns && *element.ns == kChartNs; }

Result<void, PackageError> collect_chart_refs(const tree::XmlNode& node, ChartRefKind inherited,
                                              SeriesCounter& counter, uint32_t depth, std::vector<ChartRefSite>& out) {
  if (depth > kMaxChartDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
  std::string_view local = xml::local_name(node.name);
  // An element that names no kind passes on the one from above. In val > numRef > f, val sets
  // Values and the reference below inherits it.
  ChartRefKind kind = kind_of(local).value_or(inherited);
  const bool chart_ns = in_chart_ns(node);
  if (local == "f" && chart_ns) {
    if (out.size() >= kMaxChartReferences) return Err{PackageError::of(PackageErrorKind::TooManyCharts)};
    std::string text;
    tree::append_text(node, text);
    out.push_back({content_span(node), kind, std::string(read::trim_unicode_space(text)), counter.current, {}});
    return {};
  }
  // The enclosing series is restored after the children, so references following a ser are not
  // credited to it. The next number is not reset: groups of two and one series are numbered 0, 1
  // and 2.
  const std::optional<uint64_t> outer = counter.current;
  if (local == "ser" && chart_ns) counter.current = counter.next++;
  const size_t before = out.size();
  bool has_children = false;
  for (const tree::XmlNode& c : node.children) {
    if (!c.is_element()) continue;
    has_children = true;
    QX_CHECK(collect_chart_refs(c, kind, counter, depth + 1, out));
  }
  counter.current = outer;
  // Ancestors of the holder can also see exactly one new reference, but reference_cache wants "f"
  // as a direct child and returns null for them, so the cache already set stays. An element over
  // several references gets none.
  if (has_children && out.size() == before + 1)
    if (const tree::XmlNode* cache = reference_cache(node)) out.back().cache = cache_site(*cache);
  return {};
}

Result<std::vector<ChartRefSite>, PackageError> collect_chart_refs(const tree::XmlNode& root) {
  std::vector<ChartRefSite> sites;
  SeriesCounter counter;
  QX_CHECK(collect_chart_refs(root, ChartRefKind::Other, counter, 0, sites));
  return sites;
}

// The area in the result is a view into the given text, which must outlive it; the sheet name is a
// copy. For 'It''s'!$A$1:$A$5 the sheet is It's and the area $A$1:$A$5.
std::optional<SplitReference> split_reference(std::string_view text) {
  auto one_area = [](std::string_view s) { return s.find_first_of(",([") == std::string_view::npos; };
  if (text.starts_with('\'')) {
    std::string name;
    size_t i = 1;
    for (;; ++i) {
      // The text ended before a closing quote was found.
      if (i >= text.size()) return std::nullopt;
      if (text[i] != '\'') {
        name.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        name.push_back('\'');
        ++i;
      } else {
        break;
      }
    }
    if (i + 1 >= text.size() || text[i + 1] != '!') return std::nullopt;
    // Commas and parentheses are fine inside a quoted name, so only the area after it goes through
    // one_area.
    if (name.find_first_of(":[") != std::string::npos) return std::nullopt;
    std::string_view area = text.substr(i + 2);
    if (!one_area(area)) return std::nullopt;
    return SplitReference{std::move(name), area};
  }
  // Without quotes the whole text is checked, sheet name included.
  if (!one_area(text)) return std::nullopt;
  size_t bang = text.find('!');
  if (bang == std::string_view::npos) return SplitReference{std::nullopt, text};
  if (bang == 0) return std::nullopt;
  std::string_view sheet = text.substr(0, bang);
  if (sheet.find(':') != std::string_view::npos) return std::nullopt;
  return SplitReference{std::string(sheet), text.substr(bang + 1)};
}

// The result keeps no view of the text. An absent sheet means the reference named none, and the
// choice of a default is left to the caller.
std::optional<SheetArea> single_area(std::string_view text) {
  auto split = split_reference(text);
  if (!split) return std::nullopt;
  auto range = parse_area(split->area);
  if (!range) return std::nullopt;
  return SheetArea{std::move(split->sheet), *range};
}

}  // namespace qx::chart
