// The chart pass of a save into the source package: every chart frame checked against the frame
// it was read as, chart parts whose references moved or whose cells changed rewritten (reference
// texts and the caches behind them), drawing parts whose anchors moved patched. Every other chart
// and drawing part stays as read.
#pragma once

#include <span>
#include <string_view>

#include "base/result.h"
#include "model/chart.h"
#include "opc/error.h"

namespace qx::write {

struct SourceSave;
struct SavePlan;

// The source frame that `frame` was read as: same chart part, drawing part and anchor index.
Result<const ChartFrame*, PackageError> find_chart_frame(std::span<const ChartFrame> source, const ChartFrame& frame,
                                                         std::string_view sheet);

// The refusals that need no part read: a frame without its source counterpart, a source frame
// dropped or held twice, references whose count or kinds changed, one drawing anchor placed
// differently by two sheets.
Result<void, PackageError> check_chart_frames(const SourceSave& in);

// Adds the rewritten chart parts (by name) and then the patched drawing parts (by name) to `plan`.
Result<void, PackageError> rewrite_chart_parts(const SourceSave& in, SavePlan& plan);

}  // namespace qx::write
