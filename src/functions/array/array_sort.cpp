// Lines kept, ordered or made distinct: FILTER, SORT, SORTBY and UNIQUE.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "functions/array/array_args.h"
#include "functions/array/array_forms.h"
#include "functions/array/array_lines.h"

namespace qx::array {
namespace {

// floor(n x bit_length(n) x keys / 16), the largest count when it overflows.
uint64_t sort_cost(uint64_t n, uint64_t keys) {
  // For n = 1000 and one key, the bit length is 10 and the cost 10000 / 16 = 625. Up to n = 5 with
  // one key the division leaves 0, so tiny sorts add no charge.
  uint64_t cost = 0;
  if (__builtin_mul_overflow(n, static_cast<uint64_t>(std::bit_width(n)), &cost) ||
      __builtin_mul_overflow(cost, keys, &cost))
    return std::numeric_limits<uint64_t>::max();
  return cost / 16;
}

// Must be called before the sort, so that a refused charge stops the work rather than following
// it.
Result<void, ErrorCode> charge_sort_cost(EvalContext& ctx, uint64_t n, uint64_t keys) {
  return ctx.charge_cells(sort_cost(n, keys));
}

// Line a before line b on one key; empty keys go last in either direction.
int key_order(const CellValue& a, const CellValue& b, bool descending) {
  // Returned ahead of the sign flip below, which is what keeps empty keys last when descending.
  // Two empty keys tie.
  if (a.is_empty() || b.is_empty()) return a.is_empty() == b.is_empty() ? 0 : (a.is_empty() ? 1 : -1);
  // Two numbers, the most common keys, are told apart here without the general comparison.
  const int o = a.is_number() && b.is_number() ? (a.as_number() > b.as_number()) - (a.as_number() < b.as_number())
                                               : static_cast<int>(eval::compare_values(a, b));
  return descending ? -o : o;
}

// The lines of `source` in `order`, by rows or by columns.
Result<Value, ErrorCode> ordered_lines(const Array& source, const std::vector<uint64_t>& order, bool by_rows,
                                       ChargedCells cells) {
  for (uint64_t r = 0; r < source.rows; ++r)
    for (uint64_t c = 0; c < source.cols; ++c) {
      // The order holds source line numbers by output position, and needs one entry per row or per
      // column according to by_rows. With order {2, 0, 1} by rows, output row 0 is copied from
      // source row 2.
      const uint64_t at = by_rows ? order[r] * source.cols + c : r * source.cols + order[c];
      QX_CHECK(cells.push(source.cells[at]));
    }
  return std::move(cells).finish(source.rows, source.cols);
}

// One cell's piece of a line key: a kind letter, the content's length and the content, so that
// no content can run into the next piece. Empty is the number 0; -0 is 0; texts are case-folded.
void append_key_piece(std::string& key, const CellValue& v) {
  // The text "ab" becomes t2:ab. The kind letter keeps the number 1, the text "1" and TRUE apart.
  auto piece = [&](char kind, std::string_view content) {
    key += kind;
    key += std::to_string(content.size());
    key += ':';
    key += content;
  };
  switch (v.kind()) {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Number: {
      // Adding 0.0 turns -0 into +0. The key holds the raw bytes, in which the two zeros would
      // otherwise differ although they compare equal.
      const double x = (v.is_empty() ? 0.0 : v.as_number()) + 0.0;
      char bytes[sizeof x];
      // Raw bytes keep every bit of the number, so values that would look alike when printed still
      // get different keys. They may include zero bytes, which the explicit length lets the string
      // hold.
      std::memcpy(bytes, &x, sizeof x);
      piece('n', std::string_view(bytes, sizeof bytes));
      break;
    }
    case CellValue::Kind::Text: piece('t', eval::fold_case(v.as_text())); break;
    case CellValue::Kind::Bool: piece('b', v.as_bool() ? "1" : "0"); break;
    case CellValue::Kind::Error: piece('e', error_text(v.as_error())); break;
  }
}

// The line's key: equal keys for the lines UNIQUE takes as one.
std::string unique_key(const Array& source, uint64_t line, bool by_rows) {
  std::string key;
  const uint64_t n = by_rows ? source.cols : source.rows;
  for (uint64_t i = 0; i < n; ++i)
    append_key_piece(key, by_rows ? source.cells[line * source.cols + i] : source.cells[i * source.cols + line]);
  return key;
}

// Keeps the lines whose include cell converts to true, in source order. The shape of include
// decides between rows and columns, and a cell that cannot be converted ends the whole form with
// its error.
Result<Value, ErrorCode> filter(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2 || args.size() > 3) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const Array include = QX_TRY(array_arg(args, ctx, 1));
  bool by_rows = true;
  // Rows are tried first. A 1x1 include on a 1x3 source therefore keeps or drops the single row,
  // while on a 3x1 source it falls to the next test and decides the single column.
  if (include.rows == source.rows && include.cols == 1) {
    by_rows = true;
  } else if (include.rows == 1 && include.cols == source.cols) {
    by_rows = false;
  } else {
    return Err{ErrorCode::Value};
  }
  std::vector<uint64_t> kept;
  for (uint64_t i = 0; i < include.cells.size(); ++i)
    if (QX_TRY(eval::value_to_bool(include.cells[i]))) kept.push_back(i);
  if (!kept.empty()) return select_lines(ctx, source, kept, by_rows);
  // The fallback is evaluated only once no line has been kept, so an error in it does no harm to a
  // filter that finds something. Without a fallback the result is #CALC!.
  const std::optional<CellValue> if_empty = QX_TRY(optional_text_arg(args, ctx, 2));
  return if_empty ? Value(*if_empty) : Value(CellValue::error(ErrorCode::Calc));
}

// Sorts a list of line numbers by one key column, or by one key row when the fourth argument is
// true, and copies the cells once at the end. Cells are allocated and the sort charged before any
// comparing.
Result<Value, ErrorCode> sort(std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 4) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const double index = QX_TRY(number_arg_or(args, ctx, 1, 1));
  // The upper bound is tested on the double, since converting a value too large for uint64_t is
  // undefined behaviour.
  if (index > static_cast<double>(kMaxArrayCells) || index < 1) return Err{ErrorCode::Value};
  const bool descending = QX_TRY(number_arg_or(args, ctx, 2, 1)) < 0;
  const bool by_rows = !QX_TRY(bool_arg_or(args, ctx, 3, false));
  // The one-based index loses its fraction before becoming an offset: 2.7 becomes 2, then key
  // offset 1.
  const uint64_t key_at = static_cast<uint64_t>(index) - 1;
  if (key_at >= (by_rows ? source.cols : source.rows)) return Err{ErrorCode::Value};
  const uint64_t n = by_rows ? source.rows : source.cols;
  ChargedCells cells = QX_TRY(alloc_cells(ctx, source.rows, source.cols));
  QX_CHECK(charge_sort_cost(ctx, n, 1));
  auto key = [&](uint64_t line) -> const CellValue& {
    return by_rows ? source.cells[line * source.cols + key_at] : source.cells[key_at * source.cols + line];
  };
  std::vector<uint64_t> order = index_list(n);
  // Stability matters: lines with equal keys, including those with empty keys, stay in source
  // order.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return key_order(key(a), key(b), descending) < 0; });
  return ordered_lines(source, order, by_rows, std::move(cells));
}

// Orders rows by one or more key arrays that need not be part of the source. Arguments after the
// first are read in pairs of key and direction, and the last direction may be left out.
Result<Value, ErrorCode> sortby(std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() < 2) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  struct SortKey {
    Array cells;
    bool descending = false;
  };
  std::vector<SortKey> keys;
  for (size_t i = 1; i < args.size(); i += 2) {
    Array by = QX_TRY(array_arg(args, ctx, i));
    // Each key must be one column with a cell for every source row, which lets the comparison
    // index its cells directly by row number.
    if (by.rows != source.rows || by.cols != 1) return Err{ErrorCode::Value};
    const bool descending = QX_TRY(number_arg_or(args, ctx, i + 1, 1)) < 0;
    keys.push_back(SortKey{std::move(by), descending});
  }
  ChargedCells cells = QX_TRY(alloc_cells(ctx, source.rows, source.cols));
  // The key count multiplies the charge because a single comparison may have to go through all the
  // keys when the earlier ones tie.
  QX_CHECK(charge_sort_cost(ctx, source.rows, keys.size()));
  std::vector<uint64_t> order = index_list(source.rows);
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    // Later keys are consulted only on a tie. When all of them tie, false is returned for both
    // orders, as a strict ordering requires, and the stable sort leaves the rows as they were.
    for (const SortKey& k : keys)
      if (const int o = key_order(k.cells.cells[a], k.cells.cells[b], k.descending); o != 0) return o < 0;
    return false;
  });
  return ordered_lines(source, order, true, std::move(cells));
}

// Keeps the first line for each key, or with the third argument true only lines whose key occurs
// once. Nothing left gives #N/A.
Result<Value, ErrorCode> unique(std::span<const Expr> args, EvalContext& ctx) {
  if (args.empty() || args.size() > 3) return Err{ErrorCode::Value};
  const Array source = QX_TRY(array_arg(args, ctx, 0));
  const bool by_rows = !QX_TRY(bool_arg_or(args, ctx, 1, false));
  const bool exactly_once = QX_TRY(bool_arg_or(args, ctx, 2, false));
  const uint64_t n = by_rows ? source.rows : source.cols;
  std::unordered_map<std::string, uint64_t> first;
  std::vector<uint64_t> count(n, 0), kept;
  for (uint64_t line = 0; line < n; ++line) {
    // An existing entry is left untouched, so it->second is the first line with this key and all
    // repeats are counted there. Lines A, B, A give count {2, 1, 0} and kept {0, 1}; exactly_once
    // then reduces kept to {1}.
    const auto [it, fresh] = first.try_emplace(unique_key(source, line, by_rows), line);
    ++count[it->second];
    if (fresh) kept.push_back(line);
  }
  if (exactly_once) std::erase_if(kept, [&](uint64_t line) { return count[line] > 1; });
  if (kept.empty()) return Value(CellValue::error(ErrorCode::NA));
  return select_lines(ctx, source, kept, by_rows);
}

}  // namespace

// As in the reshaping forms, the work is done in the functions above, and form_value turns either
// outcome into the value stored in out.
void form_filter(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(filter(args, ctx)); }
void form_sort(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(sort(args, ctx)); }
void form_sortby(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(sortby(args, ctx)); }
void form_unique(Value& out, std::span<const Expr> args, EvalContext& ctx) { out = form_value(unique(args, ctx)); }

}  // namespace qx::array
