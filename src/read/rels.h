// Relationship parts, workbook-level part lookup through them, and shared-string items.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx::read {

struct RelationshipTarget {
  std::string target;               // the Target attribute, references resolved, not yet resolved as a path
  std::optional<std::string> type;  // the Type URI
  bool external = false;            // TargetMode is "External", ASCII case ignored

  bool operator==(const RelationshipTarget&) const = default;
};

// Relationship id -> target, ordered by the ids' bytes ("rId10" before "rId2").
using RelationshipMap = std::map<std::string, RelationshipTarget, std::less<>>;

// The Relationship elements of a part; a later id replaces an earlier one.
Result<RelationshipMap, PackageError> read_relationship_map(std::string_view bytes);

// The part of `kind` ("sharedStrings", "styles", "theme") named by the first workbook relationship
// whose type ends in "/" + kind, resolved against "xl"; without such a relationship, `default_name`.
Result<std::optional<std::string_view>, PackageError> find_workbook_part(
    std::span<const PackageEntry> entries, std::optional<std::string_view> workbook_rels,
    std::string_view kind, std::string_view default_name);

struct StringItem {
  std::string text;
  bool rich = false;  // a direct "r" child: the item had rich-text runs

  bool operator==(const StringItem&) const = default;
};

// Called just after the start of an "si" or "is" element: its text (all character data below it)
// up to and including its end.
Result<StringItem, PackageError> string_item_text(xml::Tokenizer& reader, uint32_t& depth);

}  // namespace qx::read
