// Reading an export document back from JSON text, strictly: every record in its object form
// (keys in any order, each once, no unknown key, required fields present) or its array form
// (fields in declaration order). The first fault ends the read. Only form and type are
// checked; whether the records agree with one another is the Markdown renderer's concern.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "structured/records.h"
#include "json/reader.h"

namespace qx::structured {

// The whole text as one document; only white space may follow it. A failure is the reader's
// error, positioned (json::Error::located() shows it).
json::Res<XlsxStructuredContent> read_content(std::string_view text);

// The readers the document reader is made of, each at the reader's position.
json::Res<XlsxAnchor> read_anchor(json::Reader& r);
json::Res<XlsxExportValue> read_export_value(json::Reader& r);
json::Res<XlsxExportSheet> read_sheet(json::Reader& r);

}  // namespace qx::structured
