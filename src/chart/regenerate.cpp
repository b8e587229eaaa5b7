/*
 * Reads the worksheet cells a chart reference names and uses them in place of cached points.
 * regenerate_cache writes them as the XML content of a cache element, while fill_uncached_series
 * puts them into the model's empty series. Both go through referenced_cells, which checks the
 * budget but does not charge it, so each caller subtracts the points it received. What cannot be
 * handled comes back as an unsupported-edit error, which regenerate_cache passes on and
 * fill_uncached_series treats as no data.
 */
#include "chart/regenerate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

#include "base/text.h"
#include "model/workbook.h"
#include "tree/rewrite.h"
#include "chart/area.h"
#include "chart/model.h"
#include "chart/readers.h"
#include "read/theme.h"

namespace qx::chart {

namespace {

PackageError refused(std::string text) { return PackageError::unsupported_edit(std::move(text)); }

// The shortest digits that read back as `x`, positional; "0" for both zeros, NaN and infinities.
std::string number_text(double x) {
  if (!std::isfinite(x) || x == 0) return "0";
  // Fixed notation has no exponent, so the buffer must hold about 309 digits for the largest
  // doubles and some 330 characters for the smallest. As an example, 1.5e-7 becomes 0.00000015.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// The point text of one cell, none for a cell without a point, or the refusal.
Result<std::optional<std::string>, PackageError> point_text(const CellValue& v, bool numeric, bool lenient) {
  using K = CellValue::Kind;
  const K k = v.kind();
  if (k == K::Empty) return std::optional<std::string>{};
  // In a number cache a text, boolean or error cell is a missing point, not a refusal, whether or
  // not the mode is lenient.
  if (numeric) return k == K::Number ? std::optional{number_text(v.as_number())} : std::nullopt;
  if (k == K::Text) return std::optional{std::string(v.as_text())};
  // In strict mode a string cache accepts text and empty cells only.
  if (!lenient) return Err{refused("a string cache over non-text cells cannot be regenerated")};
  if (k == K::Number) return std::optional{number_text(v.as_number())};
  if (k == K::Bool) return std::optional<std::string>{v.as_bool() ? "TRUE" : "FALSE"};
  return std::optional{std::string(error_text(v.as_error()))};
}

}  // namespace

// Returns one value per cell in range order, so a position in the result is also the point's idx.
// Cells the sheet does not hold come back empty.
Result<std::vector<CellValue>, PackageError> referenced_cells(std::string_view reference, std::span<const Sheet> sheets,
                                                             std::string_view default_sheet, const CacheBudget& budget) {
  const std::string_view ref = read::trim_unicode_space(reference);
  const std::string quoted = text::shown(ref);
  std::vector<CellValue> values;
  // A blank or broken reference succeeds with no values, unlike text that cannot be split or
  // parsed.
  if (ref.empty() || ref == "#REF!") return values;
  auto split = split_reference(ref);
  if (!split) return Err{refused("chart reference " + quoted + " is not a single same-workbook area")};
  const std::string_view name = split->sheet ? std::string_view(*split->sheet) : default_sheet;
  const Sheet* sheet = nullptr;
  for (const Sheet& s : sheets)
    if (s.name.size() == name.size() && text::ascii_iequals(s.name, name)) {
      sheet = &s;
      break;
    }
  if (!sheet) return Err{refused("chart reference " + quoted + " names a sheet this workbook does not hold")};
  auto area = parse_area(split->area);
  if (!area) return Err{refused("chart reference " + quoted + " is not a cell range")};
  // Widened before the arithmetic so that adding one cannot overflow 32 bits. B2:B9 gives 8 rows
  // and 1 column.
  const uint64_t rows = uint64_t{area->end.row} - area->start.row + 1;
  const uint64_t cols = uint64_t{area->end.col} - area->start.col + 1;
  // Once this has passed, one factor is 1, so the product below cannot overflow. The size check
  // then comes before the reserve, which bounds the allocation.
  if (rows > 1 && cols > 1) return Err{refused("chart reference " + quoted + " spans more than one row and column")};
  if (rows * cols > std::min(budget.max_points, budget.points_left))
    return Err{refused("chart reference " + quoted + " would hold more points than a chart can carry")};
  values.reserve(rows * cols);
  for (uint32_t r = area->start.row; r <= area->end.row; ++r)
    for (uint32_t c = area->start.col; c <= area->end.col; ++c) {
      const Cell* cell = sheet->cell(r, c);
      values.push_back(cell ? cell->value : CellValue());
    }
  return values;
}

// Fills only what the file left empty; cached values, categories and names stand. A reference that
// cannot be read leaves its series as it was.
void fill_uncached_series(ChartModel& m, std::span<const Sheet> sheets, std::string_view default_sheet) {
  // One allowance serves all series of the call, so those read late may stay empty once it runs
  // low.
  CacheBudget budget{kRenderCachePoints, kRenderCachePoints, true};
  auto cells = [&](const std::optional<std::string>& ref) -> std::optional<std::vector<CellValue>> {
    if (!ref) return std::nullopt;
    auto got = referenced_cells(*ref, sheets, default_sheet, budget);
    // Empty results are dropped here, which is what lets the name lookup below take the front
    // element.
    if (!got || got->empty()) return std::nullopt;
    budget.points_left -= got->size();
    return std::move(*got);
  };
  auto number = [](const CellValue& v) { return v.kind() == CellValue::Kind::Number ? v.as_number() : NAN; };
  // Lenient string conversion has an answer for every cell kind, so value() does not meet an
  // error; an empty cell becomes "", the model's mark for a missing category.
  auto text = [](const CellValue& v) { return point_text(v, false, true).value().value_or(""); };
  bool filled = false;
  for (ChartGroup& g : m.groups) {
    const bool xy = g.family == "scatter" || g.family == "bubble";
    for (ChartSeries& s : g.series) {
      if (s.values.empty())
        if (auto got = cells(s.values_ref)) {
          std::transform(got->begin(), got->end(), std::back_inserter(s.values), number);
          filled = true;
        }
      // For scatter and bubble groups, x values already read count as present even when there are
      // no category texts.
      if (s.categories.empty() && (!xy || s.x_values.empty()))
        if (auto got = cells(s.categories_ref)) {
          std::transform(got->begin(), got->end(), std::back_inserter(s.categories), text);
          // The same cells serve as labels and as x coordinates and are charged once.
          if (xy) std::transform(got->begin(), got->end(), std::back_inserter(s.x_values), number);
          filled = true;
        }
      if (!s.name)
        if (auto got = cells(s.name_ref)) {
          std::string name = text(got->front());
          if (!name.empty()) s.name = std::move(name), filled = true;
        }
    }
  }
  if (!filled) return;
  // The flat series list and the axis labels are copies made from the groups, so both are rebuilt
  // after a change.
  m.series = flatten_series(m.groups);
  if (m.axes && m.axes->category && !m.series.empty()) m.axes->category->category_labels = m.series.front().categories;
}

// Returns the content to put between the cache element's tags, not the element itself. The budget
// is charged as soon as the cells are read, so a refusal further down still uses up points.
Result<std::string, PackageError> regenerate_cache(const ChartCacheSite& cache, std::string_view reference,
                                                   std::span<const Sheet> sheets, std::string_view default_sheet,
                                                   CacheBudget& budget) {
  if (cache.element == "multiLvlStrCache") return Err{refused("a multi-level category cache cannot be regenerated")};
  if (cache.unmodelled)
    return Err{refused("a chart cache carrying content this crate does not model cannot be regenerated")};
  const bool numeric = cache.element == "numCache";
  std::vector<CellValue> values = QX_TRY(referenced_cells(reference, sheets, default_sheet, budget));
  budget.points_left -= values.size();
  // all_of is true for an empty list, so in lenient mode a "#REF!" reference also keeps a cache
  // that has points.
  if (budget.lenient && cache.point_count > 0 &&
      std::all_of(values.begin(), values.end(), [](const CellValue& v) { return v.is_empty(); }))
    return Err{refused("a chart cache over cells the grid reads as empty keeps its authored values")};
  const std::string& p = cache.prefix;
  std::string out;
  // The order formatCode, ptCount, pt is the one the chart schema expects. The code is escaped
  // because a format such as [<100]0 holds markup characters.
  if (cache.format_code)
    out += "<" + p + "formatCode>" + QX_TRY(tree::escape_rewrite_text(*cache.format_code)) + "</" + p + "formatCode>";
  out += "<" + p + "ptCount val=\"" + std::to_string(values.size()) + "\"/>";
  bool gap = false;
  for (size_t i = 0; i < values.size(); ++i) {
    auto text = QX_TRY(point_text(values[i], numeric, budget.lenient));
    if (!text) {
      // Values 4, empty, 6 give ptCount 3 with points at idx 0 and 2. In lenient mode the 6 is
      // refused instead, so empty cells are accepted there only after the last point.
      gap = true;
      continue;
    }
    if (gap && budget.lenient)
      return Err{refused("a chart cache with a gap between points keeps its authored values")};
    out += "<" + p + "pt idx=\"" + std::to_string(i) + "\"><" + p + "v>" + QX_TRY(tree::escape_rewrite_text(*text)) +
           "</" + p + "v></" + p + "pt>";
  }
  return out;
}

}  // namespace qx::chart
