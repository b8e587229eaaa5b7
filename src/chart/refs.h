// The formula references of a chart part: where each sits in the part's decoded text, what it
// feeds, the cache element beside it, and the split of a reference into a sheet and an area.
// The frames read at open, the package inventory, cache regeneration at save and rendering all
// start from these sites.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/addr.h"
#include "model/chart.h"
#include "opc/error.h"

namespace qx {
namespace tree {
struct XmlNode;
}

namespace chart {

inline constexpr std::string_view kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// The element lies in the (transitional) DrawingML chart namespace.
bool in_chart_ns(const tree::XmlNode& element);

// Byte offsets into a part's decoded text.
struct TextSpan {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const TextSpan&) const = default;
};

// The numCache, strCache or multiLvlStrCache that accompanies a reference.
struct ChartCacheSite {
  std::optional<TextSpan> content;  // absent when the element is self-closing
  std::string element;              // its local name
  std::string prefix;               // "c:" or empty: new children are written with it
  std::optional<std::string> format_code;  // its first formatCode child's text, untrimmed
  uint64_t point_count = 0;         // its chart-namespace "pt" children
  bool unmodelled = false;          // it holds a child a regenerated cache would lose
  bool operator==(const ChartCacheSite&) const = default;
};

struct ChartRefSite {
  std::optional<TextSpan> value;  // content of the "f" element; absent when self-closing
  ChartRefKind kind = ChartRefKind::Other;
  std::string formula;            // trimmed
  std::optional<uint64_t> series;  // the enclosing "ser", numbered over the whole part
  std::optional<ChartCacheSite> cache;
  bool operator==(const ChartRefSite&) const = default;
};

struct SeriesCounter {
  std::optional<uint64_t> current;
  uint64_t next = 0;
};

// Appends the references at and below `node`. Fails with DepthExceeded past 64 levels and with
// TooManyCharts past 16,384 references; what was appended before a failure is the caller's to drop.
Result<void, PackageError> collect_chart_refs(const tree::XmlNode& node, ChartRefKind inherited,
                                              SeriesCounter& counter, uint32_t depth, std::vector<ChartRefSite>& out);
// Every reference of a parsed chart part, from its root.
Result<std::vector<ChartRefSite>, PackageError> collect_chart_refs(const tree::XmlNode& root);

struct SplitReference {
  std::optional<std::string> sheet;  // unquoted
  std::string_view area;             // a slice of the reference text
};

// A reference as an optional sheet and an area text, or none when it is not a single
// same-workbook area: a list (","), a function call ("(") or an external workbook ("[") outside
// a quoted sheet name, a bracket anywhere (no sheet name holds one), a sheet name holding ":",
// a reference starting with "!", or a quoted name not followed by "!".
std::optional<SplitReference> split_reference(std::string_view text);

struct SheetArea {
  std::optional<std::string> sheet;
  CellRange range;
};

// The reference when it is a single same-workbook area whose area text parses.
std::optional<SheetArea> single_area(std::string_view text);

}  // namespace chart
}  // namespace qx
