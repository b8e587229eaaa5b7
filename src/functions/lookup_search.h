// The searches of MATCH, XMATCH and XLOOKUP over a list of cells, shared by the scalar routines
// and the array forms; every comparison is compare(cell, lookup value) in the lookup order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "calc/eval/coerce.h"
#include "functions/regex.h"
#include "model/value.h"

namespace qx::lookups {

enum class MatchWalk : uint8_t { Exact, Ascending, Descending };

struct Found {
  bool found = false;
  size_t index = 0;     // in the list, whatever the visiting order
  uint64_t probes = 0;  // cells compared
  bool bad_pattern = false;  // a regular expression that does not compile: #VALUE!
  uint64_t work = 0;         // cell reads the regular expression's matching costs beyond the probes
};

// Matcher steps charged as one cell read: a long text under a large pattern costs its work.
constexpr uint64_t kRegexStepsPerRead = 64;

// XMATCH's modes once checked: match -1, 0, 1, 2 (wildcards) or 3 (regular expressions); search
// -2, -1, 1 or 2, the binary modes (visited like the others) not with wildcards.
struct XMatchModes {
  int match = 0;
  int search = 1;
  bool reverse() const { return search < 0; }
};
bool valid_modes(int64_t match, int64_t search);

// Whether two values are equal in the lookup order, texts compared for equality alone.
bool equal_values(const CellValue& a, const CellValue& b);

// The exact match of MATCH, VLOOKUP and HLOOKUP: an empty cell or lookup value matches nothing,
// and a text holding "*", "?" or "~" is a wildcard pattern that only texts match.
class ExactMatch {
 public:
  explicit ExactMatch(const CellValue& v);
  bool operator()(const CellValue& cell) const;
  bool pattern() const { return pattern_; }

 private:
  const CellValue& v_;
  bool pattern_ = false;
};

// MATCH: the first matching cell; ascending, the last cell before the first one greater than the
// lookup value (none when that is the first); descending the same with "less".
Found match_walk(std::span<const CellValue* const> list, const CellValue& v, MatchWalk walk);

// XMATCH's wildcard mode: the cell's text (numbers and booleans by their text) matches the
// lookup value's text as a pattern, case ignored; errors on either side never match.
bool wildcard_hit(const CellValue& cell, const CellValue& v);
// Whether the pattern `pattern` matches `text`, both compared without regard to case.
bool wildcard_texts(std::string_view pattern, std::string_view text);
// XMATCH's regex mode: the lookup value's text, compiled; none when it does not compile.
std::optional<regex::Regex> lookup_regex(const CellValue& v);
// Whether the pattern is found in the cell's text (numbers and booleans by their text, as
// the general format shows them); empty and error cells never match.
bool regex_hit(regex::Regex& re, const CellValue& cell);

// XMATCH over `n` cells handed out one visit at a time by `at(i)` (a `const CellValue*` or an
// error), so that a caller reading through the workbook can charge each probe before it reads.
// An equal (or, in mode 2, matching) cell ends the search; otherwise modes -1 and 1 keep the
// closest cell below or above, of equal ones the first visited (the binary searches below the
// value: the last).
template <class At>
Result<Found, ErrorCode> xmatch_visit(size_t n, const CellValue& v, XMatchModes m, At&& at) {
  Found best;
  const CellValue* candidate = nullptr;
  std::optional<regex::Regex> re;
  if (m.match == 3) {
    if (v.is_error()) return Found{false, 0, 0};  // takes no part, as in the wildcard mode
    re = lookup_regex(v);
    if (!re) return Found{false, 0, 0, true};
  }
  for (size_t i = 0; i < n; ++i) {
    const size_t k = m.reverse() ? n - 1 - i : i;
    const Result<const CellValue*, ErrorCode> cell = at(k);
    if (!cell) return Err{cell.error()};
    const CellValue& c = **cell;
    if (re) {
      if (regex_hit(*re, c)) return Found{true, k, i + 1, false, re->steps() / kRegexStepsPerRead};
      continue;
    }
    if (m.match == 2) {
      if (wildcard_hit(c, v)) return Found{true, k, i + 1};
      continue;
    }
    if (m.match == 0) {
      if (equal_values(c, v)) return Found{true, k, i + 1};
      continue;
    }
    const eval::Ordering o = eval::compare_values(c, v);
    if (o == eval::Ordering::Equal) return Found{true, k, i + 1};
    // Mode -1 keeps the greatest cell below the value, mode 1 the least above it. The binary
    // searches land as the application's bisection does: below the value on the last of equal
    // cells visited, above it on the first.
    const eval::Ordering side = m.match == -1 ? eval::Ordering::Less : eval::Ordering::Greater;
    const bool later_on_tie = m.match == -1 && (m.search == 2 || m.search == -2);
    const eval::Ordering to_candidate = candidate ? eval::compare_values(*candidate, c) : side;
    const bool closer = o == side && (to_candidate == side || (later_on_tie && to_candidate == eval::Ordering::Equal));
    if (closer) {
      candidate = &c;
      best.found = true;
      best.index = k;
    }
  }
  best.probes = n;
  if (re) best.work = re->steps() / kRegexStepsPerRead;
  return best;
}

}  // namespace qx::lookups
