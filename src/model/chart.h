// Chart frames: a chart placed on a sheet by one anchor of a drawing part. The model stores,
// copies, drops and compares them; chart reading fills them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qx {

// A cell marker of a drawing anchor; offsets in EMU, as written (negative ones included).
struct AnchorCell {
  uint32_t col = 0;
  int64_t colOff = 0;
  uint32_t row = 0;
  int64_t rowOff = 0;
  bool operator==(const AnchorCell&) const = default;
};

struct AnchorExtent {
  int64_t cx = 0;
  int64_t cy = 0;
  bool operator==(const AnchorExtent&) const = default;
};

struct AnchorPos {
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const AnchorPos&) const = default;
};

enum class AnchorEditAs : uint8_t { TwoCell, OneCell, Absolute };

struct AnchorTwoCell {
  AnchorCell from;
  AnchorCell to;
  AnchorEditAs edit_as = AnchorEditAs::TwoCell;
  bool operator==(const AnchorTwoCell&) const = default;
};
struct AnchorOneCell {
  AnchorCell from;
  AnchorExtent extent;
  bool operator==(const AnchorOneCell&) const = default;
};
struct AnchorAbsolute {
  AnchorPos pos;
  AnchorExtent extent;
  bool operator==(const AnchorAbsolute&) const = default;
};

struct ChartAnchor {
  using TwoCell = AnchorTwoCell;
  using OneCell = AnchorOneCell;
  using Absolute = AnchorAbsolute;
  enum class Kind : uint8_t { TwoCell, OneCell, Absolute };

  std::variant<TwoCell, OneCell, Absolute> v;

  static ChartAnchor two_cell(AnchorCell from, AnchorCell to, AnchorEditAs edit_as) {
    return {TwoCell{from, to, edit_as}};
  }
  static ChartAnchor one_cell(AnchorCell from, AnchorExtent extent) { return {OneCell{from, extent}}; }
  static ChartAnchor absolute(AnchorPos pos, AnchorExtent extent) { return {Absolute{pos, extent}}; }
  Kind kind() const { return static_cast<Kind>(v.index()); }

  // Same kind with every field of that kind equal.
  bool eq(const ChartAnchor& o) const { return v == o.v; }
  bool operator==(const ChartAnchor&) const = default;
};

enum class ChartRefKind : uint8_t { SeriesName, Categories, Values, BubbleSize, Title, DataLabels, Other };

// One formula reference of a chart part, as written there without "=".
struct ChartRef {
  ChartRefKind kind = ChartRefKind::Other;
  std::string formula;
  bool operator==(const ChartRef&) const = default;
};

struct ChartFrame {
  std::string part;     // chart part path
  std::string drawing;  // drawing part path
  uint64_t anchorIndex = 0;
  ChartAnchor anchor;
  std::vector<ChartRef> refs;

  // The frame holds chart part `chart_part` (byte for byte) at exactly `at`.
  bool matches(std::string_view chart_part, const ChartAnchor& at) const {
    return part == chart_part && anchor.eq(at);
  }
  bool operator==(const ChartFrame&) const = default;
};

}  // namespace qx
