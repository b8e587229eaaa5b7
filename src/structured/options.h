// The option documents of the exports and their readers. Reading checks only the JSON (shape,
// names, types); an absent field stays absent. Defaults and bounds are applied when an export
// starts, and what they refuse is an XlsxExportRefusal, answered or raised by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/error.h"
#include "structured/records.h"

namespace qx {

struct XlsxExportScope {
  uint32_t sheet = 0;
  std::optional<std::string> range;  // absent: the whole sheet
  bool operator==(const XlsxExportScope&) const = default;
};

struct XlsxExportOptions {
  std::optional<std::vector<XlsxExportScope>> scope;  // absent: every sheet, whole
  std::optional<bool> includeHiddenSheets;
  std::optional<bool> includeHiddenRows;
  std::optional<bool> includeHiddenColumns;
  std::optional<bool> includeDefinedNames;
  std::optional<bool> includeHiddenNames;
  std::optional<uint32_t> maxCells;
  std::optional<uint32_t> maxBytes;
  bool operator==(const XlsxExportOptions&) const = default;
};

struct XlsxMarkdownOptions {
  std::optional<uint32_t> maxRows;
  std::optional<uint32_t> maxColumns;
  std::optional<uint32_t> maxCells;
  std::optional<uint32_t> maxBytes;
  bool operator==(const XlsxMarkdownOptions&) const = default;
};

enum class XlsxRefusalCode : uint8_t { InvalidOptions, InvalidScope, LimitExceeded };
inline constexpr std::string_view kRefusalCodeTexts[] = {"invalid-options", "invalid-scope", "limit-exceeded"};

// Why an export was refused before it produced anything.
struct XlsxExportRefusal {
  std::string message;
  std::optional<XlsxAnchor> target;
  XlsxRefusalCode code = XlsxRefusalCode::InvalidOptions;
  bool operator==(const XlsxExportRefusal&) const = default;
};

// Option and answer sizes the callers check, in bytes.
inline constexpr size_t kMaxRequestBytes = 16777216;
inline constexpr size_t kMaxContentBytes = 33554432;
inline constexpr size_t kMaxAnswerBytes = 67108864;

// The Markdown options in force.
struct MarkdownLimits {
  uint32_t maxRows = 200;
  uint32_t maxColumns = 50;
  uint32_t maxCells = 10000;
  uint32_t maxBytes = 8388608;
};

namespace structured {

// A failure is the reader's error, positioned (json::Error::located() shows it).
json::Res<XlsxExportOptions> read_export_options(std::string_view text);
json::Res<XlsxMarkdownOptions> read_markdown_options(std::string_view text);

}  // namespace structured

namespace markdown {

// Defaults and bounds of the Markdown options, first fault first.
Result<MarkdownLimits, XlsxExportRefusal> validate_options(const XlsxMarkdownOptions& options);

}  // namespace markdown
}  // namespace qx
