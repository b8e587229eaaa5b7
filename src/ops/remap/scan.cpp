/*
 * Finds and shifts references in formula text without building a tree, by walking it token by
 * token and stepping over strings, array constants and error literals. For a shift, each token is
 * read, classified against the defined names and then either replaced, left alone or made the
 * reason to stop, and the text between replacements is copied unchanged. Anything that cannot be
 * read with certainty ends the scan rather than being passed over. A second walk lists the sheet
 * qualifiers, which serves renaming and the checks for mentions of the edited sheet. Positions are
 * byte offsets, and steps over ordinary text go by whole UTF-8 characters.
 */
#include "ops/remap/scan.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace qx::remap {

namespace {

// No literal here is the beginning of another, so the order of the list does not affect which one
// matches.
constexpr std::array<std::string_view, 9> kErrorLiterals = {"#DIV/0!", "#N/A",   "#NAME?",  "#NULL!", "#NUM!",
                                                            "#REF!",   "#VALUE!", "#SPILL!", "#CALC!"};

// The code point at `pos` and its length; a byte that starts no valid sequence stands alone.
uint32_t code_point(std::string_view s, size_t pos, size_t& len) {
  const int n = text::utf8_sequence_at(s, pos);
  if (n <= 0) {
    // A length of one keeps callers moving forward over malformed bytes, and the replacement
    // character is neither white space nor a delimiter, so such a byte becomes part of a name.
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<size_t>(n);
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[pos + k])); };
  switch (n) {
    case 1: return b(0);
    // The masks strip the marker bits and the rest is joined: bytes C2 A0 give (0x02 << 6) | 0x20
    // = 0xA0, the no-break space.
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// The characters Unicode classes as white space. The zero-width space U+200B is not one of them
// and so counts as part of a name.
bool is_white(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The characters that end an unquoted name. "$", "#", "@" and "." are not among them, so $A$1 and
// B2# are each read as one token.
bool is_delimiter_at(std::string_view s, size_t pos) {
  const char c = s[pos];
  switch (c) {
    case '"': case '!': case '%': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
    case '-': case '/': case ':': case '<': case '=': case '>': case '[': case ']': case '^': return true;
    default: break;
  }
  return white_space_at(s, pos) > 0;
}

size_t next_char(std::string_view s, size_t pos) {
  size_t len;
  code_point(s, pos, len);
  return pos + len;
}

size_t skip_white(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    const size_t n = white_space_at(s, pos);
    if (!n) break;
    pos += n;
  }
  return pos;
}

// After the string literal opening at `pos` (to the end when unterminated).
size_t past_string(std::string_view s, size_t pos) {
  size_t i = pos + 1;
  while (i < s.size()) {
    if (s[i] == '"') {
      // A doubled quote is a quote inside the literal, so "a""b" is passed as a whole.
      if (i + 1 < s.size() && s[i + 1] == '"') {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return s.size();
}

// After the array constant opening at `pos`, none without its "}".
std::optional<size_t> past_array(std::string_view s, size_t pos) {
  for (size_t i = pos + 1; i < s.size();) {
    // A brace inside a string does not close the array, as in {"}",1}.
    if (s[i] == '"') {
      i = past_string(s, i);
      continue;
    }
    if (s[i] == '}') return i + 1;
    ++i;
  }
  return std::nullopt;
}

// After the error literal at `pos`, none when none begins there.
std::optional<size_t> past_error_literal(std::string_view s, size_t pos) {
  // The position must not exceed the size, or the subtraction would wrap. At the very end nothing
  // is left and no literal matches.
  for (std::string_view lit : kErrorLiterals)
    if (s.size() - pos >= lit.size() && text::ascii_iequals(s.substr(pos, lit.size()), lit)) return pos + lit.size();
  return std::nullopt;
}

// After the quoted name opening at `pos`, none when unterminated.
std::optional<size_t> past_quoted(std::string_view s, size_t pos, std::string* name) {
  // When a name is asked for, it is collected with doubled apostrophes reduced to one. It may be
  // partly filled when the closing apostrophe is missing, so it is to be used only on success.
  for (size_t i = pos + 1; i < s.size(); ++i) {
    if (s[i] != '\'') {
      if (name) name->push_back(s[i]);
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '\'') {
      if (name) name->push_back('\'');
      ++i;
      continue;
    }
    return i + 1;
  }
  return std::nullopt;
}

// White space may stand between the name and its parenthesis, so SUM (A1) is a call too. A quoted
// name is never one.
bool is_function_name(std::string_view s, const NameToken& t) {
  if (t.quoted) return false;
  const size_t after = skip_white(s, t.end);
  return after < s.size() && s[after] == '(';
}

bool followed_by(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

bool same_sheet_name(std::string_view a, std::string_view b) { return lower_name(a) == lower_name(b); }

// Without a colon both halves are the whole name, so a single sheet looks like a span that starts
// and ends on itself.
std::pair<std::string_view, std::string_view> split_qualifier(std::string_view q) {
  const size_t colon = q.find(':');
  if (colon == std::string_view::npos) return {q, q};
  return {q.substr(0, colon), q.substr(colon + 1)};
}

// One side of a whole-row or whole-column range.
struct Side {
  uint32_t index = 0;
  bool columns = false;
  bool abs = false;
};

// Reads one side such as $C or 12, with at most one leading "$". A "$" anywhere else fails both
// the letter test and the digit test.
std::optional<Side> parse_side(std::string_view t) {
  Side s;
  if (!t.empty() && t[0] == '$') {
    s.abs = true;
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  const bool letters = std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  if (letters) {
    std::string cell;
    for (char c : t) cell.push_back(text::ascii_upper(c));
    // A row number is added so that the cell parser judges whether the letters are a valid column:
    // $c is checked as C1.
    cell.push_back('1');
    auto parsed = CellRef::parse_a1(cell);
    if (!parsed) return std::nullopt;
    s.index = parsed->col;
    s.columns = true;
    return s;
  }
  // Seven digits keep the sum below ten million, so it cannot overflow before the check against
  // kMaxRows.
  if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) || t.size() > 7) return std::nullopt;
  uint32_t n = 0;
  for (char c : t) n = n * 10 + static_cast<uint32_t>(c - '0');
  if (n == 0 || n > kMaxRows) return std::nullopt;
  // Rows are held from zero: "5" gives index 4, and "0" was refused above.
  s.index = n - 1;
  return s;
}

}  // namespace

// Returns the byte length of the white-space character at the position, so callers can advance by
// it. Zero means that there is none, or that the text has ended.
size_t white_space_at(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 0;
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) return is_white(b) ? 1 : 0;
  size_t len;
  return is_white(code_point(text, pos, len)) ? len : 0;
}

// For text that is all white space the first skip reaches the end, the loop never runs and the
// result is an empty view.
std::string_view trim_white_space(std::string_view text) {
  size_t start = skip_white(text, 0);
  size_t end = text.size();
  // Scan forward for the last non-white character: white space is never inside a sequence.
  size_t last_end = start;
  for (size_t i = start; i < end;) {
    const size_t w = white_space_at(text, i);
    if (w) {
      i += w;
      continue;
    }
    i = next_char(text, i);
    last_end = i;
  }
  return text.substr(start, last_end - start);
}

// Only the lower-cased name is kept, so names local to a sheet and names of the whole workbook
// count alike, and duplicates fall together.
DefinedNameSet defined_name_set(const std::vector<DefinedName>& names) {
  DefinedNameSet out;
  out.reserve(names.size());
  for (const DefinedName& n : names) out.insert(lower_name(n.name));
  return out;
}

// The pieces are views into the given text, which must outlive them. A1,SUM(B1,C1) gives A1 and
// SUM(B1,C1), because a comma counts only at depth zero. Empty text gives one empty piece, and a
// trailing comma adds an empty last one.
std::optional<std::vector<std::string_view>> split_top_level_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  int depth = 0;
  size_t begin = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = past_string(text, i);
    } else if (c == '\'') {
      auto after = past_quoted(text, i, nullptr);
      if (!after) return std::nullopt;
      i = *after;
    } else if (c == '{') {
      // Commas within an array constant such as {1,2} separate its elements, not pieces, so the
      // array is stepped over whole.
      auto after = past_array(text, i);
      if (!after) return std::nullopt;
      i = *after;
    } else if (c == '(' || c == '[') {
      ++depth;
      ++i;
    } else if (c == ')' || c == ']') {
      if (depth == 0) return std::nullopt;
      --depth;
      ++i;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(begin, i - begin));
      begin = ++i;
    } else {
      ++i;
    }
  }
  if (depth != 0) return std::nullopt;
  pieces.push_back(text.substr(begin));
  return pieces;
}

// Start and end cover the token as written, quotes included, while the text of a quoted name has
// them removed and its doubled apostrophes undone. There is no token at a delimiter or after an
// apostrophe that is never closed.
std::optional<NameToken> read_name_token(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  NameToken t;
  t.start = pos;
  if (text[pos] == '\'') {
    auto after = past_quoted(text, pos, &t.text);
    if (!after) return std::nullopt;
    t.end = *after;
    t.quoted = true;
    return t;
  }
  if (is_delimiter_at(text, pos)) return std::nullopt;
  size_t i = pos;
  while (i < text.size() && !is_delimiter_at(text, i)) i = next_char(text, i);
  t.end = i;
  t.text = std::string(text.substr(pos, i - pos));
  return t;
}

// Gives a reference token, a position to go on from when no reference begins here, or Unsupported
// when a qualifier is followed by something unreadable. Data!A1:B2 yields the prefix "Data!" and
// the reference "A1:B2". Whether the reference is really a cell or a range is left to
// classify_reference_text.
ReadReference read_reference_token(std::string_view text, size_t pos) {
  size_t q = pos;
  // The "@" is stepped over to find the name but stays in the prefix, so a replacement writes it
  // back.
  if (followed_by(text, q, '@')) ++q;
  auto first = read_name_token(text, q);
  if (!first) return SkipTo{next_char(text, pos)};
  ReferenceToken out;
  out.start = pos;
  size_t proper = first->start;
  bool qualified = false;
  if (followed_by(text, first->end, ':')) {
    auto second = read_name_token(text, first->end + 1);
    if (second && followed_by(text, second->end, '!')) {
      // In A1:Data!B2 the first part is a cell, not the start of a sheet span. It is then returned
      // alone, and the caller finds the colon and reads Data!B2 as the second end.
      const bool first_is_cell = !first->quoted && CellRef::parse_a1(first->text).ok();
      if (!first_is_cell) {
        out.sheet = first->text + ":" + second->text;
        proper = second->end + 1;
        qualified = true;
      }
    }
  }
  if (!qualified && followed_by(text, first->end, '!')) {
    out.sheet = first->text;
    proper = first->end + 1;
    qualified = true;
  }
  // Only the function's name is skipped, so its arguments are still scanned.
  if (!qualified && is_function_name(text, *first)) return SkipTo{first->end};
  // An error literal has to be caught before a name is read, since "#" does not end a name and
  // #REF would be taken for one.
  if (qualified && followed_by(text, proper, '#')) {
    if (auto after = past_error_literal(text, proper)) return SkipTo{*after};
    return Unsupported{};
  }
  auto ref = qualified ? read_name_token(text, proper) : first;
  if (!ref) return Unsupported{};
  size_t end = ref->end;
  if (followed_by(text, end, ':')) {
    auto further = read_name_token(text, end + 1);
    // A second part that is a sheet prefix or a function call, as in A1:INDEX(B:B,2), is left out,
    // and the token ends before the colon.
    if (further && !followed_by(text, further->end, '!') && !is_function_name(text, *further)) end = further->end;
  }
  out.prefix = text.substr(pos, proper - pos);
  out.reference = text.substr(proper, end - proper);
  out.end = end;
  // The "#" leaves the reference text but stays inside the token's end, so whoever replaces the
  // token must write it again.
  if (!out.reference.empty() && out.reference.back() == '#') {
    out.spill = true;
    out.reference.remove_suffix(1);
  }
  return out;
}

std::optional<RowColumnText> parse_row_column_range(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  RowColumnText out;
  std::string_view range = t;
  // Only one name token is taken as the sheet. 'Jan:Mar'!B:D passes with its quoted span, while
  // the unquoted Jan:Mar!B:D fails below because "Mar!B:D" is not a valid side.
  if (auto tok = read_name_token(t, 0); tok && followed_by(t, tok->end, '!')) {
    out.sheet = tok->text;
    out.prefix = t.substr(0, tok->end + 1);
    range = t.substr(tok->end + 1);
  }
  const size_t colon = range.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto a = parse_side(range.substr(0, colon));
  auto b = parse_side(range.substr(colon + 1));
  // Both sides must be of one kind, so B:5 is refused.
  if (!a || !b || a->columns != b->columns) return std::nullopt;
  out.columns = a->columns;
  // The bounds are put in order, so D:B and B:D shift alike.
  out.first = std::min(a->index, b->index);
  out.last = std::max(a->index, b->index);
  out.abs_first = a->abs;
  out.abs_last = b->abs;
  return out;
}

std::string format_row_column_range(std::string_view prefix, uint32_t first, uint32_t last, bool columns,
                                    bool abs_first, bool abs_last) {
  std::string out(prefix);
  auto end = [&](uint32_t i, bool abs) {
    if (abs) out += '$';
    // Indexes count from zero and text from one, so index 4 prints as 5. The sum is widened to 64
    // bits so that the largest index cannot wrap to zero.
    if (columns) out += addr::column_letters(i);
    else out += std::to_string(uint64_t{i} + 1);
  };
  end(first, abs_first);
  out += ':';
  end(last, abs_last);
  return out;
}

// Reference forms are tried before numbers, because 2:5 begins with a digit and would otherwise
// pass as plain. A text that is both a reference and a defined name ends as Ambiguous, while one
// that is only a name is Plain. What fits nothing is Unrecognised, which stops both shifting
// functions below.
Classified classify_reference_text(std::string_view text, const DefinedNameSet& names) {
  Classified c;
  const bool is_name = !names.empty() && names.count(lower_name(text)) > 0;
  if (auto cell = CellRef::parse_a1(text)) {
    c.kind = TokenClass::Cell;
    c.cell = *cell;
  } else if (auto range = CellRange::parse_a1(text)) {
    c.kind = TokenClass::Range;
    c.range = *range;
  } else if (auto rc = parse_row_column_range(text)) {
    c.kind = TokenClass::RowColumn;
    c.row_column = *rc;
  } else {
    if (is_name) c.kind = TokenClass::Plain;
    else if (text.empty()) c.kind = TokenClass::Unrecognised;
    else if (text[0] >= '0' && text[0] <= '9') c.kind = TokenClass::Plain;
    else if (text::ascii_iequals(text, "TRUE") || text::ascii_iequals(text, "FALSE")) c.kind = TokenClass::Plain;
    else c.kind = TokenClass::Unrecognised;
    return c;
  }
  if (is_name) c.kind = TokenClass::Ambiguous;
  return c;
}

namespace {

bool on_edit_axis(const RowColumnText& rc, const StructuralEdit& e) { return rc.columns != edits_rows(e); }

// The replacement of one token; none to leave it, or an outcome that ends the scan.
using TokenDecision = std::variant<std::monostate, std::string, HostSheetNeeded, Unsupported>;

// An empty decision leaves the token as written. The order of the checks matters: a sheet that is
// not accepted is dismissed before its reference is classified, so unreadable text on an unrelated
// sheet does not stop the scan.
TokenDecision decide_one(const ReferenceToken& t, const StructuralEdit& e, const SheetPredicate& accepts, bool hostless,
                         const DefinedNameSet& names) {
  const Qualifier sheet = t.sheet ? Qualifier(*t.sheet) : std::nullopt;
  if (sheet && !accepts(sheet)) return {};
  const Classified c = classify_reference_text(t.reference, names);
  if (c.kind == TokenClass::Plain) {
    if (t.spill) return Unsupported{};
    return {};
  }
  if (c.kind == TokenClass::Unrecognised || c.kind == TokenClass::Ambiguous) return Unsupported{};
  if (hostless && !sheet) {
    // An unqualified cell or range always needs a host sheet. A whole-row or whole-column range
    // needs one only when the edit runs along its axis, since otherwise it stays put on any sheet.
    if (c.kind != TokenClass::RowColumn || on_edit_axis(c.row_column, e)) return HostSheetNeeded{};
  }
  // This decides for unqualified tokens, because qualified ones have already passed the check at
  // the top.
  if (!accepts(sheet)) return {};
  const std::string prefix(t.prefix);
  if (t.spill && c.kind != TokenClass::Cell) return Unsupported{};
  switch (c.kind) {
    case TokenClass::Cell: {
      auto s = shift_cell(c.cell, e);
      // The error replaces the whole token, prefix included, so Data!B2 becomes #REF! rather than
      // Data!#REF!.
      if (s.invalid()) return std::string("#REF!");
      if (s.unchanged()) return {};
      // The spill mark was cut from the reference when it was read, so it is added again: Data!B2#
      // moved down one row becomes Data!B3#.
      return prefix + s.value.to_a1() + (t.spill ? "#" : "");
    }
    case TokenClass::Range: {
      auto s = shift_range(c.range, e);
      if (s.invalid()) return std::string("#REF!");
      if (s.unchanged()) return {};
      return prefix + s.value.to_a1();
    }
    // Only whole-row and whole-column ranges reach this case, since the other kinds have returned
    // by now. The prefix is already in front, so the formatter gets an empty one.
    default: {
      const RowColumnText& rc = c.row_column;
      auto s = shift_row_column_range(rc.first, rc.last, rc.columns, e);
      if (s.invalid()) return std::string("#REF!");
      if (s.unchanged()) return {};
      return prefix + format_row_column_range("", s.value.first, s.value.last, rc.columns, rc.abs_first, rc.abs_last);
    }
  }
}

// Handles a range whose ends were read as two tokens, such as A1 : B2 with spaces or
// Data!A1:Data!B2. Both ends must be plain cells.
TokenDecision decide_pair(std::string_view piece, const ReferenceToken& a, const ReferenceToken& b,
                          const StructuralEdit& e, const SheetPredicate& accepts, bool hostless,
                          const DefinedNameSet& names) {
  if (hostless && !a.sheet) return HostSheetNeeded{};
  if (a.spill || b.spill) return Unsupported{};
  // The second end may repeat the first one's sheet or leave it out. A different sheet, or a sheet
  // on the second end alone, cannot be followed.
  if (b.sheet && (!a.sheet || !same_sheet_name(*a.sheet, *b.sheet))) return Unsupported{};
  const Classified ca = classify_reference_text(a.reference, names);
  const Classified cb = classify_reference_text(b.reference, names);
  if (ca.kind != TokenClass::Cell || cb.kind != TokenClass::Cell) return Unsupported{};
  if (!accepts(a.sheet ? Qualifier(*a.sheet) : std::nullopt)) return {};
  // The corners are sorted by row and by column separately, so B5 : A1 and A5 : B1 both become the
  // box from A1 to B5 before the shift.
  const CellRange box{CellRef{std::min(ca.cell.row, cb.cell.row), std::min(ca.cell.col, cb.cell.col), ca.cell.abs_row,
                              ca.cell.abs_col},
                      CellRef{std::max(ca.cell.row, cb.cell.row), std::max(ca.cell.col, cb.cell.col), cb.cell.abs_row,
                              cb.cell.abs_col}};
  auto s = shift_range(box, e);
  if (s.unchanged()) return {};
  if (s.invalid()) return std::string("#REF!");
  std::string out(a.prefix);
  out += s.value.start.to_a1();
  // The colon and any white space around it are copied as written, and each end keeps its own
  // prefix.
  out += piece.substr(a.end, b.start - a.end);
  out += b.prefix;
  out += s.value.end.to_a1();
  return out;
}

}  // namespace

// Everything before `copied` has already been written out or replaced, and p is where reading goes
// on. Text that stays is appended only when a later replacement or the end of the piece calls for
// it. Each outcome other than a replacement or a token left alone drops what was built so far.
ScanOutcome scan_and_shift(std::string_view piece, const StructuralEdit& edit, const SheetPredicate& accepts,
                           bool hostless, const DefinedNameSet& names) {
  std::string out;
  size_t copied = 0;
  bool replaced = false;
  size_t p = 0;
  while (p < piece.size()) {
    const char c = piece[p];
    if (c == '{') {
      auto after = past_array(piece, p);
      if (!after) return Unsupported{};
      p = *after;
      continue;
    }
    // Brackets belong to structured references and to other workbooks' names, which this scan does
    // not read.
    if (c == '[' || c == ']') return Unsupported{};
    if (c == '"') {
      p = past_string(piece, p);
      continue;
    }
    // Error literals are consumed here because the token reader would accept "#" as the start of a
    // name.
    if (c == '#') {
      auto after = past_error_literal(piece, p);
      if (!after) return Unsupported{};
      p = *after;
      continue;
    }
    ReadReference r1 = read_reference_token(piece, p);
    if (auto* skip = std::get_if<SkipTo>(&r1)) {
      p = skip->pos;
      continue;
    }
    if (std::holds_alternative<Unsupported>(r1)) return Unsupported{};
    const ReferenceToken& t1 = std::get<ReferenceToken>(r1);
    std::optional<ReferenceToken> t2;
    // White space is allowed on both sides of the range colon, so the second end is looked for
    // beyond it.
    size_t q = skip_white(piece, t1.end);
    if (followed_by(piece, q, ':')) {
      const size_t r = skip_white(piece, q + 1);
      // In A1:#REF! the far end is no reference, so the first is decided alone and later turns of
      // the loop pass the colon and the literal.
      if (!past_error_literal(piece, r)) {
        ReadReference r2 = read_reference_token(piece, r);
        if (std::holds_alternative<Unsupported>(r2)) return Unsupported{};
        // A function call after the colon gives a skip instead of a token, which also leaves the
        // first end to be decided alone.
        if (auto* tok = std::get_if<ReferenceToken>(&r2)) t2 = std::move(*tok);
      }
    }
    TokenDecision d = t2 ? decide_pair(piece, t1, *t2, edit, accepts, hostless, names)
                         : decide_one(t1, edit, accepts, hostless, names);
    if (std::holds_alternative<HostSheetNeeded>(d)) return HostSheetNeeded{};
    if (std::holds_alternative<Unsupported>(d)) return Unsupported{};
    const size_t end = t2 ? t2->end : t1.end;
    if (auto* text = std::get_if<std::string>(&d)) {
      out.append(piece.substr(copied, t1.start - copied));
      out += *text;
      copied = end;
      replaced = true;
    }
    p = end;
  }
  if (!replaced) return Unchanged{};
  out.append(piece.substr(copied));
  return Rewritten{std::move(out)};
}

// A coarse test for pieces that the full scan could not follow. It looks at runs of ASCII letters,
// digits, "$" and ":", and reports the first that reads as a cell, a range or whole rows or
// columns and has no "!" next to it, white space aside. An apostrophe that is never closed ends
// the search with false.
bool find_unqualified_reference(std::string_view piece) {
  auto is_run_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' || c == ':';
  };
  for (size_t i = 0; i < piece.size();) {
    const char c = piece[i];
    if (c == '\'') {
      auto after = past_quoted(piece, i, nullptr);
      if (!after) return false;
      i = *after;
      continue;
    }
    if (c == '[') {
      const size_t close = piece.find(']', i + 1);
      // Bracketed text is passed over up to the next "]", or to the end of the piece when there is
      // none.
      i = close == std::string_view::npos ? piece.size() : close + 1;
      continue;
    }
    if (c == '"') {
      i = past_string(piece, i);
      continue;
    }
    // A colon can continue a run but not begin one, so A1:B2 is tested as a single run.
    if (!is_run_char(c) || c == ':') {
      i = next_char(piece, i);
      continue;
    }
    size_t end = i;
    while (end < piece.size() && is_run_char(piece[end])) ++end;
    const std::string_view run = piece.substr(i, end - i);
    // The last character before the run that is not white space.
    size_t b = i;
    bool qualified = false;
    while (b > 0) {
      // Steps back over UTF-8 continuation bytes to the first byte of the character, so that a
      // multi-byte white space such as the no-break space is recognised whole.
      size_t k = b - 1;
      while (k > 0 && (static_cast<unsigned char>(piece[k]) & 0xC0) == 0x80) --k;
      if (white_space_at(piece, k)) {
        b = k;
        continue;
      }
      qualified = piece[k] == '!';
      break;
    }
    const size_t after = skip_white(piece, end);
    // In Q1!A1 the run Q1 also reads as a cell, and the "!" after it shows that it is a sheet
    // name. A1 is ruled out by the "!" before it.
    const bool sheet_name = after < piece.size() && piece[after] == '!';
    if (!qualified && !sheet_name &&
        (CellRef::parse_a1(run).ok() || CellRange::parse_a1(run).ok() || parse_row_column_range(run)))
      return true;
    i = end;
  }
  return false;
}

// Gives a record for each name token outside strings and brackets, in text order. Tokens without a
// "!" are listed too, cells and function names among them, so callers must check `qualified`
// first.
std::vector<QualifierToken> scan_sheet_qualifiers(std::string_view text) {
  std::vector<QualifierToken> out;
  int depth = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      i = past_string(text, i);
      continue;
    }
    if (c == '[') {
      ++depth;
      ++i;
      continue;
    }
    if (c == ']') {
      if (depth > 0) --depth;
      ++i;
      continue;
    }
    if (depth > 0) {
      i = next_char(text, i);
      continue;
    }
    auto tok = read_name_token(text, i);
    if (!tok) {
      i = next_char(text, i);
      continue;
    }
    QualifierToken rec;
    rec.start = tok->start;
    // Marks a name that directly follows a bracketed part, as Data does in [1]Data!A1, so that
    // callers can leave it out.
    rec.after_bracket = tok->start > 0 && text[tok->start - 1] == ']';
    if (followed_by(text, tok->end, ':')) {
      auto second = read_name_token(text, tok->end + 1);
      if (second && followed_by(text, second->end, '!')) {
        rec.first = tok->text;
        rec.last = second->text;
        // The end lies before the "!", so replacing the text from start to end keeps that sign.
        rec.end = second->end;
        rec.qualified = true;
        out.push_back(std::move(rec));
        i = second->end + 1;
        continue;
      }
    }
    if (followed_by(text, tok->end, '!')) {
      // A quoted span such as 'Jan:Mar'! is one token with the colon inside, so it is split here
      // into the same two ends as the unquoted form.
      auto [first, last] = split_qualifier(tok->text);
      rec.first = std::string(first);
      rec.last = std::string(last);
      rec.end = tok->end;
      rec.qualified = true;
      out.push_back(std::move(rec));
      i = tok->end + 1;
      continue;
    }
    rec.first = rec.last = tok->text;
    rec.end = tok->end;
    rec.function_call = is_function_name(text, *tok);
    out.push_back(std::move(rec));
    i = tok->end;
  }
  return out;
}

// When both ends are known, a span covers every sheet between them by position, in whichever order
// they are written: ends at 2 and 4 include an edit on sheet 3. When an end is unknown there is no
// span to measure, and only a direct match with the edited sheet's name counts.
bool qualifier_touches_edited_sheet(const RemapContext& ctx, std::string_view first, std::string_view last) {
  const auto a = ctx.find(first);
  const auto b = ctx.find(last);
  if (a && b) return ctx.edited >= std::min(*a, *b) && ctx.edited <= std::max(*a, *b);
  const std::string edited = lower_name(ctx.edited_name);
  return lower_name(first) == edited || lower_name(last) == edited;
}

// True when a qualifier has an end that names no known sheet while either end is the edited sheet
// by name. How far such a span reaches cannot be determined.
bool has_unresolved_qualifier_on_edited_sheet(std::string_view text, const RemapContext& ctx) {
  // Without a "!" there can be no qualifier, so the scan is saved.
  if (text.find('!') == std::string_view::npos) return false;
  for (const QualifierToken& q : scan_sheet_qualifiers(text)) {
    if (!q.qualified || q.after_bracket) continue;
    if ((!ctx.find(q.first) || !ctx.find(q.last)) && qualifier_touches_edited_sheet(ctx, q.first, q.last)) return true;
  }
  return false;
}

// Wider than the check above, since spans with both ends known count here as well.
bool text_mentions_edited_sheet(std::string_view text, const RemapContext& ctx) {
  if (text.find('!') == std::string_view::npos) return false;
  for (const QualifierToken& q : scan_sheet_qualifiers(text))
    if (q.qualified && !q.after_bracket && qualifier_touches_edited_sheet(ctx, q.first, q.last)) return true;
  return false;
}

}  // namespace qx::remap
