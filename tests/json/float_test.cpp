// Every double written reads back to the same bits, and its digits and exponent are those
// of Python's repr (shortest round-trip digits, nearest on ties).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "json/number.h"
#include "json/reader.h"
#include "python_oracle.h"

namespace qx::json {
namespace {

// Compares number writing and reading with Python's on edge cases and on random values from fixed
// seeds. The first test writes doubles, reduces both texts to a Decimal for comparison, and reads
// its own output back; the second reads long decimal texts. Values go to Python in one batch, and
// answers are matched to them by position.
struct Decimal {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros
  int exponent = 0;    // decimal exponent of the first digit
  bool operator==(const Decimal&) const = default;
};

// Reduces different spellings of one number to the same Decimal. "-12.50e1" gives negative, digits
// "125" and exponent 2 - 1 - 0 + 1 = 2, the same as "-125".
Decimal normalise(std::string_view t) {
  Decimal d;
  if (!t.empty() && t[0] == '-') {
    d.negative = true;
    t.remove_prefix(1);
  }
  int exp = 0;
  if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
    exp = std::stoi(std::string(t.substr(e + 1)));
    t = t.substr(0, e);
  }
  size_t dot = t.find('.');
  int int_len = static_cast<int>(dot == std::string_view::npos ? t.size() : dot);
  std::string all;
  for (char c : t)
    if (c != '.') all += c;
  size_t lead = all.find_first_not_of('0');
  // Zero keeps empty digits and exponent 0 but also its sign, so "-0.0" and "0.0" stay different.
  if (lead == std::string::npos) return d;
  // For "0.00123" the integer part has length 1 and three zeros lead, so the exponent is 1 - 1 - 3
  // = -3.
  d.exponent = int_len - 1 - static_cast<int>(lead) + exp;
  all = all.substr(lead);
  all.erase(all.find_last_not_of('0') + 1);
  d.digits = all;
  return d;
}

// Comparing bits instead of values also tells -0.0 from 0.0.
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return b;
}

double from_bits(uint64_t b) {
  double v;
  std::memcpy(&v, &b, 8);
  return v;
}

std::vector<double> sample_doubles() {
  std::vector<double> out;
  std::mt19937_64 rng(20261215);
  for (int k = 0; k < 20000; ++k) {
    double v = from_bits(rng());
    // Random bit patterns include infinities and NaNs, which have no JSON number form.
    if (std::isfinite(v)) out.push_back(v);
  }
  for (int k = 0; k < 2000; ++k) out.push_back(from_bits(rng() & ((uint64_t{1} << 52) - 1)));  // subnormals
  // The four edges of the format: the smallest and largest subnormal, the smallest normal and the
  // largest finite double.
  out.push_back(from_bits(1));
  out.push_back(from_bits((uint64_t{1} << 52) - 1));
  out.push_back(from_bits(uint64_t{1} << 52));
  out.push_back(1.7976931348623157e308);
  for (int e = -30; e <= 30; ++e) {
    double p = std::pow(10.0, e);
    // The neighbours of a power of ten sit where the digit count and the exponent change.
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), -p, 1.5 * p, 9.5 * p, 9.999999 * p})
      out.push_back(v);
  }
  for (int k = 0; k < 2000; ++k) out.push_back(static_cast<double>(static_cast<int64_t>(rng() % 20000000) - 10000000) / 1000.0);
  for (int k = 0; k < 1000; ++k) out.push_back(static_cast<double>(rng() >> (rng() % 64)));
  return out;
}

TEST(JsonFloatForm, MatchesPythonReprAndRoundTrips) {
  std::vector<double> values = sample_doubles();
  std::ostringstream in;
  std::vector<std::string> ours;
  char buf[kMaxNumberChars];
  for (double v : values) {
    ours.emplace_back(buf, write_f64(buf, v));
    in << std::hex << bits_of(v) << ' ' << ours.back() << '\n';
  }
  std::string oracle = testing::run_python(
      "import sys, struct\n"
      "out = []\n"
      "for line in sys.stdin:\n"
      "    b, ours = line.split()\n"
      "    x = struct.unpack('<d', struct.pack('<Q', int(b, 16)))[0]\n"
      "    same = struct.pack('<d', float(ours)) == struct.pack('<d', x)\n"
      "    out.append(repr(x) + (' ok' if same else ' bad'))\n"
      "print('\\n'.join(out))\n",
      in.str());
  std::istringstream lines(oracle);
  size_t k = 0;
  for (std::string repr, verdict; lines >> repr >> verdict; ++k) {
    ASSERT_LT(k, values.size());
    const std::string& t = ours[k];
    EXPECT_EQ(verdict, "ok") << t;
    Decimal mine = normalise(t);
    EXPECT_EQ(mine, normalise(repr)) << t << " vs " << repr;
    // The switch to exponent form differs from Python's: 0.00001 is plain here, while repr gives
    // 1e-05. That is why digits and exponents are compared instead of the texts.
    bool plain = mine.digits.empty() || (mine.exponent >= -5 && mine.exponent <= 15);
    EXPECT_EQ(t.find('e') == std::string::npos, plain) << t;
    if (!plain) {
      EXPECT_NE(t.find(mine.exponent < 0 ? "e-" : "e+"), std::string::npos) << t;
    } else {
      EXPECT_NE(t.find('.'), std::string::npos) << t;
    }

    Reader r(t);
    auto back = r.read_f64();
    ASSERT_TRUE(back.ok()) << t;
    EXPECT_EQ(bits_of(*back), bits_of(values[k])) << t;
  }
  // Without this count, missing output from Python would pass unnoticed, since the loop would
  // simply end early.
  EXPECT_EQ(k, values.size());
}

// Long decimal texts read to the nearest double, as Python's float() reads them.
TEST(JsonFloatForm, ReadingRoundsToNearestLikePython) {
  std::mt19937_64 rng(42);
  // The first two texts lie just below and just above half the smallest subnormal, so they read as
  // 0 and as that subnormal. 9007199254740993 is 2^53 + 1, a tie that goes to the even neighbour,
  // 9007199254740992.
  std::vector<std::string> texts = {"2.4703282292062327e-324", "2.4703282292062328e-324", "1e-400", "-1e-400",
                                    "1.7976931348623158e308", "9007199254740993", "0.1e1", "123456789012345678901234567890"};
  for (int k = 0; k < 3000; ++k) {
    std::string t = (rng() & 1) ? "-" : "";
    int int_digits = static_cast<int>(rng() % 25) + 1;
    // JSON allows no leading zero before further digits, so the first digit runs from 1 to 9.
    t += static_cast<char>('1' + rng() % 9);
    for (int d = 1; d < int_digits; ++d) t += static_cast<char>('0' + rng() % 10);
    if (rng() & 1) {
      t += '.';
      for (int d = static_cast<int>(rng() % 20) + 1; d > 0; --d) t += static_cast<char>('0' + rng() % 10);
    }
    if (rng() & 1) t += "e" + std::to_string(static_cast<int>(rng() % 600) - 320);
    texts.push_back(t);
  }
  std::string input;
  std::vector<uint64_t> ours;
  for (const std::string& t : texts) {
    Reader r(t);
    auto v = r.read_f64();
    if (!v.ok()) {
      EXPECT_EQ(v.error().text(), "number out of range") << t;
      ours.push_back(0x7ff0000000000000);  // Python's float() gives an infinity; its sign is dropped below
    } else {
      ours.push_back(bits_of(*v));
    }
    input += t + "\n";
  }
  std::string oracle = testing::run_python(
      "import sys, struct, math\n"
      "for line in sys.stdin:\n"
      "    x = float(line)\n"
      "    if math.isinf(x): x = math.inf\n"
      "    print('%x' % struct.unpack('<Q', struct.pack('<d', x))[0])\n",
      input);
  std::istringstream lines(oracle);
  size_t k = 0;
  for (std::string hex; lines >> hex; ++k) {
    ASSERT_LT(k, texts.size());
    EXPECT_EQ(std::stoull(hex, nullptr, 16), ours[k]) << texts[k];
  }
  EXPECT_EQ(k, texts.size());
}

}  // namespace
}  // namespace qx::json
