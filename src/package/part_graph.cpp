/*
 * Parses parts of the kept package into trees to follow relationships and to test that its content
 * types, relationships, drawings and sheet list each have a single reading. The collecting
 * functions are lenient: they skip what they cannot read and return less. The checks are strict:
 * they return false at the first doubt. part_graph_checks_pass joins the two, gathering the
 * sheets' drawings leniently and then testing the sheets, the drawings and the pivot parts.
 * Nothing is kept between calls, so a part needed by two functions is parsed again.
 */
#include "package/part_graph.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "model/workbook.h"
#include "chart/inventory.h"
#include "package/paths.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "xml/text.h"

namespace qx::package {

namespace {

// An array of one, so that attribute_is_unambiguous can take it as its list of namespaces.
constexpr std::string_view kPackageRelationshipNamespaces[] = {kPackageRelationshipsNs};

// Matches the local name alone, whatever the prefix. The checks call attribute_is_unambiguous for
// the same name beforehand, so the first match is also the sole one there. The pointer goes into
// `attrs` and lasts no longer than the tree.
const tree::XmlAttribute* first_named(std::span<const tree::XmlAttribute> attrs, std::string_view local) {
  for (const tree::XmlAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return &a;
  return nullptr;
}

bool listed(std::string_view s, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool has_element_children(const tree::XmlNode& n) {
  return std::any_of(n.children.begin(), n.children.end(), [](const tree::XmlNode& c) { return c.is_element(); });
}

// Something other than Unicode white space, so the text is not empty once trimmed.
bool has_non_space(std::string_view s) {
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // U8_NEXT moves `i` on and sets `c` negative for ill-formed UTF-8, which counts as content
    // here, not as space.
    if (c < 0 || !u_isUWhiteSpace(c)) return true;
  }
  return false;
}

std::string_view last_segment(std::string_view s) {
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

std::string directory_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// A missing part and one that does not parse both give nullopt. Checks that must tell the two
// apart look the part up themselves.
std::optional<tree::XmlTree> parse_found(std::span<const PackageEntry> entries, std::string_view name) {
  auto bytes = read::find_part(entries, name);
  if (!bytes) return std::nullopt;
  auto parsed = tree::parse_part(*bytes);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

bool content_types_pass(std::span<const PackageEntry> entries) {
  auto bytes = read::find_part(entries, "[Content_Types].xml");
  if (!bytes) return false;
  auto parsed = tree::parse_part(*bytes);
  if (!parsed.ok()) return false;
  const tree::XmlNode& root = parsed->root;
  if (!tree::is_named(root, tree::kContentTypesNamespaces, "Types")) return false;
  // Keys already declared. Overrides are compared by part key, so "/xl/A.xml" and "/XL/a.xml"
  // collide; extensions are compared in ASCII lower case, so "PNG" and "png" do too.
  std::unordered_set<std::string> overrides, defaults;
  for (const tree::XmlNode& c : root.children) {
    if (!c.is_element()) continue;
    if (has_element_children(c)) return false;
    for (std::string_view name : {"PartName", "ContentType", "Extension"})
      if (!attribute_is_unambiguous(c.attributes, tree::kContentTypesNamespaces, name)) return false;
    const tree::XmlAttribute* type = first_named(c.attributes, "ContentType");
    if (!type || !has_non_space(type->value)) return false;
    if (tree::is_named(c, tree::kContentTypesNamespaces, "Override")) {
      const tree::XmlAttribute* name = first_named(c.attributes, "PartName");
      // A part name needs its leading slash and at least one character after it, so "/" alone
      // fails.
      if (!name || name->value.size() < 2 || name->value[0] != '/') return false;
      if (!overrides.insert(part_key(name->value)).second) return false;
    } else if (tree::is_named(c, tree::kContentTypesNamespaces, "Default")) {
      const tree::XmlAttribute* ext = first_named(c.attributes, "Extension");
      if (!ext || ext->value.empty() || ext->value.find('/') != std::string::npos) return false;
      std::string lowered = ext->value;
      for (char& ch : lowered) ch = text::ascii_lower(ch);
      if (!defaults.insert(std::move(lowered)).second) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The relationship types whose kind the checks know, by last segment.
std::optional<std::span<const std::string_view>> known_types(std::string_view last) {
  // Only the last segment picks the list; the caller then compares the whole type with it. nullopt
  // means the type is not checked.
  if (last == "drawing") return kDrawingRelationshipTypes;
  if (last == "chart") return kChartRelationshipTypes;
  if (last == "pivotTable") return kPivotTableRelationshipTypes;
  if (last == "pivotCacheRecords") return kPivotCacheRecordsRelationshipTypes;
  return std::nullopt;
}

// A part without a relationships part passes, since it need not have one; a relationships part
// that does not parse fails.
bool relationships_part_passes(std::span<const PackageEntry> entries, std::string_view part_name) {
  auto bytes = read::find_part(entries, rels_path_for(part_name));
  if (!bytes) return true;
  auto parsed = tree::parse_part(*bytes);
  if (!parsed.ok()) return false;
  const tree::XmlNode& root = parsed->root;
  if (root.namespace_name() != kPackageRelationshipsNs || !root.ns || xml::local_name(root.name) != "Relationships")
    return false;
  // The views point into the attribute values of `parsed`, which is declared earlier and so
  // outlives the set.
  std::unordered_set<std::string_view> ids;
  for (const tree::XmlNode& c : root.children) {
    if (!c.is_element()) continue;
    if (!c.ns || *c.ns != kPackageRelationshipsNs || xml::local_name(c.name) != "Relationship") return false;
    if (has_element_children(c)) return false;
    for (std::string_view name : {"Id", "Type", "Target", "TargetMode"})
      if (!attribute_is_unambiguous(c.attributes, kPackageRelationshipNamespaces, name)) return false;
    const tree::XmlAttribute* type = first_named(c.attributes, "Type");
    if (!type || type->value.empty()) return false;
    // A type ending in "/chart" must equal one of the two listed chart types in full, and any
    // other URI with that ending fails. A type ending in "/image" passes, as no list exists for
    // it.
    if (auto kinds = known_types(last_segment(type->value)); kinds && !listed(type->value, *kinds)) return false;
    const tree::XmlAttribute* target = first_named(c.attributes, "Target");
    if (!target || target->value.empty()) return false;
    // The mode is compared with case here, while collect_relationships ignores case: "external"
    // fails this check but is still skipped as external there.
    if (const tree::XmlAttribute* mode = first_named(c.attributes, "TargetMode");
        mode && mode->value != "Internal" && mode->value != "External")
      return false;
    const tree::XmlAttribute* id = first_named(c.attributes, "Id");
    if (!id || id->value.empty() || !ids.insert(id->value).second) return false;
  }
  return true;
}

// A target with no entry passes, and so does a part whose root is not a spreadsheet drawing, once
// its names are valid. An unparsable part fails.
bool drawing_passes(std::span<const PackageEntry> entries, std::string_view target) {
  auto bytes = read::find_part(entries, target);
  if (!bytes) return true;
  auto parsed = tree::parse_part(*bytes);
  if (!parsed.ok()) return false;
  const tree::XmlNode& root = parsed->root;
  if (!tree::names_are_valid(root)) return false;
  if (xml::local_name(root.name) != "wsDr" || !root.ns || *root.ns != kSpreadsheetDrawingNs) return true;
  // The limit is per anchor: two anchors with one chart each pass, one anchor with two charts
  // fails.
  for (const tree::XmlNode& c : root.children)
    if (c.is_element() && chart::is_anchor_element(c) && chart::count_chart_elements(c) > 1) return false;
  return true;
}

bool workbook_sheets_pass(std::span<const PackageEntry> entries) {
  auto parsed = parse_found(entries, "xl/workbook.xml");
  if (!parsed) return false;
  const tree::XmlNode& root = parsed->root;
  const tree::XmlNode* sheets = nullptr;
  for (const tree::XmlNode& c : root.children) {
    if (!tree::is_named(c, tree::kSpreadsheetNamespaces, "sheets")) continue;
    if (sheets) return false;
    sheets = &c;
  }
  if (!sheets) return false;
  std::vector<const tree::XmlNode*> listed_sheets;
  // Matched by local name in any namespace, to be comparable with the count below, which does the
  // same; the namespace is tested afterwards.
  for (const tree::XmlNode& c : sheets->children)
    if (c.is_element() && xml::local_name(c.name) == "sheet") listed_sheets.push_back(&c);
  // Counts sheet elements over the whole tree, the root included. With two listed in `sheets` and
  // a third nested elsewhere, the total is 3 against 2 and the check fails.
  uint64_t all = xml::local_name(root.name) == "sheet" ? 1 : 0;
  for (const tree::XmlNode& c : root.children) all += count_sheet_elements(c);
  if (all != listed_sheets.size()) return false;
  for (const tree::XmlNode* s : listed_sheets) {
    if (!tree::is_named(*s, tree::kSpreadsheetNamespaces, "sheet")) return false;
    // Exactly one attribute with the local name "id" is allowed, so a sheet with both "r:id" and
    // "id" fails.
    const tree::XmlAttribute* id = nullptr;
    for (const tree::XmlAttribute& a : s->attributes) {
      if (xml::local_name(a.name) != "id") continue;
      if (id) return false;
      id = &a;
    }
    if (!id) return false;
    // A prefixed id must be bound to the relationships namespace; an id without a prefix is
    // accepted as it is.
    if (id->name.find(':') != std::string::npos && (!id->ns || *id->ns != kRelationshipIdNs)) return false;
    if (!attribute_is_unambiguous(s->attributes, tree::kSpreadsheetNamespaces, "name") ||
        !attribute_is_unambiguous(s->attributes, tree::kSpreadsheetNamespaces, "sheetId"))
      return false;
  }
  return true;
}

}  // namespace

std::vector<Relationship> read_part_relationships(std::span<const PackageEntry> entries, std::string_view part_name) {
  auto parsed = parse_found(entries, rels_path_for(part_name));
  if (!parsed) return {};
  std::vector<Relationship> out = collect_relationships(parsed->root.children);
  // Relative targets count from the directory of the part itself, "xl/worksheets" for
  // "xl/worksheets/sheet1.xml", not from its "_rels" directory.
  std::string base = directory_of(part_name);
  for (Relationship& r : out) r.target = part_key(read::resolve_target(base, r.target));
  return out;
}

std::vector<Relationship> collect_relationships(std::span<const tree::XmlNode> nodes) {
  std::vector<Relationship> out;
  for (const tree::XmlNode& n : nodes) {
    if (!n.is_element() || xml::local_name(n.name) != "Relationship") continue;
    // An element in no namespace is accepted, which relationships_part_passes would refuse.
    if (n.ns && *n.ns != kPackageRelationshipsNs) continue;
    // External targets name nothing inside the package, so they must not reach the resolving of
    // part keys.
    if (const tree::XmlAttribute* mode = first_named(n.attributes, "TargetMode");
        mode && text::ascii_iequals(mode->value, "External"))
      continue;
    const tree::XmlAttribute* id = first_named(n.attributes, "Id");
    const tree::XmlAttribute* target = first_named(n.attributes, "Target");
    if (!id || !target) continue;
    const tree::XmlAttribute* type = first_named(n.attributes, "Type");
    out.push_back({id->value, type ? type->value : std::string(), target->value});
  }
  return out;
}

// Takes the list by value so the targets can be moved out. Order and duplicates are kept.
std::vector<std::string> filter_relationships(std::vector<Relationship> relationships,
                                              std::span<const std::string_view> types) {
  std::vector<std::string> out;
  for (Relationship& r : relationships)
    if (listed(r.type, types)) out.push_back(std::move(r.target));
  return out;
}

std::optional<Relationship> take_matching_relationships(std::span<const Relationship> relationships,
                                                        std::string_view id, std::span<const std::string_view> types) {
  for (const Relationship& r : relationships)
    if (r.id == id && listed(r.type, types)) return r;
  return std::nullopt;
}

// A drawing that two of the parts point to appears twice in the result.
std::vector<std::string> collect_related_parts(std::span<const std::string> part_names,
                                               std::span<const PackageEntry> entries) {
  std::vector<std::string> out;
  for (const std::string& name : part_names)
    for (std::string& t : filter_relationships(read_part_relationships(entries, name), kDrawingRelationshipTypes))
      out.push_back(std::move(t));
  return out;
}

// One anchor whose sheet is missing or named twice drops the whole list, since a partial list
// would pass for the full reach. An empty list stays present, which differs from an absent one.
PartDependency make_part_dependency(std::string part, std::optional<std::vector<SheetAnchor>> anchors,
                                    std::span<const Sheet> sheets) {
  if (anchors) {
    for (const SheetAnchor& a : *anchors) {
      auto same = [&](const Sheet& s) { return text::ascii_iequals(s.name, a.sheet); };
      if (std::count_if(sheets.begin(), sheets.end(), same) != 1) {
        // The reset destroys the vector being walked, so the loop must end at once.
        anchors.reset();
        break;
      }
    }
  }
  return {std::move(part), std::move(anchors)};
}

// The result is the conjunction of all the checks and none changes the entries, so their order
// affects only the work done. `drawings` may come from a relationships part not yet checked, but
// that part is checked before the list is used.
bool part_graph_checks_pass(std::span<const PackageEntry> entries, const PartContentTypes& content_types,
                            std::span<const std::string> sheet_part_paths) {
  if (!content_types_pass(entries)) return false;
  std::vector<std::string> drawings = collect_related_parts(sheet_part_paths, entries);
  if (!relationships_part_passes(entries, "xl/workbook.xml")) return false;
  for (const std::string& p : sheet_part_paths)
    if (!relationships_part_passes(entries, p)) return false;
  for (const std::string& p : drawings)
    if (!relationships_part_passes(entries, p)) return false;
  for (const PackageEntry& e : entries)
    if (is_pivot_part(e.name, content_types) && !relationships_part_passes(entries, e.name)) return false;
  for (const std::string& p : drawings)
    if (!drawing_passes(entries, p)) return false;
  return workbook_sheets_pass(entries);
}

// An absent attribute passes, so callers that need it test for it themselves. Two attributes with
// the same local name fail even in different namespaces.
bool attribute_is_unambiguous(std::span<const tree::XmlAttribute> attrs, std::span<const std::string_view> namespaces,
                              std::string_view name) {
  const tree::XmlAttribute* found = nullptr;
  for (const tree::XmlAttribute& a : attrs) {
    if (xml::local_name(a.name) != name) continue;
    if (found) return false;
    found = &a;
  }
  return !found || tree::attribute_is_named(*found, namespaces, name);
}

uint64_t count_sheet_elements(const tree::XmlNode& node) {
  if (!node.is_element()) return 0;
  uint64_t n = xml::local_name(node.name) == "sheet" ? 1 : 0;
  for (const tree::XmlNode& c : node.children) n += count_sheet_elements(c);
  return n;
}

bool is_pivot_part(std::string_view part_name, const PartContentTypes& content_types) {
  std::string key = part_key(part_name);
  // The key is lower-cased, hence the lower-case folders. Relationships parts lie below the same
  // folders and are excluded, or they would count as pivot parts by path.
  if (key.find("/_rels/") == std::string::npos &&
      (key.starts_with("xl/pivottables/") || key.starts_with("xl/pivotcache/")))
    return true;
  // Compares with the stored keys as they are, so `content_types` must hold names already passed
  // through part_key. A non-pivot type does not end the search, as a later pair may have the same
  // key.
  for (const auto& [k, type] : content_types) {
    if (k != key) continue;
    for (std::string_view pivot : kPivotContentTypes)
      if (text::ascii_iequals(type, pivot)) return true;
  }
  return false;
}

}  // namespace qx::package
