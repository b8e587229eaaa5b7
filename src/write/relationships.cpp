/*
 * Writes the relationships parts of the workbook and of the package root, and picks relationship
 * types and a namespace that match the source's strict or transitional form. The source's entries
 * are the base: planned ones replace those with the same Id in place, new ones follow at the end,
 * and entries for parts the save has given up are left out. The form is read from the source's own
 * declarations and Type values, with a default when they show nothing.
 */
#include "write/relationships.h"

#include <unordered_map>
#include <unordered_set>

#include "write/namespaces.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

// The transitional namespace has a year between these two words, so it does not end this way and
// the suffix tells the two forms apart.
constexpr std::string_view kStrictSuffix = "/officeDocument/relationships";

// The text before the last "/" of a Type, when it names the strict relationships namespace.
std::optional<std::string_view> strict_prefix(std::string_view type) {
  // A Type ending in "/officeDocument/relationships/styles" yields the text up to and including
  // "relationships". The result is a view into `type` and must not outlive it.
  size_t slash = type.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view prefix = type.substr(0, slash);
  if (prefix.size() < kStrictSuffix.size() || !prefix.ends_with(kStrictSuffix)) return std::nullopt;
  return prefix;
}

std::optional<std::string_view> strict_prefix_of(std::span<const RelationshipEntry> entries) {
  for (const RelationshipEntry& e : entries)
    if (const std::string* type = attribute_value(e, "Type"))
      if (auto p = strict_prefix(*type)) return p;
  return std::nullopt;
}

bool kind_is(const RelationshipEntry& e, std::string_view kind) { return package::relationship_type_is(e, kind); }

}  // namespace

std::string write_relationships_part(std::span<const RelationshipEntry> entries) {
  xml::Writer w;
  w.declaration();
  w.open("Relationships");
  w.attr("xmlns", kPackageRelsNs);
  w.close();
  for (const RelationshipEntry& e : entries) {
    w.open("Relationship");
    for (const RawAttribute& a : e) w.attr(a.name, a.value);
    w.close_empty();
  }
  w.end("Relationships");
  return w.take();
}

// Tries the Type of an entry of the same kind, then the strict prefix of any other entry with "/"
// and the kind added, then the default. A strict package without styles thus gets a strict styles
// Type from its worksheet entries.
std::string relationship_type_uri(std::span<const RelationshipEntry> entries, std::string_view kind,
                                  std::string_view default_uri) {
  for (const RelationshipEntry& e : entries)
    if (kind_is(e, kind)) return *attribute_value(e, "Type");
  if (auto p = strict_prefix_of(entries)) return std::string(*p) + "/" + std::string(kind);
  return std::string(default_uri);
}

Result<std::string, PackageError> relationship_namespace(const package::SourcePackage& source) {
  std::optional<std::string_view> found;
  // Declarations without a prefix are passed over, since a default namespace does not apply to
  // attributes and so cannot serve for a relationship id attribute.
  for (const package::NamespaceDeclaration& d : source.workbook_template.root_namespace_declarations)
    if (d.prefix && d.uri.size() >= kStrictSuffix.size() && std::string_view(d.uri).ends_with(kStrictSuffix)) {
      found = d.uri;
      break;
    }
  if (!found) found = strict_prefix_of(source.workbook_relationships);
  std::string ns(found.value_or(kOfficeRelsNs));
  if (ns.size() > kMaxGeneratedAttribute)
    return Err{PackageError::unsupported_edit("relationship namespace exceeds the generated-attribute cap")};
  return ns;
}

// With sheets at rId1 and rId2, styles at rId3 and theme at rId4, deleting the second sheet and
// adding one planned as rId5 writes rId1, rId3, rId4, rId5.
std::string workbook_relationships(const package::SourcePackage& source, std::span<const SheetPlan> sheets,
                                   const std::optional<WorkbookPartPlan>& shared_strings,
                                   const std::optional<WorkbookPartPlan>& styles,
                                   const std::optional<WorkbookPartPlan>& theme, bool full_calc_on_load) {
  std::vector<const RelationshipEntry*> planned;
  for (const SheetPlan& s : sheets) planned.push_back(&s.relationship);
  for (const auto* p : {&shared_strings, &styles, &theme})
    if (*p) planned.push_back(&(*p)->relationship);
  std::unordered_map<std::string_view, const RelationshipEntry*> by_id;
  for (const RelationshipEntry* e : planned)
    if (const std::string* id = attribute_value(*e, "Id")) by_id[*id] = e;

  std::unordered_set<std::string_view> managed;
  // Ids the source used for sheets, shared strings, styles and theme. One that no planned entry
  // carries belongs to something dropped, so its relationship goes too.
  for (const package::SourceSheet& s : source.sheets)
    if (s.relationship_id) managed.insert(*s.relationship_id);
  for (const auto* part : {&source.shared_strings_part, &source.styles_part, &source.theme_part})
    if (*part && (*part)->relationship_id) managed.insert(*(*part)->relationship_id);

  std::vector<const RelationshipEntry*> out;
  std::unordered_set<std::string_view> emitted;
  for (const RelationshipEntry& e : source.workbook_relationships) {
    // Matches content_types_part, which leaves out the calc chain's Override under the same flag.
    if (full_calc_on_load && kind_is(e, "calcChain")) continue;
    const std::string* id = attribute_value(e, "Id");
    if (id) {
      auto it = by_id.find(*id);
      if (it != by_id.end() && !emitted.contains(*id)) {
        out.push_back(it->second);
        emitted.insert(*id);
        continue;
      }
      if (managed.contains(*id)) continue;
    }
    // The plan alone decides on these three kinds, so a source entry it did not pick is dropped
    // here even when it has no Id or one that no record mentions.
    if (kind_is(e, "sharedStrings") || kind_is(e, "styles") || kind_is(e, "theme")) continue;
    out.push_back(&e);
    if (id) emitted.insert(*id);
  }
  // Planned entries whose Id the source did not have; those already put in place above are skipped
  // by the insert.
  for (const RelationshipEntry* e : planned) {
    const std::string* id = attribute_value(*e, "Id");
    if (id && emitted.insert(*id).second) out.push_back(e);
  }
  std::vector<RelationshipEntry> entries;
  entries.reserve(out.size());
  for (const RelationshipEntry* e : out) entries.push_back(*e);
  return write_relationships_part(entries);
}

std::string root_relationships(std::span<const RelationshipEntry> source_root) {
  std::vector<RelationshipEntry> entries(source_root.begin(), source_root.end());
  bool has_document = false;
  std::unordered_set<std::string> ids;
  for (const RelationshipEntry& e : entries) {
    has_document = has_document || kind_is(e, "officeDocument");
    if (const std::string* id = attribute_value(e, "Id")) ids.insert(*id);
  }
  // For an empty source list this adds rId1 with the transitional type. The target has "xl/" in
  // front because it is resolved from the package root, not from the workbook's folder.
  if (!has_document) {
    std::string type = relationship_type_uri(entries, "officeDocument", transitional_type("officeDocument"));
    entries.push_back(relationship_attributes(next_relationship_id(ids), std::move(type), "xl/workbook.xml"));
  }
  return write_relationships_part(entries);
}

}  // namespace qx::write
