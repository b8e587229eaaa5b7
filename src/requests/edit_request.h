// The edit request document of validate_edits_json and apply_edits_json: the version the
// caller last saw, who asks, how the change enters the history, the time for volatile
// functions and the guarded steps. The reader checks the document's shape only; whether it fits
// the workbook is staging's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "workbook/engine_error.h"
#include "json/value.h"
#include "model/value.h"
#include "ops/op.h"
#include "requests/target.h"

namespace qx::requests {

enum class EditSource : uint8_t { Host, Agent };
enum class HistoryMode : uint8_t { Separate, None };

// What one target cell must hold before its step; an unset check checks nothing.
struct CellGuard {
  enum class FormulaCheck : uint8_t { Unchecked, NoFormula, Text };
  std::optional<CellValue> value;
  FormulaCheck formula_check = FormulaCheck::Unchecked;
  std::string formula;  // Text: without "="
  std::optional<std::string> display_text;
};

using GuardGrid = std::vector<std::vector<CellGuard>>;
using TextGrid = std::vector<std::vector<std::string>>;

struct EditStep {
  enum class Kind : uint8_t { SetCellInputs, SetFormulas, SetNumberFormat, PatchStyle };
  Kind kind = Kind::SetCellInputs;
  RangeTarget target;
  TextGrid texts;  // the inputs or the formulas
  NumberFormatMutation format;
  StylePatch patch;
  std::optional<GuardGrid> expect;

  bool writes_content() const { return kind == Kind::SetCellInputs || kind == Kind::SetFormulas; }
};

struct EditRequest {
  std::string expect_version;
  EditSource source = EditSource::Host;
  HistoryMode history = HistoryMode::Separate;
  std::optional<double> now_serial;
  std::vector<EditStep> steps;
};

// InvalidRequest with the reader's error, shown located " at line {} column {}".
Result<EditRequest, EngineError> read_edit_request(std::string_view text);

// The value of a step's `patch`, read whole.
json::Res<StylePatch> read_style_patch(const json::Value& v);

// "host" / "agent".
std::string_view source_text(EditSource s);

}  // namespace qx::requests
