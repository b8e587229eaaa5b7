/*
 * Adds the prefixes a stored formula needs in one pass from left to right. A stack of frames
 * follows the open parentheses and braces, and beside it runs one list of the LET and LAMBDA names
 * in scope, which a closing frame cuts back to its earlier length. Each word is judged by its
 * neighbours and the innermost frame: a call is looked up in the tables, a declaration joins the
 * list, a later use of it is marked. Output text is built only once something has to be inserted.
 */
#include "write/formula_prefixes.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "base/text.h"
#include "model/addr.h"

namespace qx::write {

namespace {

// Functions the application writes with "_xlfn.": those of its later versions, by the published
// list of future functions and what its own files carry.
constexpr std::string_view kFuture[] = {
    "ACOT", "ACOTH", "AGGREGATE", "ANCHORARRAY", "ARABIC", "ARRAYTOTEXT", "BASE", "BETA.DIST", "BETA.INV",
    "BINOM.DIST", "BINOM.DIST.RANGE", "BINOM.INV", "BITAND", "BITLSHIFT", "BITOR", "BITRSHIFT", "BITXOR", "BYCOL",
    "BYROW", "CEILING.MATH", "CEILING.PRECISE", "CHISQ.DIST", "CHISQ.DIST.RT", "CHISQ.INV", "CHISQ.INV.RT",
    "CHISQ.TEST", "CHOOSECOLS", "CHOOSEROWS", "COMBINA", "CONCAT", "CONFIDENCE.NORM", "CONFIDENCE.T", "COT", "COTH",
    "COVARIANCE.P", "COVARIANCE.S", "CSC", "CSCH", "DAYS", "DECIMAL", "DROP", "ECMA.CEILING", "ENCODEURL",
    "ERF.PRECISE", "ERFC.PRECISE", "EXPAND", "EXPON.DIST", "F.DIST", "F.DIST.RT", "F.INV", "F.INV.RT", "F.TEST",
    "FIELDVALUE", "FILTERXML", "FLOOR.MATH", "FLOOR.PRECISE", "FORECAST.ETS", "FORECAST.ETS.CONFINT",
    "FORECAST.ETS.SEASONALITY", "FORECAST.ETS.STAT", "FORECAST.LINEAR", "FORMULATEXT", "GAMMA", "GAMMA.DIST",
    "GAMMA.INV", "GAMMALN.PRECISE", "GAUSS", "GROUPBY", "HSTACK", "HYPGEOM.DIST", "IFNA", "IFS", "IMAGE", "IMCOSH",
    "IMCOT", "IMCSC", "IMCSCH", "IMSEC", "IMSECH", "IMSINH", "IMTAN", "ISFORMULA", "ISOMITTED", "ISOWEEKNUM",
    "LAMBDA", "LET", "LOGNORM.DIST", "LOGNORM.INV", "MAKEARRAY", "MAP", "MAXIFS", "MINIFS", "MODE.MULT",
    "MODE.SNGL", "MUNIT", "NEGBINOM.DIST", "NETWORKDAYS.INTL", "NORM.DIST", "NORM.INV", "NORM.S.DIST", "NORM.S.INV",
    "NUMBERVALUE", "PDURATION", "PERCENTILE.EXC", "PERCENTILE.INC", "PERCENTOF", "PERCENTRANK.EXC",
    "PERCENTRANK.INC", "PERMUTATIONA", "PHI", "PIVOTBY", "POISSON.DIST", "QUARTILE.EXC", "QUARTILE.INC", "RANDARRAY",
    "RANK.AVG", "RANK.EQ", "REDUCE", "REGEXEXTRACT", "REGEXREPLACE", "REGEXTEST", "RRI", "SCAN", "SEC", "SECH",
    "SEQUENCE", "SHEET", "SHEETS", "SINGLE", "SKEW.P", "SORTBY", "STDEV.P", "STDEV.S", "STOCKHISTORY", "SWITCH",
    "T.DIST", "T.DIST.2T", "T.DIST.RT", "T.INV", "T.INV.2T", "T.TEST", "TAKE", "TEXTAFTER", "TEXTBEFORE", "TEXTJOIN",
    "TEXTSPLIT", "TOCOL", "TOROW", "TRIMRANGE", "UNICHAR", "UNICODE", "UNIQUE", "VALUETOTEXT", "VAR.P", "VAR.S",
    "VSTACK", "WEBSERVICE", "WEIBULL.DIST", "WORKDAY.INTL", "WRAPCOLS", "WRAPROWS", "XLOOKUP", "XMATCH", "XOR",
};
// These take "_xlfn._xlws." instead.
constexpr std::string_view kWorksheet[] = {"FILTER", "SORT"};

constexpr std::string_view kFn = "_xlfn.", kWs = "_xlws.", kPm = "_xlpm.";

// Bytes from 0x80 up count as word characters, so a UTF-8 name is not cut inside a character.
bool word_char(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '\\' || c == '?' || u >= 0x80;
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<std::string_view> without(std::string_view w, std::string_view prefix) {
  if (w.size() < prefix.size() || !text::ascii_iequals(w.substr(0, prefix.size()), prefix)) return std::nullopt;
  return w.substr(prefix.size());
}

// A function name with its file prefixes dropped, and whether it had any.
std::pair<std::string_view, bool> bare_function(std::string_view w) {
  // The second prefix is looked for only behind the first: "_xlfn._xlws.SORT" gives SORT and true,
  // "_xlws.SORT" comes back whole with false.
  auto rest = without(w, kFn);
  if (!rest) return {w, false};
  if (auto ws = without(*rest, kWs)) return {*ws, true};
  return {*rest, true};
}

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The start of the cell, "$" flags included, that ends right before `end`, or npos.
size_t cell_start(std::string_view f, size_t end) {
  // Reads backwards: digits, an optional "$", letters, an optional "$", so $C$1 starts at its
  // first "$". Only the shape is tested, not whether such a row or column exists.
  size_t j = end;
  while (j > 0 && digit(f[j - 1])) --j;
  if (j == end) return std::string_view::npos;
  if (j > 0 && f[j - 1] == '$') --j;
  const size_t letters_end = j;
  while (j > 0 && ascii_letter(f[j - 1])) --j;
  if (j == letters_end) return std::string_view::npos;
  if (j > 0 && f[j - 1] == '$') --j;
  return j;
}

// The start of the cell reference, sheet prefix included, that ends right before `hash`, or npos
// when no cell ends there: C1#, $C$1#, Sheet1!C1#, 'My sheet'!C1#.
size_t spilled_cell_start(std::string_view f, size_t hash) {
  const size_t j = cell_start(f, hash);
  if (j == std::string_view::npos || j == 0 || f[j - 1] != '!') return j;
  size_t k = j - 1;  // the "!"
  if (k > 0 && f[k - 1] == '\'') {
    // Walks back to the opening quote, stepping over doubled quotes, which belong to the name.
    // Running off the front wraps `m` to npos, which the top of the loop catches.
    size_t m = k - 2;
    for (;;) {
      if (m == std::string_view::npos) return std::string_view::npos;
      if (f[m] == '\'') {
        if (m > 0 && f[m - 1] == '\'') {
          m -= 2;
          continue;
        }
        return m;
      }
      --m;
    }
  }
  while (k > 0 && word_char(f[k - 1])) --k;
  // First:Last!C1#, but not A1:Sheet2!C1#, a range from a cell.
  if (k > 1 && f[k - 1] == ':' && word_char(f[k - 2])) {
    size_t first = k - 1;
    while (first > 0 && (word_char(f[first - 1]) || f[first - 1] == '$')) --first;
    // "First" is no A1 cell, so the span of sheets is taken whole; "A1" is one, so the reference
    // starts at Sheet2.
    if (!CellRef::parse_a1(text::ascii_uppered(f.substr(first, k - 1 - first)))) k = first;
  }
  if (k > 0 && f[k - 1] == ']') {
    while (k > 0 && f[k - 1] != '[') --k;
    if (k > 0) --k;
  }
  return k;
}

// An open parenthesis or brace. `arg` counts the commas directly inside it, which tells the names
// of a LET (even) from its values (odd).
struct Frame {
  enum class Kind : uint8_t { Other, Let, Lambda, Array } kind = Kind::Other;
  uint32_t arg = 0;
  size_t names = 0;  // declared names before this frame's
};

}  // namespace

std::string_view file_prefix_of(std::string_view name) {
  // The binary search needs sorted input, so a sorted copy is made on the first call and kept; the
  // table may be listed in any order.
  static const std::vector<std::string_view> sorted = [] {
    std::vector<std::string_view> v(std::begin(kFuture), std::end(kFuture));
    std::sort(v.begin(), v.end());
    return v;
  }();
  // Guards the 32-byte buffer; the longest listed name, FORECAST.ETS.SEASONALITY, has 24
  // characters, so no possible match is turned away.
  if (name.size() > 32) return {};
  char upper[32];
  for (size_t i = 0; i < name.size(); ++i) upper[i] = text::ascii_upper(name[i]);
  const std::string_view key(upper, name.size());
  for (std::string_view w : kWorksheet)
    if (key == w) return "_xlfn._xlws.";
  return std::binary_search(sorted.begin(), sorted.end(), key) ? kFn : std::string_view();
}

std::optional<std::string> with_file_prefixes(std::string_view f) {
  std::optional<std::string> out;
  size_t copied = 0;
  // `copied` is the offset up to which `f` has been dealt with, so insertions must come in
  // ascending order; each first copies the text since the one before.
  auto insert = [&](size_t at, std::string_view prefix) {
    if (!out) out.emplace().reserve(f.size() + 16);
    out->append(f.substr(copied, at - copied));
    out->append(prefix);
    copied = at;
  };
  std::vector<Frame> frames;
  std::vector<std::string_view> names;  // LET and LAMBDA names in scope, without their prefix
  auto in_scope = [&](std::string_view w) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return text::ascii_iequals(n, w); });
  };
  // A closing bracket with no open frame is ignored. Otherwise the frame's names go out of scope:
  // in LET(x,1,x)+x the last x gets no prefix.
  auto pop = [&] {
    if (frames.empty()) return;
    names.resize(frames.back().names);
    frames.pop_back();
  };
  bool arg_start = false;  // only blanks since the frame's "(" or ","
  for (size_t i = 0; i < f.size();) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      for (++i; i < f.size(); ++i)
        if (f[i] == c) {
          if (i + 1 < f.size() && f[i + 1] == c) ++i;
          else break;
        }
      ++i;
      arg_start = false;
      continue;
    }
    // Brackets nest, and an apostrophe escapes the next character, so Table1[a']b] ends at the
    // last bracket. Skipping the whole part also keeps the "#" of [#Headers] away from the spill
    // test.
    if (c == '[') {
      for (int depth = 0; i < f.size(); ++i) {
        if (f[i] == '\'' && i + 1 < f.size()) ++i;
        else if (f[i] == '[') ++depth;
        else if (f[i] == ']' && --depth == 0) break;
      }
      ++i;
      arg_start = false;
      continue;
    }
    // Blanks leave `arg_start` alone, so LET( x, 1, x) still declares x.
    if (space(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      // A spill written C1# is stored as the application stores it, ANCHORARRAY(C1).
      if (const size_t from = spilled_cell_start(f, i); from != std::string_view::npos && from >= copied) {
        // SUM(Sheet1!C1#) becomes SUM(_xlfn.ANCHORARRAY(Sheet1!C1)): one insertion before the
        // reference, one after it, and then `copied` steps over the "#".
        insert(from, "_xlfn.ANCHORARRAY(");
        insert(i, ")");
        copied = i + 1;
      }
    }
    // Commas between braces separate array elements, not arguments. If they counted in
    // LET(x,{1,2},y,3,x+y), y would move from argument 2 to 3 and be taken for a value.
    if (!word_char(c)) {
      if (c == '(') frames.push_back({Frame::Kind::Other, 0, names.size()});
      else if (c == '{') frames.push_back({Frame::Kind::Array, 0, names.size()});
      else if (c == ')' || c == '}') pop();
      else if (c == ',' && !frames.empty() && frames.back().kind != Frame::Kind::Array) ++frames.back().arg;
      arg_start = (c == '(' || c == ',') && !frames.empty() && frames.back().kind != Frame::Kind::Array;
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < f.size() && word_char(f[i])) ++i;
    const std::string_view w = f.substr(start, i - start);
    const char before = start > 0 ? f[start - 1] : '\0';
    const char after = i < f.size() ? f[i] : '\0';
    const bool declaring_place = arg_start;
    arg_start = false;
    if ((c >= '0' && c <= '9') || (c == '.' && w.size() > 1 && w[1] >= '0' && w[1] <= '9')) continue;  // a number
    if (after == '(') {
      // A name in scope wins over the tables, so a LAMBDA bound to "sort" is called as _xlpm.sort.
      // A prefixed call gets nothing more, but its bare name still picks the frame kind, so names
      // inside _xlfn.LET( are tracked too.
      auto [bare, prefixed] = bare_function(w);
      if (!prefixed && in_scope(w)) {
        insert(start, kPm);
      } else if (!prefixed) {
        if (std::string_view p = file_prefix_of(w); !p.empty()) insert(start, p);
      }
      const Frame::Kind kind = text::ascii_iequals(bare, "LET")      ? Frame::Kind::Let
                               : text::ascii_iequals(bare, "LAMBDA") ? Frame::Kind::Lambda
                                                                     : Frame::Kind::Other;
      frames.push_back({kind, 0, names.size()});
      arg_start = true;
      ++i;
      continue;
    }
    // Sheet prefixes, what follows them, and the parts of references are no LET or LAMBDA names.
    if (after == '!' || before == '!' || before == '$' || after == '$' || before == ':' || after == ':') continue;
    const auto pm = without(w, kPm);
    const std::string_view name = pm ? *pm : w;
    if (declaring_place && !frames.empty()) {
      size_t k = i;
      while (k < f.size() && space(f[k])) ++k;
      const Frame& fr = frames.back();
      // In LET(x,1,x+1) the first x is followed by a comma and declares; the x at argument 2 is
      // followed by "+", so it is a use. The result is _xlfn.LET(_xlpm.x,1,_xlpm.x+1).
      const bool declares = k < f.size() && f[k] == ',' &&
                            (fr.kind == Frame::Kind::Lambda || (fr.kind == Frame::Kind::Let && fr.arg % 2 == 0));
      if (declares) {
        // Kept without its prefix, so later uses match however the declaration was written.
        names.push_back(name);
        if (!pm) insert(start, kPm);
        continue;
      }
    }
    if (!pm && in_scope(w)) insert(start, kPm);
  }
  if (out) out->append(f.substr(copied));
  return out;
}

}  // namespace qx::write
