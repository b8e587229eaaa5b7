// Reference text scanning: character-level readers of reference texts that the formula parser
// does not accept or would not give back character for character. Splitting at top-level commas,
// sheet names and reference tokens with their prefixes, whole-row and whole-column ranges, token
// classes, the token-by-token shift of one piece, and the sheet-qualifier scan with the tests
// built on it. Positions are byte positions in UTF-8 text, advanced by whole characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "ops/remap/shift.h"

namespace qx::remap {

// The Unicode lower-case names of the workbook's defined names, whatever their scope.
using DefinedNameSet = std::unordered_set<std::string>;
DefinedNameSet defined_name_set(const std::vector<DefinedName>& names);

// The pieces between top-level commas (white space kept), or none when brackets, quotes or an
// array constant do not close.
std::optional<std::vector<std::string_view>> split_top_level_commas(std::string_view text);

struct NameToken {
  std::string text;  // a quoted name without its quotes, "''" read as "'"
  size_t start = 0;
  size_t end = 0;
  bool quoted = false;
};
std::optional<NameToken> read_name_token(std::string_view text, size_t pos);

struct ReferenceToken {
  std::string_view prefix;          // as written: "@", the sheet part with its quotes, "!"
  std::optional<std::string> sheet;  // a three-dimensional one as "first:last"
  std::string_view reference;       // without a trailing spill "#"
  bool spill = false;
  size_t start = 0;
  size_t end = 0;  // after the spill "#"
};
struct SkipTo {
  size_t pos = 0;
};
struct Unsupported {};
using ReadReference = std::variant<SkipTo, ReferenceToken, Unsupported>;
ReadReference read_reference_token(std::string_view text, size_t pos);

struct RowColumnText {
  std::optional<std::string> sheet;
  std::string_view prefix;  // from the first character through "!", empty without a sheet
  uint32_t first = 0;
  uint32_t last = 0;
  bool columns = false;
  bool abs_first = false;
  bool abs_last = false;
};
std::optional<RowColumnText> parse_row_column_range(std::string_view text);
std::string format_row_column_range(std::string_view prefix, uint32_t first, uint32_t last, bool columns,
                                    bool abs_first, bool abs_last);

enum class TokenClass : uint8_t { Cell, Range, RowColumn, Plain, Unrecognised, Ambiguous };
struct Classified {
  TokenClass kind = TokenClass::Unrecognised;
  CellRef cell;
  CellRange range;
  RowColumnText row_column;
};
Classified classify_reference_text(std::string_view text, const DefinedNameSet& names);

struct HostSheetNeeded {};
struct Rewritten {
  std::string text;
};
struct Unchanged {};
using ScanOutcome = std::variant<Unchanged, Rewritten, HostSheetNeeded, Unsupported>;
ScanOutcome scan_and_shift(std::string_view piece, const StructuralEdit& edit, const SheetPredicate& accepts,
                           bool hostless, const DefinedNameSet& names);

// Whether a piece holds an A1-style reference without a sheet prefix.
bool find_unqualified_reference(std::string_view piece);

struct QualifierToken {
  std::string first;
  std::string last;
  size_t start = 0;
  size_t end = 0;  // the "!" of a qualified record, which the span leaves out
  bool after_bracket = false;
  bool qualified = false;
  bool function_call = false;
};
std::vector<QualifierToken> scan_sheet_qualifiers(std::string_view text);

bool qualifier_touches_edited_sheet(const RemapContext& ctx, std::string_view first, std::string_view last);
// The text pairs the edited sheet with a sheet the workbook does not hold.
bool has_unresolved_qualifier_on_edited_sheet(std::string_view text, const RemapContext& ctx);
bool text_mentions_edited_sheet(std::string_view text, const RemapContext& ctx);

// Unicode White_Space at `pos` (a whole character); its length, 0 when none.
size_t white_space_at(std::string_view text, size_t pos);
std::string_view trim_white_space(std::string_view text);

}  // namespace qx::remap
