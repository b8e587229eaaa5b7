// find_text_json: the stored cells whose display text holds the search text, byte for byte.
#include <string.h>

#include <algorithm>

#include "workbook/state.h"
#include "model/numfmt.h"
#include "model/quote.h"
#include "requests/refusal.h"
#include "requests/requests.h"

namespace qx::requests {

namespace {

constexpr uint32_t kDefaultLimit = 100;
constexpr uint32_t kMaxLimit = 10000;
constexpr uint64_t kMaxMatchTextBytes = 33554432;

constexpr std::string_view kFindFields[] = {"text", "sheetIds", "limit"};
// A name's position in kFindFields is the index read_request branches on: 0 for text, 1 for
// sheetIds, 2 for limit. Reordering the names means changing those branches too.
constexpr json::RecordSpec kFindSpec{"struct FindRequest", "struct FindRequest with 3 elements", kFindFields, 0b1,
                                     0b110};

struct FindRequest {
  std::string text;
  std::optional<std::vector<std::string>> sheet_ids;
  std::optional<uint32_t> limit;
};

// A null for sheetIds or limit leaves the optional unset, the same as leaving the field out. The
// text branch comes before the null test, so a null text goes to read_string and is not skipped.
json::Res<FindRequest> read_request(std::string_view text) {
  json::Reader r(text);
  FindRequest out;
  auto rec = QX_TRY(r.begin_record(kFindSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) {
      out.text = QX_TRY(r.read_string());
    } else if (QX_TRY(r.read_null_if())) {
      continue;
    } else if (f == 1) {
      std::vector<std::string> ids;
      QX_CHECK(r.read_array([&]() -> json::Res<void> {
        ids.push_back(QX_TRY(r.read_string()));
        return {};
      }));
      out.sheet_ids = std::move(ids);
    } else {
      out.limit = QX_TRY(r.read_u32());
    }
  }
  QX_CHECK(r.finish());
  return out;
}

// Plain byte comparison: case matters, and the explicit lengths let a zero byte inside either text
// take part in the match.
bool contains(std::string_view hay, std::string_view needle) {
  return hay.size() >= needle.size() && ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

// Whether a number shown in the General format can hold the text: those show only these bytes.
bool general_number_may_hold(std::string_view needle) {
  // A needle of "12.5" passes, so numbers are formatted and searched. "12 kg" fails at the space,
  // so find_text can skip numbers in General without formatting them.
  return needle.find_first_not_of("0123456789.-+E") == std::string_view::npos;
}

}  // namespace

// The length is tested before parsing, so an oversized text is answered without being read. From
// there a malformed request ends in InvalidRequest, while a well-formed one that cannot be served
// gets a refusal answer.
Result<std::string, EngineError> find_text(const WorkbookState& state, std::string_view text) {
  if (text.size() > kMaxRequestBytes) return request_too_long_answer(workbook::version_text(state));
  auto read = read_request(text);
  if (!read) return Err{EngineError{EngineError::InvalidRequest{std::move(read).error()}}};
  const FindRequest& request = *read;
  const std::string version = workbook::version_text(state);
  auto refuse = [&](RefusalCode code, std::string message) {
    return refusal_answer(BatchRefusal{version, std::move(message), std::nullopt, std::nullopt, std::nullopt, code});
  };
  if (request.text.empty()) return refuse(RefusalCode::InvalidStep, "search text is empty");
  if (request.limit && *request.limit == 0) return refuse(RefusalCode::InvalidStep, "limit must be positive");
  if (request.limit && *request.limit > kMaxLimit)
    return refuse(RefusalCode::LimitExceeded, "a search returns at most " + std::to_string(kMaxLimit) + " matches");
  const uint32_t limit = request.limit.value_or(kDefaultLimit);

  const WorkbookModel& model = state.content.model();
  const SheetIds ids = workbook_sheet_ids(state);
  std::vector<SheetId> sheets;
  if (!request.sheet_ids) {
    // Only an absent or null list means the whole workbook. An empty array takes the other branch
    // and searches no sheet, giving an empty match list.
    for (size_t i = 0; i < model.sheets.size(); ++i) sheets.push_back(static_cast<SheetId>(i));
  } else {
    for (const std::string& id : *request.sheet_ids) {
      auto found = find_sheet_id(ids, model.sheets.size(), id);
      if (!found) return refuse(RefusalCode::MissingTarget, "no sheet has the id " + quote_input(id));
      sheets.push_back(*found);
    }
    // Matches follow workbook order whatever order the ids were given in, and a sheet named twice
    // is searched once. unique drops only neighbouring repeats, so the sort has to come first.
    std::sort(sheets.begin(), sheets.end());
    sheets.erase(std::unique(sheets.begin(), sheets.end()), sheets.end());
  }

  const std::string_view needle = request.text;
  const bool numbers_may_match = general_number_may_hold(needle);
  json::Writer matches;
  matches.begin_array();
  uint32_t found = 0;
  uint64_t text_bytes = 0;
  bool truncated = false;
  for (SheetId s : sheets) {
    // A match is reported by sheet id, so a sheet beyond the id list could not be named in the
    // answer.
    if (s >= ids.size()) continue;
    const Sheet& sheet = model.sheets[s];
    for (const auto& [pos, cell] : sheet.cells) {
      if (cell.value.is_empty()) continue;
      const std::string_view code = styles::number_format_code(model.styles, cell.style);
      const bool general = code == "General";
      // view points either into the cell's own text or into shown, so shown must live as long as
      // view does. Text in General is searched in place, without a copy.
      std::string shown;
      std::string_view view;
      if (general && cell.value.is_text()) {
        view = cell.value.as_text();
      } else if (general && cell.value.is_number() && !numbers_may_match) {
        continue;
      } else {
        shown = numfmt::format_value(cell.value, code, model.date1904).text;
        view = shown;
      }
      if (!contains(view, needle)) continue;
      // The limit is tested only once another match has turned up. With a limit of 2, exactly two
      // matches leave truncated false, and a third sets it without being written.
      if (found == limit) {
        truncated = true;
        break;
      }
      // This counts raw bytes before JSON escaping. Going over the budget refuses the whole search
      // and does not shorten the list.
      text_bytes += view.size();
      if (text_bytes > kMaxMatchTextBytes)
        return refuse(RefusalCode::LimitExceeded,
                      "a search returns at most " + std::to_string(kMaxMatchTextBytes) + " bytes of text");
      ++found;
      matches.begin_object();
      matches.key("cell");
      write_cell_ref(matches, ids[s], pos.row, pos.col);
      matches.key("text");
      matches.string(view);
      matches.end_object();
    }
    if (truncated) break;
  }
  matches.end_array();

  json::Writer w;
  w.begin_object();
  w.key("matches");
  w.raw(matches.view());
  w.key("ok");
  w.boolean(true);
  w.key("truncated");
  w.boolean(truncated);
  w.key("version");
  w.string(version);
  w.end_object();
  // Escaping and the cell references can make the answer much longer than the counted text, so its
  // final size is checked again here.
  return cap_result(w.take(), version);
}

}  // namespace qx::requests
