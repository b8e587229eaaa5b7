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

// The master text with its relative references moved by (drow, dcol); fails past `limit` bytes.
Result<std::string, PackageError> move_references(std::string_view text, int64_t drow, int64_t dcol, size_t limit);

}  // namespace formula

namespace read {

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
  // A later non-shared formula at (row, col) takes the follower entry out again.
  void withdraw(uint32_t row, uint32_t col) { followers_.erase(CellPos{row, col}); }
  bool empty() const { return followers_.empty(); }
  // Writes every follower's expanded text into `cells`.
  Result<void, PackageError> expand(CellMap& cells);

 private:
  std::map<uint32_t, SharedFormulaGroup> groups_;
  std::map<CellPos, uint32_t> followers_;
  size_t budget_ = 33554432;
};

}  // namespace read
}  // namespace qx
