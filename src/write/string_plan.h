// Which authored shared-string item each text of the model's list carries into a rewritten
// shared strings part, so that rich items still referenced by unchanged cells keep their bytes
// and cells can find their new positions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "package/template.h"
#include "read/string_cells.h"

namespace qx::write {

struct SharedStringIdentityPlan {
  struct Assignment {
    bool authored = false;
    uint64_t index = 0;  // the authored item kept, when authored
  };
  std::vector<Assignment> assignments;  // one per text of the model's list, in order
  // Every text is the authored item at its own position: the lookups below are left empty.
  bool identical = false;
  std::unordered_map<uint64_t, uint64_t> by_source_index;  // authored index -> model position
  // Text -> its first model position not tied to an authored item. The views point into the
  // model's shared strings, so the plan lives no longer than the model stays unchanged.
  std::unordered_map<std::string_view, uint64_t> by_text;

  std::optional<uint64_t> position_of_source(uint64_t authored_index) const {
    if (identical) return authored_index < assignments.size() ? std::optional<uint64_t>(authored_index) : std::nullopt;
    auto it = by_source_index.find(authored_index);
    return it == by_source_index.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
};

// `authored` are the shared strings of the model as read and `items` the template of the source
// shared strings part; `cells` has one map per model sheet. Fails when one text has more
// retained authored copies than the model's list holds.
Result<SharedStringIdentityPlan, PackageError> plan_shared_string_identity(
    const WorkbookModel& model, std::span<const std::string> authored, const package::PartTemplate& items,
    std::span<const read::SharedStringCells> cells);
// The same knowing only how many si items the template holds.
Result<SharedStringIdentityPlan, PackageError> plan_shared_string_identity(
    const WorkbookModel& model, std::span<const std::string> authored, uint64_t items,
    std::span<const read::SharedStringCells> cells);

}  // namespace qx::write
