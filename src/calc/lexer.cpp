/*
 * Cuts the text of a formula into tokens in one forward pass. The run loop skips blanks, lets the
 * first character choose a scanning routine, and stores the token that routine fills in; whole
 * references, ranges and structured table references come out as single tokens. Token texts are
 * views, either into the formula itself or, where quotes or escapes had to be removed, into an
 * arena owned by the token list, so both must outlive the tokens. The first error ends the pass
 * and carries a byte offset. The same pass, with token ends recorded, also serves to put typed
 * formulas into upper case.
 */
#include "calc/lexer.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cstring>
#include <utility>

#include "base/text.h"
#include "functions/table.h"

namespace qx {
namespace {

// Indexed by the numeric value of TokenKind, so the order here must follow that enum.
constexpr std::string_view kTokenKindNames[] = {
    "Num", "Str", "Bool", "ErrLit", "Ident", "Name", "Ref", "Range", "ColumnRange", "RowRange",
    "TableRef", "Plus", "Minus", "Star", "Slash", "Caret", "Amp", "Percent", "Eq", "Ne", "Lt", "Le",
    "Gt", "Ge", "LParen", "RParen", "Comma", "Colon", "LBrace", "RBrace", "Semicolon",
};

// The position of a literal is its ErrorCode value, since scan_error casts the index. No entry is
// a prefix of another, so the order does not affect matching.
constexpr std::string_view kErrorLiterals[kFormulaErrorCodes] = {
    "#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#SPILL!", "#CALC!",
};

// The index is cast to TableBand, so entries must stay in the order of that enum.
constexpr std::string_view kBandTexts[] = {"#All", "#Headers", "#Data", "#Totals", "#This Row"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The blanks allowed between tokens. Other Unicode spaces do not count: a no-break space there
// ends in the unexpected character error.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decodes one UTF-8 character at p (p < e); an invalid sequence reads as U+FFFD of one byte.
int decode_utf8(const char* p, const char* e, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(*p);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  int len;
  char32_t c;
  char32_t min;
  // C0 and C1 could only start overlong forms and bytes from F5 up would pass U+10FFFF, so none of
  // them is a valid first byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    *cp = 0xFFFD;
    return 1;
  }
  if (e - p < len) {
    *cp = 0xFFFD;
    return 1;
  }
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(p[i]);
    // Only the first byte is consumed on failure, so the byte that broke the sequence is decoded
    // afresh by the next call.
    if ((b & 0xC0) != 0x80) {
      *cp = 0xFFFD;
      return 1;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // min catches overlong forms: E0 80 80 decodes to 0, below 0x800. ED A0 80 decodes to 0xD800, a
  // surrogate, and is refused too.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    *cp = 0xFFFD;
    return 1;
  }
  *cp = c;
  return len;
}

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_numeric(char32_t c) {
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// "$" belongs to a word so that $A$1 is read in one piece, and parse_cell or the corner parsers
// take it apart later.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return is_ascii_letter(a) || is_digit(a) || a == '$' || a == '.' || a == '\\' || a == '_';
  }
  return is_alphabetic(c) || is_numeric(c);
}

// Stricter than is_word_char: digits and "." are left out because read_token sends them to the
// number scanner first. A sign such as ½ may continue a word but not open one.
bool is_word_start(char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return is_ascii_letter(a) || a == '$' || a == '\\' || a == '_';
  }
  return is_alphabetic(c);
}

bool is_printable(char32_t c) {
  // The plain space is tested first because its category, space separator, is refused below.
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Wider than is_space: it also takes vertical tab, form feed and the non-ASCII spaces. It is used
// for trimming table items, not for separating tokens.
bool is_unicode_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// "A" to "XFD", either case, with an optional "$": the 0-based column.
bool parse_column_corner(std::string_view w, uint32_t* col, bool* abs) {
  *abs = !w.empty() && w[0] == '$';
  if (*abs) w.remove_prefix(1);
  // Three letters at most keep n within 18278, so the sum below cannot overflow. A lone "$" is
  // refused as empty.
  if (w.empty() || w.size() > 3) return false;
  uint32_t n = 0;
  for (char c : w) {
    if (!is_ascii_letter(c)) return false;
    // Base 26 with A as 1: XFD is 24 * 676 + 6 * 26 + 4 = 16384, which becomes column 16383.
    n = n * 26 + static_cast<uint32_t>(text::ascii_upper(c) - 'A' + 1);
  }
  if (n > kMaxCols) return false;
  *col = n - 1;
  return true;
}

// Decimal digits (leading zeros allowed) with an optional "$": the 0-based row.
bool parse_row_corner(std::string_view w, uint32_t* row, bool* abs) {
  *abs = !w.empty() && w[0] == '$';
  if (*abs) w.remove_prefix(1);
  if (w.empty()) return false;
  uint64_t n = 0;
  for (char c : w) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Further digits keep n above the limit, so a very long run is refused without overflowing.
    if (n > kMaxRows) n = kMaxRows + 1;  // saturate
  }
  // Row 0 does not exist; "007" is row 7 and comes out as 6.
  if (n == 0 || n > kMaxRows) return false;
  *row = static_cast<uint32_t>(n - 1);
  return true;
}

// A cell in A1 form, the column letters in either case: the application reads a1 as A1.
Result<CellRef, AddressError> parse_cell(std::string_view w) {
  // An address such as $XFD$1048576 takes 12 of the 16 bytes. A longer word is passed on as
  // written, without the change of case.
  char buf[16];
  if (w.size() > sizeof buf) return CellRef::parse_a1(w);
  for (size_t i = 0; i < w.size(); ++i) buf[i] = text::ascii_upper(w[i]);
  return CellRef::parse_a1(std::string_view(buf, w.size()));
}

FormulaParseError fail(std::string message, size_t offset) {
  return FormulaParseError{std::move(message), static_cast<uint32_t>(offset)};
}

// Holds the cursor for one run over one text. It owns neither the text nor the list, and the
// cursor and arena count are not reset, so another text needs a new Lexer.
class Lexer {
 public:
  Lexer(std::string_view s, TokenList& out, std::vector<uint32_t>* ends = nullptr) : s_(s), out_(out), ends_(ends) {}

  Result<void, FormulaParseError> run() {
    if (s_.size() > kMaxFormulaBytes) return Err{fail("formula length exceeded cap", kMaxFormulaBytes)};
    // Only a first guess of about one token per three bytes; the vector can still grow.
    out_.tokens.reserve(s_.size() / 3 + 4);
    for (;;) {
      // Comparing this with the position after the blanks tells whether the token had whitespace
      // before it.
      const size_t before = pos_;
      skip_whitespace();
      if (pos_ >= s_.size()) return {};
      const size_t start = pos_;
      Token t;
      t.spaced = start != before;
      QX_CHECK(read_token(start, t));
      // Tested only once a further token has been read, so a formula with exactly the permitted
      // number passes, even with blanks at its end.
      if (out_.tokens.size() == kMaxFormulaTokens) return Err{fail("formula token count exceeded cap", start)};
      t.offset = static_cast<uint32_t>(start);
      out_.tokens.push_back(t);
      // Pushed together with the token, so ends[i] belongs to tokens[i]; it is the position just
      // past the token.
      if (ends_) ends_->push_back(static_cast<uint32_t>(pos_));
    }
  }

 private:
  using Status = Result<void, FormulaParseError>;

  bool at_end() const { return pos_ >= s_.size(); }
  // Past the end this gives a NUL, which matches none of the characters looked for, so lookahead
  // needs no bounds test of its own.
  char peek(size_t at) const { return at < s_.size() ? s_[at] : '\0'; }

  void skip_whitespace() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  // Looks ahead without moving the cursor, unlike skip_whitespace.
  size_t whitespace_end(size_t at) const {
    while (at < s_.size() && is_space(s_[at])) ++at;
    return at;
  }

  // The position must lie inside the text, since the decoder reads its first byte unconditionally.
  char32_t char_at(size_t at, int* len) const {
    char32_t c;
    *len = decode_utf8(s_.data() + at, s_.data() + s_.size(), &c);
    return c;
  }

  // Takes word characters without asking for a valid word start, so the 1 of Sheet1!1:3 is read
  // too. The result may be empty, with the cursor unmoved, and callers must allow for that.
  std::string_view scan_word() {
    const size_t start = pos_;
    while (pos_ < s_.size()) {
      const char b = s_[pos_];
      if (static_cast<unsigned char>(b) < 0x80) {
        if (!is_word_char(static_cast<char32_t>(b))) break;
        ++pos_;
        continue;
      }
      int len;
      if (!is_word_char(char_at(pos_, &len))) break;
      pos_ += static_cast<size_t>(len);
    }
    return s_.substr(start, pos_ - start);
  }

  // Unescaped texts go here; together they are never longer than the formula.
  char* arena_alloc(size_t n) {
    // Allocated once at full size and not grown, because token texts already point into it.
    if (!out_.arena) out_.arena = std::make_unique<char[]>(s_.size() + 1);
    // A call with 0 returns the write position without claiming it; the caller fills in the bytes
    // and then claims the number it wrote.
    char* p = out_.arena.get() + arena_used_;
    arena_used_ += n;
    return p;
  }

  // Chooses by the first character and leaves the cursor just past the token. Each case of "[" has
  // to be tried before the bracket is refused.
  Status read_token(size_t start, Token& t) {
    const char c = s_[pos_];
    auto op = [&](TokenKind k, size_t len) -> Status {
      t.kind = k;
      pos_ += len;
      return {};
    };
    switch (c) {
      case '+': return op(TokenKind::Plus, 1);
      case '-': return op(TokenKind::Minus, 1);
      case '*': return op(TokenKind::Star, 1);
      case '/': return op(TokenKind::Slash, 1);
      case '^': return op(TokenKind::Caret, 1);
      case '&': return op(TokenKind::Amp, 1);
      case '%': return op(TokenKind::Percent, 1);
      case '=': return op(TokenKind::Eq, 1);
      case '(': return op(TokenKind::LParen, 1);
      case ')': return op(TokenKind::RParen, 1);
      case ',': return op(TokenKind::Comma, 1);
      case ':': return op(TokenKind::Colon, 1);
      case ';': return op(TokenKind::Semicolon, 1);
      case '{': return op(TokenKind::LBrace, 1);
      case '}': return op(TokenKind::RBrace, 1);
      case '<':
        // The two-character operators are tried first, or "<>" would come out as "<" and ">".
        if (peek(pos_ + 1) == '>') return op(TokenKind::Ne, 2);
        if (peek(pos_ + 1) == '=') return op(TokenKind::Le, 2);
        return op(TokenKind::Lt, 1);
      case '>':
        if (peek(pos_ + 1) == '=') return op(TokenKind::Ge, 2);
        return op(TokenKind::Gt, 1);
      case '"': return scan_string(start, t);
      case '#': return scan_error(start, t);
      case '\'': return scan_quoted_sheet(start, t);
      case '.': return scan_number(start, t);
      case '[':
        // In [1]Sheet1!A1 the sheet is the text up to the "!", that is [1]Sheet1 with its
        // brackets.
        if (const size_t bang = external_sheet_end(pos_); bang != 0) {
          pos_ = bang + 1;
          return scan_reference_or_name(start, s_.substr(start, bang - start), t);
        }
        // "[0]!" names the workbook itself: [0]!Rate is the workbook's name Rate.
        if (int n; s_.substr(pos_, 4) == "[0]!" && pos_ + 4 < s_.size() && is_word_start(char_at(pos_ + 4, &n))) {
          // Skips just the prefix. The token still starts at the bracket, but it gets no sheet.
          pos_ += 4;
          return scan_identifier(start, t);
        }
        // A structured reference without its table, [Sales], names the table the formula is in.
        if (external_book_end(pos_) == 0 && (start == 0 || std::string_view("(,;{=<>+-*/^&%@ ").find(s_[start - 1]) !=
                                                               std::string_view::npos))
          return scan_table(start, std::string_view(), t);
        // A bracket that fits none of these, such as one straight after ")" or the one in "[1]!",
        // falls through to the unexpected character error.
        break;
      default: break;
    }
    if (is_digit(c)) {
      // A run of digits before ":" and a row number is the start of a row span.
      size_t k = pos_;
      while (k < s_.size() && is_digit(s_[k])) ++k;
      k = whitespace_end(k);
      if (peek(k) == ':') {
        k = whitespace_end(k + 1);
        if (peek(k) == '$') ++k;
        // Blanks around the colon and a "$" before the second row are allowed, as in 1 : $3.
        // Without a digit there, the first digits are an ordinary number.
        if (is_digit(peek(k))) return scan_identifier(start, t);
      }
      return scan_number(start, t);
    }
    int len;
    const char32_t cp = char_at(pos_, &len);
    if (is_word_start(cp)) return scan_identifier(start, t);
    return Err{fail("unexpected character " + quote_char(cp), start)};
  }

  static std::string quote_char(char32_t cp) {
    std::string out = "'";
    if (is_printable(cp)) {
      char buf[4];
      int n;
      if (cp < 0x80) {
        buf[0] = static_cast<char>(cp), n = 1;
      } else if (cp < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (cp >> 6)), buf[1] = static_cast<char>(0x80 | (cp & 0x3F)), n = 2;
      } else if (cp < 0x10000) {
        buf[0] = static_cast<char>(0xE0 | (cp >> 12)), buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (cp & 0x3F)), n = 3;
      } else {
        buf[0] = static_cast<char>(0xF0 | (cp >> 18)), buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
        n = 4;
      }
      out.append(buf, static_cast<size_t>(n));
    } else {
      char buf[16];
      const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
      out += "\\u{";
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      out += '}';
    }
    out += '\'';
    return out;
  }

  // Reads digits, an optional fraction and an optional exponent. There is no sign to handle,
  // because "+" and "-" in front are tokens of their own.
  Status scan_number(size_t start, Token& t) {
    bool mantissa_digit = false;
    size_t int_digits = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_, ++int_digits, mantissa_digit = true;
    // Set even when no "." follows; it then lies past mantissa_end, so the loop over the fraction
    // below does nothing.
    const size_t frac_start = pos_ + 1;
    if (peek(pos_) == '.') {
      ++pos_;
      while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_, mantissa_digit = true;
    }
    const size_t mantissa_end = pos_;
    int64_t exponent = 0;
    if (peek(pos_) == 'e' || peek(pos_) == 'E') {
      ++pos_;
      bool negative = false;
      if (peek(pos_) == '+' || peek(pos_) == '-') negative = s_[pos_++] == '-';
      // Once "e" is seen an exponent must follow: 2e is an error, not the number 2 and a name.
      if (!is_digit(peek(pos_))) return Err{fail("malformed number exponent", start)};
      while (pos_ < s_.size() && is_digit(s_[pos_])) {
        // Stops growing near ten thousand million, well inside int64_t, while the remaining digits
        // are still consumed.
        if (exponent < 1000000000) exponent = exponent * 10 + (s_[pos_] - '0');
        ++pos_;
      }
      if (negative) exponent = -exponent;
    }
    const std::string_view text = s_.substr(start, pos_ - start);
    // Catches a "." without digits on either side.
    if (!mantissa_digit) return Err{fail("malformed number \"" + text::shown(text) + "\"", start)};
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Out of range either way: decide by the decimal exponent of the leading non-zero digit.
      int64_t lead = 0;
      // from_chars reports too large and too small alike. For 123e400 the leading digit stands at
      // power 2, and 2 + 400 is positive, so it is an error. For 0.001e-400 it stands at -3, and
      // -403 makes the number 0.
      bool found = false;
      for (size_t i = start; i < start + int_digits && !found; ++i)
        if (s_[i] != '0') lead = static_cast<int64_t>(start + int_digits - i) - 1, found = true;
      for (size_t i = frac_start; i < mantissa_end && !found; ++i)
        if (s_[i] != '0') lead = -static_cast<int64_t>(i - frac_start) - 1, found = true;
      if (found && lead + exponent > 0) return Err{fail("number is outside the finite range", start)};
      v = 0;
    }
    t.kind = TokenKind::Num;
    t.number = v;
    return {};
  }

  // Text up to the closing `quote` (doubled inside); `pos_` is after the opening one. Returns
  // false at the end of the text.
  bool scan_quoted(char quote, std::string_view* out) {
    const size_t begin = pos_;
    // The usual case has no doubled quote and needs no copy: the result is a view into the
    // formula.
    const char* p = static_cast<const char*>(std::memchr(s_.data() + pos_, quote, s_.size() - pos_));
    if (!p) return false;
    size_t close = static_cast<size_t>(p - s_.data());
    // A quote followed by another is part of the text, not its end, and sends the scan to the
    // copying loop.
    if (peek(close + 1) != quote) {
      *out = s_.substr(begin, close - begin);
      pos_ = close + 1;
      return true;
    }
    // Doubled quotes: copy with one of each pair.
    char* dst = arena_alloc(0);
    size_t n = 0;
    size_t i = begin;
    for (;;) {
      if (i >= s_.size()) return false;
      const char c = s_[i];
      if (c == quote) {
        // With the cursor after the opening quote of "a""b", the loop copies a, one quote and b,
        // then stops at the last quote with n = 3.
        if (peek(i + 1) == quote) {
          dst[n++] = quote;
          i += 2;
          continue;
        }
        break;
      }
      dst[n++] = c;
      ++i;
    }
    // Claims the bytes only now that the closing quote has been found and the length is known.
    arena_alloc(n);
    *out = std::string_view(dst, n);
    pos_ = i + 1;
    return true;
  }

  Status scan_string(size_t start, Token& t) {
    ++pos_;
    if (!scan_quoted('"', &t.text)) return Err{fail("unterminated string", start)};
    t.kind = TokenKind::Str;
    return {};
  }

  // Matches exact upper-case spellings at the cursor. What follows the literal is not examined and
  // becomes the next token.
  Status scan_error(size_t start, Token& t) {
    const std::string_view rest = s_.substr(pos_);
    for (int i = 0; i < kFormulaErrorCodes; ++i) {
      if (rest.starts_with(kErrorLiterals[i])) {
        t.kind = TokenKind::ErrLit;
        t.error = static_cast<ErrorCode>(i);
        pos_ += kErrorLiterals[i].size();
        return {};
      }
    }
    return Err{fail("unknown error literal", start)};
  }

  // The end of "[n]" at `at` when a "!" follows it, else 0.
  size_t external_book_end(size_t at) const {
    // 0 can stand for "none" because a real "!" lies at least three characters past the bracket.
    size_t k = at + 1;
    while (k < s_.size() && is_digit(s_[k])) ++k;
    return k > at + 1 && peek(k) == ']' && peek(k + 1) == '!' ? k + 1 : 0;
  }

  // A sheet of another workbook, "[1]Sheet1!": the position of its "!", or 0.

  size_t external_sheet_end(size_t at) const {
    size_t k = at + 1;
    while (k < s_.size() && is_digit(s_[k])) ++k;
    // The brackets must hold digits only, which keeps a table column such as [Sales] out of this
    // path.
    if (k == at + 1 || peek(k) != ']') return 0;
    ++k;
    const size_t name = k;
    while (k < s_.size() && (is_digit(s_[k]) || is_ascii_letter(s_[k]) || s_[k] == '_' || s_[k] == '.')) ++k;
    // The name may hold ASCII letters, digits, "_" and "."; with other characters the sheet needs
    // quotes. In [1]Sheet1! the result is 9, the index of the "!".
    return k > name && peek(k) == '!' ? k : 0;
  }

  // The "!" must follow the closing quote at once. A sheet with a doubled apostrophe in its name
  // gets its text from the arena.
  Status scan_quoted_sheet(size_t start, Token& t) {
    ++pos_;
    std::string_view sheet;
    if (!scan_quoted('\'', &sheet)) return Err{fail("unterminated sheet name", start)};
    if (peek(pos_) != '!') return Err{fail("expected '!' after quoted sheet name", pos_)};
    ++pos_;
    return scan_reference_or_name(start, sheet, t);
  }

  // The tests go from the most specific meaning to the least: sheet prefix, table, function name,
  // boolean, range, cell, and last a plain name. Changing their order changes what ambiguous words
  // mean.
  Status scan_identifier(size_t start, Token& t) {
    const std::string_view w = scan_word();
    const char next = peek(pos_);
    if (next == '!') {
      ++pos_;
      return scan_reference_or_name(start, w, t);
    }
    // A three-dimensional prefix written without quotes, Sheet1:Sheet3!A1; a cell before the
    // colon starts a range instead.
    if (next == ':' && !parse_cell(w)) {
      const size_t colon = pos_++;
      const std::string_view last = scan_word();
      if (!last.empty() && peek(pos_) == '!') {
        ++pos_;
        // The sheet is everything before the "!", so Sheet1:Sheet3 stays one text with its colon.
        return scan_reference_or_name(start, s_.substr(start, pos_ - 1 - start), t);
      }
      // No "!" came after the second word, so the colon is given back: A:C must still be read as a
      // column range below.
      pos_ = colon;
    }
    // A table is never named like a cell, in either case: "e1[" is the cell E1, then a bracket.
    if (next == '[' && !parse_cell(w)) return scan_table(start, w, t);
    // Must come before the cell test: LOG10 is also a cell address, and only the bracket shows
    // that a function is meant.
    if (next == '(') {
      t.kind = TokenKind::Ident;
      t.text = w;
      return {};
    }
    if (text::ascii_iequals(w, "TRUE") || text::ascii_iequals(w, "FALSE")) {
      t.kind = TokenKind::Bool;
      t.boolean = text::ascii_upper(w[0]) == 'T';
      return {};
    }
    // Tried before the single cell, or A1:B2 would stop after A1.
    if (scan_range_tail(w, t)) return {};
    if (auto cell = parse_cell(w)) return cell_token(*cell, t);
    t.kind = TokenKind::Ident;
    t.text = w;
    return {};
  }

  // A single cell, with the "#" that names its spill when one follows at once.
  Status cell_token(const CellRef& cell, Token& t) {
    t.kind = TokenKind::Ref;
    t.range = CellRange::single(cell);
    // Only a "#" directly after the cell counts. Ranges do not come through here, so they get no
    // spill mark.
    t.spill = peek(pos_) == '#';
    if (t.spill) ++pos_;
    return {};
  }

  // Runs with the cursor just past the "!". The word may be a range, a cell or, failing both, a
  // defined name of that sheet; unlike in scan_identifier, booleans and function names are not
  // looked for.
  Status scan_reference_or_name(size_t start, std::string_view sheet, Token& t) {
    // A reference deleted from under its sheet, Sheet1!#REF!, is the error itself.
    if (peek(pos_) == '#') return scan_error(pos_, t);
    const std::string_view w = scan_word();
    // Blanks after the "!" are not skipped, so they end here as well.
    if (w.empty()) return Err{fail("expected reference or defined name", start)};
    t.has_sheet = true;
    t.sheet = sheet;
    if (scan_range_tail(w, t)) return {};
    if (auto cell = parse_cell(w)) return cell_token(*cell, t);
    t.kind = TokenKind::Name;
    t.text = w;
    return {};
  }

  // Whole columns, whole rows or a cell range after the word `w`; the cursor is right after `w`.
  bool scan_range_tail(std::string_view w, Token& t) {
    // Each failed attempt puts the cursor back here, so that the caller can read the same word in
    // another way.
    const size_t after = pos_;
    const size_t colon = whitespace_end(after);
    if (peek(colon) != ':') return false;
    uint32_t a, b;
    bool abs_a, abs_b;
    if (parse_column_corner(w, &a, &abs_a)) {
      pos_ = whitespace_end(colon + 1);
      if (parse_column_corner(scan_word(), &b, &abs_b)) {
        // The "$" marks travel with their columns: $C:A becomes A to C with the mark still on C.
        if (a > b) std::swap(a, b), std::swap(abs_a, abs_b);
        t.kind = TokenKind::ColumnRange;
        t.columns = qx::ColumnRange{a, b, abs_a, abs_b};
        return true;
      }
      pos_ = after;
    }
    if (parse_row_corner(w, &a, &abs_a)) {
      pos_ = whitespace_end(colon + 1);
      if (parse_row_corner(scan_word(), &b, &abs_b)) {
        if (a > b) std::swap(a, b), std::swap(abs_a, abs_b);
        t.kind = TokenKind::RowRange;
        t.rows = qx::RowRange{a, b, abs_a, abs_b};
        return true;
      }
      pos_ = after;
    }
    // A cell range allows no blanks around its colon, unlike columns and rows: A1 : B2 gives a
    // cell, a colon and a cell.
    if (colon == after) {
      if (auto first = parse_cell(w)) {
        pos_ = after + 1;
        if (auto second = parse_cell(scan_word())) {
          // Rows and columns are ordered separately, so B1:A3 becomes A1:B3.
          CellRange r{*first, *second};
          r.start.row = std::min(first->row, second->row);
          r.start.col = std::min(first->col, second->col);
          r.end.row = std::max(first->row, second->row);
          r.end.col = std::max(first->col, second->col);
          t.kind = TokenKind::Range;
          t.range = r;
          return true;
        }
        // The second part is no cell, as in A1:INDEX(...), so the colon is left to be a token of
        // its own.
        pos_ = after;
      }
    }
    return false;
  }

  // Takes the whole structured reference up to its closing bracket as one token. An empty table
  // name stands for the table holding the formula.
  Status scan_table(size_t start, std::string_view table, Token& t) {
    ++pos_;  // "["
    t.kind = TokenKind::TableRef;
    t.text = table;
    t.table = TokenTableSpec{};
    skip_whitespace();
    // T[] is accepted and leaves the specification without bands or columns.
    if (peek(pos_) == ']') {
      ++pos_;
      return {};
    }
    // T[@[Unit Price]] and T[@[Jan]:[Feb]]: this row of the bracketed columns, "@" an item.
    size_t items = 0;
    if (peek(pos_) == '@' && peek(whitespace_end(pos_ + 1)) == '[') {
      t.table.bands[t.table.band_count++] = TableBand::ThisRow;
      pos_ = whitespace_end(pos_ + 1);
      items = 1;
    }
    // The short form with a single pair of brackets, such as T[Jan] or T[@Jan]: one item, and its
    // closing bracket ends the reference.
    if (peek(pos_) != '[') {
      std::string_view item;
      bool literal = false;
      QX_CHECK(scan_bracketed_item(start, &item, &literal));
      return apply_table_item(start, trim_unicode(item), t.table, literal);
    }
    // Remembers that the last thing read was a separator; only then may a column without brackets
    // follow.
    bool separated = false;
    for (;;) {
      skip_whitespace();
      if (at_end()) return Err{fail("malformed table reference", start)};
      const char c = s_[pos_];
      const bool after_separator = std::exchange(separated, false);
      // "," and ":" are treated alike. In T[[#Data],[Jan]:[Feb]] the band and the two columns are
      // told apart by their contents and order, not by the separator.
      if (c == ',' || c == ':') {
        ++pos_;
        separated = true;
      } else if (c == ']') {
        ++pos_;
        return {};
      } else if (c == '[') {
        ++pos_;
        if (++items > kMaxTableItems) return Err{fail("table reference item count exceeded cap", start)};
        std::string_view item;
        bool literal = false;
        QX_CHECK(scan_bracketed_item(start, &item, &literal));
        QX_CHECK(apply_table_item(start, item, t.table, literal));
      } else {
        // After a separator, a column written without its own brackets, T[[#This Row],Jan], as
        // files may hold it: it runs to the next separator or the closing "]".
        if (!after_separator) return Err{fail("malformed table reference", start)};
        if (++items > kMaxTableItems) return Err{fail("table reference item count exceeded cap", start)};
        // Inner blanks belong to the name, so only the two ends are trimmed.
        const size_t begin = pos_;
        while (pos_ < s_.size() && !is_bare_column_end(s_[pos_])) ++pos_;
        if (at_end() || s_[pos_] == '[' || s_[pos_] == '#' || s_[pos_] == '\'')
          return Err{fail("malformed table reference", start)};
        QX_CHECK(apply_table_item(start, trim_unicode(s_.substr(begin, pos_ - begin)), t.table));
      }
    }
  }

  // Only ",", ":" and "]" properly end such a column. The other three stop the scan so that the
  // caller can report them as malformed.
  static bool is_bare_column_end(char c) {
    return c == ',' || c == ':' || c == ']' || c == '[' || c == '#' || c == '\'';
  }

  // Up to the first unescaped "]", which is consumed; an apostrophe escapes the next character.
  Status scan_bracketed_item(size_t start, std::string_view* item, bool* literal = nullptr) {
    const size_t begin = pos_;
    // An item opening with an escaped character, ['#Qty], is a column, never a band.
    if (literal) *literal = peek(whitespace_end(begin)) == '\'';
    // A first look for an apostrophe: without one the item is a view into the formula and nothing
    // is copied.
    size_t i = begin;
    while (i < s_.size() && s_[i] != ']' && s_[i] != '\'') ++i;
    if (i >= s_.size()) return Err{fail("unterminated table reference", start)};
    if (s_[i] == ']') {
      *item = s_.substr(begin, i - begin);
      pos_ = i + 1;
      return {};
    }
    char* dst = arena_alloc(0);
    size_t n = 0;
    // Starts over from the beginning of the item. '#Qty becomes #Qty, and a']b becomes a]b,
    // because the escaped bracket is copied before it can end the loop.
    for (i = begin;; ++i) {
      if (i >= s_.size()) return Err{fail("unterminated table reference", start)};
      char c = s_[i];
      if (c == '\'') {
        if (++i >= s_.size()) return Err{fail("unterminated table reference", start)};
        c = s_[i];
      } else if (c == ']') {
        break;
      }
      dst[n++] = c;
    }
    arena_alloc(n);
    *item = std::string_view(dst, n);
    pos_ = i + 1;
    return {};
  }

  // Shortens the view from both ends, one whole character at a time, without copying.
  static std::string_view trim_unicode(std::string_view s) {
    while (!s.empty()) {
      char32_t c;
      const int n = decode_utf8(s.data(), s.data() + s.size(), &c);
      if (!is_unicode_space(c)) break;
      s.remove_prefix(static_cast<size_t>(n));
    }
    while (!s.empty()) {
      // Step back over one UTF-8 character.
      size_t k = s.size() - 1;
      while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && s.size() - k < 4) --k;
      char32_t c;
      const int n = decode_utf8(s.data() + k, s.data() + s.size(), &c);
      // If the decoded character does not reach the end of the view, the last bytes are broken
      // UTF-8. They count as U+FFFD, which is no space, so trimming stops there.
      if (static_cast<size_t>(n) != s.size() - k) c = 0xFFFD;
      if (!is_unicode_space(c)) break;
      s.remove_suffix(s.size() - k);
    }
    return s;
  }

  // A column name in its own brackets keeps its spaces: "[the two ]" names a column of its own.
  static Status apply_table_item(size_t start, std::string_view item, TokenTableSpec& spec, bool literal = false) {
    std::string_view trimmed = trim_unicode(item);
    if (trimmed.empty()) return {};
    // An escaped item goes in as a column before the tests for "@" and "#", so a name that really
    // starts with "#" is not taken for a band.
    if (literal) return apply_table_column(start, item, spec);
    if (trimmed[0] == '@') {
      spec.bands[spec.band_count++] = TableBand::ThisRow;
      // In "@ Jan" the rest, Jan, goes on as the column; a lone "@" selects just the row.
      item = trimmed = trim_unicode(trimmed.substr(1));
      if (trimmed.empty()) return {};
    }
    // Bands match in either case and with blanks around them, but a "#" word that is not in the
    // list is an error, not a column.
    if (trimmed[0] == '#') {
      item = trimmed;
      for (size_t b = 0; b < std::size(kBandTexts); ++b) {
        if (text::ascii_iequals(item, kBandTexts[b])) {
          spec.bands[spec.band_count++] = static_cast<TableBand>(b);
          return {};
        }
      }
      return Err{fail("unknown table band selector", start)};
    }
    return apply_table_column(start, item, spec);
  }

  // The first column given fills one end and the second the other, in written order; a third is
  // refused.
  static Status apply_table_column(size_t start, std::string_view item, TokenTableSpec& spec) {
    if (!spec.has_first) {
      spec.has_first = true;
      spec.first_column = item;
    } else if (!spec.has_last) {
      spec.has_last = true;
      spec.last_column = item;
    } else {
      return Err{fail("too many table columns", start)};
    }
    return {};
  }

  // Not owned: many token texts are views into it.
  std::string_view s_;
  TokenList& out_;
  std::vector<uint32_t>* ends_;  // where each token ends, when asked
  size_t pos_ = 0;
  // Bytes of the arena already claimed; new text is written from here on.
  size_t arena_used_ = 0;
};

}  // namespace

std::string_view token_kind_name(TokenKind k) { return kTokenKindNames[static_cast<size_t>(k)]; }

// Compares meaning only: offset and preceding whitespace are ignored, and texts are compared by
// content, wherever they are stored.
bool Token::operator==(const Token& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case TokenKind::Num: return number == o.number;
    case TokenKind::Str:
    case TokenKind::Ident: return text == o.text;
    case TokenKind::Bool: return boolean == o.boolean;
    case TokenKind::ErrLit: return error == o.error;
    case TokenKind::Name: return text == o.text && sheet == o.sheet;
    case TokenKind::Ref:
    case TokenKind::Range:
      return has_sheet == o.has_sheet && sheet == o.sheet && range == o.range && spill == o.spill;
    case TokenKind::ColumnRange: return has_sheet == o.has_sheet && sheet == o.sheet && columns == o.columns;
    case TokenKind::RowRange: return has_sheet == o.has_sheet && sheet == o.sheet && rows == o.rows;
    case TokenKind::TableRef:
      // The counts are compared first, so the band comparison covers just the entries in use on
      // both sides.
      return text == o.text && table.band_count == o.table.band_count &&
             std::equal(table.bands.begin(), table.bands.begin() + table.band_count, o.table.bands.begin()) &&
             table.has_first == o.table.has_first && table.has_last == o.table.has_last &&
             table.first_column == o.table.first_column && table.last_column == o.table.last_column;
    default: return true;
  }
}

std::string FormulaParseError::to_string() const {
  return "formula error at " + std::to_string(offset) + ": " + message;
}

// Returning the list keeps arena texts valid, since the heap block itself does not move. Other
// token texts still point into the caller's text, which must stay alive.
Result<TokenList, FormulaParseError> lexer::tokenize(std::string_view text) {
  TokenList out;
  QX_CHECK(tokenize_into(text, out));
  return out;
}

Result<void, FormulaParseError> lexer::tokenize_into(std::string_view text, TokenList& out) {
  // Clearing the list ends the life of texts that earlier tokens had in the arena. After an error
  // the list may hold the tokens read before it.
  out.tokens.clear();
  out.arena.reset();
  Lexer lx(text, out);
  return lx.run();
}

// Puts references, booleans and known function names into upper case and leaves all else as typed:
// sum(a1,rate) becomes SUM(A1,rate) if the function table knows sum. A text that does not scan is
// returned unchanged.
std::string lexer::typed_formula_case(std::string_view text) {
  TokenList list;
  std::vector<uint32_t> ends;
  Lexer lx(text, list, &ends);
  if (!lx.run()) return std::string(text);
  std::string out(text);
  const auto upper = [&](size_t from, size_t to) {
    // Changes single ASCII bytes in place, so the length stays the same and the token offsets stay
    // valid for out.
    for (size_t i = from; i < to; ++i) out[i] = text::ascii_upper(out[i]);
  };
  const auto& tokens = list.tokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case TokenKind::Bool: upper(t.offset, ends[i]); break;
      case TokenKind::Ref:
      case TokenKind::Range:
      case TokenKind::ColumnRange:
      case TokenKind::RowRange: {
        // The sheet's name stays as written; no "!" follows in the reference itself.
        size_t from = t.offset;
        // Searches backwards, so a "!" inside a quoted sheet name is not mistaken for the
        // separator. For Sheet1!a1 the end is 9 and the "!" is at 6, so the change starts at 7.
        if (t.has_sheet) from = text.rfind('!', ends[i] - 1) + 1;
        upper(from, ends[i]);
        break;
      }
      case TokenKind::Ident:
        // A name without a bracket after it may be a defined name and keeps its case, as does a
        // function the table does not know.
        if (i + 1 < tokens.size() && tokens[i + 1].kind == TokenKind::LParen &&
            functions::find_function(t.text)) {
          // The file's prefixes stay as the writer spells them.
          size_t from = t.offset;
          // Prefixes may be stacked: for _xlfn._xlws.sort the start moves from 0 to 6 to 12, and
          // only sort is changed. The length test makes sure something is left after a prefix.
          while (ends[i] - from > 6 && (text::ascii_iequals(text.substr(from, 6), "_xlfn.") ||
                                        text::ascii_iequals(text.substr(from, 6), "_xlws.")))
            from += 6;
          upper(from, ends[i]);
        }
        break;
      default: break;
    }
  }
  return out;
}

}  // namespace qx
