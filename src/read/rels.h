// Relationship parts, workbook-level part lookup through them, and shared-string items.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "read/stream.h"
#include "xml/tokenizer.h"

namespace qx {
namespace package {

// One Relationship element: its attributes as written, nothing resolved.
using RelationshipEntry = std::vector<RawAttribute>;

// Every element with local name "Relationship", at any depth, in document order.
Result<std::vector<RelationshipEntry>, PackageError> read_relationship_entries(std::string_view bytes);

// The text after the last "/" of the first Type attribute equals `name`.
bool relationship_type_is(std::span<const RawAttribute> relationship, std::string_view name);

struct LocatedPart {
  std::string path;
  std::optional<std::string> relationship_id;

  bool operator==(const LocatedPart&) const = default;
};

// The workbook-level part of `kind` ("sharedStrings", "styles", "theme"): the first relationship
// of that type that has a Target decides, its target resolved against "xl"; when it names no part
// there is none. Without such a relationship, `default_path` when that part exists. The reader and
// the source-package inventory both locate these parts by this one rule.
std::optional<LocatedPart> locate_workbook_part(std::span<const PackageEntry> entries,
                                                std::span<const RelationshipEntry> workbook_relationships,
                                                std::string_view kind, std::string_view default_path);

}  // namespace package

namespace read {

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

// The relationship a sheet element's r:id names in the workbook's map, or none.
const RelationshipTarget* sheet_relationship(const RelationshipMap& workbook_rels,
                                             const std::optional<std::string>& relationship_id);

// The bytes of the part `package::locate_workbook_part` finds.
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

}  // namespace read
}  // namespace qx
