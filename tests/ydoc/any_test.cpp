/*
 * Checks how dynamic values are encoded, ordered and compared, and how broken UTF-8 is repaired.
 * Encoding cases run through a fresh Encoder and are compared as spaced lower-case hex, in which
 * the first byte is the value's type tag. The round trip hands the encoded bytes to a Decoder and
 * requires ok() before comparing the result.
 */
#include <gtest/gtest.h>

#include "ydoc/encoding.h"

using namespace qx::ydoc;

namespace {
std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (uint8_t c : b) { if (!r.empty()) r += ' '; r += d[c >> 4]; r += d[c & 15]; }
  return r;
}
std::string enc(const Any& v) {
  Encoder e;
  e.any(v);
  return hex(e.take());
}
}  // namespace

TEST(Any, EncodesNumbersByTheReferenceRule) {
  struct Case { double v; const char* bytes; };
  // Tag 7d is a var-int, 7c a float and 7b a double. 2147483648 is a power of two, so a float
  // holds it exactly, while 2147483649 needs a double. The first var-int byte has six value bits,
  // 0x40 for the sign and 0x80 for more to come: 64 gives 80 01, and -0.0 gives 40.
  const Case cases[] = {
      {0, "7d 00"}, {-0.0, "7d 40"}, {42, "7d 2a"}, {-5, "7d 45"}, {2147483648.0, "7c 4f 00 00 00"},
      {-2147483648.0, "7c cf 00 00 00"}, {2147483649.0, "7b 41 e0 00 00 00 20 00 00"}, {9007199254740992.0, "7c 5a 00 00 00"},
      {1.0 / 0.0, "7c 7f 80 00 00"}, {0.1, "7b 3f b9 99 99 99 99 99 9a"}, {1e40, "7b 48 3d 63 29 f1 c3 5c a5"},
      {1.5, "7c 3f c0 00 00"}, {64, "7d 80 01"}, {-8192, "7d c0 80 01"},
  };
  for (auto& c : cases) EXPECT_EQ(enc(Any(c.v)), c.bytes) << c.v;
  EXPECT_EQ(enc(Any(std::numeric_limits<double>::quiet_NaN())), "7b 7f f8 00 00 00 00 00 00");
  EXPECT_EQ(enc(Any::bigint(-1)), "7a ff ff ff ff ff ff ff ff");
}

TEST(Any, OrdersObjectKeysAsJavaScriptDoes) {
  Any m = Any::map({{"b", Any(1)}, {"2", Any(2)}, {"a", Any(3)}, {"1", Any(4)}});
  // Integer-like keys come first in ascending order, then the others as inserted: 1, 2, b, a.
  EXPECT_EQ(enc(m), "76 04 01 31 7d 04 01 32 7d 02 01 62 7d 01 01 61 7d 03");
  EXPECT_EQ(enc(Any::array({Any(1), Any("x"), Any::null()})), "75 03 7d 01 77 01 78 7e");
}

TEST(Any, RepeatedKeyKeepsFirstPositionAndLastValue) {
  Any m = Any::map({{"a", Any(1)}, {"b", Any(2)}, {"a", Any(3)}, {"a-much-longer-key-on-the-heap", Any(4)},
                    {"a-much-longer-key-on-the-heap", Any(5)}});
  const auto& members = m.as_map();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "a");
  EXPECT_EQ(members[0].second, Any(3));
  EXPECT_EQ(members[1].first, "b");
  EXPECT_EQ(members[2].second, Any(5));
  // Many repeats of one key stay linear.
  Any::Map big;
  // Odd steps all repeat "k", so its last value is 199999; even steps add distinct keys.
  for (int i = 0; i < 200000; ++i) big.emplace_back(i % 2 ? "k" : std::to_string(i), Any(i));
  EXPECT_EQ(Any::map(std::move(big)).find("k")->as_number(), 199999);
}

TEST(Any, RoundTripsAndComparesByValue) {
  Any v = Any::map({{"n", Any::null()}, {"u", Any()}, {"b", Any(true)}, {"s", Any("h\xc3\xa9")},
                    {"x", Any::bytes({1, 2})}, {"a", Any::array({Any(-0.0), Any::bigint(1ll << 40)})}});
  Encoder e;
  e.any(v);
  auto bytes = e.take();
  Decoder d(bytes);
  Any back = d.any();
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(back, v);
  // Equality ignores both the member order and the sign of zero.
  Any reordered = Any::map({{"u", Any()}, {"n", Any::null()}, {"b", Any(true)}, {"s", Any("h\xc3\xa9")},
                            {"x", Any::bytes({1, 2})}, {"a", Any::array({Any(0.0), Any::bigint(1ll << 40)})}});
  EXPECT_EQ(back, reordered);
  EXPECT_FALSE(Any(std::numeric_limits<double>::quiet_NaN()) == Any(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(Any(1) == Any::bigint(1));
  EXPECT_EQ(Any::map({{"k", Any(1)}, {"k", Any(2)}}).as_map().size(), 1u);
  EXPECT_EQ(*Any::map({{"k", Any(1)}, {"k", Any(2)}}).find("k"), Any(2));
}

TEST(Any, RepairsInvalidUtf8AsABrowserDecoderWould) {
  // The literal is split because \xffb would be read as one hex escape.
  EXPECT_EQ(utf8_repair("a\xff" "b"), "a\xef\xbf\xbd" "b");
  EXPECT_EQ(utf8_repair("\xe2\x82"), "\xef\xbf\xbd");
  // An encoded surrogate yields one replacement character per byte, whereas the truncated sequence
  // above yields just one.
  EXPECT_EQ(utf8_repair("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(utf16_length("h\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), 5u);
}
