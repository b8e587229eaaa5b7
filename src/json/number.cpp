/*
 * Writes numbers as JSON text into a caller's buffer and measures that text. Doubles take their
 * shortest digits from std::to_chars and are then laid out again by hand, plain or with an
 * exponent. The writers add no terminating null, so callers must use the returned length.
 */
#include "json/number.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace qx::json {

size_t write_f64(char* out, double v) {
  if (!std::isfinite(v)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  char* p = out;
  // signbit also sees the sign of negative zero, which `v < 0` would miss.
  if (std::signbit(v)) *p++ = '-';
  if (v == 0) {
    std::memcpy(p, "0.0", 3);
    return static_cast<size_t>(p - out) + 3;
  }
  // Integers below 2^53 are their own shortest digits; they all print as "<digits>.0".
  const double a = std::fabs(v);
  if (a < 9007199254740992.0) {
    const auto whole = static_cast<uint64_t>(a);
    if (static_cast<double>(whole) == a) {
      p += write_u64(p, whole);
      std::memcpy(p, ".0", 2);
      return static_cast<size_t>(p - out) + 2;
    }
  }
  // Scientific form gives the shortest round-trip digits: d[.ddd]e(+|-)XX.
  char sci[32];
  auto r = std::to_chars(sci, sci + sizeof sci, a, std::chars_format::scientific);
  const char* s = sci;
  const char* end = r.ptr;
  // The shortest form of a double has at most 17 significant digits.
  char digits[20];
  int n = 0;
  digits[n++] = *s++;
  if (*s == '.') {
    ++s;
    while (*s != 'e') digits[n++] = *s++;
  }
  ++s;  // 'e'
  bool neg_exp = *s++ == '-';
  int e = 0;
  while (s < end) e = e * 10 + (*s++ - '0');
  if (neg_exp) e = -e;

  // `e` is the power of ten of the first digit. 1.5e-5 gives four zeros after the point, 0.000015;
  // 1234.5 has e = 3 and splits after four digits; 9.1e15 is filled up with 14 zeros.
  if (e >= -5 && e <= 15) {
    if (e < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int i = 0; i < -e - 1; ++i) *p++ = '0';
      std::memcpy(p, digits, n);
      p += n;
    } else if (e < n - 1) {
      std::memcpy(p, digits, e + 1);
      p += e + 1;
      *p++ = '.';
      std::memcpy(p, digits + e + 1, n - e - 1);
      p += n - e - 1;
    } else {
      std::memcpy(p, digits, n);
      p += n;
      for (int i = 0; i < e + 1 - n; ++i) *p++ = '0';
      *p++ = '.';
      *p++ = '0';
    }
  } else {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, n - 1);
      p += n - 1;
    }
    *p++ = 'e';
    *p++ = e < 0 ? '-' : '+';
    // to_chars pads the exponent to two digits; this form does not, so 1e-07 becomes 1e-7.
    int a = e < 0 ? -e : e;
    if (a >= 100) *p++ = static_cast<char>('0' + a / 100);
    if (a >= 10) *p++ = static_cast<char>('0' + a / 10 % 10);
    *p++ = static_cast<char>('0' + a % 10);
  }
  return static_cast<size_t>(p - out);
}

size_t write_u64(char* out, uint64_t v) {
  return static_cast<size_t>(std::to_chars(out, out + kMaxNumberChars, v).ptr - out);
}

size_t write_i64(char* out, int64_t v) {
  return static_cast<size_t>(std::to_chars(out, out + kMaxNumberChars, v).ptr - out);
}

size_t f64_size(double v) {
  char buf[kMaxNumberChars];
  return write_f64(buf, v);
}

size_t u64_size(uint64_t v) {
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

size_t i64_size(int64_t v) {
  if (v >= 0) return u64_size(static_cast<uint64_t>(v));
  // Negating as unsigned keeps the lowest int64_t defined: its magnitude 2^63 fits in uint64_t.
  return 1 + u64_size(0 - static_cast<uint64_t>(v));
}

}  // namespace qx::json
