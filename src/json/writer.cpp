/*
 * Appends JSON text to a growing buffer, of which len_ counts the bytes in use. Separators follow
 * from comma_: writing a value sets it, so the next item starts with a comma, and key() clears it
 * so that its value follows the colon directly.
 */
#include "json/writer.h"

#include "json/number.h"

namespace qx::json {
namespace {

// For each byte: 0 written unchanged, 'u' as \u00XX, otherwise the letter after the reverse solidus.
constexpr auto kEscape = [] {
  struct Table {
    char v[256];
  } t{};
  for (int c = 0; c < 0x20; ++c) t.v[c] = 'u';
  // The short escapes must come after the loop, since they replace the 'u' it stored. Bytes from
  // 0x80 up stay 0, so UTF-8 passes unchanged.
  t.v[static_cast<unsigned char>('\b')] = 'b';
  t.v[static_cast<unsigned char>('\t')] = 't';
  t.v[static_cast<unsigned char>('\n')] = 'n';
  t.v[static_cast<unsigned char>('\f')] = 'f';
  t.v[static_cast<unsigned char>('\r')] = 'r';
  t.v[static_cast<unsigned char>('"')] = '"';
  t.v[static_cast<unsigned char>('\\')] = '\\';
  return t;
}();

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void Writer::grow(size_t n) {
  size_t want = len_ + n;
  size_t cap = buf_.size() * 2;
  if (cap < 64) cap = 64;
  // Doubling may not be enough: with 64 bytes, 60 in use and 100 more wanted, 128 is raised to
  // 160.
  if (cap < want) cap = want;
  buf_.resize(cap);
}

void Writer::key(std::string_view k) {
  sep();
  quoted(k);
  *reserve(1) = ':';
  ++len_;
  comma_ = false;
}

void Writer::u64(uint64_t v) {
  char* p = reserve(kMaxNumberChars + 1);
  // The comma is counted here because write_u64() reports just its own characters; the extra byte
  // reserved above is for it.
  if (comma_) *p++ = ',', ++len_;
  len_ += write_u64(p, v);
  comma_ = true;
}

void Writer::i64(int64_t v) {
  char* p = reserve(kMaxNumberChars + 1);
  if (comma_) *p++ = ',', ++len_;
  len_ += write_i64(p, v);
  comma_ = true;
}

void Writer::f64(double v) {
  char* p = reserve(kMaxNumberChars + 1);
  if (comma_) *p++ = ',', ++len_;
  len_ += write_f64(p, v);
  comma_ = true;
}

void Writer::string(std::string_view s) {
  sep();
  quoted(s);
  comma_ = true;
}

// The fragment is copied unescaped and unchecked, and counts as one value for the commas.
void Writer::raw(std::string_view fragment) {
  sep();
  std::memcpy(reserve(fragment.size()), fragment.data(), fragment.size());
  len_ += fragment.size();
  comma_ = true;
}

void Writer::quoted(std::string_view s) {
  // Worst case: every byte as six characters, plus the quotes.
  char* p = reserve(s.size() * 6 + 2);
  char* const start = p;
  *p++ = '"';
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = in + s.size();
  while (in < end) {
    const auto* run = in;
    while (in < end && kEscape.v[*in] == 0) ++in;
    if (in > run) {
      std::memcpy(p, run, static_cast<size_t>(in - run));
      p += in - run;
    }
    if (in == end) break;
    char e = kEscape.v[*in];
    *p++ = '\\';
    if (e == 'u') {
      std::memcpy(p, "u00", 3);
      p[3] = kHex[*in >> 4];
      p[4] = kHex[*in & 15];
      p += 5;
    } else {
      *p++ = e;
    }
    ++in;
  }
  *p++ = '"';
  len_ += static_cast<size_t>(p - start);
}

size_t string_size(std::string_view s) {
  size_t n = 2 + s.size();
  for (unsigned char c : s) {
    char e = kEscape.v[c];
    if (e) n += e == 'u' ? 5 : 1;
  }
  return n;
}

}  // namespace qx::json
