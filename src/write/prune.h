// The last two steps of a save into the source package: parts the source reached through its
// relationships and the planned package no longer reaches leave the plan, and the content types
// are written again, every kept part with the content type the source gave it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <unordered_set>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "write/plan.h"

namespace qx::write {

using PartKeySet = std::unordered_set<std::string>;

// The keys reached from "_rels/.rels" through internal relationships, the content types and the
// relationships parts found on the way included.
Result<PartKeySet, PackageError> reachable_part_keys(std::span<const PackageEntry* const> parts);

// Removes every planned part the source reached and the plan no longer reaches; their keys.
Result<PartKeySet, PackageError> prune_unreachable_parts(SavePlan& plan, std::span<const PackageEntry> source_parts);

std::string content_types_part(const package::SourcePackage& source, std::span<const SheetPlan> sheets,
                               const std::optional<WorkbookPartPlan>& shared_strings,
                               const std::optional<WorkbookPartPlan>& styles,
                               const std::optional<WorkbookPartPlan>& theme, bool full_calc_on_load,
                               const PartKeySet& removed);

}  // namespace qx::write
