// The authored state: the projection of a workbook's structure that its shared document
// dictates, with the identities of the document's sheet maps; and the base-sheet parts that
// decoding a sheet takes over where the document's version does not carry them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/workbook.h"

namespace qx::authority {

// The identity of a shared type: the id of the item holding a nested type, or a root's name.
struct SharedItemId {
  uint64_t client = 0;
  uint32_t clock = 0;
  bool operator==(const SharedItemId&) const = default;
};

// Empty: no shared type (a sheet whose nested map a peer removed).
struct SharedTypeId {
  using Item = SharedItemId;
  std::variant<Item, std::string, std::monostate> v;
  bool operator==(const SharedTypeId&) const = default;
};

struct SheetBranchIds {
  SharedTypeId sheet;
  SharedTypeId col_widths;
  SharedTypeId contents;
  SharedTypeId row_heights;
  SharedTypeId styles;
  bool operator==(const SheetBranchIds&) const = default;
};

inline const SharedTypeId kNoSharedType{std::monostate{}};

struct AuthoredState {
  std::vector<std::string> sheet_keys;
  std::vector<std::string> sheet_names;
  std::vector<std::optional<FreezePane>> freeze_panes;
  std::vector<std::vector<Hyperlink>> hyperlinks;
  std::vector<std::vector<ChartFrame>> chart_frames;
  std::vector<std::vector<CellRange>> merges;
  uint64_t structure_generation = 0;
  std::map<std::string, SheetBranchIds> sheet_branches;

  bool eq(const AuthoredState& o) const;
  bool operator==(const AuthoredState& o) const { return eq(o); }
  // Equal but perhaps for the identities of the sheet maps and their nested maps, which a peer
  // may remove or write anew without changing the workbook's structure.
  bool same_structure(const AuthoredState& o) const;
};

// (index, size) entries in ascending index order.
using SizeEntries = std::span<const std::pair<uint32_t, double>>;

// Lent from the workbook base for one decoding; null pointers and empty spans are the empty parts.
struct BaseSheetParts {
  const SheetFormat* settings = nullptr;
  const std::vector<ColumnStyle>* column_styles = nullptr;
  const std::map<uint32_t, uint32_t>* row_styles = nullptr;
  const std::vector<Hyperlink>* hyperlinks = nullptr;
  const std::vector<ChartFrame>* chart_frames = nullptr;
  SizeEntries column_widths;
  SizeEntries row_heights;
  const std::optional<FreezePane>* freeze_pane = nullptr;
  // The base sheet's cells, when the caller has the workbook as opened: a cell keeps its own
  // format index where the catalogue key is still that format's.
  const CellMap* cells = nullptr;
  // The sheet's "contents" entries are known to decode to exactly the contents of `cells`, but
  // for what the arrays of `array_ranges` spilled, which the document does not hold.
  bool contents_are_cells = false;
  const std::map<CellPos, CellRange>* array_ranges = nullptr;
  // The client that wrote the workbook as opened into the document: the formulas other clients
  // wrote are read as a local write stores them (sheet_codec.h, settle_peer_formula).
  std::optional<uint64_t> file_client;
  // The base sheet's formulas the file saved as typed ones.
  const std::set<CellPos>* dynamic_formulas = nullptr;
};

}  // namespace qx::authority
