/*
 * Writes numbers, strings and nested values into a growing byte buffer, reads them back, and
 * converts text between UTF-8 and UTF-16. The two `any` methods share one set of tag bytes, so a
 * tag changed in one must change in the other. Writers here make room first, then store through a
 * raw pointer and move `n_` on. Readers go through `u8` and `take`; the first failure also uses up
 * the input, so a caller may read several values and look at `ok()` afterwards. Strings read from
 * input pass through `utf8_repair`, which gives the valid UTF-8 that `utf8_to_utf16` needs.
 */
#include "ydoc/encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace qx::ydoc {

namespace {

constexpr uint64_t kMaxSafe = (uint64_t{1} << 53) - 1;
// Bounds the recursion of `Decoder::any`, and so its stack: a value at depth 512 is still read,
// one at 513 fails.
constexpr int kMaxAnyDepth = 512;

// Takes only the canonical decimal form of 0 to 4294967294: "7" passes, "07", "" and "4294967295"
// do not. The limit of ten digits keeps the sum far from overflowing 64 bits.
bool is_array_index(std::string_view k) {
  if (k.empty() || k.size() > 10) return false;
  if (k.size() > 1 && k[0] == '0') return false;
  uint64_t v = 0;
  for (char c : k) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v < 4294967295u;
}

// Only for keys that passed `is_array_index`: digits and length are not checked again.
uint64_t index_value(std::string_view k) {
  uint64_t v = 0;
  for (char c : k) v = v * 10 + static_cast<uint64_t>(c - '0');
  return v;
}

}  // namespace

// Called when the room past `n_` is shorter than `k`. Beyond the capacity the size at least
// doubles, starting from 64, so long runs of small writes copy the buffer rarely. The buffer may
// move: take `buf_.data()` after making room, not before.
void Encoder::grow(size_t k) {
  // Inside the capacity the room grows in steps, so a generous reserve is touched only as used.
  if (n_ + k <= buf_.capacity()) buf_.resize(std::min(buf_.capacity(), n_ + k + 65536));
  else buf_.resize(std::max({n_ + k, buf_.size() * 2, size_t{64}}));
}

// The first byte holds a continuation bit, the sign bit and the low six bits; later bytes hold
// seven bits each. So -100 becomes e4 01: 0x24 with both flags set, then 100 >> 6 = 1.
void Encoder::var_int(uint64_t m, bool negative) {
  // Ten bytes fit any 64-bit magnitude: 6 bits in the first and up to 63 in nine more.
  room(10);
  uint8_t* p = buf_.data() + n_;
  uint8_t* const start = p;
  *p++ = static_cast<uint8_t>((m > 0x3f ? 0x80 : 0) | (negative ? 0x40 : 0) | (m & 0x3f));
  m >>= 6;
  while (m > 0) {
    *p++ = static_cast<uint8_t>((m > 0x7f ? 0x80 : 0) | (m & 0x7f));
    m >>= 7;
  }
  n_ += static_cast<size_t>(p - start);
}

namespace {
// Shifts rather than copies memory, so the most significant byte comes first on any host.
void big_endian(uint8_t* out, uint64_t b, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(b >> (8 * (bytes - 1 - i)));
}
}  // namespace

void Encoder::f32(float f) {
  room(4);
  big_endian(buf_.data() + n_, std::bit_cast<uint32_t>(f), 4);
  n_ += 4;
}
void Encoder::f64(double d) {
  room(8);
  big_endian(buf_.data() + n_, std::bit_cast<uint64_t>(d), 8);
  n_ += 8;
}
void Encoder::i64(int64_t v) {
  room(8);
  big_endian(buf_.data() + n_, static_cast<uint64_t>(v), 8);
  n_ += 8;
}

void Encoder::any(const Any& v) {
  switch (v.kind()) {
    case Any::Kind::Undefined: u8(127); break;
    case Any::Kind::Null: u8(126); break;
    case Any::Kind::Bool: u8(v.as_bool() ? 120 : 121); break;
    case Any::Kind::Number: {
      double d = v.as_number();
      // Whole numbers up to 2^31 - 1 in magnitude take the short integer form. -0 goes this way
      // too, its sign kept by `signbit` as the byte 40.
      if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 2147483647.0) {
        u8(125);
        var_int(static_cast<uint64_t>(std::fabs(d)), std::signbit(d));
      } else if (std::isnan(d) || static_cast<double>(static_cast<float>(d)) != d) {
        u8(123);
        f64(d);
      } else {
        u8(124);
        f32(static_cast<float>(d));
      }
      break;
    }
    case Any::Kind::BigInt: u8(122); i64(v.as_bigint()); break;
    case Any::Kind::String: u8(119); var_string(v.as_string()); break;
    case Any::Kind::Bytes: u8(116); var_bytes(v.as_bytes().data(), v.as_bytes().size()); break;
    case Any::Kind::Array:
      u8(117);
      var_uint(v.as_array().size());
      for (auto& e : v.as_array()) any(e);
      break;
    case Any::Kind::Map: {
      // Written in the order a JS object enumerates its keys: array indices ascending, then the rest.
      auto& m = v.as_map();
      u8(118);
      var_uint(m.size());
      // Pointers into the map, so index keys are sorted without copying any value. Keys "b", "10",
      // "9" come out as "9", "10", "b": indices by number, the others in the map's own order.
      std::vector<const std::pair<std::string, Any>*> idx;
      for (auto& e : m)
        if (is_array_index(e.first)) idx.push_back(&e);
      std::sort(idx.begin(), idx.end(), [](auto* a, auto* b) { return index_value(a->first) < index_value(b->first); });
      for (auto* e : idx) { var_string(e->first); any(e->second); }
      for (auto& e : m)
        if (!is_array_index(e.first)) { var_string(e.first); any(e.second); }
      break;
    }
  }
}

uint64_t Decoder::var_uint() {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    if (p_ == end_) { fail(ErrorKind::UpdateTruncated); return 0; }
    uint8_t b = *p_++;
    // Seven bytes have given 49 bits, so the eighth may add only four more to stay within 53.
    if (shift == 49 && (b & 0x7f) >> 4) { fail(ErrorKind::IntegerOutOfRange); return 0; }
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
    // An eighth byte that asks for a ninth fails, even if only zero bits would follow.
    if (shift >= 49) { fail(ErrorKind::IntegerOutOfRange); return 0; }
  }
  return v;
}

uint64_t Decoder::var_int(bool& negative) {
  uint8_t b = u8();
  negative = b & 0x40;
  uint64_t v = b & 0x3f;
  int shift = 6;
  while (ok() && (b & 0x80)) {
    b = u8();
    // Shifts run 6, 13, up to 48, where five bits are left of the 53. The check below stops a
    // further byte, so `53 - shift` is not negative here.
    if (shift > 46 && (b & 0x7f) >> (53 - shift)) { fail(ErrorKind::IntegerOutOfRange); return 0; }
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if ((b & 0x80) && shift > 53) { fail(ErrorKind::IntegerOutOfRange); return 0; }
  }
  return v;
}

std::string Decoder::var_string() {
  uint64_t n = var_uint();
  // The length is checked against the bytes left before anything is allocated or copied.
  const uint8_t* p = take(n);
  if (!p) return {};
  std::string_view raw(reinterpret_cast<const char*>(p), n);
  return utf8_repair(raw);
}

std::vector<uint8_t> Decoder::var_bytes() {
  uint64_t n = var_uint();
  const uint8_t* p = take(n);
  if (!p) return {};
  return std::vector<uint8_t>(p, p + n);
}

float Decoder::f32() {
  const uint8_t* p = take(4);
  if (!p) return 0;
  uint32_t b = 0;
  for (int i = 0; i < 4; ++i) b = (b << 8) | p[i];
  return std::bit_cast<float>(b);
}
double Decoder::f64() {
  const uint8_t* p = take(8);
  if (!p) return 0;
  uint64_t b = 0;
  for (int i = 0; i < 8; ++i) b = (b << 8) | p[i];
  return std::bit_cast<double>(b);
}
// Borrows `f64` for the byte order; the bit casts carry the pattern over with no numeric
// conversion.
int64_t Decoder::i64() { return static_cast<int64_t>(std::bit_cast<uint64_t>(f64())); }

Any Decoder::any(int depth) {
  if (depth > kMaxAnyDepth) { fail(ErrorKind::ValueTooDeep); return {}; }
  uint8_t tag = u8();
  if (!ok()) return {};
  switch (tag) {
    case 127: return Any::undefined();
    case 126: return Any::null();
    case 125: {
      bool neg = false;
      uint64_t m = var_int(neg);
      double d = static_cast<double>(m);
      // Negated as a double, so a zero magnitude with the sign set comes back as -0.
      return Any(neg ? -d : d);
    }
    case 124: return Any(static_cast<double>(f32()));
    case 123: return Any(f64());
    case 122: return Any::bigint(i64());
    case 121: return Any(false);
    case 120: return Any(true);
    case 119: return Any(var_string());
    case 118: {
      uint64_t n = var_uint();
      // An entry takes at least one byte, so a larger count cannot be complete. Checking first
      // also keeps `reserve` within the size of the input.
      if (n > remaining()) { fail(ErrorKind::UpdateTruncated); return {}; }
      Any::Map m;
      m.reserve(n);
      for (uint64_t i = 0; i < n && ok(); ++i) {
        std::string k = var_string();
        Any v = any(depth + 1);
        m.emplace_back(std::move(k), std::move(v));
      }
      return Any::map(std::move(m));
    }
    case 117: {
      uint64_t n = var_uint();
      if (n > remaining()) { fail(ErrorKind::UpdateTruncated); return {}; }
      Any::Array a;
      a.reserve(n);
      // Stops at the first failure; the array returned then is partial, and `ok()` tells.
      for (uint64_t i = 0; i < n && ok(); ++i) a.push_back(any(depth + 1));
      return Any::array(std::move(a));
    }
    case 116: return Any::bytes(var_bytes());
    default: fail(ErrorKind::UnknownValueTag); return {};
  }
}

// WHATWG UTF-8 decoding with U+FFFD for each maximal invalid subpart, then re-encoded.
std::string utf8_repair(std::string_view s) {
  size_t i = 0, n = s.size();
  // Fast path: plain ASCII or valid UTF-8 is returned unchanged.
  auto valid = [&]() {
    size_t j = 0;
    while (j < n) {
      uint8_t c = static_cast<uint8_t>(s[j]);
      if (c < 0x80) { ++j; continue; }
      int need;
      uint8_t lo = 0x80, hi = 0xbf;
      // The narrowed second-byte limits shut out overlong forms (e0, f0), surrogates (ed) and code
      // points past U+10FFFF (f4). The repair loop below repeats these rules, and both must agree.
      if (c >= 0xc2 && c <= 0xdf) need = 1;
      else if (c >= 0xe0 && c <= 0xef) { need = 2; if (c == 0xe0) lo = 0xa0; if (c == 0xed) hi = 0x9f; }
      else if (c >= 0xf0 && c <= 0xf4) { need = 3; if (c == 0xf0) lo = 0x90; if (c == 0xf4) hi = 0x8f; }
      else return false;
      for (int k = 1; k <= need; ++k) {
        if (j + k >= n) return false;
        uint8_t b = static_cast<uint8_t>(s[j + k]);
        if (b < lo || b > hi) return false;
        // The narrowed limits hold for the second byte only.
        lo = 0x80; hi = 0xbf;
      }
      j += need + 1;
    }
    return true;
  };
  if (valid()) return std::string(s);
  std::string out;
  out.reserve(n + 8);
  const char* rep = "\xef\xbf\xbd";
  while (i < n) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
    int need;
    uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 1;
    else if (c >= 0xe0 && c <= 0xef) { need = 2; if (c == 0xe0) lo = 0xa0; if (c == 0xed) hi = 0x9f; }
    else if (c >= 0xf0 && c <= 0xf4) { need = 3; if (c == 0xf0) lo = 0x90; if (c == 0xf4) hi = 0x8f; }
    else { out += rep; ++i; continue; }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      uint8_t b = static_cast<uint8_t>(s[j]);
      if (b < lo || b > hi) break;
      lo = 0x80; hi = 0xbf;
      ++j;
      ++got;
    }
    if (got == need) out.append(s.substr(i, j - i));
    else out += rep;
    // The byte that broke a sequence is not consumed but looked at again as a possible start. So
    // e2 82 41 gives one U+FFFD and then "A", while ed a0 80 gives three.
    i = j;
  }
  return out;
}

// Needs valid UTF-8: the lead byte alone decides how many bytes are read, with no check of the
// end.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  // Enough for the whole result, as no sequence gives more units than it has bytes.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    if (c < 0x80) { cp = c; i += 1; }
    else if (c < 0xe0) { cp = ((c & 0x1fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3fu); i += 2; }
    else if (c < 0xf0) {
      cp = ((c & 0x0fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3fu) << 6) | (static_cast<uint8_t>(s[i + 2]) & 0x3fu);
      i += 3;
    } else {
      cp = ((c & 0x07u) << 18) | ((static_cast<uint8_t>(s[i + 1]) & 0x3fu) << 12) |
           ((static_cast<uint8_t>(s[i + 2]) & 0x3fu) << 6) | (static_cast<uint8_t>(s[i + 3]) & 0x3fu);
      i += 4;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xf600, whose upper ten bits give d83d and lower ten de00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xd800 && cp <= 0xdbff && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
      cp = 0x10000 + ((cp - 0xd800) << 10) + (s[i + 1] - 0xdc00);
      // The pair used two units, and the loop's own step passes just one.
      ++i;
    } else if (cp >= 0xd800 && cp <= 0xdfff) {
      cp = 0xfffd;
    }
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) { out.push_back(static_cast<char>(0xc0 | (cp >> 6))); out.push_back(static_cast<char>(0x80 | (cp & 0x3f))); }
    else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

// Counts lead bytes and skips continuation bytes; a four-byte sequence counts two, for its
// surrogate pair. For valid UTF-8 this equals the length of `utf8_to_utf16` without building it.
size_t utf16_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) != 0x80) n += (c >= 0xf0) ? 2 : 1;
  }
  return n;
}

}  // namespace qx::ydoc
