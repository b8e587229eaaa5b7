// Per-sheet stored state of the shared document: cell content and value arrays, the entries
// of a sheet's "contents" and "styles" maps, the hyperlink and chart texts, merge entries, the
// sheet order, and the per-sheet values that hydration writes back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "json/error.h"
#include "model/workbook.h"
#include "ydoc/any.h"
#include "ydoc/doc.h"

namespace qx::json {
class Reader;
}

namespace qx::authority {

// [kind] or [kind, payload], the kind a BigInt.
ydoc::Any encode_cell_value(const CellValue& v);
// [0, value] for a literal, [1, formula, value] for a formula; nothing for no formula and Empty.
std::optional<ydoc::Any> encode_cell_content(const Cell& c);
// The same written straight into `out` for a cell with content; false when it does not fit
// there (a long text or formula), and encode_cell_content must make it.
bool encode_small_cell_content(const Cell& c, ydoc::SmallValue& out);
// Whether decoding that content gives back exactly the cell's formula and value: all but a
// number that is not finite.
bool cell_content_round_trips(const Cell& c);

// Walks a sheet's cells in ascending (row, column) order.
struct CellCursor {
  CellMap::const_iterator it;
  CellMap::const_iterator end;
  explicit CellCursor(const CellMap& cells) : it(cells.begin()), end(cells.end()) {}
};

// (cell key, content array) of the next cell with content.
std::optional<std::pair<std::string, ydoc::Any>> next_cell_content_entry(CellCursor& c);
// (cell key, catalogue key as a String) of the next cell with a format index. The first
// failure ("cell style index {} is out of range") goes to `failure` and ends the walk.
std::optional<std::pair<std::string, ydoc::Any>> next_cell_style_entry(CellCursor& c, const Stylesheet& styles,
                                                                        std::optional<Error>& failure);

// The canonical JSON texts of a sheet's hyperlinks and chart frames, appended to `out`.
void write_hyperlink_state(std::string& out, const std::vector<Hyperlink>& links);
void write_chart_state(std::string& out, const std::vector<ChartFrame>& frames);
std::string hyperlink_state_text(const std::vector<Hyperlink>& links);
std::string chart_state_text(const std::vector<ChartFrame>& frames);

// A chart anchor's cell marker: an object with "col", "colOff", "row" and "rowOff", or an
// array of the four in that order.
json::Res<AnchorCell> read_anchor_cell(json::Reader& r);

Result<std::vector<Hyperlink>, Error> read_hyperlink_state(std::string_view text);
Result<std::vector<ChartFrame>, Error> read_chart_state(std::string_view text);

// A BigInt from 0 to 2^32 - 1, or a whole Number in that range; else "{label} is not a u32".
Result<uint32_t, Error> read_u32_value(const ydoc::Any& v, std::string_view label);
// One element of "merges".
Result<CellRange, Error> read_merge_entry(const ydoc::Any& v);

// Steps over the entries of "xlsx:sheet-order" as texts.
class SheetOrderCursor {
 public:
  SheetOrderCursor(const ydoc::Txn& t, const ydoc::ArrayRef& order) : values_(order.values(t)) {}
  // The next key, nothing at the end, or "sheet order contains a non-string key".
  Result<std::optional<std::string>, Error> next();
  size_t position() const { return next_; }

 private:
  std::vector<ydoc::Value> values_;
  size_t next_ = 0;
};
Result<std::optional<std::string>, Error> next_sheet_order_key(SheetOrderCursor& c);
Result<std::vector<std::string>, Error> read_sheet_order(const ydoc::Txn& t, const ydoc::ArrayRef& order);

// What hydration writes back into one active sheet map.
struct HydratedSheetState {
  std::string hyperlinks;
  std::string charts;
  SizeMap column_widths;
  SizeMap row_heights;
  std::optional<FreezePane> freeze_pane;
};
std::pair<std::string, HydratedSheetState> next_hydrated_sheet_state(const std::string& key, const Sheet& sheet);
// Keys and sheets paired in order up to the shorter list; of equal keys the later pair wins.
std::map<std::string, HydratedSheetState> collect_hydrated_sheet_states(const std::vector<std::string>& keys,
                                                                        const std::vector<Sheet>& sheets);

}  // namespace qx::authority
