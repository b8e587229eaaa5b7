// A number's decimal form at fifteen significant digits, the form the application rounds and
// shows numbers in: halves are decided on these digits, not on the binary value.
#pragma once

#include <cstdint>
#include <string>

namespace qx::decimal15 {

// |x| = 0.d1d2...d15 × 10^(exponent + 1) for a finite x other than zero; digits "0" otherwise.
struct Form {
  char digits[15];
  int32_t exponent = 0;
  bool negative = false;
  bool zero = true;
};

Form of(double x);

enum class Rounding : uint8_t { HalfAway, Away, TowardZero };

// The digits of |x| × 10^shift rounded at `places` decimals: the whole part without leading
// zeros (empty below 1) and exactly `places` fraction digits. Digits past the fifteenth are zeros.
void split(const Form& f, int32_t shift, size_t places, std::string& whole, std::string& fraction,
           Rounding mode = Rounding::HalfAway);

// As above for |x|, without the decimal form when the binary value decides the rounding alone.
void split(double x, int32_t shift, size_t places, std::string& whole, std::string& fraction);

// x rounded at `places` decimals (negative: left of the point) of its fifteen-digit form.
double round_places(double x, double places, Rounding mode);

}  // namespace qx::decimal15
