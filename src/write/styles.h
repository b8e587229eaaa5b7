// The styles part: written whole from the stylesheet, or re-emitted from the authored part with
// only the lists the model holds rebuilt, and authored items kept where they still stand for the
// model's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/styles.h"
#include "opc/error.h"
#include "package/template.h"
#include "write/plan.h"

namespace qx::write {

std::string write_fresh_stylesheet(const Stylesheet& styles, std::string_view ns);

// `source` is the stylesheet as read from the part `authored` was cut from.
Result<std::string, PackageError> write_stylesheet_from_template(const Stylesheet& styles, const Stylesheet& source,
                                                                 const package::PartTemplate& authored);

// The styles step of a save into the source package: the source name retired when the part
// moves or goes, the part written (fresh without a template) under the planned name.
Result<void, PackageError> write_styles_part(SavePlan& plan, const std::optional<std::string>& source_name,
                                             const std::optional<std::string>& planned_name,
                                             const package::SourcePackage& source, const Stylesheet& styles,
                                             std::string_view ns);

uint64_t stylesheet_child_order(std::string_view local_name);
uint64_t colors_child_order(std::string_view local_name);

}  // namespace qx::write
