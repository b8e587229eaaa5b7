/*
 * Brings part names to one comparable form and uses it to look up declared content types, and
 * derives relationships paths and targets from names and raw attributes. The functions keep no
 * state, and attributes are matched by local name, the first one winning.
 */
#include "package/paths.h"

#include <algorithm>

#include "base/text.h"
#include "xml/text.h"

namespace qx::package {

namespace {

const RawAttribute* first_named(std::span<const RawAttribute> attrs, std::string_view local) {
  for (const RawAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return &a;
  return nullptr;
}

}  // namespace

std::string part_key(std::string_view part_name) {
  // A backslash in a stored name stands for "/", as the reader takes it.
  std::string key = text::ascii_lowered(part_name);
  std::replace(key.begin(), key.end(), '\\', '/');
  // Runs after the replacement so that leading backslashes go too: "\XL\a.xml" becomes "xl/a.xml".
  // A name of slashes alone becomes empty.
  key.erase(0, key.find_first_not_of('/'));
  return key;
}

// The returned view points into `entries`, which must outlive it. A matching element without a
// ContentType is passed over and the search goes on.
std::optional<std::string_view> content_type_for(std::span<const ContentTypeEntry> entries, std::string_view part_name) {
  std::string key = part_key(part_name);
  for (const ContentTypeEntry& e : entries) {
    if (e.element != "Override" || e.attributes.empty()) continue;
    const RawAttribute* name = first_named(e.attributes, "PartName");
    if (!name || part_key(name->value) != key) continue;
    if (const RawAttribute* type = first_named(e.attributes, "ContentType")) return type->value;
  }
  // The extension is what follows the last dot; a name without a dot can match an Override only.
  size_t dot = part_name.rfind('.');
  if (dot == std::string_view::npos || entries.empty()) return std::nullopt;
  std::string_view ext = part_name.substr(dot + 1);
  for (const ContentTypeEntry& e : entries) {
    if (e.element != "Default" || e.attributes.empty()) continue;
    const RawAttribute* x = first_named(e.attributes, "Extension");
    if (!x || !text::ascii_iequals(x->value, ext)) continue;
    if (const RawAttribute* type = first_named(e.attributes, "ContentType")) return type->value;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> content_type_entry(std::span<const ContentTypeEntry> entries,
                                                                      std::string_view part_name) {
  auto type = content_type_for(entries, part_name);
  if (!type) return std::nullopt;
  return std::pair{part_key(part_name), std::string(*type)};
}

// Case and slashes stay as given; "workbook.xml" gives "_rels/workbook.xml.rels".
std::string rels_path_for(std::string_view part_name) {
  size_t slash = part_name.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part_name) + ".rels";
  return std::string(part_name.substr(0, slash)) + "/_rels/" + std::string(part_name.substr(slash + 1)) + ".rels";
}

// Without a Target there is no result; without an Id the target is still returned.
std::optional<RelationshipTarget> relationship_target_part(std::span<const RawAttribute> attrs) {
  const RawAttribute* target = first_named(attrs, "Target");
  if (!target) return std::nullopt;
  RelationshipTarget out{read::resolve_target("xl", target->value), std::nullopt};
  if (const RawAttribute* id = first_named(attrs, "Id")) out.id = id->value;
  return out;
}

// Comparing the last segment alone accepts the type under any base URI.
bool source_sheet_is_worksheet(std::optional<std::string_view> relationship_type) {
  if (!relationship_type) return true;
  size_t slash = relationship_type->rfind('/');
  std::string_view last = slash == std::string_view::npos ? *relationship_type : relationship_type->substr(slash + 1);
  return last == "worksheet";
}

bool name_set_contains(const std::unordered_set<std::string_view>& set, std::string_view name) {
  return set.contains(name);
}

}  // namespace qx::package
