// Markdown of a structured export document, for people and language models: a heading per
// sheet, the grid of its selected range as a pipe table (an HTML table where merged ranges fall
// on it), then its tables, links and drawing objects, and the defined names. Every block that
// stands for a record carries the marker "<!-- xlsx-export:{n} -->" of its entry in the anchors
// list. The content is checked whole before a byte is written, since it may come from outside;
// the text never exceeds maxBytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "structured/forms.h"
#include "structured/options.h"
#include "structured/records.h"

namespace qx {

struct MarkdownAnchorEntry {
  std::string marker;
  XlsxAnchor anchor;
  bool operator==(const MarkdownAnchorEntry&) const = default;
};

struct MarkdownExport {
  std::string markdown;
  std::vector<MarkdownAnchorEntry> anchors;
  std::vector<XlsxExportDiagnostic> diagnostics;
  bool truncated = false;
};

namespace markdown {

// Validates the options itself; a refused option or a faulty content answers its message.
Result<MarkdownExport, std::string> render_markdown(const XlsxStructuredContent& content,
                                                    const XlsxMarkdownOptions& options);

// The result as one JSON object: markdown, anchors (each marker and anchor), diagnostics,
// truncated, in that order (compact) or sorted.
void write_result(json::Writer& w, const MarkdownExport& result, structured::JsonForm form);

// Text for Markdown and for HTML content and attribute values; line breaks and control
// characters become spaces, so an escaped text stays on one line.
std::string escape_text(std::string_view text);
std::string escape_html(std::string_view text);

// Link safety: only http, https and mailto are linked, judged after character references,
// blanks, control characters, percent-encoding and letter case are undone; a destination is
// re-encoded so that it cannot leave the link.
std::string decode_character_references(std::string_view text);
bool link_scheme_is_safe(std::string_view target);
std::string encode_link_destination(std::string_view target);

}  // namespace markdown
}  // namespace qx
