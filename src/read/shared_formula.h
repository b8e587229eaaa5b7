// Shared formulas: masters and followers registered while a worksheet streams, and each
// follower given the master's text with its relative references moved when the part ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "model/addr.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx {

namespace formula {

// The si text, Unicode whitespace trimmed, as an unsigned 32-bit decimal with an optional "+".
std::optional<uint32_t> parse_group_index(std::string_view text);
PackageError malformed(std::string_view text);
PackageError expansion_over_budget();
bool is_token_delimiter(uint32_t code_point);
// Byte positions of `c` outside double- and single-quoted texts and square brackets.
std::vector<size_t> top_level_positions(std::string_view text, char c);
// At the last "!" outside quotes and brackets: (prefix with the "!", rest).
std::pair<std::string_view, std::string_view> split_sheet_prefix(std::string_view part);
// "$"? letters: (column, absolute).
std::optional<std::pair<uint32_t, bool>> parse_column_only(std::string_view text);
// "$"? digits: (0-based row, absolute).
std::optional<std::pair<uint32_t, bool>> parse_row_only(std::string_view text);

// A reference of a master text that moves with the followers: its bytes in the text and what
// it reads as (for a column or row range only the column or the row and its "$" count).
struct MovableReference {
  enum class Kind : uint8_t { Column, Row, Cell };
  size_t at = 0;
  size_t len = 0;
  Kind kind = Kind::Cell;
  CellRef ref;
};

// Every reference of the text that moves, in text order; the rest is copied as written.
std::vector<MovableReference> movable_references(std::string_view text);
// The text with `refs` (its movable references) moved by (drow, dcol); fails past `limit` bytes.
Result<std::string, PackageError> render_moved(std::string_view text, const std::vector<MovableReference>& refs,
                                               int64_t drow, int64_t dcol, size_t limit);
// The same into `out`, cleared first, so that a buffer reused across followers keeps its room.
Result<void, PackageError> render_moved_into(std::string& out, std::string_view text,
                                             const std::vector<MovableReference>& refs, int64_t drow, int64_t dcol,
                                             size_t limit);
// Both in one: the master text with its relative references moved by (drow, dcol).
Result<std::string, PackageError> move_references(std::string_view text, int64_t drow, int64_t dcol, size_t limit);

}  // namespace formula

namespace read {

class AttributeWalk;

struct SharedFormulaGroup {
  std::string text;
  CellRange range;
  uint32_t row = 0;
  uint32_t col = 0;
};

class SharedFormulas {
 public:
  // An f element with t="shared" of the cell at (row, col), its text already read.
  Result<void, PackageError> add(const xml::Event& f, uint32_t row, uint32_t col, std::string_view text);
  // The same from a walk of the tag that holds si and ref at those places; `scratch` takes the
  // values that hold references.
  Result<void, PackageError> add(const AttributeWalk& attrs, size_t si, size_t ref, std::string& scratch,
                                 uint32_t row, uint32_t col, std::string_view text);
  // The same with the si and ref values already read, references resolved.
  Result<void, PackageError> add(std::optional<std::string_view> si, std::optional<std::string_view> ref,
                                 uint32_t row, uint32_t col, std::string_view text);
  // A later non-shared formula at (row, col) takes the follower entry out again.
  void withdraw(uint32_t row, uint32_t col);
  bool empty() const { return followers_.empty(); }
  // Writes every follower's expanded text into `cells`.
  Result<void, PackageError> expand(CellMap& cells);

 private:
  // Followers as registered, the later entry for a position winning; most parts list their
  // cells in order, so this is a list sorted only when they did not.
  struct Follower {
    CellPos pos;
    uint32_t index = 0;
    bool withdrawn = false;
  };
  void note(Follower f);
  // The group's master when the formula has a ref; the follower is noted already.
  Result<void, PackageError> master(uint32_t index, std::optional<std::string_view> ref, uint32_t row, uint32_t col,
                                    std::string_view text);

  std::map<uint32_t, SharedFormulaGroup> groups_;
  std::vector<Follower> followers_;
  bool ascending_ = true;  // every position so far after the one before
  size_t budget_ = 33554432;
};

}  // namespace read
}  // namespace qx
