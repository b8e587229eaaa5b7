// Where a reference lies and how large it is (ROW, COLUMN, ROWS, COLUMNS), reference text
// (ADDRESS), a cell's formula (FORMULATEXT), and the pass-through functions HYPERLINK, CHOOSE and
// TRANSPOSE over one cell, in scalar evaluation.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cctype>
#include <string>

#include "base/text.h"
#include "functions/args.h"
#include "functions/lookups.h"

namespace qx::functions {
namespace {

constexpr int64_t kRowCount = 1048576;
constexpr int64_t kColumnCount = 16384;

bool present(std::span<const Expr> args, size_t i) { return !omitted(args, i); }

// ROW and COLUMN: the current cell's line, or the first line of a reference.
CellResult line_of(std::span<const Expr> args, EvalContext& ctx, bool of_row) {
  if (args.empty()) {
    if (!ctx.access) return Err{ErrorCode::Value};
    return CellValue::number((of_row ? ctx.cell.row : ctx.cell.col) + 1.0);
  }
  // A reference function that fails passes its error on (ROW(INDIRECT("bad")) is #REF!).
  const ReferenceArea area = QX_TRY(lookups::reference_arg(args[0], ctx));
  return CellValue::number((of_row ? area.first.row : area.first.col) + 1.0);
}

// ROWS and COLUMNS: the size of a reference.
CellResult size_of(std::span<const Expr> args, EvalContext& ctx, bool of_rows) {
  const ReferenceArea area = QX_TRY(lookups::reference_arg(args[0], ctx));
  return CellValue::number(static_cast<double>(of_rows ? area.rows : area.cols));
}

// A sheet name that needs no quotes: letters, digits, "." and "_", not starting with a digit.
bool plain_sheet_name(std::string_view s) {
  if (s.empty() || (s.front() >= '0' && s.front() <= '9')) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    const bool ascii_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ascii_word && !(c >= 0x80 && (u_isUAlphabetic(c) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0))) return false;
  }
  return true;
}

std::string quoted_sheet(std::string_view s) {
  if (plain_sheet_name(s)) return std::string(s);
  std::string out = "'";
  for (const char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// One axis of an R1C1 reference: "R5" absolute, "R[5]" relative, "R" for a relative 0.
std::string r1c1_part(char letter, int64_t number, bool absolute) {
  std::string out(1, letter);
  if (absolute) return out + std::to_string(number);
  if (number == 0) return out;
  return out + "[" + std::to_string(number) + "]";
}

}  // namespace

CellResult row(std::span<const Expr> args, EvalContext& ctx) { return line_of(args, ctx, true); }
CellResult column(std::span<const Expr> args, EvalContext& ctx) { return line_of(args, ctx, false); }
CellResult rows(std::span<const Expr> args, EvalContext& ctx) { return size_of(args, ctx, true); }
CellResult columns(std::span<const Expr> args, EvalContext& ctx) { return size_of(args, ctx, false); }

CellResult address(std::span<const Expr> args, EvalContext& ctx) {
  const auto row_num = number_arg(args, ctx, 0);
  const auto col_num = number_arg(args, ctx, 1);
  if (!row_num) return Err{row_num.error()};
  if (!col_num) return Err{col_num.error()};
  const int64_t row = truncate_saturating(*row_num), col = truncate_saturating(*col_num);
  int64_t abs_num = 1;
  if (present(args, 2)) {
    abs_num = truncate_saturating(QX_TRY(number_arg(args, ctx, 2)));
    if (abs_num < 1 || abs_num > 4) return Err{ErrorCode::Value};
  }
  bool a1 = true;
  if (present(args, 3)) a1 = QX_TRY(eval::value_to_bool(eval::eval_scalar(args[3], ctx)));
  std::string text;
  if (present(args, 4)) {
    const auto sheet = eval::value_to_text(eval::eval_scalar(args[4], ctx));
    if (!sheet) return Err{sheet.error()};
    text = quoted_sheet(*sheet) + "!";
  }
  const bool abs_row = abs_num == 1 || abs_num == 2, abs_col = abs_num == 1 || abs_num == 3;
  if (a1) {
    if (row < 1 || row > kRowCount || col < 1 || col > kColumnCount) return Err{ErrorCode::Value};
    if (abs_col) text += '$';
    text += addr::column_letters(static_cast<uint32_t>(col - 1));
    if (abs_row) text += '$';
    text += std::to_string(row);
  } else {
    text += r1c1_part('R', row, abs_row) + r1c1_part('C', col, abs_col);
  }
  return text_result(ctx, std::move(text));
}

// The stored formula of the reference's first cell, uncapped and uncharged.
// A formula as the user sees it: the file's "_xlfn.", "_xlws." and "_xlpm." prefixes left out,
// texts and quoted sheet names kept as they are.
std::string shown_formula(std::string_view f) {
  std::string out;
  out.reserve(f.size());
  bool after_prefix = false;
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < f.size() && !(f[j] == c && (j + 1 >= f.size() || f[j + 1] != c))) j += f[j] == c ? 2 : 1;
      out.append(f.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    const bool word_start = i == 0 || after_prefix ||
                            !(std::isalnum(static_cast<unsigned char>(f[i - 1])) || f[i - 1] == '_' || f[i - 1] == '.');
    bool prefix = false;
    if (word_start)
      for (const std::string_view p : {std::string_view("_xlfn."), std::string_view("_xlws."), std::string_view("_xlpm.")})
        if (f.size() - i >= p.size() && text::ascii_iequals(f.substr(i, p.size()), p)) {
          i += p.size();
          prefix = true;
          break;
        }
    after_prefix = prefix;
    if (prefix) continue;
    out.push_back(c);
    ++i;
  }
  return out;
}

CellResult formulatext(std::span<const Expr> args, EvalContext& ctx) {
  const auto area = eval::eval_reference(args[0], ctx);
  const auto formula = area ? ctx.access->cell_formula(area->sheet, area->first) : std::nullopt;
  if (!formula) return Err{ErrorCode::NA};
  const bool array = ctx.access->array_range_at(area->sheet, area->first).has_value();
  return CellValue::text((array ? "{=" : "=") + shown_formula(*formula) + (array ? "}" : ""));
}

// Only the value to show: no hyperlink is made on the sheet.
CellResult hyperlink(std::span<const Expr> args, EvalContext& ctx) {
  CellValue link = eval::eval_scalar(args[0], ctx);
  if (link.is_error()) return link;
  // An empty friendly name stays empty, as a reference to an empty cell does (0 in a cell).
  if (present(args, 1)) return eval::eval_scalar(args[1], ctx);
  return link;
}

CellResult choose(std::span<const Expr> args, EvalContext& ctx) {
  const size_t at = QX_TRY(lookups::chosen_argument(args, ctx));
  return eval::eval_scalar(args[at], ctx);
}

// One cell passes through, an empty one as 0; a range of several cells is left to the array form,
// counted as a name error so that the cell keeps its stored value.
CellResult transpose(std::span<const Expr> args, EvalContext& ctx) {
  CellValue v;
  if (const auto area = eval::eval_reference(args[0], ctx)) {
    if (area->rows != 1 || area->cols != 1) {
      ctx.note_name_error();
      return Err{ErrorCode::Value};
    }
    v = QX_TRY(read_cell_at(*area, ctx, 0, 0));
  } else {
    v = eval::eval_scalar(args[0], ctx);
  }
  if (v.is_empty()) return CellValue::number(0);
  return v;
}

}  // namespace qx::functions
