// Formula text to tokens.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "calc/expr.h"

namespace qx {

inline constexpr size_t kMaxFormulaBytes = 32768;
inline constexpr size_t kMaxFormulaTokens = 10000;
inline constexpr size_t kMaxTableItems = 16;

enum class TokenKind : uint8_t {
  Num, Str, Bool, ErrLit, Ident, Name, Ref, Range, ColumnRange, RowRange, TableRef,
  Plus, Minus, Star, Slash, Caret, Amp, Percent, Eq, Ne, Lt, Le, Gt, Ge,
  LParen, RParen, Comma, Colon, LBrace, RBrace, Semicolon,
};

// "Num", "RParen", … : the kind's name.
std::string_view token_kind_name(TokenKind k);

// Items of a structured reference as read; texts point into the source or the token list.
struct TokenTableSpec {
  std::array<TableBand, 2 * kMaxTableItems> bands{};  // "@" and a band selector may share an item
  uint8_t band_count = 0;
  bool has_first = false;
  bool has_last = false;
  std::string_view first_column;
  std::string_view last_column;
};

// One token with the byte offset of its first character. Texts are views into the formula text,
// or into the owning `TokenList` when escapes had to be removed.
struct Token {
  TokenKind kind = TokenKind::Num;
  bool has_sheet = false;  // Ref, Range, ColumnRange, RowRange: a sheet prefix was written
  bool spill = false;      // Ref: written with a trailing "#", the spill of the cell
  bool spaced = false;     // white space stands before it
  uint32_t offset = 0;
  std::string_view text;   // Str, Ident; Name: the name; TableRef: the table
  std::string_view sheet;  // the sheet prefix; Name: its scope
  union {
    double number;  // Num
    bool boolean;   // Bool
    ErrorCode error;  // ErrLit
    CellRange range;  // Ref (start), Range
    qx::ColumnRange columns;
    qx::RowRange rows;
    TokenTableSpec table;
  };

  Token() : number(0) {}
  // Kind and payload equal.
  bool operator==(const Token& o) const;
};

struct TokenList {
  std::vector<Token> tokens;
  std::unique_ptr<char[]> arena;  // unescaped texts
};

namespace lexer {

// The tokens of `text` (no leading "="), or the first lexical fault. The views of the result
// point into `text`, which must outlive it.
Result<TokenList, FormulaParseError> tokenize(std::string_view text);

// `tokenize` into a list whose token storage is reused; its previous tokens are dropped.
Result<void, FormulaParseError> tokenize_into(std::string_view text, TokenList& out);

// A formula as typed, written as the application stores it: cell references and the names of
// the registry's functions in upper case, everything else as given. A text that does not
// tokenize comes back unchanged.
std::string typed_formula_case(std::string_view text);

// The formula's tree, or the first lexical or syntactic fault.
Result<Expr, FormulaParseError> parse_formula(std::string_view text);

}  // namespace lexer
}  // namespace qx
