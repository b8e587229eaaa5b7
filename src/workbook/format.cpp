/*
 * Each request to format a range becomes a single operation, which apply_sheet_ops carries out
 * after check_format_target has looked at the sheet and range. A number format is first matched
 * against a short keyword table, while a style patch goes into its operation as it came.
 */
#include "workbook/format.h"

#include <string>
#include <utility>

#include "base/text.h"
#include "workbook/edit.h"

namespace qx::workbook {

NumberFormatMutation number_format_mutation(std::string_view format) {
  using K = NumberFormatMutation::Kind;
  const std::string lower = text::ascii_lowered(format);
  // The whole word has to match: "Percent" gives K::Percent with an empty code, but "percent "
  // with a trailing space falls through to K::Custom.
  static constexpr std::pair<std::string_view, K> kKeywords[] = {
      {"automatic", K::Automatic}, {"text", K::PlainText},     {"number", K::Number}, {"percent", K::Percent},
      {"scientific", K::Scientific}, {"currency", K::Currency}, {"date", K::Date},     {"time", K::Time},
  };
  for (const auto& [word, kind] : kKeywords)
    if (lower == word) return NumberFormatMutation{kind, {}};
  // Built from `format` rather than `lower`, so capitals in a code's literal text survive.
  return NumberFormatMutation{K::Custom, std::string(format)};
}

Result<EditOutcome, EngineError> set_number_format(WorkbookState& state, SheetId sheet, const CellRange& range,
                                                   std::string_view format, std::optional<double> now_serial) {
  NumberFormatMutation change = number_format_mutation(format);
  QX_CHECK(check_format_target(state, sheet, range));
  OpList ops;
  ops.push_back(Op{Op::ChangeNumberFormat{sheet, range, std::move(change)}});
  return apply_sheet_ops(state, std::move(ops), now_serial);
}

Result<EditOutcome, EngineError> set_style(WorkbookState& state, SheetId sheet, const CellRange& range,
                                           StylePatch patch, std::optional<double> now_serial) {
  QX_CHECK(check_format_target(state, sheet, range));
  OpList ops;
  ops.push_back(Op{Op::PatchStyle{sheet, range, std::move(patch)}});
  return apply_sheet_ops(state, std::move(ops), now_serial);
}

}  // namespace qx::workbook
