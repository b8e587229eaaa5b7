// The remapping passes of a structural edit over the whole workbook: cell formulas, defined
// names, hyperlink locations, chart references and anchors, and tables. Each judges every
// reference against the workbook as it stood when the pass began, builds its changes apart and
// installs them only when the whole pass succeeded, and returns the operations that restore what
// it changed. Also the rename passes, which carry a sheet's new name into every sheet prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "ops/op.h"
#include "ops/remap/shift.h"

namespace qx::remap {

// One SetCell per rewritten formula (the cell as it was), in sheet, row, column order; or the
// first formula that cannot be rewritten safely, nothing changed.
Result<OpList, OpError> remap_formulas(std::vector<Sheet>& sheets, const Op& edit);

// One SetDefinedNames with the list as it was, or none when no name changed.
Result<std::optional<Op>, OpError> remap_defined_names(WorkbookModel& wb, const Op& edit);

// One SetHyperlinks per sheet whose hyperlink locations changed. Never fails.
OpList remap_hyperlinks(std::vector<Sheet>& sheets, const Op& edit);

// One SetChartFrames per sheet whose frames changed; references on every sheet, anchors on the
// edited one.
Result<OpList, OpError> remap_chart_refs(WorkbookModel& wb, const Op& edit);

struct AnchorShift {
  enum class Kind : uint8_t { Unchanged, Moved, OffGrid };
  Kind kind = Kind::Unchanged;
  ChartAnchor anchor;
};
AnchorShift shift_anchor(const ChartAnchor& anchor, const Op& edit);

// The tables of the edited sheet moved with its cells: the list as it was when any moved, none
// otherwise; or the first table the edit would cut apart.
Result<std::optional<Op>, OpError> remap_tables(WorkbookModel& wb, const Op& edit);

// ---- rename

struct RenamedText {
  std::string text;
  bool bare_mention = false;  // the old name stands in the text as a word that is no sheet prefix
};
RenamedText rename_sheet_in_text(std::string_view text, std::string_view old_name, std::string_view new_name);
// What stands before "!" in a prefix naming `first` (to `last`).
std::string format_sheet_prefix(std::string_view first, std::string_view last);
bool is_plain_sheet_name(std::string_view name);
std::string escape_apostrophes(std::string_view name);

// A name whose formula mentions the old name as a bare word is kept; only its sheet prefixes change.
std::optional<Op> rename_sheet_in_defined_names(WorkbookModel& wb, std::string_view old_name,
                                                std::string_view new_name);
OpList rename_sheet_in_charts(std::vector<Sheet>& sheets, std::string_view old_name, std::string_view new_name);
OpList rename_sheet_in_hyperlinks(std::vector<Sheet>& sheets, std::string_view old_name, std::string_view new_name);

}  // namespace qx::remap
