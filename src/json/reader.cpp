/*
 * Reads one JSON text by pulling: callers ask for the value they expect, and a single position,
 * pos_, moves forward through the bytes without a tree being built. Typed reads peek past
 * whitespace, take the value if its first byte fits, and otherwise let invalid_type_here describe
 * what stands there. Arrays, objects, records and variants are opened by a begin call and then
 * stepped by the caller, who must read or skip each value before asking for the next. The cursors
 * share the reader's position, nesting budget and scratch buffer, so a later string read can
 * overwrite an earlier string view.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qx::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that stop the plain run of a string: quotation mark, reverse solidus, controls.
constexpr auto kStringStop = [] {
  // Filled at compile time. Bytes from 0x80 up stay false, so multi-byte UTF-8 runs through as
  // plain text; the index must be an unsigned char for them to land inside the table.
  struct Table {
    bool v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = true;
  t.v[static_cast<unsigned char>('"')] = true;
  t.v[static_cast<unsigned char>('\\')] = true;
  return t;
}();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks the length by range and puts six bits in each trailing byte: 0x20AC becomes E2 82 AC.
// Surrogate values are not refused here; parse_str rules them out when it validates.
void push_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Returns names.size() when nothing matches, which callers must test before using the result as an
// index.
size_t find_name(Names names, std::string_view s) {
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == s) return k;
  return names.size();
}

}  // namespace

Unexpected Number::unexpected() const {
  switch (kind) {
    case Kind::Unsigned: return Unexpected::unsigned_int(u);
    case Kind::Signed: return Unexpected::signed_int(i);
    case Kind::Float: break;
  }
  return Unexpected::float_num(f);
}

// `big` is the full length of the number as written, while `lead` holds at most its first kLead
// characters. Hence the min, and the cut mark only when something was left out.
Error Number::out_of_range(std::string_view expected) const {
  std::string t = "invalid value: integer `";
  t.append(lead, std::min<size_t>(big, kLead));
  if (big > kLead) t += "\xE2\x80\xA6 (cut from " + std::to_string(big) + " characters)";
  t += "`, expected ";
  t += expected;
  return custom(std::move(t));
}

Error Reader::syntax_at(Code c, size_t pos) const {
  Error e{c, {}, 1, 0};
  size_t line_start = 0;
  for (size_t k = 0; k < pos; ++k) {
    if (text_[k] == '\n') {
      ++e.line;
      line_start = k + 1;
    }
  }
  e.column = static_cast<uint32_t>(pos - line_start);
  return e;
}

Error Reader::at_consumed(Error e) const {
  // A failure that already has a place keeps it, so passing an error through several levels does
  // not move it to a later position.
  if (e.line != 0) return e;
  Error p = syntax_at(e.code, pos_);
  e.line = p.line;
  e.column = p.column;
  return e;
}

// Skips whitespace for good but leaves the byte it returns unread. The '\0' at the end looks the
// same as a null byte in the text, so callers ask at_end() to tell them apart.
char Reader::peek() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// To be called after the top-level value; only whitespace may follow it.
Res<void> Reader::finish() {
  peek();
  if (!at_end()) return Err{syntax_peek(Code::TrailingCharacters)};
  return {};
}

// Takes one level of nesting and steps over the opening bracket, which the caller has already
// seen. With depth_ at 2 one more level opens, at 1 it fails. Paths that consume the closing
// bracket call leave() to match, and this limit also bounds the recursion of skip().
Res<void> Reader::enter() {
  if (depth_ <= 1) return Err{syntax_peek(Code::RecursionLimitExceeded)};
  --depth_;
  ++pos_;
  return {};
}

// The caller has consumed the first letter. A mismatching byte is consumed before failing, so the
// reported place lies just past it. What follows the word is left for the next read to judge.
Res<void> Reader::ident(const char* rest) {
  for (; *rest; ++rest) {
    if (at_end()) return Err{syntax_consumed(Code::EofWhileParsingValue)};
    if (text_[pos_++] != *rest) return Err{syntax_consumed(Code::ExpectedIdent)};
  }
  return {};
}

// At '-' or a digit; consumes the whole number.
Res<Number> Reader::parse_number(bool convert) {
  const size_t start = pos_;
  const bool negative = cur() == '-';
  if (negative) ++pos_;
  if (at_end()) return Err{syntax_consumed(Code::EofWhileParsingValue)};
  char c = text_[pos_++];
  uint64_t sig = 0;
  bool overflow = false;
  bool is_float = false;
  if (c == '0') {
    // JSON allows no leading zeros, so 01 fails here while 0 and 0.5 go on.
    if (!at_end() && is_digit(cur())) return Err{syntax_peek(Code::InvalidNumber)};
  } else if (c >= '1' && c <= '9') {
    sig = static_cast<uint64_t>(c - '0');
    while (!at_end() && is_digit(cur())) {
      uint64_t d = static_cast<uint64_t>(cur() - '0');
      // Tests before multiplying, since sig * 10 + d must not wrap. After an overflow the digits
      // are still consumed, but `sig` no longer counts.
      if (!overflow && (sig > (UINT64_MAX - d) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++pos_;
    }
  } else {
    return Err{syntax_consumed(Code::InvalidNumber)};
  }
  if (!at_end() && cur() == '.') {
    ++pos_;
    if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
    if (!is_digit(cur())) return Err{syntax_peek(Code::InvalidNumber)};
    while (!at_end() && is_digit(cur())) ++pos_;
    is_float = true;
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    ++pos_;
    if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
    if (at_end()) return Err{syntax_consumed(Code::EofWhileParsingValue)};
    if (!is_digit(text_[pos_++])) return Err{syntax_consumed(Code::InvalidNumber)};
    while (!at_end() && is_digit(cur())) ++pos_;
    is_float = true;
  }

  Number n;
  // An integer beyond 64 bits keeps how it was written, for the failure of an integer field.
  auto keep_written = [&] {
    n.big = static_cast<uint32_t>(std::min<size_t>(pos_ - start, UINT32_MAX));
    text_.copy(n.lead, Number::kLead, start);
  };
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::Unsigned;
      n.u = sig;
      n.f = static_cast<double>(sig);
      return n;
    }
    // The magnitude may reach 2^63, one more than the largest int64_t, so that
    // -9223372036854775808 stays an integer. Subtracting from 0 as unsigned gives its bit pattern
    // without signed overflow.
    if (sig <= (uint64_t{1} << 63)) {
      n.kind = Number::Kind::Signed;
      n.i = static_cast<int64_t>(0 - sig);
      // Negating the double rather than the integer makes -0 read as -0.0 through read_f64.
      n.f = -static_cast<double>(sig);
      return n;
    }
    n.kind = Number::Kind::Float;
    n.f = -static_cast<double>(sig);
    keep_written();
    return n;
  }

  n.kind = Number::Kind::Float;
  if (!is_float) keep_written();
  // skip() passes false: the syntax has been checked by now, and a number nobody reads, such as
  // 1e999, need not fit a double.
  if (!convert) return n;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  auto r = std::from_chars(first, last, n.f);
  // from_chars reports too large and too small alike and leaves n.f unset, so the text itself has
  // to tell which it was.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the decimal magnitude of the first significant digit.
    const char* p = first + (negative ? 1 : 0);
    long long mag = 0;
    bool found = false;
    long long int_digits = 0;
    for (const char* q = p; q < last && is_digit(*q); ++q) ++int_digits;
    long long k = 0;
    const char* q = p;
    for (; q < last && is_digit(*q); ++q, ++k) {
      if (*q != '0' && !found) {
        found = true;
        // The power of ten of the first nonzero digit: for 123 it is 3 - 0 - 1 = 2. After the
        // point it is negative, so 0.001 gives -3.
        mag = int_digits - k - 1;
      }
    }
    if (q < last && *q == '.') {
      ++q;
      for (long long j = 0; q < last && is_digit(*q); ++q, ++j) {
        if (*q != '0' && !found) {
          found = true;
          mag = -(j + 1);
        }
      }
    }
    if (found && q < last && (*q == 'e' || *q == 'E')) {
      ++q;
      bool eneg = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      long long e = 0;
      for (; q < last; ++q) {
        // Stops growing at about a billion, so a very long exponent cannot overflow `e`.
        if (e < 1000000000LL) e = e * 10 + (*q - '0');
      }
      mag += eneg ? -e : e;
    }
    // 1e400 has magnitude 400 and is refused; 1e-400 has -400 and becomes a zero that keeps its
    // sign.
    if (found && mag >= 0) return Err{syntax_consumed(Code::NumberOutOfRange)};
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

// After the opening quotation mark; consumes through the closing one.
Res<std::string_view> Reader::parse_str(bool validate) {
  const char* data = text_.data();
  const size_t n = text_.size();
  size_t run = pos_;
  bool copied = false;
  for (;;) {
    while (pos_ < n && !kStringStop.v[static_cast<unsigned char>(data[pos_])]) ++pos_;
    if (pos_ >= n) return Err{syntax_consumed(Code::EofWhileParsingString)};
    char c = data[pos_];
    if (c == '"') {
      if (!copied) {
        std::string_view s(data + run, pos_ - run);
        ++pos_;
        return s;
      }
      scratch_.append(data + run, pos_ - run);
      ++pos_;
      return std::string_view(scratch_);
    }
    if (c != '\\') {
      ++pos_;
      return Err{syntax_consumed(Code::ControlCharacter)};
    }
    if (!copied) {
      // Cleared at the first escape rather than on entry, so a string without escapes leaves
      // scratch_ untouched.
      scratch_.clear();
      copied = true;
    }
    // Copies the plain bytes between the last escape and this one; `run` restarts after the escape
    // has been decoded.
    scratch_.append(data + run, pos_ - run);
    ++pos_;
    if (pos_ >= n) return Err{syntax_consumed(Code::EofWhileParsingString)};
    char e = data[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto hex4 = [&]() -> Res<uint32_t> {
          if (n - pos_ < 4) {
            // Moves to the end so that the failure is placed where the text ran out.
            pos_ = n;
            return Err{syntax_consumed(Code::EofWhileParsingString)};
          }
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            int h = hex_value(data[pos_++]);
            if (h < 0) return Err{syntax_consumed(Code::InvalidEscape)};
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return v;
        };
        uint32_t cp = QX_TRY(hex4());
        if (!validate) {
          push_utf8(scratch_, cp);
          break;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return Err{syntax_consumed(Code::LoneLeadingSurrogate)};
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ >= n) return Err{syntax_consumed(Code::EofWhileParsingString)};
            if (data[pos_++] != want) return Err{syntax_consumed(Code::UnexpectedEndOfHexEscape)};
          }
          uint32_t lo = QX_TRY(hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return Err{syntax_consumed(Code::LoneLeadingSurrogate)};
          // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        push_utf8(scratch_, cp);
        break;
      }
      default: return Err{syntax_consumed(Code::InvalidEscape)};
    }
    run = pos_;
  }
}

// Called when the next value is not of the wanted kind. Scalars are read in full, so a malformed
// one reports its syntax error instead of a type mismatch, and the place falls after the value.
// Arrays and objects are named from their bracket alone, which stays unread.
Error Reader::invalid_type_here(std::string_view expected) {
  char c = peek();
  if (at_end()) return syntax_peek(Code::EofWhileParsingValue);
  Unexpected found;
  switch (c) {
    case 'n':
      ++pos_;
      if (auto r = ident("ull"); !r) return std::move(r).error();
      found = Unexpected::null();
      break;
    case 't':
    case 'f': {
      ++pos_;
      auto r = ident(c == 't' ? "rue" : "alse");
      if (!r) return std::move(r).error();
      found = Unexpected::boolean(c == 't');
      break;
    }
    case '"': {
      ++pos_;
      auto r = parse_str(true);
      if (!r) return std::move(r).error();
      found = Unexpected::string(*r);
      break;
    }
    case '[': found = Unexpected::sequence(); break;
    case '{': found = Unexpected::map(); break;
    default:
      if (c == '-' || is_digit(c)) {
        auto r = parse_number();
        if (!r) return std::move(r).error();
        found = r->unexpected();
        break;
      }
      return syntax_peek(Code::ExpectedValue);
  }
  return at_consumed(invalid_type(found, expected));
}

Res<void> Reader::read_null() {
  if (peek() == 'n') {
    ++pos_;
    return ident("ull");
  }
  return Err{invalid_type_here("unit")};
}

// Returns false without consuming a value when something other than null comes next, so the caller
// can go on to read it.
Res<bool> Reader::read_null_if() {
  if (peek() != 'n') return false;
  ++pos_;
  QX_CHECK(ident("ull"));
  return true;
}

Res<bool> Reader::read_bool() {
  char c = peek();
  if (c == 't' || c == 'f') {
    ++pos_;
    QX_CHECK(ident(c == 't' ? "rue" : "alse"));
    return c == 't';
  }
  return Err{invalid_type_here("a boolean")};
}

Res<Number> Reader::read_number(std::string_view expected) {
  char c = peek();
  if (c == '-' || is_digit(c)) return parse_number();
  return Err{invalid_type_here(expected)};
}

// Accepts a number only when it was written as an integer and fits T. 256 read as a u8 is an
// invalid value, while 1.0 is an invalid type even though it is whole.
template <class T>
Res<T> Reader::read_int(std::string_view expected) {
  Number n = QX_TRY(read_number(expected));
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<T>::max());
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > kMax) return Err{at_consumed(invalid_value(n.unexpected(), expected))};
      return static_cast<T>(n.u);
    case Number::Kind::Signed:
      if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(n.i);
      } else {
        // Negative zero is the one Signed number that an unsigned field accepts.
        if (n.i != 0) return Err{at_consumed(invalid_value(n.unexpected(), expected))};
        return T{0};
      }
    case Number::Kind::Float: break;
  }
  // An integer beyond 64 bits arrives as Float with `big` set; it is reported with its written
  // digits, not as a rounded double.
  if (n.big) return Err{at_consumed(n.out_of_range(expected))};
  return Err{at_consumed(invalid_type(n.unexpected(), expected))};
}

Res<uint8_t> Reader::read_u8() { return read_int<uint8_t>("u8"); }
Res<uint16_t> Reader::read_u16() { return read_int<uint16_t>("u16"); }
Res<uint32_t> Reader::read_u32() { return read_int<uint32_t>("u32"); }
Res<uint64_t> Reader::read_u64() { return read_int<uint64_t>("u64"); }
Res<uint64_t> Reader::read_usize() { return read_int<uint64_t>("usize"); }
Res<int64_t> Reader::read_i64() { return read_int<int64_t>("i64"); }

Res<double> Reader::read_f64() {
  Number n = QX_TRY(read_number("f64"));
  // parse_number fills `f` for integers too, so 3 reads as 3.0.
  return n.f;
}

// The view may point into scratch_; use or copy it before reading another string. read_string
// makes that copy.
Res<std::string_view> Reader::read_str() {
  if (peek() == '"') {
    ++pos_;
    return parse_str(true);
  }
  return Err{invalid_type_here("a string")};
}

Res<std::string> Reader::read_string() {
  std::string_view s = QX_TRY(read_str());
  return std::string(s);
}

// Checks the syntax of one value of any kind and drops it. Nested values recurse through here, and
// enter() limits how deep.
Res<void> Reader::skip() {
  char c = peek();
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
  switch (c) {
    case 'n': ++pos_; return ident("ull");
    case 't': ++pos_; return ident("rue");
    case 'f': ++pos_; return ident("alse");
    case '"': {
      ++pos_;
      QX_CHECK(parse_str(false));
      return {};
    }
    case '[': {
      Seq seq = QX_TRY(begin_array());
      while (QX_TRY(seq.next())) QX_CHECK(skip());
      return {};
    }
    case '{': {
      // Objects are walked by hand because member_key validates surrogates in keys, which skipped
      // text is not held to.
      QX_CHECK(enter());
      bool first = true;
      for (;;) {
        char k = peek();
        if (k == '}') {
          ++pos_;
          leave();
          return {};
        }
        if (at_end()) return Err{syntax_peek(Code::EofWhileParsingObject)};
        if (!first) {
          if (k != ',') return Err{syntax_peek(Code::ExpectedObjectCommaOrEnd)};
          ++pos_;
          k = peek();
        }
        first = false;
        if (k == '"') {
          ++pos_;
          QX_CHECK(parse_str(false));
        } else if (k == '}') {
          return Err{syntax_peek(Code::TrailingComma)};
        } else if (at_end()) {
          return Err{syntax_peek(Code::EofWhileParsingValue)};
        } else {
          return Err{syntax_peek(Code::KeyMustBeAString)};
        }
        QX_CHECK(object_colon());
        QX_CHECK(skip());
      }
    }
    default:
      if (c == '-' || is_digit(c)) {
        QX_CHECK(parse_number(false));
        return {};
      }
      return Err{syntax_peek(Code::ExpectedValue)};
  }
}

Res<Reader::Seq> Reader::begin_array(std::string_view expected) {
  char c = peek();
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
  if (c != '[') return Err{invalid_type_here(expected)};
  QX_CHECK(enter());
  return Seq(*this);
}

// On true the position is at the next element, which the caller must consume before calling again.
// On false the closing bracket has been consumed and the level given back, so the loop must stop
// there.
Res<bool> Reader::Seq::next() {
  Reader& r = *r_;
  char c = r.peek();
  if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingList)};
  if (c == ']') {
    ++r.pos_;
    r.leave();
    return false;
  }
  // No comma is due before the first element. In "[,1]" the comma is therefore left for the
  // element read to refuse.
  if (first_) {
    first_ = false;
    return true;
  }
  if (c != ',') return Err{r.syntax_peek(Code::ExpectedListCommaOrEnd)};
  ++r.pos_;
  c = r.peek();
  if (c == ']') return Err{r.syntax_peek(Code::TrailingComma)};
  if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingValue)};
  return true;
}

// Places a failure found after an element was read: past the closing bracket, or past the comma
// and any whitespace after it. This moves the reader on, so it suits only a read that is being
// abandoned.
Error Reader::Seq::locate(Error e) {
  if (e.line != 0) return e;
  Reader& r = *r_;
  char c = r.peek();
  if (c == ']' || c == ',') {
    ++r.pos_;
    if (c == ',') r.peek();
  }
  return r.at_consumed(std::move(e));
}

Error Reader::Record::locate(Error e) {
  if (e.line != 0) return e;
  if (array_) return Seq(*r_).locate(std::move(e));
  // In the object form only a closing brace is stepped over; a comma stays unread, unlike in the
  // array form.
  if (r_->peek() == '}') ++r_->pos_;
  return r_->at_consumed(std::move(e));
}

Res<void> Reader::object_colon() {
  char c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingObject)};
  return Err{syntax_peek(Code::ExpectedColon)};
}

// After the last field of an array form.
Res<void> Reader::end_seq() {
  // A surplus element is reported as trailing characters, but a comma directly before the bracket
  // as a trailing comma: with two fields, [1,2,3] gives the first and [1,2,] the second.
  char c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingList)};
  if (c == ',') {
    ++pos_;
    if (peek() == ']') return Err{syntax_peek(Code::TrailingComma)};
  }
  return Err{syntax_peek(Code::TrailingCharacters)};
}

// A record may be written as an object or, if its spec has a text for expected_array, as an array
// with the fields in order. The form is settled here and Record::next follows it.
Res<Reader::Record> Reader::begin_record(const RecordSpec& spec) {
  char c = peek();
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
  bool array = c == '[' && !spec.expected_array.empty();
  if (c != '{' && !array) return Err{invalid_type_here(spec.expected)};
  QX_CHECK(enter());
  return Record(*this, spec, array);
}

// Either form returns the index of the field whose value comes next, or -1 once the record is
// closed.
Res<int> Reader::Record::next() { return array_ ? next_field() : next_member(); }

Res<int> Reader::Record::next_member() {
  Reader& r = *r_;
  const RecordSpec& spec = spec_;
  for (;;) {
    std::optional<std::string_view> next = QX_TRY(r.member_key(first_));
    if (!next) {
      // Bit k of `required` stands for fields[k]. The check runs after the closing brace and names
      // the first absent field in spec order, not in text order.
      for (size_t k = 0; k < spec.fields.size(); ++k)
        if (((spec.required >> k) & 1) && !has(static_cast<int>(k)))
          return Err{r.at_consumed(missing_field(spec.fields[k]))};
      return -1;
    }
    std::string_view key = *next;
    size_t k = find_name(spec.fields, key);
    if (k == spec.fields.size()) {
      if (!spec.skip_unknown) {
        // The error is built while `key` is still valid; the peek only moves its place past
        // whitespace to the next byte.
        Error e = unknown_field(key, spec.fields);
        r.peek();
        return Err{r.at_consumed(std::move(e))};
      }
      QX_CHECK(r.object_colon());
      QX_CHECK(r.skip());
      continue;
    }
    if (has(static_cast<int>(k))) {
      r.peek();
      return Err{r.at_consumed(duplicate_field(spec.fields[k]))};
    }
    // One bit for each field, so a spec can hold at most 64 of them.
    seen_ |= uint64_t{1} << k;
    QX_CHECK(r.object_colon());
    return static_cast<int>(k);
  }
}

Res<int> Reader::Record::next_field() {
  Reader& r = *r_;
  const RecordSpec& spec = spec_;
  const size_t n = spec.fields.size();
  // With the last field read, only the closing bracket may follow.
  if (index_ >= n) {
    QX_CHECK(r.end_seq());
    return -1;
  }
  char c = r.peek();
  if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingList)};
  if (c == ']') {
    ++r.pos_;
    r.leave();
    // An array may stop early if the fields left out are omittable. The length reported is the
    // index of the first one that is not: with four fields, two given and only the third
    // omittable, it is 3.
    for (size_t k = index_; k < n; ++k)
      if (!((spec.array_omittable >> k) & 1)) return Err{r.at_consumed(invalid_length(k, spec.expected_array))};
    index_ = n;
    return -1;
  }
  if (!first_) {
    if (c != ',') return Err{r.syntax_peek(Code::ExpectedListCommaOrEnd)};
    ++r.pos_;
    c = r.peek();
    if (c == ']') return Err{r.syntax_peek(Code::TrailingComma)};
    if (r.at_end()) return Err{r.syntax_peek(Code::EofWhileParsingValue)};
  }
  first_ = false;
  // Marks the field as present, as the object form does; fields left off the end stay unmarked.
  seen_ |= uint64_t{1} << index_;
  return static_cast<int>(index_++);
}

Res<Reader::Members> Reader::begin_object(std::string_view expected) {
  char c = peek();
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
  if (c != '{') return Err{invalid_type_here(expected)};
  QX_CHECK(enter());
  return Members(*this);
}

Res<std::optional<std::string_view>> Reader::Members::next() { return r_->member_key(first_); }

// Shared by Members and the object form of Record. It returns an empty optional after consuming
// the closing brace. Otherwise it stops right after the key, so object_colon() must run before the
// value is read, and the key view is subject to the reuse of scratch_.
Res<std::optional<std::string_view>> Reader::member_key(bool& first) {
  char c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return std::optional<std::string_view>();
  }
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingObject)};
  if (!first) {
    if (c != ',') return Err{syntax_peek(Code::ExpectedObjectCommaOrEnd)};
    ++pos_;
    c = peek();
  }
  first = false;
  if (c != '"') {
    if (c == '}') return Err{syntax_peek(Code::TrailingComma)};
    if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
    return Err{syntax_peek(Code::KeyMustBeAString)};
  }
  ++pos_;
  std::string_view key = QX_TRY(parse_str(true));
  return std::optional<std::string_view>(key);
}

// A variant is either a bare string with its name or an object with that name as its only key. The
// bare form is complete on return; for the other the colon has been consumed, and the caller reads
// the content and then calls end_variant().
Res<VariantHead> Reader::begin_variant(Names variants) {
  char c = peek();
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
  if (c == '"') {
    ++pos_;
    std::string_view s = QX_TRY(parse_str(true));
    size_t k = find_name(variants, s);
    if (k == variants.size()) return Err{at_consumed(unknown_variant(s, variants))};
    return VariantHead{k, true};
  }
  if (c != '{') return Err{syntax_peek(Code::ExpectedValue)};
  QX_CHECK(enter());
  c = peek();
  if (c != '"') {
    if (c == '}') return Err{syntax_peek(Code::ExpectedValue)};
    if (at_end()) return Err{syntax_peek(Code::EofWhileParsingValue)};
    return Err{syntax_peek(Code::KeyMustBeAString)};
  }
  ++pos_;
  std::string_view s = QX_TRY(parse_str(true));
  size_t k = find_name(variants, s);
  if (k == variants.size()) return Err{at_consumed(unknown_variant(s, variants))};
  QX_CHECK(object_colon());
  return VariantHead{k, false};
}

// Anything but the closing brace fails, a comma included, which is what holds the object form to a
// single key.
Res<void> Reader::end_variant() {
  char c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return {};
  }
  if (at_end()) return Err{syntax_peek(Code::EofWhileParsingObject)};
  return Err{syntax_peek(Code::ExpectedValue)};
}

Res<void> Reader::read_unit() { return read_null(); }

// Both "a" and {"a":null} select the variant a, and the result is its index in `variants`.
Res<size_t> Reader::read_unit_variant(Names variants) {
  VariantHead h = QX_TRY(begin_variant(variants));
  if (!h.bare) {
    QX_CHECK(read_unit());
    QX_CHECK(end_variant());
  }
  return h.index;
}

// For a caller that got the bare form of a variant which needs content; the failure is placed at
// the current position, after the name.
Error Reader::bare_data_variant(bool struct_variant) const {
  return at_consumed(invalid_type(Unexpected::unit_variant(), struct_variant ? "struct variant" : "newtype variant"));
}

}  // namespace qx::json
