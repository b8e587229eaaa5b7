#include "workbook/input.h"

#include <charconv>
#include <cmath>

#include "base/text.h"
#include "calc/lexer.h"
#include "recalc/graph/graph.h"

namespace qx::workbook {

namespace {

bool formatted_as_text(const Stylesheet& styles, std::optional<uint32_t> style) {
  if (!style || *style >= styles.cell_xfs.size()) return false;
  const std::optional<uint16_t> id = styles.cell_xfs[*style].num_fmt_id;
  if (!id) return false;
  if (*id < 164) return *id == 49;
  const std::string* code = styles.codes.find(styles.num_fmts, *id);
  return code && *code == "@";
}


bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// The code point starting at `i` and its length; a stray byte stands for itself.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
  if (i + n > s.size()) n = 1;
  if (n == 1) return {b, 1};
  char32_t c = b & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  return {c, n};
}

// The start of the last code point that ends at `end`.
size_t last_code_point(std::string_view s, size_t end) {
  size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
  return i;
}

std::string_view trim_white_space(std::string_view s) {
  size_t from = 0;
  while (from < s.size()) {
    auto [c, n] = code_point_at(s, from);
    if (!white_space(c)) break;
    from += n;
  }
  size_t to = s.size();
  while (to > from) {
    const size_t at = last_code_point(s, to);
    if (!white_space(code_point_at(s, at).first)) break;
    to = at;
  }
  return s.substr(from, to - from);
}

size_t code_points(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return n;
}

}  // namespace

std::optional<double> typed_number(std::string_view typed) {
  std::string_view s = trim_white_space(typed);
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // digits with at most one point, at least one digit; then an optional exponent. The words
  // "inf", "infinity" and "nan" read as numbers too, none of them finite: text.
  size_t i = 0;
  size_t digits = 0;
  size_t before_point = 0;
  std::optional<size_t> first_nonzero;  // among the digits, for telling underflow from overflow
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (c != '0' && !first_nonzero) first_nonzero = digits;
      ++digits;
      if (!point) ++before_point;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    bool exp_negative = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp_negative = s[j++] == '-';
    const size_t exp_from = j;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j)
      if (exponent < 100000) exponent = exponent * 10 + (s[j] - '0');
    if (j == exp_from) return std::nullopt;
    if (exp_negative) exponent = -exponent;
    i = j;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The decimal exponent of the first nonzero digit tells a value too small (zero) from one too
    // large (not finite).
    const int64_t lead = static_cast<int64_t>(before_point) - 1 - static_cast<int64_t>(first_nonzero.value_or(0));
    if (!first_nonzero || lead + exponent < 0) v = 0;
    else return std::nullopt;                    // too large: not finite
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

std::optional<uint32_t> shown_style(const Sheet& sheet, const Stylesheet& styles, uint32_t row, uint32_t col) {
  if (auto it = sheet.row_styles.find(row); it != sheet.row_styles.end() && it->second < styles.cell_xfs.size())
    return it->second;
  for (auto it = sheet.column_styles.rbegin(); it != sheet.column_styles.rend(); ++it)
    if (it->first <= col && col <= it->last && it->xf < styles.cell_xfs.size()) return it->xf;
  return std::nullopt;
}

Cell interpret_input(const WorkbookModel& model, SheetId sheet, uint32_t row, uint32_t col, std::string_view typed) {
  const Sheet* s = model.sheet(sheet);
  const Cell* existing = s ? s->cell(row, col) : nullptr;
  Cell out;
  out.style = existing ? existing->style : std::nullopt;
  if (typed.empty()) return out;
  // A new cell takes the format its row or column shows there, as the application gives it.
  if (!existing && s) out.style = shown_style(*s, model.styles, row, col);
  if (formatted_as_text(model.styles, out.style)) {
    out.value = CellValue::text(typed.starts_with('\'') ? typed.substr(1) : typed);
    return out;
  }
  if (typed[0] == '\'') {
    out.value = CellValue::text(typed.substr(1));
    return out;
  }
  if (typed[0] == '=') {
    const std::string_view formula = typed.substr(1);
    // Too long to parse: refused as a formula, not kept as a text.
    if (formula.size() > kMaxFormulaBytes) out.formula = formula;
    else if (lexer::parse_formula(formula)) out.formula = lexer::typed_formula_case(formula);
    else out.value = CellValue::text(typed);
    return out;
  }
  if (text::ascii_iequals(typed, "true")) {
    out.value = CellValue::boolean(true);
    return out;
  }
  if (text::ascii_iequals(typed, "false")) {
    out.value = CellValue::boolean(false);
    return out;
  }
  if (auto n = typed_number(typed)) out.value = CellValue::number(*n);
  else out.value = CellValue::text(typed);
  return out;
}

Result<void, EngineError> check_cell_content(const Cell& cell) {
  auto refuse = [](InvalidOperationKind k) { return Err{engine_error::invalid_operation(k)}; };
  if (cell.value.kind() == CellValue::Kind::Number && !std::isfinite(cell.value.as_number()))
    return refuse(InvalidOperationKind::InputNumberNotFinite);
  if (cell.value.kind() == CellValue::Kind::Text && code_points(cell.value.as_text()) > kMaxCellTextChars)
    return refuse(InvalidOperationKind::InputTextTooLong);
  if (cell.formula && cell.formula->size() > kMaxFormulaBytes) return refuse(InvalidOperationKind::InputFormulaTooLong);
  // A saved formula cannot hold a NUL: it would come back as other text.
  if (cell.formula && cell.formula->find('\0') != std::string::npos)
    return refuse(InvalidOperationKind::InputFormulaHasNul);
  return {};
}

namespace {

// Whether the cell lies in an array's range other than as its anchor: true in a dynamic array's
// alone, false in a legacy array's, none in no array's.
std::optional<bool> array_member(const Sheet& sheet, CellRef at, SheetId position, const DependencyGraph* graph) {
  std::optional<bool> out;
  for (const auto& [anchor, range] : sheet.array_ranges) {
    if (anchor.row > at.row) break;
    if ((anchor.row == at.row && anchor.col == at.col) || !range.contains(at.row, at.col)) continue;
    if (sheet.legacy_arrays.contains(anchor)) return false;
    if (graph && graph->held_arrays.contains(CellKey{position, anchor.row, anchor.col})) return false;
    out = true;
  }
  return out;
}

}  // namespace

bool spilled_into(const Sheet& sheet, CellRef at, SheetId position, const DependencyGraph* graph) {
  const Cell* c = sheet.cell(at.row, at.col);
  return c && !c->formula && !c->value.is_empty() && array_member(sheet, at, position, graph).value_or(false);
}

Cell own_content(const Sheet& sheet, CellRef at, SheetId position, const DependencyGraph* graph) {
  const Cell* c = sheet.cell(at.row, at.col);
  if (!c) return Cell{};
  if (spilled_into(sheet, at, position, graph)) return Cell{std::nullopt, CellValue(), c->style};
  return *c;
}

bool cell_unchanged(const Sheet& sheet, CellRef at, const Cell& next, SheetId position, const DependencyGraph* graph) {
  const Cell* current = sheet.cell(at.row, at.col);
  if (!current || current->formula || current->value.is_empty()) return content_unchanged(current, next);
  const std::optional<bool> spilled = array_member(sheet, at, position, graph);
  if (!spilled) return content_unchanged(current, next);
  // Part of a legacy array, or of one that held its values: any write there is one.
  if (!*spilled) return false;
  const Cell own{std::nullopt, CellValue(), current->style};
  return content_unchanged(&own, next);
}

bool content_unchanged(const Cell* current, const Cell& next) {
  static const Cell kBlank;
  const Cell& c = current ? *current : kBlank;
  // Two formulas are compared by text and style alone: the value is what recalculation gives.
  if (c.formula && next.formula) return *c.formula == *next.formula && c.style == next.style;
  return cell_values_equal(c, next);
}

}  // namespace qx::workbook
