// The shared strings part: item i is the i-th text of the model's list, written whole, or
// rewritten from the authored part keeping the authored items the identity plan assigns.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/template.h"
#include "write/plan.h"
#include "write/string_plan.h"

namespace qx::write {

std::string write_shared_strings(std::span<const std::string> texts, std::string_view ns);
// The same into `sink` as part `name`, in pieces.
void write_shared_strings(package::PartSink& sink, std::string_view name, std::span<const std::string> texts,
                          std::string_view ns);
// <si><t xml:space="preserve">text</t></si>.
void write_string_item(std::string& out, std::string_view text);

// What the shared strings step of a save into the source package reads of the source.
struct SharedStringsSource {
  std::optional<std::string> part_name;       // the source's shared strings part
  std::span<const std::string> texts;         // its texts as read
  const package::PartTemplate* items = nullptr;  // its template, when the source has one
};

// Leaves the source part untouched when its name stays and the texts did not change, removes it
// when the model has no texts, and otherwise writes the planned part.
Result<void, PackageError> write_shared_strings_part(SavePlan& plan, std::span<const std::string> texts,
                                                     const SharedStringsSource& source,
                                                     const std::optional<WorkbookPartPlan>& planned,
                                                     std::string_view ns, const SharedStringIdentityPlan* identity);

}  // namespace qx::write
