/*
 * Works out which sheet areas the pivot and chart parts of a package depend on, keeping only each
 * area's last cell as an anchor. When the package passes its checks, relationships first tie
 * sheets to pivot tables and cache definitions to their records, then each pivot part is resolved
 * against those maps, and charts follow. Otherwise, if pivot or chart content is present, every
 * entry is listed without anchors. The helpers return none for input they don't fully follow, and
 * none means unknown reach, whereas an empty list means no area. Parts named as untracked lose
 * their anchors last, whatever was found before.
 */
#include "package/pivot.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "model/workbook.h"
#include "chart/area.h"
#include "chart/inventory.h"
#include "tree/decode.h"
#include "package/paths.h"
#include "tree/query.h"
#include "package/template.h"
#include "tree/tree.h"
#include "read/attrs.h"
#include "xml/text.h"

namespace qx::package {

namespace {

using Anchors = std::optional<std::vector<SheetAnchor>>;

// Zero-based limits of a sheet with 1,048,576 rows and 16,384 columns; sums that would pass them
// are clamped here.
constexpr uint32_t kLastRow = 1048575;
constexpr uint32_t kLastColumn = 16383;

bool in_spreadsheet_ns(std::string_view uri) {
  return std::find(std::begin(tree::kSpreadsheetNamespaces), std::end(tree::kSpreadsheetNamespaces), uri) !=
         std::end(tree::kSpreadsheetNamespaces);
}

// The root element's local name when it lies in a SpreadsheetML namespace or in none; read from
// the first start tag only, so large records parts are not parsed for it.
std::optional<std::string> root_kind(std::string_view bytes) {
  // Declared outside the branch because `bytes`, and through it the reader, views this string for
  // the rest of the function.
  std::string decoded;
  // Spots UTF-16 by a byte order mark or by a zero in the first two bytes: '<' is stored there as
  // 3C 00 or 00 3C. Other text goes to the tokenizer undecoded.
  if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0' || bytes.starts_with("\xFF\xFE") ||
                            bytes.starts_with("\xFE\xFF"))) {
    auto d = tree::decode_part(bytes);
    if (!d.ok()) return std::nullopt;
    decoded = std::move(d->text);
    bytes = decoded;
  }
  xml::Tokenizer reader = read::stream(bytes);
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok() || ev->kind == xml::EventKind::Eof || ev->kind == xml::EventKind::End) return std::nullopt;
    if (ev->kind != xml::EventKind::Start) continue;
    std::string_view name = ev->name;
    size_t colon = name.find(':');
    std::optional<std::string_view> prefix;
    std::string_view local = name;
    if (colon != std::string_view::npos) {
      prefix = name.substr(0, colon);
      local = name.substr(colon + 1);
      // Names such as ":b", "a:" and "a:b:c" are not valid qualified names, so the part gets no
      // kind.
      if (prefix->empty() || local.empty() || local.find(':') != std::string_view::npos) return std::nullopt;
    }
    auto decls = collect_namespace_declarations(*ev);
    if (!decls.ok()) return std::nullopt;
    const NamespaceDeclaration* bound = nullptr;
    // The root has no ancestors, so its own declarations are the only bindings to look at. An
    // unprefixed name has no prefix value and so matches the default declaration.
    for (const NamespaceDeclaration& d : *decls)
      if (d.prefix == prefix) bound = &d;
    // A bound name must lie in a listed namespace. With no binding, a plain name is accepted, but
    // a prefixed one is refused because its prefix means nothing.
    if (bound ? in_spreadsheet_ns(bound->uri) : !prefix) return std::string(local);
    return std::nullopt;
  }
}

// Keeps only the end corner: a range ending at row 9, column 3 gives {9, 3}. That is enough for
// queries asking whether an area reaches a given row or column or goes beyond it.
std::optional<SheetAnchor> sheet_area_anchor(const tree::XmlNode& element) {
  auto source = tree::worksheet_source(element.attributes);
  if (!source) return std::nullopt;
  return SheetAnchor{std::string(source->sheet), CellRef{source->range.end.row, source->range.end.col}};
}

// The only element child matching `local`, or none when there is none or more than one.
const tree::XmlNode* single_child(const tree::XmlNode& parent, std::string_view local) {
  const tree::XmlNode* found = nullptr;
  for (const tree::XmlNode& c : parent.children) {
    if (!tree::is_named(c, tree::kSpreadsheetNamespaces, local)) continue;
    if (found) return nullptr;
    found = &c;
  }
  return found;
}

// The one SpreadsheetML attribute `local`: none when missing, also `fallback` then; none when repeated.
struct AttributeValue {
  // False only for a repeated attribute. A missing one leaves this true with no value, so callers
  // that apply a default must test this first.
  bool unique = true;
  std::optional<std::string_view> value;
};
AttributeValue spreadsheet_attribute(std::span<const tree::XmlAttribute> attrs, std::string_view local) {
  AttributeValue out;
  for (const tree::XmlAttribute& a : attrs) {
    if (!tree::attribute_is_named(a, tree::kSpreadsheetNamespaces, local)) continue;
    if (out.value) return {false, std::nullopt};
    out.value = a.value;
  }
  return out;
}

Anchors cache_source_anchors(const tree::XmlNode& root) {
  const tree::XmlNode* source = single_child(root, "cacheSource");
  if (!source) return std::nullopt;
  const tree::XmlNode* child = nullptr;
  // The source must hold exactly one element; text between tags is passed over, and a second
  // element makes the source ambiguous.
  for (const tree::XmlNode& c : source->children) {
    if (!c.is_element()) continue;
    if (child) return std::nullopt;
    child = &c;
  }
  if (!child) return std::nullopt;
  AttributeValue type = spreadsheet_attribute(source->attributes, "type");
  if (!type.unique) return std::nullopt;
  // A missing type counts as "worksheet", the default of the format. The child's name must still
  // agree with the type.
  std::string_view kind = type.value.value_or("worksheet");
  if (kind == "worksheet") {
    if (!tree::is_named(*child, tree::kSpreadsheetNamespaces, "worksheetSource")) return std::nullopt;
    auto anchor = sheet_area_anchor(*child);
    if (!anchor) return std::nullopt;
    return std::vector<SheetAnchor>{std::move(*anchor)};
  }
  if (kind == "consolidation") {
    if (!tree::is_named(*child, tree::kSpreadsheetNamespaces, "consolidation")) return std::nullopt;
    // An element other than these two could hold a source that would go unnoticed, so it makes the
    // whole consolidation unknown.
    for (const tree::XmlNode& c : child->children)
      if (c.is_element() && !tree::is_named(c, tree::kSpreadsheetNamespaces, "pages") &&
          !tree::is_named(c, tree::kSpreadsheetNamespaces, "rangeSets"))
        return std::nullopt;
    const tree::XmlNode* sets = single_child(*child, "rangeSets");
    if (!sets) return std::nullopt;
    Anchors anchors = collect_range_sets(sets->children);
    // An empty list would claim that the cache reads no cells, so it is turned into none.
    if (!anchors || anchors->empty()) return std::nullopt;
    return anchors;
  }
  // Other source types name no sheet area that can be followed here, so their reach stays unknown.
  return std::nullopt;
}

// Adds in 64 bits so that the sum can't wrap before the cap applies: 1048570 + 10 with a cap of
// 1048575 gives 1048575.
uint32_t add_capped(uint32_t a, uint32_t b, uint32_t cap) {
  uint64_t sum = uint64_t{a} + b;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, cap));
}

// The location gives a range but no sheet, so the sheet names come from the owners, with one
// anchor for each.
Anchors pivot_table_anchors(const tree::XmlNode& root, const std::vector<std::string>* owners) {
  if (!owners || owners->empty()) return std::nullopt;
  const tree::XmlNode* location = single_child(root, "location");
  if (!location) return std::nullopt;
  AttributeValue ref = spreadsheet_attribute(location->attributes, "ref");
  // A repeated `ref` has no value either, so this one test covers both the missing and the
  // repeated case.
  if (!ref.value) return std::nullopt;
  auto area = chart::parse_area(*ref.value);
  if (!area) return std::nullopt;
  auto row_pages = unsigned_attribute(location->attributes, "rowPageCount");
  auto col_pages = unsigned_attribute(location->attributes, "colPageCount");
  if (!row_pages || !col_pages) return std::nullopt;
  // Moves the end outward by the page counts: an area ending at row 19 with a rowPageCount of 2 is
  // anchored at row 21. Huge counts stop at the sheet's edge.
  CellRef cell{add_capped(area->end.row, *row_pages, kLastRow), add_capped(area->end.col, *col_pages, kLastColumn)};
  std::vector<SheetAnchor> out;
  for (const std::string& sheet : *owners) out.push_back({sheet, cell});
  return out;
}

bool has_dependent_content(std::span<const PackageEntry> entries) {
  // Paths are tried first because they need no parsing. The content types then catch pivot and
  // chart parts stored in other folders.
  for (const PackageEntry& e : entries) {
    std::string key = part_key(e.name);
    if (key.starts_with("xl/pivottables/") || key.starts_with("xl/pivotcache/") || key.starts_with("xl/charts/"))
      return true;
  }
  auto bytes = read::find_part(entries, "[Content_Types].xml");
  if (!bytes) return false;
  auto parsed = tree::parse_part(*bytes);
  return parsed.ok() && mentions_dependent_content_type(parsed->root);
}

}  // namespace

// The results point into `entries`, which must outlive them, and keep its order.
std::vector<PivotPart> collect_pivot_parts(std::span<const PackageEntry> entries, const PartContentTypes& content_types) {
  std::vector<PivotPart> out;
  for (const PackageEntry& e : entries)
    if (is_pivot_part(e.name, content_types)) out.push_back({&e, root_kind(e.data)});
  return out;
}

// Having no children gives an empty list rather than none; cache_source_anchors rejects that case
// itself. One bad rangeSet discards the anchors already gathered.
std::optional<std::vector<SheetAnchor>> collect_range_sets(std::span<const tree::XmlNode> children) {
  std::vector<SheetAnchor> out;
  for (const tree::XmlNode& c : children) {
    if (!c.is_element()) continue;
    if (!tree::is_named(c, tree::kSpreadsheetNamespaces, "rangeSet")) return std::nullopt;
    auto anchor = sheet_area_anchor(c);
    if (!anchor) return std::nullopt;
    out.push_back(std::move(*anchor));
  }
  return out;
}

std::optional<uint32_t> unsigned_attribute(std::span<const tree::XmlAttribute> attrs, std::string_view name) {
  AttributeValue v = spreadsheet_attribute(attrs, name);
  // Tested before the value, since a repeated attribute also has no value and would otherwise read
  // as 0.
  if (!v.unique) return std::nullopt;
  if (!v.value) return 0;
  return read::parse_trimmed_u32(*v.value);
}

// Searches the whole subtree, the node itself included, under any prefix. Such an element offers
// alternative branches, so the tree alone doesn't settle which content applies.
bool contains_alternate_content(const tree::XmlNode& node) {
  if (!node.is_element()) return false;
  if (xml::local_name(node.name) == "AlternateContent") return true;
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const tree::XmlNode& c) { return contains_alternate_content(c); });
}

// Compares every attribute value whatever the attribute's name, so both default and override
// entries of the content types part are covered.
bool mentions_dependent_content_type(const tree::XmlNode& node) {
  if (!node.is_element()) return false;
  for (const tree::XmlAttribute& a : node.attributes) {
    for (std::string_view t : kPivotContentTypes)
      if (text::ascii_iequals(a.value, t)) return true;
    for (std::string_view t : kChartContentTypes)
      if (text::ascii_iequals(a.value, t)) return true;
  }
  return std::any_of(node.children.begin(), node.children.end(),
                     [](const tree::XmlNode& c) { return mentions_dependent_content_type(c); });
}

Result<std::vector<PartDependency>, PackageError> inventory_part_graph(std::span<const PackageEntry> entries,
                                                                       const PartContentTypes& content_types,
                                                                       const WorkbookModel& model,
                                                                       std::span<const std::string> sheet_part_paths,
                                                                       std::span<const std::string> untracked_parts) {
  std::vector<PartDependency> graph;
  if (part_graph_checks_pass(entries, content_types, sheet_part_paths)) {
    // Keys of all three maps have to match the part_key form, because the second pass looks parts
    // up by it.
    std::unordered_map<std::string, std::vector<std::string>> table_owners;
    std::unordered_map<std::string, Anchors> cache_sources;
    std::unordered_map<std::string, std::optional<std::string>> records_owners;  // none: claimed twice

    // Paths and model sheets are paired by index, so only positions present in both lists are
    // used.
    size_t owned = std::min(sheet_part_paths.size(), model.sheets.size());
    for (size_t i = 0; i < owned; ++i)
      for (std::string& t :
           filter_relationships(read_part_relationships(entries, sheet_part_paths[i]), kPivotTableRelationshipTypes))
        table_owners[std::move(t)].push_back(model.sheets[i].name);

    std::vector<PivotPart> pivots = collect_pivot_parts(entries, content_types);
    // This pass must finish before the next one, since a records part may come before its
    // definition in the package.
    for (const PivotPart& p : pivots) {
      if (p.kind != "pivotCacheDefinition") continue;
      std::string key = part_key(p.entry->name);
      auto parsed = tree::parse_part(p.entry->data);
      if (!parsed.ok() || contains_alternate_content(parsed->root)) {
        // Stored as none, and the records link is skipped, so both the definition and its records
        // end up with unknown reach.
        cache_sources.insert_or_assign(key, std::nullopt);
        continue;
      }
      cache_sources.insert_or_assign(key, cache_source_anchors(parsed->root));
      auto id = tree::relationship_attribute(parsed->root.attributes, kRelationshipIdNs, "id");
      if (!id) continue;
      auto rel = take_matching_relationships(read_part_relationships(entries, p.entry->name), *id,
                                             kPivotCacheRecordsRelationshipTypes);
      if (!rel) continue;
      // If a second definition claims the same records part, the owner is cleared and stays
      // cleared for later claims, as neither source can be preferred.
      auto [it, fresh] = records_owners.try_emplace(rel->target, key);
      if (!fresh) it->second.reset();
    }

    for (const PivotPart& p : pivots) {
      std::string key = part_key(p.entry->name);
      // Starts as none, so a part with an unreadable root, another kind or a failed lookup is
      // still recorded, with unknown reach.
      Anchors anchors;
      if (p.kind == "pivotCacheRecords") {
        auto owner = records_owners.find(key);
        if (owner != records_owners.end() && owner->second) {
          auto source = cache_sources.find(*owner->second);
          if (source != cache_sources.end()) anchors = source->second;
        }
      } else if (p.kind == "pivotCacheDefinition") {
        if (auto source = cache_sources.find(key); source != cache_sources.end()) anchors = source->second;
      } else if (p.kind == "pivotTableDefinition") {
        auto parsed = tree::parse_part(p.entry->data);
        if (parsed.ok() && !contains_alternate_content(parsed->root)) {
          auto owners = table_owners.find(key);
          anchors = pivot_table_anchors(parsed->root, owners == table_owners.end() ? nullptr : &owners->second);
        }
      }
      graph.push_back(make_part_dependency(p.entry->name, std::move(anchors), model.sheets));
    }

    std::vector<chart::ChartPartEntry> charts =
        QX_TRY(chart::inventory_chart_part(entries, content_types, model.sheets));
    for (chart::ChartPartEntry& c : charts) {
      Anchors anchors;
      if (c.framed) {
        if (auto bytes = read::find_part(entries, c.part)) {
          std::optional<std::string_view> host;
          if (c.host_sheet) host = *c.host_sheet;
          auto areas = QX_TRY(chart::chart_source_areas(*bytes, host));
          if (areas) {
            // Created before the loop so that a chart with no areas gets an empty list, not the
            // none kept for charts that couldn't be resolved.
            anchors.emplace();
            for (chart::ChartArea& a : *areas)
              anchors->push_back({std::move(a.sheet), CellRef{a.range.end.row, a.range.end.col}});
          }
        }
      }
      graph.push_back(make_part_dependency(std::move(c.part), std::move(anchors), model.sheets));
    }
  } else if (has_dependent_content(entries)) {
    // Nothing can be told apart in a refused package, so each entry is given unknown reach.
    // Without pivot or chart content the graph stays empty at this point.
    for (const PackageEntry& e : entries) graph.push_back({e.name, std::nullopt});
  }

  // Runs after both branches so that it overrides any anchors found; a part not yet in the graph
  // is added.
  for (const std::string& name : untracked_parts) {
    auto it = std::find_if(graph.begin(), graph.end(), [&](const PartDependency& d) { return d.part == name; });
    if (it != graph.end()) it->anchors.reset();
    else graph.push_back({name, std::nullopt});
  }
  return graph;
}

}  // namespace qx::package
