/*
 * Expands shared formulas: a group's master text is stored once, and every other cell of the group
 * gets a copy whose relative references are shifted by its distance from the master. The formula
 * functions scan the text for references and rewrite them without parsing the whole grammar.
 * SharedFormulas collects cells through add and withdraw, and expand then writes the texts into
 * the cells, so expand has to come last. Groups are looked up there, which lets a cell be
 * registered before its master. One byte budget covers the stored masters and all expanded texts.
 */
#include "read/shared_formula.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "opc/caps.h"
#include "read/attrs.h"
#include "read/stream.h"
#include "read/theme.h"

namespace qx {

namespace {

// The code point at s[i] and its length; a bad byte is itself.
uint32_t decode(std::string_view s, size_t i, size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  // Length by lead byte. A stray continuation byte (0x80 to 0xBF) counts as 1, as does a sequence
  // cut off by the end of the text, so a caller that adds `len` always moves forward.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return c;
  // Keeps the lead byte's payload bits: 5, 4 or 3 for lengths 2, 3 and 4. For C2 A0 this gives 2,
  // and the loop makes (2 << 6) | 0x20 = 0xA0, the no-break space.
  uint32_t v = c & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return c;
    v = (v << 6) | (x & 0x3F);
  }
  len = n;
  return v;
}

// The code points with Unicode's White_Space property; the zero-width space U+200B is not one of
// them.
bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Index after a quoted text starting at s[i] (quote char q, doubled quote inside); npos when
// it is not closed.
size_t skip_quoted(std::string_view s, size_t i, char q) {
  for (size_t k = i + 1; k < s.size(); ++k) {
    if (s[k] != q) continue;
    // In "a""b" with its outer quotes, the pair at 2 and 3 is stepped over and the quote at 5
    // closes, giving 6.
    if (k + 1 < s.size() && s[k + 1] == q) {
      ++k;
      continue;
    }
    return k + 1;
  }
  return std::string_view::npos;
}

// Index after a bracket starting at s[i]; nested brackets counted, "'" escapes the next byte.
size_t skip_bracket(std::string_view s, size_t i) {
  int level = 0;
  for (size_t k = i; k < s.size(); ++k) {
    // In "[a']b]" the first "]" is skipped as escaped, so the bracket ends at the last byte and
    // the result is 6.
    if (s[k] == '\'') {
      ++k;
    } else if (s[k] == '[') {
      ++level;
    } else if (s[k] == ']') {
      if (--level == 0) return k + 1;
    }
  }
  return std::string_view::npos;
}

// Used to feed CellRef::parse_a1, so that "a1" is recognised too; positions and lengths still come
// from the original text.
std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Views of one text, owning nothing: prefix, lead, ref and trail in this order make up `all`.
struct Part {
  std::string_view all, prefix, lead, ref, trail;
};

// "Sheet1! A1 " gives prefix "Sheet1!", lead " ", ref "A1" and trail " ". The lead's length is a
// pointer difference, so the trimmed view has to lie within `rest`.
Part split_part(std::string_view text) {
  auto [prefix, rest] = formula::split_sheet_prefix(text);
  std::string_view ref = read::trim_unicode_space(rest);
  size_t lead = static_cast<size_t>(ref.data() - rest.data());
  return {text, prefix, rest.substr(0, lead), ref, rest.substr(lead + ref.size())};
}

}  // namespace

namespace formula {

std::optional<uint32_t> parse_group_index(std::string_view text) { return read::parse_trimmed_u32(text); }

PackageError malformed(std::string_view text) { return PackageError::malformed(std::string(text)); }

// One error for both limits, the length of a single formula and the total budget.
PackageError expansion_over_budget() { return malformed("shared formula expansion exceeds the byte limit"); }

// ":", "!" and "$" are left out on purpose, so that "Sheet1!$A$1:B2" stays one token. Quotes and
// brackets are handled by the scanner itself.
bool is_token_delimiter(uint32_t cp) {
  if (is_space(cp)) return true;
  switch (cp) {
    case '#': case '%': case '&': case '(': case ')': case '*': case '+': case ',': case '-': case '/':
    case ';': case '<': case '=': case '>': case '@': case '^': case '{': case '}': return true;
    default: return false;
  }
}

// Positions of `c` outside quotes and brackets: for ":" in "'a:b'!A1:B2" the result is {8}. An
// unclosed quote or bracket ends the search, and what was found before it is kept.
std::vector<size_t> top_level_positions(std::string_view s, char c) {
  std::vector<size_t> out;
  for (size_t k = 0; k < s.size();) {
    char ch = s[k];
    if (ch == c) {
      out.push_back(k);
      ++k;
    } else if (ch == '"' || ch == '\'') {
      size_t e = skip_quoted(s, k, ch);
      if (e == std::string_view::npos) break;
      k = e;
    } else if (ch == '[') {
      size_t e = skip_bracket(s, k);
      if (e == std::string_view::npos) break;
      k = e;
    } else {
      ++k;
    }
  }
  return out;
}

std::pair<std::string_view, std::string_view> split_sheet_prefix(std::string_view part) {
  auto marks = top_level_positions(part, '!');
  if (marks.empty()) return {{}, part};
  // Cuts after the last top-level "!", which stays with the prefix; an exclamation mark inside a
  // quoted sheet name is no cut.
  size_t at = marks.back() + 1;
  return {part.substr(0, at), part.substr(at)};
}

std::optional<std::pair<uint32_t, bool>> parse_column_only(std::string_view text) {
  bool abs = !text.empty() && text[0] == '$';
  if (abs) text.remove_prefix(1);
  // Three letters at most, so the sum below cannot overflow.
  if (text.empty() || text.size() > 3) return std::nullopt;
  uint32_t col = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    // Base 26 with digits 1 to 26: "$AB" gives 1 * 26 + 2 = 28, returned as column 27 with the
    // absolute flag set.
    col = col * 26 + static_cast<uint32_t>(c - 'A' + 1);
  }
  if (col > kMaxCols) return std::nullopt;
  return std::pair<uint32_t, bool>(col - 1, abs);
}

std::optional<std::pair<uint32_t, bool>> parse_row_only(std::string_view text) {
  bool abs = !text.empty() && text[0] == '$';
  if (abs) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t row = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(c - '0');
    // Tested after each digit, so a digit string of any length is refused before the sum can
    // overflow. "$10" gives row 9, absolute.
    if (row > kMaxRows) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return std::pair<uint32_t, bool>(static_cast<uint32_t>(row - 1), abs);
}

// The references come out in ascending order without overlap, and render_moved_into relies on that
// when it copies the gaps between them.
std::vector<MovableReference> movable_references(std::string_view s) {
  std::vector<MovableReference> refs;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '"') {
      // Text literals are skipped whole, so "A1" in quotes is left alone; an unclosed one reaches
      // to the end.
      i = std::min(skip_quoted(s, i, '"'), s.size());
      continue;
    }
    size_t len;
    uint32_t cp = decode(s, i, len);
    if (is_token_delimiter(cp)) {
      i += len;
      continue;
    }
    // The token's end.
    size_t j = i;
    // Remembers whether a colon came just before a blank, which decides whether the blank ends the
    // token.
    char last_non_space = 0;
    while (j < s.size()) {
      char ch = s[j];
      if (ch == '\'') {
        j = std::min(skip_quoted(s, j, '\''), s.size());
        last_non_space = '\'';
        continue;
      }
      if (ch == '[') {
        // Blanks and operators inside brackets belong to the token, as in a workbook name or a
        // table column.
        j = std::min(skip_bracket(s, j), s.size());
        last_non_space = ']';
        continue;
      }
      if (ch == '"') break;
      size_t l;
      uint32_t c = decode(s, j, l);
      if (is_space(c)) {
        size_t k = j;
        while (k < s.size()) {
          size_t l2;
          if (!is_space(decode(s, k, l2))) break;
          k += l2;
        }
        // Blanks beside a colon do not split a range: "A1 : B2" is one token, while "A1 B2" is
        // two.
        if (last_non_space == ':' || (k < s.size() && s[k] == ':')) {
          j = k;
          continue;
        }
        break;
      }
      if (is_token_delimiter(c)) break;
      last_non_space = ch;
      j += l;
    }
    std::string_view token = s.substr(i, j - i);
    // A token followed by "(", with or without blanks, ends in a function name. LOG10 needs this,
    // as it would otherwise read as the cell in column LOG, row 10.
    bool function = false;
    for (size_t k = j; k < s.size();) {
      size_t l;
      uint32_t c = decode(s, k, l);
      if (is_space(c)) {
        k += l;
        continue;
      }
      function = c == '(';
      break;
    }
    std::vector<Part> parts;
    size_t from = 0;
    for (size_t colon : top_level_positions(token, ':')) {
      parts.push_back(split_part(token.substr(from, colon - from)));
      from = colon + 1;
    }
    parts.push_back(split_part(token.substr(from)));
    size_t first_ref = 0;
    // Recognises a sheet range: in "Jan:Dec!B:B" the first part has no prefix, the second has one,
    // and "Jan" is no cell. Left in, "Jan" would pass as a column and be shifted. In
    // "A1:Sheet1!B2" the first part is a cell and stays a reference.
    if (parts.size() >= 2 && parts[0].prefix.empty() && !parts[1].prefix.empty() &&
        !CellRef::parse_a1(upper_ascii(parts[0].ref)).ok())
      first_ref = 1;
    size_t count = parts.size() - first_ref;
    // Whole columns and rows need at least two parts, all of the same sort: "B:B" is a range, but
    // a lone "B" may be a name and a lone "5" is a number.
    bool col_range = count >= 2, row_range = count >= 2;
    for (size_t k = first_ref; k < parts.size(); ++k) {
      col_range = col_range && parse_column_only(parts[k].ref).has_value();
      row_range = row_range && parse_row_only(parts[k].ref).has_value();
    }
    if (col_range) row_range = false;
    // A three-dimensional sheet name and the last part of a function name stay as written.
    for (size_t k = first_ref; k < parts.size(); ++k) {
      if (function && k + 1 == parts.size()) continue;
      const Part& p = parts[k];
      // The views of a part still point into `s`, so the offset is a pointer difference. Just the
      // reference is covered, not its sheet prefix.
      MovableReference r{static_cast<size_t>(p.ref.data() - s.data()), p.ref.size(), MovableReference::Kind::Cell, {}};
      if (col_range) {
        auto c = *parse_column_only(p.ref);
        r.kind = MovableReference::Kind::Column;
        r.ref.col = c.first;
        r.ref.abs_col = c.second;
      } else if (row_range) {
        auto w = *parse_row_only(p.ref);
        r.kind = MovableReference::Kind::Row;
        r.ref.row = w.first;
        r.ref.abs_row = w.second;
      } else if (auto cell = CellRef::parse_a1(upper_ascii(p.ref)); cell.ok()) {
        r.ref = *cell;
      } else {
        continue;  // not a reference: copied as written
      }
      refs.push_back(r);
    }
    // A token has at least one character, since quotes and delimiters were handled above, so the
    // outer loop always advances.
    i = j;
  }
  return refs;
}

Result<std::string, PackageError> render_moved(std::string_view s, const std::vector<MovableReference>& refs,
                                               int64_t drow, int64_t dcol, size_t limit) {
  std::string out;
  QX_CHECK(render_moved_into(out, s, refs, drow, dcol, limit));
  return out;
}

// Overwrites `out` and reuses its storage across calls. After an error its content is of no use.
Result<void, PackageError> render_moved_into(std::string& out, std::string_view s,
                                             const std::vector<MovableReference>& refs, int64_t drow, int64_t dcol,
                                             size_t limit) {
  // Signed 64-bit sums let a shift go below zero without wrapping. Row 0 moved by -1, or a result
  // equal to `max`, gives none, which is written as "#REF!".
  auto moved = [&](int64_t v, int64_t d, int64_t max) -> std::optional<uint32_t> {
    int64_t n = v + d;
    if (n < 0 || n >= max) return std::nullopt;
    return static_cast<uint32_t>(n);
  };
  // Written through a pointer into room for the worst case: a moved reference is at most 12
  // bytes longer than as written ("$XFD$1048576" for "A1"), and the writers of letters and
  // references want 16 bytes free. Appends piece by piece cost more than the moving itself.
  const size_t room = s.size() + 12 * refs.size() + 16;
  if (out.size() < room) out.resize(room);
  char* const base = out.data();
  char* p = base;
  auto put = [&](std::string_view t) {
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  };
  size_t copied = 0;
  for (const MovableReference& r : refs) {
    // Copies the text since the previous reference, sheet prefix included, so a reference shifted
    // off the grid behind "Sheet1!" reads "Sheet1!#REF!".
    put(s.substr(copied, r.at - copied));
    copied = r.at + r.len;
    std::string_view as_written = s.substr(r.at, r.len);
    const CellRef& c = r.ref;
    switch (r.kind) {
      case MovableReference::Kind::Column: {
        auto n = c.abs_col ? std::optional<uint32_t>(c.col) : moved(c.col, dcol, kMaxCols);
        if (!n) put("#REF!");
        else if (*n == c.col) put(as_written);
        else {
          if (c.abs_col) *p++ = '$';
          p += addr::write_column_letters(*n, p);
        }
        break;
      }
      case MovableReference::Kind::Row: {
        auto n = c.abs_row ? std::optional<uint32_t>(c.row) : moved(c.row, drow, kMaxRows);
        if (!n) put("#REF!");
        else if (*n == c.row) put(as_written);
        else {
          if (c.abs_row) *p++ = '$';
          // Back from the 0-based row to the number as written in a formula.
          auto done = std::to_chars(p, base + room, *n + 1);
          p = done.ptr;
        }
        break;
      }
      case MovableReference::Kind::Cell: {
        auto nr = c.abs_row ? std::optional<uint32_t>(c.row) : moved(c.row, drow, kMaxRows);
        auto nc = c.abs_col ? std::optional<uint32_t>(c.col) : moved(c.col, dcol, kMaxCols);
        // One coordinate off the grid invalidates the whole reference.
        if (!nr || !nc) {
          put("#REF!");
        } else if (*nr == c.row && *nc == c.col) {
          put(as_written);
        } else {
          // Starts from a copy so the "$" flags carry over: "$A1" moved down one row becomes
          // "$A2".
          CellRef n = c;
          n.row = *nr;
          n.col = *nc;
          p += n.write_a1(p);
        }
        break;
      }
    }
    // The text only grows, so passing the limit anywhere is passing it here or later.
    if (static_cast<size_t>(p - base) > limit) {
      out.clear();
      return Err{expansion_over_budget()};
    }
  }
  // The tail after the last reference, or the whole text when there is none; it can still pass the
  // limit, hence the second test.
  put(s.substr(copied));
  out.resize(static_cast<size_t>(p - base));
  if (out.size() > limit) return Err{expansion_over_budget()};
  return {};
}

// Searches and renders in one go. For many shifts of one text, expand calls the two halves itself
// and searches once per group.
Result<std::string, PackageError> move_references(std::string_view s, int64_t drow, int64_t dcol, size_t limit) {
  return render_moved(s, movable_references(s), drow, dcol, limit);
}

}  // namespace formula

namespace read {

Result<void, PackageError> SharedFormulas::add(const xml::Event& f, uint32_t row, uint32_t col,
                                               std::string_view text) {
  // The order of these names fixes the positions 0 and 1 passed below.
  AttributeWalk attrs(f, {"si", "ref"});
  std::string scratch;
  return add(attrs, 0, 1, scratch, row, col, text);
}

Result<void, PackageError> SharedFormulas::add(const AttributeWalk& attrs, size_t si_at, size_t ref_at,
                                               std::string& scratch, uint32_t row, uint32_t col,
                                               std::string_view text) {
  auto si = QX_TRY(attrs.view(si_at, scratch));
  // The index is turned into a number before the `ref` lookup reuses `scratch`, which may
  // overwrite what `si` views.
  auto index = si ? formula::parse_group_index(*si) : std::nullopt;
  if (!index) return Err{formula::malformed("shared formula has no valid group index")};
  // Noted before it is known whether this is a master, so masters are in the list too; expand
  // recognises them by position.
  note({CellPos{row, col}, *index, false});
  return master(*index, QX_TRY(attrs.view(ref_at, scratch)), row, col, text);
}

Result<void, PackageError> SharedFormulas::add(std::optional<std::string_view> si,
                                               std::optional<std::string_view> ref, uint32_t row, uint32_t col,
                                               std::string_view text) {
  auto index = si ? formula::parse_group_index(*si) : std::nullopt;
  if (!index) return Err{formula::malformed("shared formula has no valid group index")};
  note({CellPos{row, col}, *index, false});
  return master(*index, ref, row, col, text);
}

Result<void, PackageError> SharedFormulas::master(uint32_t index, std::optional<std::string_view> ref, uint32_t row,
                                                  uint32_t col, std::string_view text) {
  // No range means an ordinary follower; whether its group exists is checked in expand.
  if (!ref) return {};
  auto range = CellRange::parse_a1(*ref);
  if (!range.ok()) return Err{formula::malformed("shared formula has an invalid range")};
  // A master has to lie within its own range and have a text that is not blank.
  if (!range->contains(row, col) || trim_unicode_space(text).empty())
    return Err{formula::malformed("shared formula has an invalid master")};
  if (groups_.count(index)) return Err{formula::malformed("shared formula group has multiple masters")};
  if (text.size() > kMaxSharedFormulaText)
    return Err{formula::malformed("shared formula exceeds the formula length limit")};
  if (text.size() > budget_) return Err{formula::expansion_over_budget()};
  // The stored text is charged as well. The test just before keeps the budget from wrapping below
  // zero.
  budget_ -= text.size();
  groups_.emplace(index, SharedFormulaGroup{std::string(text), *range, row, col});
  return {};
}

void SharedFormulas::note(Follower f) {
  // A repeated position clears the flag as well, so that expand removes the duplicates.
  if (!followers_.empty() && !(followers_.back().pos < f.pos)) ascending_ = false;
  followers_.push_back(f);
}

// Cancels a cell's registration by appending a withdrawn entry for expand to resolve. The group
// itself stays, even when the cell was its master.
void SharedFormulas::withdraw(uint32_t row, uint32_t col) {
  const CellPos pos{row, col};
  // While positions ascend, one past the last was never registered.
  if (ascending_ && (followers_.empty() || followers_.back().pos < pos)) return;
  note({pos, 0, true});
}

// On an error, cells handled earlier keep the formulas already written to them.
Result<void, PackageError> SharedFormulas::expand(CellMap& cells) {
  if (!ascending_) {
    // Stability matters: entries of one position keep their order of registration, so the last of
    // them is the newest. Entries A1, B1, A1 withdrawn become A1 withdrawn, B1.
    std::stable_sort(followers_.begin(), followers_.end(),
                     [](const Follower& a, const Follower& b) { return a.pos < b.pos; });
    // The last entry of each position stands.
    size_t out = 0;
    for (size_t i = 0; i < followers_.size(); ++i) {
      if (i + 1 < followers_.size() && followers_[i + 1].pos == followers_[i].pos) continue;
      followers_[out++] = followers_[i];
    }
    followers_.resize(out);
    ascending_ = true;
  }
  // The references of each master are found once; followers come in (row, col) order, as do
  // the cells, so one forward walk finds them. Runs of followers of one group are the rule,
  // so the last group looked up is kept, and each text is rendered into one reused buffer.
  std::map<uint32_t, std::vector<formula::MovableReference>> refs;
  const SharedFormulaGroup* group = nullptr;
  const std::vector<formula::MovableReference>* moving = nullptr;
  uint32_t group_index = 0;
  std::string text;
  auto cell = cells.begin();
  for (const Follower& f : followers_) {
    // Skipped before the group lookup, because the index 0 of a withdrawn entry names no group.
    if (f.withdrawn) continue;
    const CellPos pos = f.pos;
    if (!group || f.index != group_index) {
      auto g = groups_.find(f.index);
      if (g == groups_.end()) return Err{formula::malformed("shared formula group has no master")};
      group = &g->second;
      group_index = f.index;
      moving = nullptr;
    }
    if (!group->range.contains(pos.row, pos.col))
      return Err{formula::malformed("shared formula is outside its master's range")};
    // The master's own cell gets no text here, but it had to pass the range test.
    if (pos.row == group->row && pos.col == group->col) continue;
    size_t limit = std::min(budget_, kMaxSharedFormulaText);
    if (group->text.size() > limit) return Err{formula::expansion_over_budget()};
    if (!moving) {
      auto found = refs.find(group_index);
      // Searched on first need, so a group without followers costs nothing. Adding to a std::map
      // leaves earlier entries in place, so `moving` stays valid.
      if (found == refs.end()) found = refs.emplace(group_index, formula::movable_references(group->text)).first;
      moving = &found->second;
    }
    // Widened before subtracting, so a follower above or left of the master gives a negative
    // shift. With "A1*2" in C3, the follower C5 has shifts 2 and 0 and gets "A3*2".
    QX_CHECK(formula::render_moved_into(text, group->text, *moving, int64_t{pos.row} - group->row,
                                        int64_t{pos.col} - group->col, limit));
    // Rendering held the text within `limit`, which is at most the budget, so this cannot wrap.
    budget_ -= text.size();
    while (cell != cells.end() && cell->first < pos) ++cell;
    // The walk stops at the first cell not before `pos`; any other position there means the
    // registered cell is not in the map.
    if (cell == cells.end() || !(cell->first == pos)) return Err{formula::malformed("shared formula cell is missing")};
    // Assigned as a copy, since the buffer serves the next follower.
    cell->second.formula = text;
  }
  return {};
}

}  // namespace read
}  // namespace qx
