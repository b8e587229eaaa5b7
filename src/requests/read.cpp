// read_cells_json: every cell of the requested rectangles with its value, formula and display
// text, the sheets with whether batches may edit them, and the last calculation's unresolved
// cells.
#include "workbook/state.h"
#include "model/display.h"
#include "requests/requests.h"
#include "requests/stage.h"

namespace qx::requests {

namespace {

constexpr uint64_t kMaxReadCells = 100000;
constexpr uint64_t kMaxReadTextBytes = 33554432;
// Applies to each of the two calculation lists separately, not to their sum.
constexpr size_t kMaxListedCells = 10000;

constexpr std::string_view kReadFields[] = {"ranges"};
constexpr json::RecordSpec kReadSpec{"struct ReadRequest", "struct ReadRequest with 1 element", kReadFields, 0, 0b1};

// Each array element is read whole and then interpreted as a target, keeping request order and
// repeats.
json::Res<std::vector<RangeTarget>> read_request(std::string_view text) {
  json::Reader r(text);
  std::vector<RangeTarget> out;
  auto rec = QX_TRY(r.begin_record(kReadSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    json::Reader::Seq seq = QX_TRY(r.begin_array());
    while (QX_TRY(seq.next())) {
      json::Value v = QX_TRY(json::read_value(r));
      auto target = read_range_target(v, true);
      // An error from read_range_target concerns a value already read, so the sequence adds the
      // place in the text.
      if (!target) return Err{seq.locate(std::move(target).error())};
      out.push_back(std::move(target).value());
    }
  }
  QX_CHECK(r.finish());
  return out;
}

// An empty cell gets a kind and no value key, which tells it apart from a text cell holding an
// empty string. Errors are written as their text.
void write_value(json::Writer& w, const CellValue& v) {
  w.begin_object();
  w.key("kind");
  switch (v.kind()) {
    case CellValue::Kind::Empty: w.string("empty"); break;
    case CellValue::Kind::Number:
      w.string("number");
      w.key("value");
      w.f64(v.as_number());
      break;
    case CellValue::Kind::Text:
      w.string("text");
      w.key("value");
      w.string(v.as_text());
      break;
    case CellValue::Kind::Bool:
      w.string("bool");
      w.key("value");
      w.boolean(v.as_bool());
      break;
    case CellValue::Kind::Error:
      w.string("error");
      w.key("value");
      w.string(error_text(v.as_error()));
      break;
  }
  w.end_object();
}

// Addresses on sheets without an id are passed over and do not use up the cap, because n grows
// only when a reference is written.
void write_listed(json::Writer& w, std::string_view key, const std::vector<CellAddress>& cells, const SheetIds& ids) {
  w.key(key);
  w.begin_array();
  size_t n = 0;
  for (const CellAddress& a : cells) {
    if (n == kMaxListedCells) break;
    if (a.sheet >= ids.size()) continue;
    write_cell_ref(w, ids[a.sheet], a.cell.row, a.cell.col);
    ++n;
  }
  w.end_array();
}

}  // namespace

// Works in two passes: every target is resolved and counted before any output is written, so a bad
// last range costs no cell reading. Cells shared by overlapping ranges are counted and returned
// once per range.
Result<std::string, EngineError> read_cells(WorkbookState& state, std::string_view text) {
  if (text.size() > kMaxRequestBytes) return request_too_long_answer(workbook::version_text(state));
  auto targets = read_request(text);
  if (!targets) return Err{EngineError{EngineError::InvalidRequest{std::move(targets).error()}}};
  const std::string version = workbook::version_text(state);
  const SheetIds ids = workbook_sheet_ids(state);
  const WorkbookModel& model = state.content.model();
  auto refuse = [&](RefusalCode code, std::string message, const RangeTarget* target) {
    BatchRefusal r{version, std::move(message), std::nullopt, std::nullopt, std::nullopt, code};
    if (target) r.target = *target;
    return refusal_answer(r);
  };

  std::vector<ResolvedTarget> resolved;
  uint64_t cells = 0;
  for (const RangeTarget& t : *targets) {
    auto r = resolve_range_target(ids, model.sheets.size(), t);
    if (!r) {
      TargetFault f = std::move(r).error();
      return refuse(f.missing_sheet ? RefusalCode::MissingTarget : RefusalCode::InvalidStep, std::move(f.message), &t);
    }
    // Both ends are inclusive, hence the + 1: A1:B3 is 3 rows by 2 columns, so 6 cells. Widening
    // to 64 bits first keeps the + 1 and the product out of 32-bit arithmetic. The sum runs over
    // all targets, and the one that crosses the limit is named in the refusal.
    cells += (uint64_t{r->range.end.row} - r->range.start.row + 1) * (uint64_t{r->range.end.col} - r->range.start.col + 1);
    if (cells > kMaxReadCells)
      return refuse(RefusalCode::LimitExceeded, "a read returns at most " + std::to_string(kMaxReadCells) + " cells", &t);
    resolved.push_back(*r);
  }

  json::Writer w;
  w.begin_object();
  w.key("calculation");
  w.begin_object();
  const LastCalculation& last = state.calc.last_calculation();
  write_listed(w, "cycleCells", last.cycles, ids);
  write_listed(w, "limitedCells", last.limited, ids);
  w.key("truncated");
  w.boolean(last.cycles.size() > kMaxListedCells || last.limited.size() > kMaxListedCells);
  w.end_object();
  w.key("ok");
  w.boolean(true);
  w.key("ranges");
  w.begin_array();
  uint64_t text_bytes = 0;
  for (const ResolvedTarget& t : resolved) {
    const Sheet& sheet = model.sheets[t.sheet];
    w.begin_object();
    w.key("cells");
    w.begin_array();
    // Stored cells are merged with the full grid in one pass. This relies on the iterator going
    // row by row and left to right, like the loops below; an item out of that order would stay in
    // next and hide the stored cells after it.
    CellRangeIter stored = sheet.cells_in(t.range);
    std::optional<CellRangeIter::Item> next = stored.next();
    for (uint32_t row = t.range.start.row; row <= t.range.end.row; ++row) {
      for (uint32_t col = t.range.start.col; col <= t.range.end.col; ++col) {
        const Cell* c = nullptr;
        if (next && next->pos.row == row && next->pos.col == col) {
          c = next->cell;
          next = stored.next();
        }
        char a1[16];
        const size_t n = CellRef{row, col}.write_a1(a1);
        const std::string shown = c ? display::cell_display_text(model.styles, model.date1904, *c) : std::string();
        // Each text is charged as often as it is written. A text cell holding "abc" and shown as
        // "abc" costs 6 bytes, once for displayText and once for value.
        text_bytes += shown.size();
        if (c && c->formula) text_bytes += c->formula->size();
        if (c && c->value.is_text()) text_bytes += c->value.as_text().size();
        // Checked before the cell is written. The refusal abandons the partly built answer and
        // names no target, since the budget belongs to the whole request.
        if (text_bytes > kMaxReadTextBytes)
          return refuse(RefusalCode::LimitExceeded,
                        "a read returns at most " + std::to_string(kMaxReadTextBytes) + " bytes of text", nullptr);
        w.begin_object();
        w.key("a1");
        w.string(std::string_view(a1, n));
        w.key("displayText");
        w.string(shown);
        w.key("formula");
        if (c && c->formula) w.string(*c->formula);
        else w.null();
        w.key("value");
        // A position with no stored cell still gets an entry, with an empty value, a null formula
        // and an empty display text, so each range returns its full rectangle.
        write_value(w, c ? c->value : CellValue());
        w.end_object();
      }
    }
    w.end_array();
    w.key("target");
    // The target is written from the resolved sheet and range, not echoed as the caller spelled
    // it.
    write_range_target(w, canonical_target(ids, t));
    w.end_object();
  }
  w.end_array();
  w.key("sheets");
  w.begin_array();
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    w.begin_object();
    w.key("editable");
    // Uses the same check that staging applies to each step, so a sheet marked not editable here
    // is refused there. The check goes through the protection cache held in the state.
    w.boolean(!sheet_refusal(state, static_cast<SheetId>(i)));
    w.key("name");
    w.string(model.sheets[i].name);
    w.key("sheetId");
    // All sheets are listed, even one without an id, which gets an empty string to keep the
    // entry's shape.
    w.string(i < ids.size() ? std::string_view(ids[i]) : std::string_view());
    w.end_object();
  }
  w.end_array();
  w.key("version");
  w.string(version);
  w.end_object();
  // The text budget leaves out escaping, keys and cell names, so the finished answer is measured
  // once more.
  return cap_result(w.take(), workbook::version_text(state));
}

}  // namespace qx::requests
