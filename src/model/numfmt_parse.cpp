// Built-in codes, the code parser and the per-thread cache of parsed codes.
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "model/numfmt.h"
#include "model/numfmt_text.h"
#include "base/text.h"
#include "base/parallel.h"

namespace qx::numfmt {

namespace {

// builtin_format_code returns this for id 0, for ids above 49 and for the empty entries of
// kBuiltin.
constexpr std::string_view kGeneral = "General";

// Index id - 1 for ids 1 to 49; an empty entry has no code of its own.
constexpr std::array<std::string_view, 49> kBuiltin = {
    "0", "0.00", "#,##0", "#,##0.00", "", "", "", "",                                        // 1-8
    "0%", "0.00%", "0.00E+00", "# ?/?", "# ?\?/?\?", "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy",  // 9-17
    "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss", "m/d/yy h:mm",                          // 18-22
    "", "", "", "", "", "", "", "", "", "", "", "", "", "",                                  // 23-36
    "#,##0 ;(#,##0)", "#,##0 ;[Red](#,##0)", "#,##0.00;(#,##0.00)", "#,##0.00;[Red](#,##0.00)",  // 37-40
    "", "", "", "",                                                                          // 41-44
    "mm:ss", "[h]:mm:ss", "mmss.0", "##0.0E+0", "@",                                         // 45-49
};

struct NamedColor {
  std::string_view name, rgb;
};
// The order matters: read_bracket takes [Color3] as index 2, which is red. Names stay in capitals
// because they are compared with upper-cased text.
constexpr NamedColor kNamedColors[] = {
    {"BLACK", "#000000"}, {"WHITE", "#FFFFFF"},   {"RED", "#FF0000"},     {"GREEN", "#00FF00"},
    {"BLUE", "#0000FF"},  {"YELLOW", "#FFFF00"}, {"MAGENTA", "#FF00FF"}, {"CYAN", "#00FFFF"},
};

bool is_white(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Code point of the n-byte UTF-8 sequence at i; the caller guarantees that i + n stays inside s.
// The mask drops the length bits of the lead byte: E2 80 83 with n = 3 gives 2, then 0x80, then
// 0x2003, which is_white accepts.
uint32_t decode(std::string_view s, size_t i, size_t n) {
  auto b = static_cast<unsigned char>(s[i]);
  if (n == 1) return b;
  uint32_t c = b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view s) {
  // from_chars takes no leading "+", so it is removed here; a second sign or a "-" still fails
  // below.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer check rejects trailing text such as "3x", the error check an empty match or a
  // value above 32 bits.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A float in the usual text syntax: sign, digits with an optional point, optional exponent,
// or inf / infinity / nan in any case. Out-of-range values become infinity or zero.
std::optional<double> parse_f64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (text::ascii_iequals(s, "inf") || text::ascii_iequals(s, "infinity"))
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (text::ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // The shape is checked by hand first, because from_chars would stop quietly at the first
  // character it cannot use.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass, a lone "." does not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  size_t mant_end = i;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t d = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == d) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars leaves v unchanged on a range error, so whether the result is infinity or zero has
  // to be worked out from the text.
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small: decide by the decimal magnitude of the text.
    bool nonzero = false;
    for (size_t k = 0; k < mant_end; ++k) nonzero |= s[k] >= '1' && s[k] <= '9';
    // A double, so that a very long exponent grows towards infinity instead of overflowing an
    // integer.
    double exp10 = 0;
    if (mant_end < s.size()) {
      // mant_end is the position of the "e"; the scan above has already proved that only an
      // optional sign and digits follow it.
      std::string_view e = s.substr(mant_end + 1);
      bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '+' || e[0] == '-')) e.remove_prefix(1);
      for (char c : e) exp10 = exp10 * 10 + (c - '0');
      if (eneg) exp10 = -exp10;
    }
    // "1e400" gives 400 + 1 > 0 and so infinity; "1e-400" gives -400 + 1 and so zero.
    v = (nonzero && exp10 + static_cast<double>(int_digits) > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return std::nullopt;
  }
  return neg ? -v : v;
}

NumberFormatToken tok(TokenKind k) {
  NumberFormatToken t;
  t.kind = k;
  return t;
}

NumberFormatToken literal(std::string_view text) {
  NumberFormatToken t;
  t.kind = TokenKind::Literal;
  t.text = std::string(text);
  return t;
}

// Token counts are 8 bits wide; a run of 300 letters is stored as 255 instead of wrapping to 44.
uint8_t clamp8(size_t n) { return static_cast<uint8_t>(n > 255 ? 255 : n); }

// Tries a colour name, a colour number, a condition, an elapsed-time unit and a currency, in that
// order, and stops at the first that fits. Colour and condition are fields of the section, so a
// later bracket replaces an earlier one; the other two append a token. Content that fits nothing
// is dropped without an error.
void read_bracket(std::string_view content, NumberFormatSection& sec) {
  content = trim_ws(content);
  if (content.empty()) return;
  std::string up = text::ascii_uppered(content);
  if (up.size() >= 3 && up.size() <= 7) {
    for (const auto& nc : kNamedColors) {
      if (up == nc.name) {
        sec.color = std::string(nc.rgb);
        return;
      }
    }
  }
  if (up.size() > 4 && up.starts_with("COLOR")) {
    // The inner trim lets "[Color 3]" through. A missing number or one outside 1 to 8 falls on to
    // the later tests, which ignore it.
    auto n = parse_u32(trim_ws(std::string_view(up).substr(5)));
    if (n && *n >= 1 && *n <= 8) {
      sec.color = std::string(kNamedColors[*n - 1].rgb);
      return;
    }
  }
  {
    ConditionOp op{};
    size_t len = 0;
    // The two-character operators must be tested first: otherwise ">=5" would be taken as ">" with
    // the number "=5", which parse_f64 refuses.
    if (content.starts_with(">=")) op = ConditionOp::GreaterEqual, len = 2;
    else if (content.starts_with("<=")) op = ConditionOp::LessEqual, len = 2;
    else if (content.starts_with("<>")) op = ConditionOp::NotEqual, len = 2;
    else if (content[0] == '<') op = ConditionOp::Less, len = 1;
    else if (content[0] == '>') op = ConditionOp::Greater, len = 1;
    else if (content[0] == '=') op = ConditionOp::Equal, len = 1;
    if (len) {
      if (auto v = parse_f64(trim_ws(content.substr(len)))) {
        sec.condition = SectionCondition{op, *v};
        return;
      }
    }
  }
  char first = ascii_lower(content[0]);
  if (first == 'h' || first == 'm' || first == 's') {
    bool all = true;
    // One letter has to fill the whole bracket: "[mm]" becomes an elapsed token with count 2,
    // while "[hm]" adds nothing.
    for (char c : content) all &= ascii_lower(c) == first;
    if (all) {
      NumberFormatToken t = tok(TokenKind::Elapsed);
      t.ch = first;
      t.count = clamp8(content.size());
      sec.tokens.push_back(std::move(t));
      return;
    }
  }
  if (content[0] == '$') {
    std::string_view cur = content.substr(1);
    // Keeps what stands between "$" and the first "-": "[$kr-414]" yields the literal "kr" and
    // "[$-409]" yields no token. Without a "-", find returns npos and the whole rest is kept.
    cur = cur.substr(0, cur.find('-'));
    if (!cur.empty()) sec.tokens.push_back(literal(cur));
  }
}

// Reads one section from left to right and emits tokens in text order; "0.0%" gives Digit,
// DecimalPoint, Digit, Percent. No input is refused: a character without a meaning of its own
// becomes a literal. Each branch must move i forward, or the loop would not end.
NumberFormatSection read_section(std::string_view s) {
  NumberFormatSection sec;
  size_t i = 0;
  const size_t n = s.size();
  // Zero at the end of the text, so an escape, "_" or "*" standing last reads nothing past the end
  // and the loop still finishes.
  auto next_len = [&](size_t at) { return at < n ? utf8_len(s, at) : 0; };
  while (i < n) {
    char c = s[i];
    switch (c) {
      case '0':
      case '#':
      case '?': {
        // One token per placeholder, unlike date letters, whose runs are merged into one token
        // with a count.
        NumberFormatToken t = tok(TokenKind::Digit);
        t.ch = c;
        sec.tokens.push_back(std::move(t));
        ++i;
        break;
      }
      case '.': sec.tokens.push_back(tok(TokenKind::DecimalPoint)), ++i; break;
      case ',': sec.tokens.push_back(tok(TokenKind::Comma)), ++i; break;
      case '%': sec.tokens.push_back(tok(TokenKind::Percent)), ++i; break;
      case '/': sec.tokens.push_back(tok(TokenKind::Slash)), ++i; break;
      case '@': sec.tokens.push_back(tok(TokenKind::TextPlaceholder)), ++i; break;
      case '"': {
        size_t end = s.find('"', i + 1);
        // An unclosed quote makes the whole rest of the section literal, as cut_sections also
        // assumes.
        if (end == std::string_view::npos) {
          sec.tokens.push_back(literal(s.substr(i + 1)));
          i = n;
        } else {
          sec.tokens.push_back(literal(s.substr(i + 1, end - i - 1)));
          i = end + 1;
        }
        break;
      }
      case '\\': {
        size_t l = next_len(i + 1);
        if (l) sec.tokens.push_back(literal(s.substr(i + 1, l)));
        i += 1 + l;
        break;
      }
      case '_':
        // The character after "_" is consumed but not stored, so the token does not tell which one
        // it was; "*" below works the same way.
        sec.tokens.push_back(tok(TokenKind::Skip));
        i += 1 + next_len(i + 1);
        break;
      case '*':
        sec.tokens.push_back(tok(TokenKind::Fill));
        i += 1 + next_len(i + 1);
        break;
      case 'E':
      case 'e':
        // Only a directly following sign makes this an exponent; a lone "E" is plain text. The
        // token keeps the sign and the letter's case.
        if (i + 1 < n && (s[i + 1] == '+' || s[i + 1] == '-')) {
          NumberFormatToken t = tok(TokenKind::Exponent);
          t.plus = s[i + 1] == '+';
          t.ch = c;
          sec.tokens.push_back(std::move(t));
          i += 2;
        } else {
          sec.tokens.push_back(literal(s.substr(i, 1)));
          ++i;
        }
        break;
      case 'G':
      case 'g':
        if (starts_with_general(s.substr(i))) {
          sec.tokens.push_back(tok(TokenKind::General));
          i += 7;
        } else {
          sec.tokens.push_back(literal(s.substr(i, 1)));
          ++i;
        }
        break;
      case 'A':
      case 'a': {
        std::string_view rest = s.substr(i);
        // Only the section text is folded, so the pattern must be given in lower case.
        auto lower_starts = [&](std::string_view pat) {
          if (rest.size() < pat.size()) return false;
          for (size_t k = 0; k < pat.size(); ++k)
            if (ascii_lower(rest[k]) != pat[k]) return false;
          return true;
        };
        if (lower_starts("am/pm")) {
          // Written in capitals whatever the code's case; "a/p" keeps its own.
          NumberFormatToken t = tok(TokenKind::AmPm);
          t.text = "AM";
          t.text2 = "PM";
          sec.tokens.push_back(std::move(t));
          i += 5;
        } else if (lower_starts("a/p")) {
          NumberFormatToken t = tok(TokenKind::AmPm);
          t.text = std::string(rest.substr(0, 1));
          t.text2 = std::string(rest.substr(2, 1));
          sec.tokens.push_back(std::move(t));
          i += 3;
        } else {
          sec.tokens.push_back(literal(s.substr(i, 1)));
          ++i;
        }
        break;
      }
      case 'Y': case 'y': case 'M': case 'm': case 'D': case 'd':
      case 'H': case 'h': case 'S': case 's': {
        char lc = ascii_lower(c);
        // Case is ignored within a run, so "Yyyy" is one Year token with count 4.
        size_t j = i;
        while (j < n && ascii_lower(s[j]) == lc) ++j;
        // "m" is recorded as Month even where it stands for minutes: "h:mm" gives Hour, the
        // literal ":" and Month with count 2. Whoever reads the tokens has to tell the two apart
        // from the neighbours.
        TokenKind k = lc == 'y'   ? TokenKind::Year
                      : lc == 'm' ? TokenKind::Month
                      : lc == 'd' ? TokenKind::Day
                      : lc == 'h' ? TokenKind::Hour
                                  : TokenKind::Second;
        NumberFormatToken t = tok(k);
        t.count = clamp8(j - i);
        sec.tokens.push_back(std::move(t));
        i = j;
        break;
      }
      case '[': {
        size_t end = s.find(']', i + 1);
        if (end == std::string_view::npos) {
          read_bracket(s.substr(i + 1), sec);
          i = n;
        } else {
          read_bracket(s.substr(i + 1, end - i - 1), sec);
          i = end + 1;
        }
        break;
      }
      default: {
        // Steps by a whole UTF-8 sequence so that a multi-byte character is not split between two
        // literals.
        size_t l = utf8_len(s, i);
        sec.tokens.push_back(literal(s.substr(i, l)));
        i += l;
      }
    }
  }
  return sec;
}

// Cuts a code into its section texts; quotes, brackets and escapes keep a ";" inside.
std::vector<std::string> cut_sections(std::string_view code) {
  // Starts with one empty text, so an empty code still has one section, and "0;" has two.
  std::vector<std::string> out(1);
  size_t i = 0;
  const size_t n = code.size();
  // Appends the text from i up to end to the current section and moves i there.
  auto copy_to = [&](size_t end) {
    out.back().append(code.substr(i, end - i));
    i = end;
  };
  while (i < n) {
    char c = code[i];
    if (c == '"' || c == '[') {
      char close = c == '"' ? '"' : ']';
      size_t end = code.find(close, i + 1);
      // Quotes and brackets stay in the copied text, because read_section parses them again. Both
      // functions must agree on where such a run ends, or a ";" would cut in the wrong place.
      copy_to(end == std::string_view::npos ? n : end + 1);
    } else if (c == '\\' || c == '*' || c == '_') {
      // Takes the marker and the whole character after it, so "\;" does not end a section; a
      // marker standing last is copied alone.
      copy_to(i + 1 < n ? i + 1 + utf8_len(code, i + 1) : n);
    } else if (c == ';') {
      out.emplace_back();
      ++i;
    } else {
      copy_to(i + 1);
    }
  }
  return out;
}

// Seeded 64-bit string hash for the cache maps.
struct SeededHash {
  uint64_t seed = 0;
  static uint64_t mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ULL;
    x ^= x >> 32;
    return x;
  }
  size_t operator()(std::string_view s) const {
    const char* p = s.data();
    size_t len = s.size();
    // The length goes into the start value because the last partial word is padded with zeros;
    // texts that differ only in trailing zero bytes would otherwise be mixed from the same words.
    uint64_t h = seed ^ (len * 0x9E3779B97F4A7C15ULL);
    while (len >= 8) {
      uint64_t k;
      std::memcpy(&k, p, 8);
      h = (h ^ k) * 0x9E3779B97F4A7C15ULL;
      h ^= h >> 29;
      p += 8;
      len -= 8;
    }
    uint64_t k = 0;
    // Copies the remaining 0 to 7 bytes; the other bytes of k stay zero.
    std::memcpy(&k, p, len);
    return mix(h ^ k);
  }
};

constexpr size_t kGenerationSize = 128;
// In bytes. Longer codes are parsed anew on each call, which bounds the memory the cache spends on
// keys.
constexpr size_t kMaxCachedCode = 256;

// One generation: an open-addressing table of twice its capacity, so probes stay short.
class Generation {
 public:
  size_t size() const { return count_; }

  // The returned pointer leads into the table, so it must not be used after a reset or after the
  // slot is reassigned.
  const SharedFormat* find(std::string_view code) const {
    const uint64_t h = hash_(code);
    // Linear probing, wrapping at the end. The loop relies on a free slot to stop at, which holds
    // while the owner keeps at most 128 entries in the 256 slots.
    for (size_t i = h & kMask;; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (!s.form) return nullptr;
      if (s.hash == h && s.code == code) return &s.form;
    }
  }

  void insert_or_assign(std::string_view code, SharedFormat form) {
    const uint64_t h = hash_(code);
    for (size_t i = h & kMask;; i = (i + 1) & kMask) {
      Slot& s = slots_[i];
      if (!s.form) {
        s.hash = h;
        s.code.assign(code);
        s.form = std::move(form);
        ++count_;
        return;
      }
      // The same code again replaces the format and leaves count_ alone.
      if (s.hash == h && s.code == code) {
        s.form = std::move(form);
        return;
      }
    }
  }

  // Empties the table and draws a new hash seed.
  void reset() {
    for (auto& s : slots_) {
      // Drops only the cache's share; a caller still holding the SharedFormat keeps its object
      // alive.
      s.form.reset();
      s.code.clear();
    }
    count_ = 0;
    // Must come after the slots are emptied: entries were placed by the old seed and could not be
    // found with a new one.
    hash_.seed = fresh_seed();
  }

 private:
  static constexpr size_t kSlots = 2 * kGenerationSize;
  // Works as a wrap-around mask only while kSlots is a power of two; here 256 gives 255.
  static constexpr size_t kMask = kSlots - 1;
  struct Slot {
    uint64_t hash = 0;
    std::string code;
    SharedFormat form;  // empty: the slot is free
  };

  static uint64_t fresh_seed() {
    static thread_local uint64_t counter = 0;
    const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The counter makes repeated calls on a thread differ even when the clock has not moved, and
    // its address separates threads running at the same time.
    return SeededHash::mix(now ^ (reinterpret_cast<uintptr_t>(&counter) + ++counter * 0x9E3779B97F4A7C15ULL));
  }

  std::array<Slot, kSlots> slots_;
  size_t count_ = 0;
  SeededHash hash_{fresh_seed()};
};

// Keeps recent codes without tracking single uses. New entries go into current; when it is full it
// becomes previous, and the older previous is discarded. parsed_format copies a hit in previous
// back into current, so codes still in use survive the rotation.
struct ParsedFormatCache {
  std::unique_ptr<Generation> current = std::make_unique<Generation>();
  std::unique_ptr<Generation> previous = std::make_unique<Generation>();

  // Rotation reuses the discarded generation's storage for the new current one.
  void insert(std::string_view code, SharedFormat f) {
    // With 128 entries present, the next insert rotates first. The swap has to precede the reset,
    // since it is the old previous table that is to be emptied.
    if (current->size() >= kGenerationSize) {
      std::swap(current, previous);
      current->reset();
    }
    current->insert_or_assign(code, std::move(f));
  }
};

// The cache lives behind trivially destructible pointers so that a call made while the
// thread's other thread-locals are torn down sees it gone instead of touching freed memory.
thread_local ParsedFormatCache* t_cache = nullptr;
// Tells "not created yet" from "already destroyed", as t_cache is null in both cases.
thread_local bool t_cache_gone = false;

struct CacheOwner {
  ~CacheOwner() {
    delete t_cache;
    t_cache = nullptr;
    t_cache_gone = true;
  }
};

// Creates the cache on a thread's first use. The result is null once the owner has been destroyed,
// and callers must then parse without a cache.
ParsedFormatCache* thread_cache() {
  if (t_cache) return t_cache;
  if (t_cache_gone) return nullptr;
  (void)parallel::per_thread<CacheOwner>();
  t_cache = new ParsedFormatCache();
  return t_cache;
}

}  // namespace

// Strips Unicode white space at both ends and returns a view into s, which must outlive the
// result. Text that is all white space comes back empty.
std::string_view trim_ws(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e) {
    size_t l = utf8_len(s, b);
    if (!is_white(decode(s, b, l))) break;
    b += l;
  }
  while (e > b) {
    // Walks back over at most three continuation bytes to find the lead byte of the last
    // character.
    size_t st = e - 1;
    while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80 && e - st < 4) --st;
    size_t l = utf8_len(s, st);
    // If the sequence found does not end exactly at e, the bytes are malformed and the last byte
    // is judged alone.
    if (st + l != e) l = 1, st = e - 1;
    if (!is_white(decode(s, st, l))) break;
    e = st;
  }
  return s.substr(b, e - b);
}

// A prefix test that ignores ASCII case, so longer text such as "GENERAL;0" passes too.
bool starts_with_general(std::string_view s) {
  if (s.size() < 7) return false;
  for (size_t k = 0; k < 7; ++k)
    if (ascii_lower(s[k]) != "general"[k]) return false;
  return true;
}

std::string_view builtin_format_code(uint16_t id) {
  if (id == 0 || id > kBuiltin.size()) return kGeneral;
  // Id 14 reads index 13, "m/d/yy"; id 5 finds an empty entry and falls back to General.
  std::string_view c = kBuiltin[id - 1];
  return c.empty() ? kGeneral : c;
}

// With a NaN on either side NotEqual holds and every other operator fails.
bool SectionCondition::holds(double x) const {
  switch (op) {
    case ConditionOp::Less: return x < threshold;
    case ConditionOp::LessEqual: return x <= threshold;
    case ConditionOp::Greater: return x > threshold;
    case ConditionOp::GreaterEqual: return x >= threshold;
    case ConditionOp::Equal: return x == threshold;
    case ConditionOp::NotEqual: return !(x == threshold);
  }
  return false;
}

bool NumberFormatSection::has(TokenKind k) const {
  for (const auto& t : tokens)
    if (t.kind == k) return true;
  return false;
}

bool NumberFormatSection::has_date_time() const {
  for (const auto& t : tokens)
    if (t.is_date_time()) return true;
  return false;
}

ParsedNumberFormat parse_format(std::string_view code) {
  ParsedNumberFormat f;
  auto texts = cut_sections(code);
  // Sections after the fourth are ignored; there is at least one, since cut_sections starts with
  // one.
  size_t k = texts.size() < 4 ? texts.size() : 4;
  f.sections.reserve(k);
  for (size_t i = 0; i < k; ++i) f.sections.push_back(read_section(texts[i]));
  return f;
}

// On a hit in current, keep is left untouched and the reference depends on the cache entry, so it
// may dangle once later inserts discard that table. On other paths keep owns the format. Callers
// should therefore finish with the reference before requesting further formats.
const ParsedNumberFormat& borrow_format(std::string_view code, SharedFormat& keep) {
  ParsedFormatCache* cache = code.size() > kMaxCachedCode ? nullptr : thread_cache();
  if (cache) {
    if (const SharedFormat* hit = cache->current->find(code)) return **hit;
  }
  // Looks up once more, which also finds the code in previous and moves it forward.
  keep = parsed_format(code);
  return *keep;
}

SharedFormat parsed_format(std::string_view code) {
  if (code.size() > kMaxCachedCode) return std::make_shared<const ParsedNumberFormat>(parse_format(code));
  ParsedFormatCache* cache = thread_cache();
  if (!cache) return std::make_shared<const ParsedNumberFormat>(parse_format(code));
  if (const SharedFormat* hit = cache->current->find(code)) return *hit;
  if (const SharedFormat* hit = cache->previous->find(code)) {
    // The copy must be taken before the insert: a rotation there resets the very table that hit
    // points into.
    SharedFormat f = *hit;
    cache->insert(code, f);
    return f;
  }
  SharedFormat f = std::make_shared<const ParsedNumberFormat>(parse_format(code));
  cache->insert(code, f);
  return f;
}

}  // namespace qx::numfmt
