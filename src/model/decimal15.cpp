/*
 * Rounds doubles on their decimal digits: of() prints a number to fifteen significant digits,
 * scaled_integer() cuts and rounds that string as one whole number, and its callers put the
 * decimal point back. One split() does so by slicing the string, round_places() by appending an
 * exponent and parsing the text. The split() taking a double tries binary arithmetic first and
 * falls back to the digits.
 */
#include "model/decimal15.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qx::decimal15 {

Form of(double x) {
  Form f;
  std::memset(f.digits, '0', sizeof f.digits);
  if (!std::isfinite(x) || x == 0) return f;
  f.negative = x < 0;
  f.zero = false;
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 14);
  // "d.dddddddddddddde±xx"
  f.digits[0] = buf[0];
  std::memcpy(f.digits + 1, buf + 2, 14);
  // from_chars rejects a leading plus, so one at index 17 is stepped over, while a minus is left
  // for it to read.
  int e = 0;
  std::from_chars(buf + 17 + (buf[17] == '+'), r.ptr, e);
  f.exponent = e;
  return f;
}

namespace {

// The digits of |x| × 10^shift rounded at `places` decimals, as one whole number.
std::string scaled_integer(const Form& f, int64_t shift, size_t places, Rounding mode) {
  if (f.zero) return "0";
  // Count of leading digits that survive: 12.345 at two places gives 1 + 0 + 2 + 1 = 4, so "1234"
  // stays and the 5 after it makes "1235".
  const int64_t keep = static_cast<int64_t>(f.exponent) + shift + static_cast<int64_t>(places) + 1;
  if (keep >= 15) {
    std::string s(f.digits, 15);
    s.append(static_cast<size_t>(keep - 15), '0');
    return s;
  }
  bool up = false;
  const size_t k = keep > 0 ? static_cast<size_t>(keep) : 0;
  if (mode == Rounding::HalfAway) {
    // With keep below 0 the value is under a tenth of a unit and cannot reach a half; Away still
    // takes it to 1.
    up = keep >= 0 && f.digits[k] >= '5';
  } else if (mode == Rounding::Away) {
    for (size_t i = k; i < 15 && !up; ++i) up = f.digits[i] != '0';
  }
  std::string s = k ? std::string(f.digits, k) : std::string("0");
  if (up) {
    size_t i = s.size();
    while (i > 0 && s[i - 1] == '9') s[--i] = '0';
    // All nines: "999" has become "000" and grows to "1000".
    if (i == 0) s.insert(s.begin(), '1');
    else ++s[i - 1];
  }
  return s;
}

}  // namespace

void split(const Form& f, int32_t shift, size_t places, std::string& whole, std::string& fraction, Rounding mode) {
  const std::string s = scaled_integer(f, shift, places, mode);
  whole.clear();
  fraction.clear();
  if (s.size() <= places) {
    fraction.assign(places - s.size(), '0');
    fraction += s;
    return;
  }
  const size_t cut = s.size() - places;
  size_t lead = 0;
  while (lead < cut && s[lead] == '0') ++lead;
  whole.assign(s, lead, cut - lead);
  fraction.assign(s, cut, places);
}

void split(double x, int32_t shift, size_t places, std::string& whole, std::string& fraction) {
  static constexpr double kPow[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double a = std::fabs(x);
  const int64_t k = static_cast<int64_t>(shift) + static_cast<int64_t>(places);
  // Powers of ten up to 1E22 are exact in a double, so scaling adds a single rounding error.
  if (std::isfinite(a) && k >= -22 && k <= 22) {
    const double r = k >= 0 ? a * kPow[k] : a / kPow[-k];
    // 1.005 at two places gives r just under 100.5, too near a half for this path; the digits then
    // yield 1.01.
    const double frac = r - std::floor(r);
    // Below 1E15 the fifteen digits reach the units of r; away from a half they round as r does.
    if (r < 1e15 && std::fabs(frac - 0.5) > r * 1e-15 + 1e-12) {
      char buf[24];
      const auto n = static_cast<uint64_t>(std::floor(r) + (frac > 0.5 ? 1 : 0));
      const size_t len = static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf);
      whole.clear();
      fraction.clear();
      if (len <= places) {
        fraction.assign(places - len, '0');
        fraction.append(buf, len);
      } else if (n != 0) {
        whole.assign(buf, len - places);
        fraction.assign(buf + len - places, places);
      } else {
        fraction.assign(places, '0');
      }
      return;
    }
  }
  split(of(x), shift, places, whole, fraction);
}

double round_places(double x, double places, Rounding mode) {
  if (!std::isfinite(x) || x == 0 || std::isnan(places)) return x;
  const Form f = of(x);
  double p = std::trunc(places);
  // Both limits lie past a double's exponent range, so clamping keeps the cast defined without
  // changing the result.
  if (p > 400) p = 400;
  if (p < -400) p = -400;
  const auto d = static_cast<int64_t>(p);
  // Nothing to round within the fifteen digits: the number stays as it is.
  if (f.exponent + d + 1 >= 15) return x;
  std::string text = f.negative ? "-" : "";
  if (d >= 0) {
    text += scaled_integer(f, 0, static_cast<size_t>(d), mode);
    text += "e-" + std::to_string(d);
  } else {
    text += scaled_integer(f, static_cast<int32_t>(d), 0, mode);
    text += "e" + std::to_string(-d);
  }
  double out = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  // Overflow leaves out at 0, hence the explicit infinity: 1.7E308 rounded Away at -308 places
  // reads "2e308".
  if (r.ec == std::errc::result_out_of_range) return f.negative ? -HUGE_VAL : HUGE_VAL;
  return out;
}

}  // namespace qx::decimal15
