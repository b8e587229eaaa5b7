// The answers of the Workbook export methods: one compact JSON object, every object's keys in
// ascending byte order, carrying the content or the refusal and the workbook's version text.
#pragma once

#include <string>
#include <string_view>

#include "structured/options.h"
#include "structured/records.h"
#include "markdown/markdown.h"

namespace qx::structured {

std::string content_envelope(std::string_view version, const XlsxStructuredContent& content);
std::string markdown_envelope(std::string_view version, const MarkdownExport& result);
std::string refusal_envelope(std::string_view version, const XlsxExportRefusal& refusal);
// A refusal of the door itself: "limit-exceeded", no target.
std::string limit_refusal(std::string_view version, std::string message);

}  // namespace qx::structured
