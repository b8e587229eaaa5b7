/*
 * Compiles a subset of regular expressions and tells whether a UTF-8 text contains a match.
 * Compiling parses the pattern into a node tree, measures the program the tree would need, and
 * only then emits it as a flat list of instructions. A pattern outside the subset or over a limit
 * yields no Regex rather than an approximate one. Searching steps a set of threads through the
 * text one character at a time without backtracking, so an instruction is visited at most once per
 * position. The search reuses scratch lists and marks held in the Regex, so one object cannot
 * serve two searches at once.
 */
#include "functions/regex.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace qx::regex {
namespace {

constexpr uint32_t kInfinite = UINT32_MAX;
// Code points, then the stray bytes of malformed UTF-8 above them.
constexpr uint32_t kTop = 0x110000u + 0xFF;

// Reads the character at i, which must be inside s, and moves i past it. A byte that starts no
// valid sequence is taken alone and becomes 0x110000 + b, so 0xFF gives kTop. Such a value equals
// no code point, yet "." and negated classes still match it.
uint32_t next_char(std::string_view s, size_t& i) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  if (c < 0) {
    ++i;
    return 0x110000u + b;
  }
  i = static_cast<size_t>(pos);
  return static_cast<uint32_t>(c);
}

enum class Kind : uint8_t { Empty, Class, Any, LineStart, LineEnd, Concat, Alternate, Repeat };

// Kids are indices into the parser's node list, not pointers, because that list moves as it grows.
// cls is an index into the class list and counts for Class; min and max count for Repeat.
struct Node {
  Kind kind;
  uint32_t cls = 0;
  uint32_t min = 0, max = 0;
  std::vector<uint32_t> kids;
};

void add_ascii_class(std::vector<Range>& out, char which) {
  switch (which) {
    case 'd': out.push_back({'0', '9'}); break;
    case 'w':
      out.push_back({'0', '9'});
      out.push_back({'A', 'Z'});
      out.push_back({'_', '_'});
      out.push_back({'a', 'z'});
      break;
    case 's':
      // Tab to carriage return also covers line feed, vertical tab and form feed.
      out.push_back({'\t', '\r'});
      out.push_back({' ', ' '});
      break;
  }
}

// Sorts by lower end and emits the gaps, up to kTop so that stray bytes are included. For 0-9 the
// result is {0, '0' - 1} and {'9' + 1, kTop}. The max keeps overlapping input ranges from moving
// the sweep backwards.
std::vector<Range> complement(std::vector<Range> r) {
  std::sort(r.begin(), r.end(), [](Range a, Range b) { return a.lo < b.lo; });
  std::vector<Range> out;
  uint32_t from = 0;
  for (const Range x : r) {
    if (x.lo > from) out.push_back({from, x.lo - 1});
    from = std::max(from, x.hi + 1);
  }
  if (from <= kTop) out.push_back({from, kTop});
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  const char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Recursive descent over one shared cursor, i_: alternation calls concatenation, which calls atom
// and then quantified. Each returns a node index, or none to refuse the whole pattern; there is no
// recovery after a failure. Classes go straight into the list passed in, so that list must outlive
// the parser.
class Parser {
 public:
  Parser(std::string_view p, std::vector<CharClass>& classes) : p_(p), classes_(classes) {}

  std::optional<uint32_t> parse() {
    const auto root = alternation(0);
    // Leftover input means an unmatched ")": "a)" stops with i_ at 1 of 2.
    if (!root || i_ != p_.size()) return std::nullopt;
    return root;
  }
  size_t at() const { return i_; }
  void skip(size_t n) { i_ += n; }
  std::vector<Node> nodes;

 private:
  uint32_t node(Node n) {
    nodes.push_back(std::move(n));
    return static_cast<uint32_t>(nodes.size() - 1);
  }
  uint32_t class_node(CharClass c) {
    classes_.push_back(std::move(c));
    return node(Node{Kind::Class, static_cast<uint32_t>(classes_.size() - 1), 0, 0, {}});
  }

  std::optional<uint32_t> alternation(int depth) {
    // Depth grows by one for each open parenthesis. The limit bounds the recursion here and, since
    // the tree is no deeper than the pattern, in program_size and Emitter as well.
    if (depth > kMaxDepth) return std::nullopt;
    std::vector<uint32_t> branches;
    while (true) {
      const auto c = concatenation(depth);
      if (!c) return std::nullopt;
      branches.push_back(*c);
      if (i_ < p_.size() && p_[i_] == '|') {
        ++i_;
        continue;
      }
      break;
    }
    if (branches.size() == 1) return branches[0];
    return node(Node{Kind::Alternate, 0, 0, 0, std::move(branches)});
  }

  std::optional<uint32_t> concatenation(int depth) {
    std::vector<uint32_t> items;
    while (i_ < p_.size() && p_[i_] != '|' && p_[i_] != ')') {
      const auto a = atom(depth);
      if (!a) return std::nullopt;
      // A quantifier binds to the atom just read: in "ab*" only b is repeated.
      const auto q = quantified(*a);
      if (!q) return std::nullopt;
      items.push_back(*q);
    }
    // An empty branch is legal, as in "a|" or "()", and matches without reading.
    if (items.empty()) return node(Node{Kind::Empty, 0, 0, 0, {}});
    if (items.size() == 1) return items[0];
    return node(Node{Kind::Concat, 0, 0, 0, std::move(items)});
  }

  // "{m}", "{m,}" or "{m,n}" at i_: its bounds and length, or none when it is not one.
  std::optional<std::pair<uint32_t, uint32_t>> counted(size_t& len, bool& bad) const {
    // Expects "{" at i_ and scans with its own index, so quantifier_here can look ahead without
    // moving the cursor.
    size_t j = i_ + 1;
    auto number = [&](uint32_t& out) {
      const size_t from = j;
      uint64_t v = 0;
      while (j < p_.size() && is_digit(p_[j])) {
        // Held at one above the limit, so a long run of digits cannot overflow and quantified
        // still refuses it.
        v = std::min<uint64_t>(v * 10 + static_cast<uint64_t>(p_[j] - '0'), uint64_t{kMaxRepeat} + 1);
        ++j;
      }
      out = static_cast<uint32_t>(v);
      return j > from;
    };
    uint32_t lo = 0, hi = 0;
    if (j < p_.size() && p_[j] == ',') {
      // "{,n}" is read differently by different engines.
      size_t k = j + 1;
      while (k < p_.size() && is_digit(p_[k])) ++k;
      // "{,5}" sets bad, which makes the pattern fail; "{,}" does not and is read as literal text.
      bad = k > j + 1 && k < p_.size() && p_[k] == '}';
      return std::nullopt;
    }
    if (!number(lo)) return std::nullopt;
    if (j < p_.size() && p_[j] == '}') {
      len = j + 1 - i_;
      return std::pair{lo, lo};
    }
    if (j >= p_.size() || p_[j] != ',') return std::nullopt;
    ++j;
    // "{2,}" has no upper bound. "{2,x}" also gets this far, but fails the test for "}" and
    // becomes literal.
    if (!number(hi)) hi = kInfinite;
    if (j >= p_.size() || p_[j] != '}') return std::nullopt;
    len = j + 1 - i_;
    return std::pair{lo, hi};
  }

  // Whether a quantifier starts at i_ (a "{" not forming one is a literal).
  bool quantifier_here() const {
    if (i_ >= p_.size()) return false;
    const char c = p_[i_];
    if (c == '*' || c == '+' || c == '?') return true;
    if (c != '{') return false;
    size_t len = 0;
    bool bad = false;
    // The bad form counts as a quantifier so that quantified or atom meets it and refuses it,
    // instead of taking "{" as a literal.
    return counted(len, bad).has_value() || bad;
  }

  std::optional<uint32_t> quantified(uint32_t a) {
    if (!quantifier_here()) return a;
    const Kind k = nodes[a].kind;
    // Repeating an anchor is refused. Groups leave no node of their own, so "(^)*" is refused like
    // "^*".
    if (k == Kind::LineStart || k == Kind::LineEnd) return std::nullopt;
    uint32_t lo = 0, hi = kInfinite;
    const char c = p_[i_];
    if (c == '{') {
      size_t len = 0;
      bool bad = false;
      const auto b = counted(len, bad);
      if (!b) return std::nullopt;
      lo = b->first;
      hi = b->second;
      // "{3,2}" is refused here, and so are counts beyond the limit; kInfinite is exempt from both
      // tests.
      if (lo > kMaxRepeat || (hi != kInfinite && (hi > kMaxRepeat || hi < lo))) return std::nullopt;
      i_ += len;
    } else {
      lo = c == '+' ? 1 : 0;
      hi = c == '?' ? 1 : kInfinite;
      ++i_;
    }
    // The search reports whether there is a match, not how long it is, so greedy and lazy forms
    // compile alike.
    if (i_ < p_.size() && p_[i_] == '?') ++i_;  // lazy: the same match or no match
    // Possessive or doubled quantifiers.
    if (quantifier_here()) return std::nullopt;
    return node(Node{Kind::Repeat, 0, lo, hi, {a}});
  }

  // One escaped character or class after a backslash, into `out`; `single` is set when it is a
  // single character (then `ch` holds it).
  bool escape(std::vector<Range>& out, bool& single, uint32_t& ch) {
    // i_ is on the backslash at entry and past the whole escape on success. A class escape leaves
    // ch untouched, so callers must look at single first.
    if (++i_ >= p_.size()) return false;
    const char e = p_[i_];
    single = true;
    switch (e) {
      case 'd': case 'w': case 's':
        add_ascii_class(out, e);
        single = false;
        ++i_;
        return true;
      case 'D': case 'W': case 'S': {
        std::vector<Range> r;
        add_ascii_class(r, static_cast<char>(e | 0x20));
        for (const Range x : complement(std::move(r))) out.push_back(x);
        single = false;
        ++i_;
        return true;
      }
      case 't': ch = '\t'; break;
      case 'n': ch = '\n'; break;
      case 'r': ch = '\r'; break;
      case 'f': ch = '\f'; break;
      case 'a': ch = 0x07; break;
      case 'e': ch = 0x1B; break;
      case 'x': {
        uint32_t v = 0;
        size_t j = i_ + 1;
        if (j < p_.size() && p_[j] == '{') {
          size_t digits = 0;
          // Seven hex digits at most keep v below 2^28, clear of overflow. An eighth digit stands
          // where "}" must be and fails the test below.
          for (++j; j < p_.size() && hex_value(p_[j]) >= 0 && digits < 7; ++j, ++digits)
            v = v * 16 + static_cast<uint32_t>(hex_value(p_[j]));
          if (digits == 0 || j >= p_.size() || p_[j] != '}' || v > 0x10FFFF) return false;
          i_ = j + 1;
        } else {
          // Exactly two digits: engines read fewer differently.
          if (j + 1 >= p_.size() || hex_value(p_[j]) < 0 || hex_value(p_[j + 1]) < 0) return false;
          v = static_cast<uint32_t>(hex_value(p_[j]) * 16 + hex_value(p_[j + 1]));
          i_ = j + 2;
        }
        ch = v;
        out.push_back({v, v});
        return true;
      }
      default:
        // Escaped punctuation is itself; any other letter or digit is outside the subset.
        if (is_alnum(static_cast<unsigned char>(e))) return false;
        // Takes a whole multi-byte character and moves i_ itself, hence the direct return past the
        // ++i_ below.
        ch = next_char(p_, i_);
        out.push_back({ch, ch});
        return true;
    }
    ++i_;
    out.push_back({ch, ch});
    return true;
  }

  std::optional<uint32_t> bracket() {
    ++i_;  // "["
    CharClass c;
    if (i_ < p_.size() && p_[i_] == '^') {
      c.negated = true;
      ++i_;
    }
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return std::nullopt;
      // A "]" in first place is a literal, so "[]a]" holds "]" and "a"; the same goes for "[^]a]".
      if (p_[i_] == ']' && !first) {
        ++i_;
        break;
      }
      first = false;
      // POSIX classes and collating elements are outside the subset.
      if (p_[i_] == '[' && i_ + 1 < p_.size() && (p_[i_ + 1] == ':' || p_[i_ + 1] == '.' || p_[i_ + 1] == '='))
        return std::nullopt;
      uint32_t lo = 0;
      bool single = true;
      if (p_[i_] == '\\') {
        if (!escape(c.ranges, single, lo)) return std::nullopt;
        // A class cannot start a range: in "[\d-z]" the "-" is read next as a literal.
        if (!single) continue;
        // escape has already stored the character. It is taken back because it may be the low end
        // of a range; the code below stores it in either case.
        c.ranges.pop_back();
      } else {
        lo = next_char(p_, i_);
      }
      // A "-" right before "]" is not a range, so "[a-]" holds "a" and "-".
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        uint32_t hi = 0;
        if (p_[i_] == '\\') {
          std::vector<Range> r;
          if (!escape(r, single, hi) || !single) return std::nullopt;
        } else if (p_[i_] == '[') {
          return std::nullopt;
        } else {
          hi = next_char(p_, i_);
        }
        if (hi < lo) return std::nullopt;
        c.ranges.push_back({lo, hi});
      } else {
        c.ranges.push_back({lo, lo});
      }
    }
    return class_node(std::move(c));
  }

  std::optional<uint32_t> atom(int depth) {
    // The caller guarantees a character at i_ that is neither "|" nor ")".
    const char c = p_[i_];
    switch (c) {
      case '(': {
        ++i_;
        if (i_ < p_.size() && p_[i_] == '?') {
          if (i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
            i_ += 2;
          } else {
            return std::nullopt;  // lookaround, named groups, inline options
          }
        }
        const auto inner = alternation(depth + 1);
        if (!inner || i_ >= p_.size() || p_[i_] != ')') return std::nullopt;
        ++i_;
        // A group returns its content bare: nothing is captured, so grouping matters only for the
        // shape of the tree.
        return inner;
      }
      case '[': return bracket();
      case '.': ++i_; return node(Node{Kind::Any, 0, 0, 0, {}});
      case '^': ++i_; return node(Node{Kind::LineStart, 0, 0, 0, {}});
      case '$': ++i_; return node(Node{Kind::LineEnd, 0, 0, 0, {}});
      case '*': case '+': case '?': return std::nullopt;
      case '\\': {
        CharClass cls;
        bool single = true;
        uint32_t ch = 0;
        if (!escape(cls.ranges, single, ch)) return std::nullopt;
        return class_node(std::move(cls));
      }
      default:
        // "{2}" with nothing before it is refused, while "{x" falls through to a literal.
        if (c == '{' && quantifier_here()) return std::nullopt;
        {
          const uint32_t ch = next_char(p_, i_);
          return class_node(CharClass{{{ch, ch}}, false});
        }
    }
  }

  std::string_view p_;
  size_t i_ = 0;
  std::vector<CharClass>& classes_;
};

// Program size of a node, saturated just above the limit.
uint64_t program_size(const std::vector<Node>& nodes, uint32_t n, std::vector<uint64_t>& memo) {
  if (memo[n] != UINT64_MAX) return memo[n];
  const Node& x = nodes[n];
  uint64_t s = 0;
  switch (x.kind) {
    case Kind::Empty: s = 0; break;
    case Kind::Class: case Kind::Any: case Kind::LineStart: case Kind::LineEnd: s = 1; break;
    case Kind::Concat: case Kind::Alternate:
      for (const uint32_t k : x.kids) s += program_size(nodes, k, memo);
      // Every branch but the last adds a Split and a Jump.
      if (x.kind == Kind::Alternate) s += 2 * (x.kids.size() - 1);
      break;
    case Kind::Repeat: {
      const uint64_t b = program_size(nodes, x.kids[0], memo);
      if (x.max == kInfinite) {
        // "a*" takes 1 + 2 = 3 instructions, for the Split and the Jump back; "a{3,}" takes 3 + 1
        // = 4, as its last copy loops by one Split.
        s = x.min == 0 ? b + 2 : x.min * b + 1;
      } else {
        // Each optional copy carries its own Split: "a{2,4}" takes 2 + 2 * 2 = 6.
        s = x.min * b + (uint64_t{x.max} - x.min) * (b + 1);
      }
      break;
    }
  }
  // Capping each node keeps nested repeats from multiplying into an overflow, and a capped value
  // still exceeds the limit.
  memo[n] = std::min<uint64_t>(s, kMaxProgram + 1);
  return memo[n];
}

// Appends instructions whose targets are absolute indices into out_. A forward target is unknown
// when its instruction is written, so it is filled in later by index; a reference would not
// survive the vector's growth.
class Emitter {
 public:
  Emitter(const std::vector<Node>& nodes, std::vector<Inst>& out) : nodes_(nodes), out_(out) {}

  void emit(uint32_t n) {
    const Node& x = nodes_[n];
    switch (x.kind) {
      case Kind::Empty: break;
      case Kind::Class: out_.push_back({Op::Class, x.cls, 0}); break;
      case Kind::Any: out_.push_back({Op::Any, 0, 0}); break;
      case Kind::LineStart: out_.push_back({Op::LineStart, 0, 0}); break;
      case Kind::LineEnd: out_.push_back({Op::LineEnd, 0, 0}); break;
      case Kind::Concat:
        for (const uint32_t k : x.kids) emit(k);
        break;
      // "a|b" becomes 0 Split 1,3; 1 a; 2 Jump 4; 3 b; with 4 as the next instruction.
      case Kind::Alternate: {
        std::vector<size_t> jumps;
        for (size_t i = 0; i < x.kids.size(); ++i) {
          const bool last = i + 1 == x.kids.size();
          size_t split = 0;
          if (!last) {
            split = out_.size();
            out_.push_back({Op::Split, here() + 1, 0});
          }
          emit(x.kids[i]);
          if (!last) {
            jumps.push_back(out_.size());
            out_.push_back({Op::Jump, 0, 0});
            out_[split].y = here();
          }
        }
        for (const size_t j : jumps) out_[j].x = here();
        break;
      }
      case Kind::Repeat: {
        const uint32_t body = x.kids[0];
        if (x.max == kInfinite) {
          if (x.min == 0) {
            // "a*" becomes 0 Split 1,3; 1 a; 2 Jump 0, so the body can be skipped entirely.
            const uint32_t loop = here();
            out_.push_back({Op::Split, loop + 1, 0});
            emit(body);
            out_.push_back({Op::Jump, loop, 0});
            out_[loop].y = here();
          } else {
            // "a{3,}" becomes three copies of a at 0 to 2 and then 3 Split 2,4, which repeats the
            // last copy or goes on.
            for (uint32_t i = 1; i < x.min; ++i) emit(body);
            const uint32_t start = here();
            emit(body);
            out_.push_back({Op::Split, start, here() + 1});
          }
          break;
        }
        for (uint32_t i = 0; i < x.min; ++i) emit(body);
        // Each optional copy may skip to the end of all of them.
        std::vector<size_t> splits;
        // "a{1,3}" becomes 0 a; 1 Split 2,5; 2 a; 3 Split 4,5; 4 a.
        for (uint32_t i = x.min; i < x.max; ++i) {
          splits.push_back(out_.size());
          out_.push_back({Op::Split, here() + 1, 0});
          emit(body);
        }
        for (const size_t s : splits) out_[s].y = here();
        break;
      }
    }
  }

 private:
  uint32_t here() const { return static_cast<uint32_t>(out_.size()); }
  const std::vector<Node>& nodes_;
  std::vector<Inst>& out_;
};

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern) {
  if (pattern.size() > kMaxPatternBytes) return std::nullopt;
  Regex r;
  Parser parser(pattern, r.classes_);
  // Recognized at the very start only, and skipped before parsing because atom refuses every "(?"
  // but "(?:".
  if (pattern.starts_with("(?i)")) {
    r.ignore_case_ = true;
    parser.skip(4);
  }
  const auto root = parser.parse();
  if (!root) return std::nullopt;
  std::vector<uint64_t> memo(parser.nodes.size(), UINT64_MAX);
  // Measured before emitting, so nested counts that would expand into a huge program never take
  // the memory.
  if (program_size(parser.nodes, *root, memo) > kMaxProgram) return std::nullopt;
  Emitter(parser.nodes, r.program_).emit(*root);
  // Match comes last, so p + 1 exists for every instruction that steps forward.
  r.program_.push_back({Op::Match, 0, 0});
  r.mark_.assign(r.program_.size(), 0);
  r.steps_ = r.program_.size();  // building it is work too
  return r;
}

bool Regex::class_has(uint32_t cls, uint32_t c) const {
  const CharClass& k = classes_[cls];
  auto in = [&](uint32_t x) {
    for (const Range r : k.ranges)
      if (x >= r.lo && x <= r.hi) return true;
    return false;
  };
  bool hit = in(c);
  // Case is folded on the text character, never on the class ranges. Stray bytes are left out
  // because they are not code points.
  if (!hit && ignore_case_ && c < 0x110000u) {
    const auto u = static_cast<UChar32>(c);
    hit = in(static_cast<uint32_t>(u_tolower(u))) || in(static_cast<uint32_t>(u_toupper(u))) ||
          in(static_cast<uint32_t>(u_foldCase(u, U_FOLD_CASE_DEFAULT)));
  }
  // Negation comes after folding, so with "(?i)" the class "[^a]" rejects "A" as well.
  return hit != k.negated;
}

// Called for Class and Any alone, the two kinds that add puts into a list.
bool Regex::step_matches(const Inst& in, uint32_t c) const {
  if (in.op == Op::Any) return c != '\n';
  return class_has(in.x, c);
}

bool Regex::search(std::string_view text) {
  const size_t n = text.size();
  // Starts a new thread set without clearing mark_: a mark counts only if it equals the current
  // generation. When the counter wraps to 0, old marks could look current, so they are wiped once.
  auto fresh = [&] {
    if (++generation_ == 0) {
      std::fill(mark_.begin(), mark_.end(), 0);
      generation_ = 1;
    }
  };
  // Adds the thread at `pc` and every thread reachable from it without reading; true when one
  // of them is the match.
  auto add = [&](std::vector<uint32_t>& list, uint32_t pc, size_t pos) {
    stack_.clear();
    stack_.push_back(pc);
    while (!stack_.empty()) {
      const uint32_t p = stack_.back();
      stack_.pop_back();
      // Keeps each instruction at most once per set, and also ends loops that read nothing, such
      // as those of "(a*)*".
      if (mark_[p] == generation_) continue;
      mark_[p] = generation_;
      ++steps_;
      const Inst& in = program_[p];
      switch (in.op) {
        // Any thread reaching Match settles the answer, so the rest of the stack is dropped.
        case Op::Match: return true;
        case Op::Jump: stack_.push_back(in.x); break;
        case Op::Split:
          stack_.push_back(in.y);
          stack_.push_back(in.x);
          break;
        case Op::LineStart:
          // "^" holds at the start of the text, not after each line break.
          if (pos == 0) stack_.push_back(p + 1);
          break;
        case Op::LineEnd:
          // "$" holds at the end and just before a final line break, so "ab$" is found in "ab\n"
          // as well.
          if (pos == n || (pos + 1 == n && text[pos] == '\n')) stack_.push_back(p + 1);
          break;
        case Op::Class: case Op::Any: list.push_back(p); break;
      }
    }
    return false;
  };
  fresh();
  current_.clear();
  size_t pos = 0;
  while (true) {
    // A new thread starts at every position, so the match may begin anywhere. It shares the
    // generation of the threads carried over by the swap, which keeps it from adding an
    // instruction they already hold; a fresh() in between would allow duplicates.
    if (add(current_, 0, pos)) return true;
    // Tested after add, so "$" and empty matches still get their chance at the end of the text.
    if (pos == n) return false;
    size_t after = pos;
    const uint32_t c = next_char(text, after);
    // The new generation belongs to next_, which fills with the successors of the threads that
    // accept c.
    fresh();
    next_.clear();
    steps_ += current_.size();
    for (const uint32_t p : current_)
      if (step_matches(program_[p], c) && add(next_, p + 1, after)) return true;
    std::swap(current_, next_);
    pos = after;
  }
}

}  // namespace qx::regex
