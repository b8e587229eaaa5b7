// Text arguments and the character and case functions: LEN, LEFT, RIGHT, MID, CODE, CHAR, LOWER,
// UPPER, PROPER, TRIM, CLEAN, EXACT, T and REPT.
#include "functions/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"
#include "functions/args.h"

namespace qx::text {

// The character count is taken once here and travels with the text, so LEN, LEFT, RIGHT and REPT
// use `chars` without walking the bytes again. `args[i]` is read unchecked: the index must exist.
Result<TextArg, ErrorCode> text_arg(std::span<const Expr> args, EvalContext& ctx, size_t i) {
  auto t = eval::value_to_text(eval::eval_scalar(args[i], ctx));
  if (!t) return Err{t.error()};
  const size_t chars = eval::char_count(*t);
  // The limit is on characters, not bytes, so a text of multi-byte characters may be longer than
  // 32,767 bytes and still pass.
  if (chars > eval::kMaxTextChars) return Err{ErrorCode::Value};
  return TextArg{std::move(*t), chars};
}

// `count` must already equal the character count of `out`. A refused piece leaves both untouched,
// and a total of exactly 32,767 is still accepted.
bool push_capped(std::string& out, std::string_view piece, size_t& count) {
  const size_t total = count + eval::char_count(piece);
  if (total > eval::kMaxTextChars) return false;
  out.append(piece);
  count = total;
  return true;
}

// Counts lead bytes, so `from` has to lie on a character boundary. In "aéb" (bytes 61 C3 A9 62)
// with `from` 0 and `n` 2, the bytes at 0 and 1 use up `n`, the one at 2 is skipped and 3 is
// returned.
size_t skip_chars(std::string_view s, size_t from, uint64_t n) {
  size_t i = from;
  for (; i < s.size(); ++i) {
    // Continuation bytes are passed over before `n` is tested; the other way round the result
    // could fall inside a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (n == 0) return i;
    --n;
  }
  return s.size();
}

std::string upper_unicode(std::string_view s) {
  std::string out;
  if (is_ascii(s)) {
    out.assign(s);
    for (char& c : out) c = ascii_upper(c);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result the same on every machine; under a Turkish default locale "i"
  // would become a dotted capital.
  u.toUpper(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

}  // namespace qx::text

namespace qx::functions {
namespace {

// One text in, one text out through the cap and the text budget.
template <std::string (*Map)(std::string_view)>
CellResult map_text(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = QX_TRY(text::text_arg(args, ctx, 0));
  // The cap is needed again after the mapping because upper-casing can lengthen a text: 20,000 "ß"
  // pass text_arg but become 40,000 characters.
  return text_result(ctx, Map(t.text));
}

bool is_letter(UChar32 c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && u_isUAlphabetic(c));
}

// Expects a decoded character: a negative `c` would take the ASCII branch. Beyond ASCII the full
// mapping may append more than one character, and it sees `c` without its neighbours.
void append_mapped(std::string& out, UChar32 c, bool lower) {
  if (c < 0x80) return void(out.push_back(lower ? text::ascii_lower(static_cast<char>(c))
                                                : text::ascii_upper(static_cast<char>(c))));
  icu::UnicodeString u(c);
  if (lower) u.toLower(icu::Locale::getRoot());
  else u.toUpper(icu::Locale::getRoot());
  u.toUTF8String(out);
}

// Walks the code points of a valid UTF-8 text.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    const int32_t start = i;
    UChar32 c;
    // Moves `i` past the character and sets `c` negative for an ill-formed sequence, which is why
    // the callbacks test `c >= 0`.
    U8_NEXT(b, i, n, c);
    f(c, s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
}

// A letter is upper-cased unless the character just before it was a letter too. Digits and
// punctuation end a word, so "hELLO 2nd" becomes "Hello 2Nd" and "don't" becomes "Don'T".
std::string proper_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool after_letter = false;
  for_each_char(s, [&](UChar32 c, std::string_view bytes) {
    if (c >= 0 && is_letter(c)) {
      append_mapped(out, c, after_letter);
      after_letter = true;
    } else {
      out.append(bytes);
      after_letter = false;
    }
  });
  return out;
}

// Only U+0020 counts as a space; tabs and no-break spaces stay. Comparing bytes is enough, since
// 0x20 never occurs inside a multi-byte UTF-8 sequence.
std::string trim_spaces(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    // Trailing spaces end in an empty run, which must not add a separator: "  a   b " gives "a b".
    if (i > start) {
      if (!out.empty()) out.push_back(' ');
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](UChar32 c, std::string_view bytes) {
    // Tests code points rather than bytes, because the bytes 128 to 159 also occur as continuation
    // bytes of ordinary characters.
    if (!((c >= 0 && c <= 31) || (c >= 127 && c <= 159))) out.append(bytes);
  });
  return out;
}

std::string lower_text(std::string_view s) { return eval::lower_unicode(s); }
std::string upper_text(std::string_view s) { return text::upper_unicode(s); }

CellResult left_or_right(std::span<const Expr> args, EvalContext& ctx, bool left) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  int64_t n = 1;
  if (args.size() == 2) {
    const auto k = truncated_arg(args, ctx, 1);
    if (!k) return Err{k.error()};
    if (*k < 0) return Err{ErrorCode::Value};
    n = *k;
  }
  const std::string_view s = t->text;
  // Clamping to the length keeps `t->chars - keep` from wrapping below zero. RIGHT of "naïve" with
  // 2 skips 5 - 2 = 3 characters, reaches byte 4 and returns "ve".
  const uint64_t keep = std::min<uint64_t>(static_cast<uint64_t>(n), t->chars);
  const std::string_view piece =
      left ? s.substr(0, text::skip_chars(s, 0, keep)) : s.substr(text::skip_chars(s, 0, t->chars - keep));
  return text_result(ctx, std::string(piece));
}

}  // namespace

CellResult len(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = QX_TRY(text::text_arg(args, ctx, 0));
  return CellValue::number(static_cast<double>(t.chars));
}

CellResult left(std::span<const Expr> args, EvalContext& ctx) { return left_or_right(args, ctx, true); }
CellResult right(std::span<const Expr> args, EvalContext& ctx) { return left_or_right(args, ctx, false); }

CellResult mid(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto start = truncated_arg(args, ctx, 1);
  if (!start) return Err{start.error()};
  const auto count = truncated_arg(args, ctx, 2);
  if (!count) return Err{count.error()};
  // Checked after both numbers are evaluated, so an error in the count wins over a start below 1.
  if (*start < 1 || *count < 0) return Err{ErrorCode::Value};
  const std::string_view s = t->text;
  const size_t from = text::skip_chars(s, 0, static_cast<uint64_t>(*start - 1));
  // Counted on from `from`, so start and count are never added and cannot overflow. A start past
  // the end makes both offsets the text's size and gives the empty text.
  const size_t to = text::skip_chars(s, from, static_cast<uint64_t>(*count));
  return text_result(ctx, std::string(s.substr(from, to - from)));
}

// Characters 128 to 159 of Windows code page 1252, which CHAR gives and CODE reads back; the five
// codes the page leaves undefined stay the control characters of the same number.
constexpr char32_t kCodePage1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

CellResult code(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  if (t->text.empty()) return Err{ErrorCode::Value};
  UChar32 c;
  int32_t i = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(t->text.data()), i, static_cast<int32_t>(t->text.size()), c);
  // Turns "€" (0x20AC, entry 0) into 128. The loop may run on after a match, since the table's
  // entries below 160 stand at their own number and cannot match a second time. Other characters
  // keep their code point.
  for (size_t i = 0; i < std::size(kCodePage1252); ++i)
    if (static_cast<char32_t>(c) == kCodePage1252[i]) c = static_cast<UChar32>(128 + i);
  return CellValue::number(c < 0 ? 0xFFFD : c);
}

CellResult char_of(std::span<const Expr> args, EvalContext& ctx) {
  const auto n = truncated_arg(args, ctx, 0);
  if (!n) return Err{n.error()};
  if (*n < 1 || *n > 255) return Err{ErrorCode::Value};
  std::string s;
  // The range test above keeps the table index within 0 to 31. From 160 to 255 the code page and
  // Unicode agree, so the number is used directly.
  text::append_utf8(s, *n >= 128 && *n < 160 ? kCodePage1252[*n - 128] : static_cast<uint32_t>(*n));
  return text_result(ctx, std::move(s));
}

CellResult lower(std::span<const Expr> args, EvalContext& ctx) { return map_text<lower_text>(args, ctx); }
CellResult upper(std::span<const Expr> args, EvalContext& ctx) { return map_text<upper_text>(args, ctx); }
CellResult proper(std::span<const Expr> args, EvalContext& ctx) { return map_text<proper_text>(args, ctx); }
CellResult trim(std::span<const Expr> args, EvalContext& ctx) { return map_text<trim_spaces>(args, ctx); }
CellResult clean(std::span<const Expr> args, EvalContext& ctx) { return map_text<clean_text>(args, ctx); }

CellResult exact(std::span<const Expr> args, EvalContext& ctx) {
  const auto a = text::text_arg(args, ctx, 0), b = text::text_arg(args, ctx, 1);
  if (!a) return Err{a.error()};
  if (!b) return Err{b.error()};
  // A comparison of bytes: case matters, and a precomposed "é" differs from "e" with a combining
  // accent.
  return CellValue::boolean(a->text == b->text);
}

CellResult t_value(std::span<const Expr> args, EvalContext& ctx) {
  // Evaluated directly because text_arg would turn a number into its display text, where T has to
  // give "".
  CellValue v = eval::eval_scalar(args[0], ctx);
  if (v.is_text() || v.is_error()) return v;
  return CellValue::text("");
}

CellResult rept(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto times = truncated_arg(args, ctx, 1);
  if (!times) return Err{times.error()};
  if (*times < 0) return Err{ErrorCode::Value};
  // Has to come before the loop: with an empty text both products are 0 and pass the checks, yet
  // the loop would still run `k` times.
  if (t->text.empty()) return CellValue::text("");
  const auto k = static_cast<uint64_t>(*times);
  uint64_t chars = 0, bytes = 0;
  // The overflow tests come first so that a wrapped product cannot slip under the cap. "ab"
  // repeated 16,383 times makes 32,766 characters and passes; 16,384 times makes 32,768 and is
  // #VALUE!.
  if (__builtin_mul_overflow(t->chars, k, &chars) || __builtin_mul_overflow(t->text.size(), k, &bytes) ||
      chars > eval::kMaxTextChars)
    return Err{ErrorCode::Value};
  // The bytes are charged before any memory is reserved, and the result then goes out without
  // text_result, which would charge them again.
  if (!ctx.charge_text(bytes)) return Err{ErrorCode::Num};
  std::string s;
  s.reserve(static_cast<size_t>(bytes));
  for (uint64_t i = 0; i < k; ++i) s.append(t->text);
  return CellValue::text(s);
}

}  // namespace qx::functions
