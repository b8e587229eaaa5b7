// Part keys, declared content types, relationships paths and workbook relationship targets.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "read/stream.h"

namespace qx::package {

// One Default or Override element of [Content_Types].xml.
struct ContentTypeEntry {
  std::string element;  // local name as written
  std::vector<RawAttribute> attributes;

  bool operator==(const ContentTypeEntry&) const = default;
};
using ContentTypes = std::vector<ContentTypeEntry>;

// Leading "/" removed, ASCII letters lower-cased.
std::string part_key(std::string_view part_name);

// An Override for the part, else a Default for its extension (ASCII case ignored).
std::optional<std::string_view> content_type_for(std::span<const ContentTypeEntry> entries, std::string_view part_name);
std::optional<std::pair<std::string, std::string>> content_type_entry(std::span<const ContentTypeEntry> entries,
                                                                      std::string_view part_name);

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels".
std::string rels_path_for(std::string_view part_name);

struct RelationshipTarget {
  std::string part;  // resolved against "xl"
  std::optional<std::string> id;

  bool operator==(const RelationshipTarget&) const = default;
};
// The part a relationship of the workbook part points to.
std::optional<RelationshipTarget> relationship_target_part(std::span<const RawAttribute> attrs);

// A recorded sheet without a type, or whose type ends in "/worksheet".
bool source_sheet_is_worksheet(std::optional<std::string_view> relationship_type);

bool name_set_contains(const std::unordered_set<std::string_view>& set, std::string_view name);

}  // namespace qx::package
