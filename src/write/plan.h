// The plan of a save into the source package: every source part kept until a writer replaces
// or removes it, new parts appended, and a cap on the bytes one save may generate; and the
// names a save gives what it adds (worksheet parts, sheetIds, relationship ids and targets).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "read/rels.h"

namespace qx::write {

using package::RawAttribute;
using package::RelationshipEntry;

struct PlanEntry {
  enum class Kind : uint8_t { Kept, Generated, Removed };
  Kind kind = Kind::Kept;
  PackageEntry part;  // a kept part shares its bytes with the source; nothing for Removed
};

struct SavePlan {
  std::vector<PlanEntry> entries;  // in the order of the saved package
  std::unordered_map<std::string, size_t> index;  // part key -> position of a Kept or Generated entry
  uint64_t budget = 0;  // bytes generated parts may still take
};

// Every part kept, in source order; a budget of twice their bytes and 64 MiB more.
SavePlan new_save_plan(std::span<const PackageEntry> parts);
// Replaces the planned part of the same key in place (keeping its name) or appends a new one;
// fails with nothing changed when the bytes exceed the budget left.
Result<void, PackageError> add_generated_part(SavePlan& plan, std::string name, std::string bytes);
// The same with bytes made otherwise (held as their stream, or a source part's own).
Result<void, PackageError> add_generated_bytes(SavePlan& plan, std::string name, PartBytes bytes);
void remove_planned_part(SavePlan& plan, std::string_view name);
std::vector<PackageEntry> finish_save_plan(SavePlan&& plan);

// The first "rId{n}", n from 1, not in `used`; it joins `used`.
std::string next_relationship_id(std::unordered_set<std::string>& used);
// A part name relative to the workbook part's folder: leading "/" and then "xl/" removed.
std::string workbook_relative_target(std::string_view part_name);
// [Id, Type, Target].
RelationshipEntry relationship_attributes(std::string id, std::string type, std::string target);
// The value of the first attribute with that local name.
const std::string* attribute_value(std::span<const RawAttribute> attrs, std::string_view local);

// One model sheet's worksheet part, relationship, sheet attributes and sheetId.
struct SheetPlan {
  std::optional<uint64_t> source;  // the source sheet record it keeps
  std::string part_name;
  RelationshipEntry relationship;
  std::vector<RawAttribute> sheet_attributes;  // empty for a new sheet
  uint32_t sheet_id = 0;
};

// A workbook-level part (shared strings, styles, theme): its name and relationship.
struct WorkbookPartPlan {
  std::string part_name;
  RelationshipEntry relationship;
};

// What the planning steps of one save share.
struct PlanContext {
  const package::SourcePackage& source;
  std::string worksheet_type;  // the Type of a new worksheet relationship
  std::unordered_set<std::string> used_ids;   // relationship ids of the workbook part
  std::unordered_set<std::string> used_keys;  // part keys
  std::set<uint64_t> claimed;                 // source sheets given to a model sheet
  std::unordered_set<uint32_t> used_sheet_ids;
  uint64_t next_sheet_id = 1;

  // Seeded from the source's workbook relationships, parts and sheet records.
  PlanContext(const package::SourcePackage& source, std::string worksheet_type);
};

// One plan per model sheet; `origins` holds, per model sheet, the source sheet record it comes
// from, if any.
Result<std::vector<SheetPlan>, PackageError> plan_sheets(std::span<const std::optional<uint64_t>> origins,
                                                         PlanContext& context);
Result<SheetPlan, PackageError> next_sheet_plan(std::optional<uint64_t> origin, PlanContext& context);

// The part the source had (`record`), with its relationship found by id, then by kind, else a
// new one; or the default name with a new relationship.
WorkbookPartPlan plan_workbook_part(const std::optional<package::LocatedPart>& record,
                                    std::span<const RelationshipEntry> workbook_relationships, std::string_view kind,
                                    std::string_view type, std::string_view default_name,
                                    std::unordered_set<std::string>& used_ids);

}  // namespace qx::write
