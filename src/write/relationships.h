// Relationship parts as the writer produces them, and the two texts other writers take from
// them: the Type URI of a new relationship and the namespace of r:id attributes, each in the
// flavour (transitional or strict) of the package written into.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "write/plan.h"

namespace qx::write {

inline constexpr size_t kMaxGeneratedAttribute = 1024;  // bytes of a relationship namespace written

// The declaration, <Relationships xmlns="…">, one self-closing Relationship per entry with its
// attributes in their order, and the end tag.
std::string write_relationships_part(std::span<const RelationshipEntry> entries);

// The Type of the first entry of that kind, else the strict prefix an entry's Type shows, else
// `default_uri`.
std::string relationship_type_uri(std::span<const RelationshipEntry> entries, std::string_view kind,
                                  std::string_view default_uri);

// The namespace the workbook root or its relationships use for r:id, else the transitional one.
Result<std::string, PackageError> relationship_namespace(const package::SourcePackage& source);

// The source's workbook relationships with the planned ones in place of theirs, those of parts
// no longer written dropped, and the relationships of new parts appended.
std::string workbook_relationships(const package::SourcePackage& source, std::span<const SheetPlan> sheets,
                                   const std::optional<WorkbookPartPlan>& shared_strings,
                                   const std::optional<WorkbookPartPlan>& styles,
                                   const std::optional<WorkbookPartPlan>& theme, bool full_calc_on_load);

// The source's root relationships, with an officeDocument relationship added when they lack one.
std::string root_relationships(std::span<const RelationshipEntry> source_root);

}  // namespace qx::write
