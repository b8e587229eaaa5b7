// The shared document's schema: root names, metadata and sheet-map keys, versions, origins,
// the kinds of content and value arrays, and cell keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx::authority {

inline constexpr std::string_view kRootMeta = "xlsx";
inline constexpr std::string_view kRootSheetOrder = "xlsx:sheet-order";
inline constexpr std::string_view kRootSheets = "xlsx:sheets";
inline constexpr std::string_view kRootCellFormats = "xlsx:cell-formats";

inline constexpr std::string_view kBaseFingerprintKey = "baseFingerprint";
inline constexpr std::string_view kSchemaVersionKey = "schemaVersion";
inline constexpr std::string_view kStructureGenerationKey = "structureGeneration";

inline constexpr std::string_view kNameKey = "name";
inline constexpr std::string_view kContentsKey = "contents";
inline constexpr std::string_view kStylesKey = "styles";
inline constexpr std::string_view kColWidthsKey = "colWidths";
inline constexpr std::string_view kRowHeightsKey = "rowHeights";
inline constexpr std::string_view kMergesKey = "merges";
inline constexpr std::string_view kFreezePaneKey = "freezePane";
inline constexpr std::string_view kHyperlinksKey = "hyperlinks";
inline constexpr std::string_view kChartsKey = "charts";

inline constexpr int64_t kMinSchemaVersion = 3;
inline constexpr int64_t kMaxSchemaVersion = 6;
inline constexpr int64_t kSchemaVersion = 6;  // the version written

inline constexpr std::string_view kOriginBootstrap = "xlsx:bootstrap";
inline constexpr std::string_view kOriginHydrate = "xlsx:hydrate";
inline constexpr std::string_view kOriginRemote = "xlsx:remote";
inline constexpr std::string_view kOriginUntracked = "xlsx:untracked";
inline constexpr std::string_view kOriginUser = "xlsx:user";
inline constexpr std::string_view kOriginAgent = "xlsx:agent";
inline constexpr std::string_view kOriginUndo = "xlsx:undo";
inline constexpr std::string_view kOriginRedo = "xlsx:redo";

// Content kinds and value kinds, stored as BigInts.
enum ContentKind : int64_t { kContentLiteral = 0, kContentFormula = 1 };
enum ValueKind : int64_t { kValueEmpty = 0, kValueNumber = 1, kValueText = 2, kValueBool = 3, kValueError = 4 };

inline constexpr size_t kCatalogTextLimit = 65536;
inline constexpr size_t kHyperlinkStateLimit = 16777216;
inline constexpr size_t kChartStateLimit = 8388608;

inline constexpr uint32_t kGridRows = 1048576;
inline constexpr uint32_t kGridColumns = 16384;

// What a workbook holds at most, as its validation has it: a peer's entry past these is left out
// of the workbook as an entry the schema refuses is.
inline constexpr size_t kMaxCellTextChars = 32767;
inline constexpr size_t kMaxFormulaBytes = 32768;
inline constexpr double kMaxColumnWidth = 255;
inline constexpr double kMaxRowHeight = 409.5;

// The keys of a sheet map for a schema version: the required ones in byte order, and the
// optional one (empty when there is none).
struct SheetKeySet {
  const std::string_view* required;
  size_t count;
  std::string_view optional;
};
SheetKeySet sheet_keys_for_version(int64_t version);

// "{row}:{col}" in plain decimal.
std::string cell_key(uint32_t row, uint32_t col);
// Appends the cell key to `out`.
void append_cell_key(std::string& out, uint32_t row, uint32_t col);

}  // namespace qx::authority
