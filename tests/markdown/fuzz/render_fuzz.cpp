// A structured export document given as text, as render_xlsx_markdown_json takes it: read back
// strictly, then rendered under options taken from the first bytes. Whatever the text, reading
// fails cleanly or the Markdown stays within its budget, its markers count up from 0, and the
// result writes as JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "structured/read.h"
#include "json/value.h"
#include "markdown/markdown.h"

static void check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  qx::XlsxMarkdownOptions options;
  options.maxBytes = 4096 + data[0] * 64;
  options.maxRows = 1 + data[1] % 64;
  options.maxCells = 1 + data[1] * 7;
  std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto content = qx::structured::read_content(text);
  if (!content) return 0;
  auto result = qx::markdown::render_markdown(*content, options);
  if (!result) return 0;
  check(result->markdown.size() <= *options.maxBytes);
  for (size_t i = 0; i < result->anchors.size(); ++i)
    check(result->anchors[i].marker == "<!-- xlsx-export:" + std::to_string(i) + " -->");
  qx::json::Writer w;
  qx::markdown::write_result(w, *result, qx::structured::JsonForm::Compact);
  check(qx::json::parse(w.view()).ok());
  return 0;
}
