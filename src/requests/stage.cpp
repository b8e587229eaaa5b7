/*
 * Checks an edit batch against the current workbook and turns it into resolved steps, which
 * dry_run then takes over. stage_edit_batch first tests the request as a whole, then walks the
 * steps in order, and the first fault ends the walk with a refusal. Within a step, sizes and
 * shapes are settled before cells are compared or built, because the later loops index the grids
 * without checking. Steps are judged against the stored model, not against the results of earlier
 * steps, which is why two steps may not write the same property of a cell.
 */
#include "requests/stage.h"

#include <algorithm>
#include <mutex>

#include "calc/lexer.h"
#include "workbook/headers.h"
#include "workbook/input.h"
#include "workbook/state.h"
#include "model/display.h"
#include "model/quote.h"
#include "package/template.h"
#include "ydoc/doc.h"

namespace qx::requests {

namespace {

// Stops at the maximum, since a wrapped sum could fall back under a batch limit and pass it.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Counts UTF-16 units without converting. Continuation bytes add nothing, a lead byte from 0xF0 up
// adds 2 for the surrogate pair, and other lead bytes add 1. "aé😀" takes 7 bytes and gives 1 + 1 +
// 2 = 4.
uint64_t utf16_units(std::string_view s) {
  uint64_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  return n;
}

std::string bare_a1(uint32_t row, uint32_t col) { return CellRef{row, col}.to_a1(); }

uint64_t rows_of(const CellRange& r) { return uint64_t{r.end.row} - r.start.row + 1; }
uint64_t cols_of(const CellRange& r) { return uint64_t{r.end.col} - r.start.col + 1; }

// Ranges include both ends, so A1:B2 and B2:C3 share B2. shared is written only when the answer is
// true.
bool intersect(const CellRange& a, const CellRange& b, CellRange* shared = nullptr) {
  const uint32_t top = std::max(a.start.row, b.start.row), bottom = std::min(a.end.row, b.end.row);
  const uint32_t left = std::max(a.start.col, b.start.col), right = std::min(a.end.col, b.end.col);
  if (top > bottom || left > right) return false;
  if (shared) *shared = CellRange{CellRef{top, left}, CellRef{bottom, right}};
  return true;
}

// One bit per property, so overlaps can compare two patches with a single AND. Clearing a property
// counts as writing it: a step that sets bold conflicts with one that clears it. The enum values
// must stay below 16 to fit the mask.
uint16_t style_properties(const StylePatch& p) {
  uint16_t bits = 0;
  auto set = [&](StyleProperty s) { bits |= uint16_t(1u << static_cast<unsigned>(s)); };
  if (p.bold) set(StyleProperty::Bold);
  if (p.italic) set(StyleProperty::Italic);
  if (p.strikethrough) set(StyleProperty::Strikethrough);
  if (p.font_family) set(StyleProperty::FontFamily);
  if (p.font_size) set(StyleProperty::FontSize);
  if (p.text_color) set(StyleProperty::TextColor);
  if (p.fill_color) set(StyleProperty::FillColor);
  if (p.borders) set(StyleProperty::Borders);
  if (p.horizontal_alignment) set(StyleProperty::HorizontalAlignment);
  if (p.vertical_alignment) set(StyleProperty::VerticalAlignment);
  if (p.text_wrapping) set(StyleProperty::TextWrapping);
  for (StyleProperty s : p.clear) set(s);
  return bits;
}

// Content, number format and style are separate layers. Steps may share cells as long as they
// write different layers, or different properties within style.
bool overlaps(const ResolvedStep& a, const ResolvedStep& b) {
  if (a.sheet != b.sheet || !intersect(a.range, b.range)) return false;
  if (a.writes_content && b.writes_content) return true;
  if (a.writes_number_format && b.writes_number_format) return true;
  return (a.style_properties & b.style_properties) != 0;
}

// The cell a merged range makes unwritable inside the target, if any.
std::optional<CellRef> merge_obstacle(const CellRange& merge, const CellRange& target) {
  CellRange shared;
  if (!intersect(merge, target, &shared)) return std::nullopt;
  const CellRef anchor = merge.start;
  // With the anchor outside the target, every shared cell is a covered one, so the first of them
  // is reported.
  if (!target.contains(anchor.row, anchor.col)) return shared.start;
  // The anchor itself may be written, but no other cell of the merge. For the merge B2:C3, the
  // target A1:B2 touches only B2 and passes, while B2:C2 is stopped at C2.
  if (shared.end.col > shared.start.col) return CellRef{anchor.row, anchor.col + 1};
  // Reached when the overlap is one column wide: merge B2:B4 with target B2:B3 is stopped at B3.
  if (shared.end.row > shared.start.row) return CellRef{anchor.row + 1, anchor.col};
  return std::nullopt;
}

// Whether a retained worksheet template's sheetProtection element locks the sheet.
bool template_protects(const package::PartTemplate& t) {
  const package::TemplateChild* child = package::find_template_child(t, "sheetProtection");
  if (!child) return false;
  auto attributes = package::fragment_attributes(child->raw);
  // Attributes that cannot be parsed count as protection, so doubt blocks the edit.
  if (!attributes) return true;
  for (const package::RawAttribute& a : *attributes) {
    // Any namespace prefix is dropped before comparing. An element without a sheet attribute, or
    // with a value other than "true" or "1", does not lock the sheet.
    const size_t colon = a.name.rfind(':');
    const std::string_view local = colon == std::string::npos ? std::string_view(a.name)
                                                              : std::string_view(a.name).substr(colon + 1);
    if (local == "sheet" && (a.value == "true" || a.value == "1")) return true;
  }
  return false;
}

bool source_sheet_protected(WorkbookState& state, uint64_t index) {
  // The retained part never changes, so the answer holds as long as the workbook.
  return state.staging.source_sheet_protected(index, [&] {
    auto t = package::sheet_template(state.content.source(), index);
    // A sheet whose template cannot be obtained is treated as protected too.
    return !t || template_protects(*t);
  });
}

// Used where no cell is stored, so a guard on such a position compares with an empty value and no
// formula.
const Cell kBlank;

// The field of a cell that differs from its guard: "value", "formula", "display text".
const char* guard_mismatch(const WorkbookModel& model, const Sheet& sheet, uint32_t row, uint32_t col,
                           const CellGuard& g) {
  const Cell* stored = sheet.cell(row, col);
  const Cell& c = stored ? *stored : kBlank;
  // Unset checks are passed over, and the first difference in the order value, formula, display
  // text is the one reported.
  if (g.value && !(c.value == *g.value)) return "value";
  switch (g.formula_check) {
    case CellGuard::FormulaCheck::Unchecked: break;
    case CellGuard::FormulaCheck::NoFormula:
      if (c.formula) return "formula";
      break;
    case CellGuard::FormulaCheck::Text:
      if (!c.formula || *c.formula != g.formula) return "formula";
      break;
  }
  if (g.display_text) {
    // A position with no stored cell shows as empty text, so a display guard of "" matches it.
    const std::string shown = stored ? display::cell_display_text(model.styles, model.date1904, c) : std::string();
    if (shown != *g.display_text) return "display text";
  }
  return nullptr;
}

// The returned text completes a sentence that starts with "the formula for B2", so each one begins
// with a verb. The empty test must come before f[0] is read, and the length test keeps overlong
// text away from the parser.
std::optional<std::string> formula_fault(std::string_view f) {
  if (f.empty()) return "is empty";
  if (f[0] == '=') return "starts with `=`; pass the source without it";
  if (f.size() > workbook::kMaxFormulaBytes) return "exceeds the formula length limit";
  if (auto parsed = lexer::parse_formula(f); !parsed) return "does not parse: " + parsed.error().to_string();
  return std::nullopt;
}

// Each row must match, not only the first, because the later loops index every row up to cols.
bool grid_fits(const TextGrid& g, uint64_t rows, uint64_t cols) {
  if (g.size() != rows) return false;
  for (const auto& row : g)
    if (row.size() != cols) return false;
  return true;
}

bool guard_fits(const GuardGrid& g, uint64_t rows, uint64_t cols) {
  if (g.size() != rows) return false;
  for (const auto& row : g)
    if (row.size() != cols) return false;
  return true;
}

std::string shape_message(const char* what, uint64_t rows, uint64_t cols) {
  return std::string(what) + " must be " + std::to_string(rows) + " rows of " + std::to_string(cols) +
         " cells, one per target cell";
}

}  // namespace

// Answers nothing when edits may go ahead. Only sheets that came from the source package can be
// refused here; a sheet of another origin, or one whose index is not in the source, passes.
std::optional<std::pair<RefusalCode, std::string>> sheet_refusal(WorkbookState& state, SheetId sheet) {
  const auto& origins = state.content.sheet_origins().origins;
  if (sheet >= origins.size() || origins[sheet].kind != SheetOrigin::kSource) return std::nullopt;
  const uint64_t index = origins[sheet].index;
  if (index >= state.content.source().sheets.size()) return std::nullopt;
  const package::SourceSheet& record = state.content.source().sheets[index];
  const std::string& name = state.content.model().sheets[sheet].name;
  if (record.relationship_type) {
    const std::string& type = *record.relationship_type;
    const size_t slash = type.rfind('/');
    // Only the last segment of the relationship type counts, so a type ending in "/chartsheet" is
    // refused as not a worksheet. A record without a type skips this test and goes on to the
    // protection check.
    if (std::string_view(type).substr(slash == std::string::npos ? 0 : slash + 1) != "worksheet")
      return std::pair{RefusalCode::Unsupported, "sheet " + quote_input(name) + " is not a worksheet"};
  }
  if (source_sheet_protected(state, index))
    return std::pair{RefusalCode::LockedTarget, "sheet " + quote_input(name) + " is protected"};
  return std::nullopt;
}

// A refusal is a successful Result holding a BatchRefusal; Err is kept for engine errors. applying
// does not affect the checks here and is only handed on to dry_run.
Result<StageOutcome, EngineError> stage_edit_batch(WorkbookState& state, const EditRequest& request, bool applying) {
  StagedBatch batch;
  batch.version = workbook::version_text(state);
  batch.source = request.source;
  auto refuse = [&](RefusalCode code, std::string message, const RangeTarget* target = nullptr,
                    std::optional<uint32_t> step = std::nullopt,
                    std::optional<uint32_t> conflicting = std::nullopt) -> StageOutcome {
    BatchRefusal r{batch.version, std::move(message), std::nullopt, step, conflicting, code};
    if (target) r.target = *target;
    return r;
  };

  // Comes first, so the later refusals describe the same workbook version the caller was looking
  // at.
  if (request.expect_version != batch.version)
    return refuse(RefusalCode::StaleVersion, "the workbook changed since the expected version");
  if (request.steps.size() > kMaxSteps)
    return refuse(RefusalCode::LimitExceeded, "a batch has at most " + std::to_string(kMaxSteps) + " steps");
  if (state.collab.replica().document->read().has_pending())
    return refuse(RefusalCode::Unsupported, "the workbook holds updates that are not integrated yet");
  batch.sheet_ids = workbook_sheet_ids(state);

  const WorkbookModel& model = state.content.model();
  uint64_t cells_total = 0;
  uint64_t text_total = 0;
  for (size_t i = 0; i < request.steps.size(); ++i) {
    const EditStep& step = request.steps[i];
    const uint32_t index = static_cast<uint32_t>(i);
    auto step_refusal = [&](RefusalCode code, std::string message) {
      return refuse(code, std::move(message), &step.target, index);
    };

    auto resolved = resolve_range_target(batch.sheet_ids, model.sheets.size(), step.target);
    if (!resolved) {
      TargetFault f = std::move(resolved).error();
      return step_refusal(f.missing_sheet ? RefusalCode::MissingTarget : RefusalCode::InvalidStep, std::move(f.message));
    }
    ResolvedStep rs;
    rs.sheet = resolved->sheet;
    rs.range = resolved->range;
    rs.step_index = index;
    rs.target = canonical_target(batch.sheet_ids, *resolved);
    const Sheet& sheet = model.sheets[rs.sheet];
    const uint64_t rows = rows_of(rs.range), cols = cols_of(rs.range);

    // A guard counts as much as its target: a range of 10 by 5 costs 50 without guards and 100
    // with them. The test directly after the sum bounds the per-cell loops further down.
    cells_total = saturating_add(cells_total, step.expect ? 2 * rows * cols : rows * cols);
    if (cells_total > kMaxBatchCells)
      return step_refusal(RefusalCode::LimitExceeded,
                          "a batch addresses at most " + std::to_string(kMaxBatchCells) + " target and guard cells");

    if (auto locked = sheet_refusal(state, rs.sheet)) return step_refusal(locked->first, std::move(locked->second));

    if (step.expect)
      for (const auto& row : *step.expect)
        for (const CellGuard& g : row) {
          if (g.display_text) text_total = saturating_add(text_total, utf16_units(*g.display_text));
          // The formula text is charged only where the guard compares it.
          if (g.formula_check == CellGuard::FormulaCheck::Text) text_total = saturating_add(text_total, utf16_units(g.formula));
          if (g.value && g.value->is_text()) text_total = saturating_add(text_total, utf16_units(g.value->as_text()));
        }
    switch (step.kind) {
      case EditStep::Kind::SetNumberFormat:
        if (step.format.kind == NumberFormatMutation::Kind::Custom && step.format.pattern.empty())
          return step_refusal(RefusalCode::InvalidStep, "a custom number format needs a pattern");
        break;
      case EditStep::Kind::SetCellInputs:
      case EditStep::Kind::SetFormulas:
        // Must pass before the loops below read step.texts[r][c].
        if (!grid_fits(step.texts, rows, cols)) return step_refusal(RefusalCode::InvalidStep, shape_message("the values", rows, cols));
        for (const auto& row : step.texts)
          for (const std::string& t : row) text_total = saturating_add(text_total, utf16_units(t));
        break;
      case EditStep::Kind::PatchStyle: break;
    }
    // Tested once per step, after its guards and inputs are added. The total carries over from
    // earlier steps, so the step named is the one that crossed the limit.
    if (text_total > kMaxBatchTextUnits)
      return step_refusal(RefusalCode::LimitExceeded,
                          "a batch carries at most " + std::to_string(kMaxBatchTextUnits) + " UTF-16 units of text");

    // The guard comparison further down indexes this grid by target row and column, so its shape
    // has to be settled first.
    if (step.expect && !guard_fits(*step.expect, rows, cols))
      return step_refusal(RefusalCode::InvalidStep, shape_message("the guard", rows, cols));

    // Only explicit formulas are parsed here. Cell inputs may be any text and are interpreted
    // later.
    if (step.kind == EditStep::Kind::SetFormulas)
      for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c)
          if (auto fault = formula_fault(step.texts[r][c]))
            return step_refusal(RefusalCode::InvalidStep,
                                "the formula for " + bare_a1(rs.range.start.row + r, rs.range.start.col + c) + " " + *fault);

    rs.writes_content = step.writes_content();
    rs.writes_number_format = step.kind == EditStep::Kind::SetNumberFormat;
    if (step.kind == EditStep::Kind::PatchStyle) rs.style_properties = style_properties(step.patch);
    // Each step is compared only with those already accepted, so every pair is looked at once. The
    // refusal gives both indexes, the later step as the failing one and the earliest clash as the
    // conflicting one.
    for (const ResolvedStep& earlier : batch.steps)
      if (overlaps(rs, earlier))
        return refuse(RefusalCode::OverlappingSteps,
                      "step " + std::to_string(i) + " writes what step " + std::to_string(earlier.step_index) +
                          " already writes in the same cells",
                      &step.target, index, earlier.step_index);

    // Merges and array ranges block every kind of step, formats and styles included, not only
    // content.
    for (const CellRange& merge : sheet.merges)
      if (auto cell = merge_obstacle(merge, rs.range))
        return step_refusal(RefusalCode::LockedTarget, bare_a1(cell->row, cell->col) + " follows a merged cell");
    for (const auto& [anchor, area] : sheet.array_ranges) {
      CellRange shared;
      // One shared cell is enough, and unlike a merge, the anchor of an array range is not exempt.
      if (intersect(area, rs.range, &shared))
        return step_refusal(RefusalCode::LockedTarget,
                            bare_a1(shared.start.row, shared.start.col) + " is filled by an array formula");
    }

    if (step.expect)
      for (uint64_t r = 0; r < rows; ++r)
        for (uint64_t c = 0; c < cols; ++c) {
          const uint32_t row = rs.range.start.row + static_cast<uint32_t>(r);
          const uint32_t col = rs.range.start.col + static_cast<uint32_t>(c);
          if (const char* field = guard_mismatch(model, sheet, row, col, (*step.expect)[r][c]))
            return step_refusal(RefusalCode::ContentMismatch,
                                std::string("the ") + field + " of " + bare_a1(row, col) + " does not match its guard");
        }

    switch (step.kind) {
      case EditStep::Kind::SetCellInputs:
      case EditStep::Kind::SetFormulas: {
        rs.action = ResolvedStep::Action::CellWrites;
        for (uint64_t r = 0; r < rows; ++r)
          for (uint64_t c = 0; c < cols; ++c) {
            const uint32_t row = rs.range.start.row + static_cast<uint32_t>(r);
            const uint32_t col = rs.range.start.col + static_cast<uint32_t>(c);
            const std::string& text = step.texts[r][c];
            const Cell* current = sheet.cell(row, col);
            Cell next;
            if (step.kind == EditStep::Kind::SetCellInputs) {
              next = workbook::interpret_input(model, rs.sheet, row, col, text);
              // Runs ahead of check_cell_content, so the check sees the cell as it will be staged.
              workbook::header_content(model, rs.sheet, CellRef{row, col}, next, request.now_serial);
              if (auto checked = workbook::check_cell_content(next); !checked)
                return step_refusal(RefusalCode::InvalidStep,
                                    "the input for " + bare_a1(row, col) + ": " + engine_error::display(checked.error()));
            } else {
              next.formula = lexer::typed_formula_case(text);
              // A formula step changes content only, so the new cell takes over the stored style,
              // or none where no cell exists.
              next.style = current ? current->style : std::nullopt;
              workbook::header_content(model, rs.sheet, CellRef{row, col}, next, request.now_serial);
            }
            // Cells that would stay the same are not staged, so a step can end with fewer cells
            // than its target, or with none.
            if (workbook::content_unchanged(current, next)) continue;
            rs.cells.push_back(StagedCell{CellRef{row, col}, std::move(next)});
          }
        break;
      }
      case EditStep::Kind::SetNumberFormat:
        rs.action = ResolvedStep::Action::NumberFormat;
        rs.format = step.format;
        break;
      case EditStep::Kind::PatchStyle:
        // A patch that sets and clears nothing leaves the action at its default, but the step is
        // still added to the batch.
        if (rs.style_properties != 0) {
          rs.action = ResolvedStep::Action::Style;
          rs.patch = step.patch;
        }
        break;
    }
    // Added only after all its checks, so later steps are compared with complete entries.
    batch.steps.push_back(std::move(rs));
  }
  // The batch is moved away here, and refuse reads batch.version by reference, so refuse must not
  // be called after this point.
  return dry_run(state, std::move(batch), request, applying);
}

}  // namespace qx::requests
