/*
 * Turns the JSON text of an export's options into option structs, and for Markdown turns those
 * into the limits in force. Reading walks one record with a Reader and stores fields by their
 * position in a name table; a null leaves its optional empty, as leaving the field out does.
 * Bounds are not looked at while reading: a maxRows of 0 reads without error and is refused by
 * validate_options. The two stages share no state, so options built in code can go straight to the
 * second.
 */
#include "structured/options.h"

#include "json/reader.h"

namespace qx {
namespace structured {
namespace {

using json::Reader;
using json::Res;

constexpr std::string_view kScopeFields[] = {"sheet", "range"};
// Bit k of a mask stands for entry k of the field table: sheet (bit 0) is required, and the last
// mask holds the remaining field, range (bit 1).
constexpr json::RecordSpec kScopeSpec{"struct XlsxExportScope", "struct XlsxExportScope with 2 elements", kScopeFields,
                                      0b1, 0b10};

constexpr std::string_view kExportFields[] = {"scope",           "includeHiddenSheets", "includeHiddenRows",
                                              "includeHiddenColumns", "includeDefinedNames", "includeHiddenNames",
                                              "maxCells",        "maxBytes"};
constexpr json::RecordSpec kExportSpec{"struct XlsxExportOptions", "struct XlsxExportOptions with 8 elements",
                                       kExportFields, 0, 0xFF};

constexpr std::string_view kMarkdownFields[] = {"maxRows", "maxColumns", "maxCells", "maxBytes"};
constexpr json::RecordSpec kMarkdownSpec{"struct XlsxMarkdownOptions", "struct XlsxMarkdownOptions with 4 elements",
                                         kMarkdownFields, 0, 0xF};

// Null is tested first because read_bool expects a boolean; both an absent field and a null end as
// an empty optional.
Res<std::optional<bool>> opt_bool(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<bool>();
  return std::optional<bool>(QX_TRY(r.read_bool()));
}

Res<std::optional<uint32_t>> opt_u32(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<uint32_t>();
  return std::optional<uint32_t>(QX_TRY(r.read_u32()));
}

Res<XlsxExportScope> read_scope_entry(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kScopeSpec));
  XlsxExportScope out;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) {
      out.sheet = QX_TRY(r.read_u32());
    } else if (!QX_TRY(r.read_null_if())) {
      out.range = QX_TRY(r.read_string());
    }
  }
  return out;
}

// Null gives an empty optional, while [] gives a present list with no entries. The two stay
// distinct, since an absent scope means the whole workbook.
Res<std::optional<std::vector<XlsxExportScope>>> read_export_scope(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<std::vector<XlsxExportScope>>();
  std::vector<XlsxExportScope> out;
  QX_CHECK(r.read_array([&]() -> Res<void> {
    XlsxExportScope entry = QX_TRY(read_scope_entry(r));
    out.push_back(std::move(entry));
    return {};
  }));
  return std::optional<std::vector<XlsxExportScope>>(std::move(out));
}

Res<XlsxExportOptions> read_export(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kExportSpec));
  XlsxExportOptions out;
  // Fields 1 to 5 land here as f - 1, so this order must follow kExportFields:
  // includeHiddenColumns is field 3 and goes to switches[2].
  std::optional<bool>* switches[] = {&out.includeHiddenSheets, &out.includeHiddenRows, &out.includeHiddenColumns,
                                     &out.includeDefinedNames, &out.includeHiddenNames};
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) out.scope = QX_TRY(read_export_scope(r));
    else if (f <= 5) *switches[f - 1] = QX_TRY(opt_bool(r));
    else if (f == 6) out.maxCells = QX_TRY(opt_u32(r));
    else out.maxBytes = QX_TRY(opt_u32(r));
  }
  QX_CHECK(r.finish());
  return out;
}

Res<XlsxMarkdownOptions> read_markdown(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kMarkdownSpec));
  XlsxMarkdownOptions out;
  // Indexed by the field number itself, so the order must be that of kMarkdownFields.
  std::optional<uint32_t>* fields[] = {&out.maxRows, &out.maxColumns, &out.maxCells, &out.maxBytes};
  for (int f; (f = QX_TRY(rec.next())) >= 0;) *fields[f] = QX_TRY(opt_u32(r));
  QX_CHECK(r.finish());
  return out;
}

}  // namespace

Res<XlsxExportOptions> read_export_options(std::string_view text) {
  Reader r(text);
  return read_export(r);
}

Res<XlsxMarkdownOptions> read_markdown_options(std::string_view text) {
  Reader r(text);
  return read_markdown(r);
}

}  // namespace structured

namespace markdown {
namespace {

XlsxExportRefusal refusal(std::string message, XlsxRefusalCode code) { return {std::move(message), std::nullopt, code}; }

// "{} must be positive" and "{} is at most {}".
std::optional<XlsxExportRefusal> check_count(std::string_view name, uint32_t value, uint32_t most) {
  // Zero is an invalid option, whereas a value over the bound is an exceeded limit; a value equal
  // to the bound passes.
  if (value == 0) return refusal(std::string(name) + " must be positive", XlsxRefusalCode::InvalidOptions);
  if (value > most)
    return refusal(std::string(name) + " is at most " + std::to_string(most), XlsxRefusalCode::LimitExceeded);
  return std::nullopt;
}

}  // namespace

Result<MarkdownLimits, XlsxExportRefusal> validate_options(const XlsxMarkdownOptions& o) {
  // The limits start at their defaults, and value_or keeps them where an option is absent. An
  // explicit 0 counts as given and goes on to the checks.
  MarkdownLimits m;
  m.maxBytes = o.maxBytes.value_or(m.maxBytes);
  m.maxRows = o.maxRows.value_or(m.maxRows);
  m.maxColumns = o.maxColumns.value_or(m.maxColumns);
  m.maxCells = o.maxCells.value_or(m.maxCells);
  // The lower bound of maxBytes is tested before the counts and its upper bound after them. With
  // maxRows 0, a maxBytes of 100 is reported first, but a maxBytes of 20000000 gives way to the
  // maxRows refusal. Moving a check changes which refusal the caller sees.
  if (m.maxBytes < 4096) return Err{refusal("maxBytes must be at least 4096", XlsxRefusalCode::LimitExceeded)};
  if (auto r = check_count("maxRows", m.maxRows, 100000)) return Err{std::move(*r)};
  if (auto r = check_count("maxColumns", m.maxColumns, 16384)) return Err{std::move(*r)};
  if (auto r = check_count("maxCells", m.maxCells, 1000000)) return Err{std::move(*r)};
  if (m.maxBytes > 16777216) return Err{refusal("maxBytes is at most 16777216", XlsxRefusalCode::LimitExceeded)};
  return m;
}

}  // namespace markdown
}  // namespace qx
