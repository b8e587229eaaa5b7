// Every cap on reading a package. Each is checked before the item that would pass it is
// stored: input at a cap reads, one item more fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

// Opening (failure texts of the entry reader, not PackageError).
inline constexpr size_t kMaxZipEntries = 5000;             // central-directory entries, directories included
inline constexpr uint64_t kMaxInflatedBytes = 536870912;   // all kept entries together
// The archive itself: twice what its entries may inflate to, so no package within the other
// caps comes near it, while a file of any size is read no further.
inline constexpr uint64_t kMaxPackageBytes = 1073741824;

// Streaming and tree parsing.
inline constexpr uint32_t kMaxXmlDepth = 64;               // open elements, the root counting as one
inline constexpr size_t kMaxTreePartBytes = 33554432;      // a tree-parsed part, and its decoded text
inline constexpr size_t kMaxTreeUnits = 1000000;           // elements plus attributes of one tree

// Workbook, shared strings and styles.
inline constexpr size_t kMaxDefinedNames = 65536;
inline constexpr size_t kMaxSharedStrings = 10000000;
inline constexpr size_t kMaxStyleEntries = 65536;          // each of numFmts, fonts, fills, borders, cellXfs, indexed colours

// Worksheets.
inline constexpr size_t kMaxCells = 10000000;              // every c element counts, stored or not
inline constexpr size_t kMaxHyperlinks = 65536;
inline constexpr size_t kMaxColumnStyles = 65536;
inline constexpr size_t kMaxSharedFormulaText = 32768;     // bytes of a shared-formula master
inline constexpr size_t kMaxSharedFormulaExpansion = 33554432;  // expanded bytes per worksheet

// The whole workbook, a worksheet part listed more than once counting each time. A package
// within kMaxInflatedBytes that lists each part once stays below both: a cell an application
// writes takes at least 16 bytes.
inline constexpr uint64_t kMaxWorkbookSheetBytes = kMaxInflatedBytes;
inline constexpr size_t kMaxWorkbookCells = kMaxInflatedBytes / 16;

// Drawings and charts.
inline constexpr size_t kMaxDrawingAnchors = 4096;         // per drawing part
inline constexpr size_t kMaxSheetChartFrames = 4096;       // per sheet
inline constexpr size_t kMaxChartReferences = 16384;       // per chart
inline constexpr uint32_t kMaxChartDepth = 64;

// Tables.
inline constexpr size_t kMaxTableColumns = 16384;
inline constexpr size_t kMaxTables = 65536;

}  // namespace qx
