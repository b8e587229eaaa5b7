// TEXTSPLIT: one text cut into rows by the row delimiters and into cells by the column delimiters,
// short rows padded. The scan is paid for up front, by the text's size times the delimiters.
#include <string>
#include <vector>

#include "base/text.h"
#include "functions/args.h"
#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"
#include "functions/text.h"

namespace qx::array {
namespace {

// The non-empty texts of a delimiter argument, row-major; none when it is missing or omitted.
Result<std::vector<std::string>, ErrorCode> delimiters_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  std::vector<std::string> out;
  if (functions::omitted(args, i)) return out;
  const auto a = array_arg(args, ctx, i);
  if (!a) return Err{a.error()};
  // Cells are read in stored order, and the first one that fails to convert ends the read with its
  // error.
  for (const CellValue& c : a->cells) {
    if (c.is_empty()) continue;
    auto t = eval::value_to_text(c);
    if (!t) return Err{t.error()};
    // Dropping empty texts here means that an argument holding nothing else counts as no delimiter
    // at all, which the caller's check on both lists relies on.
    if (!t->empty()) out.push_back(std::move(*t));
  }
  return out;
}

bool occurs_at(std::string_view s, size_t at, std::string_view d, bool ignore_case) {
  // Needs `at <= s.size()`, since the subtraction is unsigned and would wrap. For "abc" at 2 with
  // delimiter "bc", 1 < 2 and there is no match.
  if (s.size() - at < d.size()) return false;
  const std::string_view here = s.substr(at, d.size());
  return ignore_case ? text::ascii_iequals(here, d) : here == d;
}

// The pieces between occurrences of the delimiters, the longest delimiter winning at a position.
std::vector<std::string_view> split_text(std::string_view s, const std::vector<std::string>& delimiters,
                                         bool ignore_case) {
  // The pieces are views into `s`, so its text must outlive them.
  if (delimiters.empty()) return {s};
  std::vector<std::string_view> pieces;
  size_t piece = 0;
  for (size_t at = 0; at < s.size();) {
    size_t longest = 0;
    for (const std::string& d : delimiters)
      if (d.size() > longest && occurs_at(s, at, d, ignore_case)) longest = d.size();
    // With "-" and "--", "a--b" gives "a" and "b", because the two-byte match wins at 1. With "-"
    // alone it gives "a", "" and "b".
    if (longest > 0) {
      pieces.push_back(s.substr(piece, at - piece));
      at += longest;
      piece = at;
    } else {
      // A position without a match must still move on, or the loop would not end. It moves by a
      // character rather than a byte, so no match is tried inside a multi-byte character.
      at = text::skip_chars(s, at, 1);
    }
  }
  // The tail is added even when empty, so a text ending in a delimiter gives a last empty piece
  // and the result has at least one piece.
  pieces.push_back(s.substr(piece));
  return pieces;
}

}  // namespace

void form_textsplit(Value& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 6) return void(out = Value(CellValue::error(ErrorCode::Value)));
  const auto source = eval::value_to_text(eval::eval_value(args[0], ctx).into_scalar());
  if (!source) return void(out = Value(CellValue::error(source.error())));
  if (source->empty()) return void(out = Value(CellValue::error(ErrorCode::NA)));
  const auto cols = delimiters_arg(args, ctx, 1);
  if (!cols) return void(out = Value(CellValue::error(cols.error())));
  const auto rows = delimiters_arg(args, ctx, 2);
  if (!rows) return void(out = Value(CellValue::error(rows.error())));
  // Without any delimiter there is nothing to split by: the application answers #VALUE!.
  if (cols->empty() && rows->empty()) return void(out = Value(CellValue::error(ErrorCode::Value)));
  const auto ignore_empty = bool_arg_or(args, ctx, 3, false);
  if (!ignore_empty) return void(out = Value(CellValue::error(ignore_empty.error())));
  const auto mode = number_arg_or(args, ctx, 4, 0);
  if (!mode) return void(out = Value(CellValue::error(mode.error())));
  const auto pad = optional_text_arg(args, ctx, 5);
  if (!pad) return void(out = Value(CellValue::error(pad.error())));

  uint64_t scanned = 0;
  // An overflowing product is pinned to the maximum, so that a huge scan can't wrap round to a
  // small charge. 3200 bytes with 2 delimiters charge 6400 / 16 = 400 cells.
  if (__builtin_mul_overflow(uint64_t{source->size()}, uint64_t{cols->size() + rows->size()}, &scanned))
    scanned = UINT64_MAX;
  if (auto c = ctx.charge_cells(scanned / 16); !c) return void(out = Value(CellValue::error(c.error())));

  const bool ignore_case = *mode != 0;
  // These views point into `source`, which has to stay alive and unchanged until the cells are
  // copied out below.
  std::vector<std::vector<std::string_view>> lines;
  for (const std::string_view row : split_text(*source, *rows, ignore_case)) {
    auto pieces = split_text(row, *cols, ignore_case);
    // For "a,,b;;c" split by "," and ";", ignoring empties gives the lines a b and c. Otherwise
    // the lines are a "" b, then "", then c.
    if (*ignore_empty) std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
    if (!*ignore_empty || !pieces.empty()) lines.push_back(std::move(pieces));
  }
  size_t width = 0;
  for (const auto& line : lines) width = std::max(width, line.size());
  // Reached when ignoring empties removed every piece, as for a text made of delimiters alone: the
  // result is one empty text, not an array without cells.
  if (lines.empty() || width == 0) return void(out = Value(functions::text_result(ctx, std::string())));

  auto cells = alloc_cells(ctx, lines.size(), width);
  if (!cells) return void(out = Value(CellValue::error(cells.error())));
  for (const auto& line : lines) {
    for (size_t j = 0; j < width; ++j) {
      // A short line is filled up to `width` with the pad argument, or with #N/A when there is
      // none.
      CellValue v = j < line.size() ? functions::text_result(ctx, std::string(line[j]))
                                    : (*pad ? **pad : CellValue::error(ErrorCode::NA));
      if (!cells->push(std::move(v))) return void(out = Value(CellValue::error(ErrorCode::Num)));
    }
  }
  out = std::move(*cells).finish(lines.size(), width);
}

}  // namespace qx::array
