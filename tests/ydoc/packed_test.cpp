// Values held packed: random values against the encoder of decoded updates, the lent walk and
// copies out of it, reuse of freed room, and the size limit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ydoc/doc.h"
#include "ydoc/packed.h"

namespace qx::ydoc {
namespace {

// Mostly small arrays of the scalars packing knows, sometimes too long or holding bytes or maps.
Any random_value(std::mt19937& rng, int depth = 0) {
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  switch (pick(depth == 0 ? 3 : 10)) {
    case 0:
    case 1: {
      Any::Array a;
      const uint32_t n = pick(6) == 0 ? 14 + pick(4) : pick(5);
      for (uint32_t i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
      return Any::array(std::move(a));
    }
    case 2: return Any(std::string(pick(4) == 0 ? 14 + pick(6) : pick(16), static_cast<char>('a' + pick(26))));
    case 3: return Any::bigint(pick(3) == 0 ? -static_cast<int64_t>(pick(100)) : pick(3) == 0 ? int64_t{1} << 40 : pick(16));
    case 4: return Any(pick(2) == 0 ? -0.0 : pick(1000) * 0.25);
    case 5: return Any(pick(2) == 0);
    case 6: return Any::null();
    case 7: return Any::undefined();
    case 8: return pick(4) == 0 ? Any::bytes({1, 2}) : Any::map({{"k", Any(1)}});
    default: return Any(std::string("a string of more than fifteen bytes ") + std::to_string(pick(100)));
  }
}

std::vector<uint8_t> state_of(const Doc& d) { return d.read().encode_state_as_update(); }

// A peer decodes and encodes the update again (its own content writer) to the same bytes, and
// a fresh document given it holds the same state.
void expect_peer_round_trip(const std::vector<uint8_t>& state) {
  auto decoded = decode_update(state);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(encode_update(decoded.value()), state);
  Doc peer(6);
  ASSERT_TRUE(peer.write().apply_update(state).ok());
  EXPECT_EQ(state_of(peer), state);
}

TEST(Packed, ValuesReadWalkAndEncodeAsTheyWereSet) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    std::vector<Any> values;
    for (int i = 0; i < 8; ++i) values.push_back(random_value(rng));
    Doc doc(5);
    std::vector<Any> copies;
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      // Overwritten values free their room, which later ones take again.
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(m.set(t, "k" + std::to_string(i), random_value(rng)).ok());
      for (int i = 0; i < 8; ++i) ASSERT_TRUE(m.set(t, "k" + std::to_string(i), values[i]).ok());
    }
    {
      auto t = doc.read();
      MapRef m = *t.find_map("m");
      for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(m.get(t, "k" + std::to_string(i))->any(), values[i]) << round;
        const Any* lent = nullptr;
        EXPECT_TRUE(m.with_value(t, "k" + std::to_string(i), [&](const Any* v) {
          lent = v;
          EXPECT_EQ(*v, values[i]) << round;
        }));
        EXPECT_NE(lent, nullptr);
      }
      EXPECT_FALSE(m.with_value(t, "none", [](const Any*) { ADD_FAILURE(); }));
      int i = 0;
      m.for_each_entry(t, [&](std::string_view, const Any* v) {
        EXPECT_EQ(*v, values[i++]);
        copies.push_back(*v);
        return true;
      });
    }
    expect_peer_round_trip(state_of(doc));
    // Copies taken from the walk are values of their own.
    ASSERT_EQ(copies.size(), values.size());
    for (size_t j = 0; j < values.size(); ++j) EXPECT_EQ(copies[j], values[j]);
  }
}

TEST(Packed, LentValuesCopyOutAndTheSizeLimitHolds) {
  const std::string long_text(40, 'x');
  Any value = Any::array({Any::bigint(1), Any("short"), Any(long_text), Any::array({Any(2.5), Any()})});
  uint8_t buf[detail::kMaxPacked];
  ASSERT_NE(detail::Packed::pack(value, buf), 0u);
  Any copy;
  {
    detail::LentPacked lent;
    const Any& v = lent.lend(buf);
    EXPECT_EQ(v, value);
    copy = v;
    EXPECT_EQ(lent.lend(buf).as_array()[1].as_string(), "short");  // a second lend reuses the room
  }
  EXPECT_EQ(copy, value);
  EXPECT_EQ(copy.as_array()[2].as_string(), long_text);
  EXPECT_EQ(detail::Packed::unpack(buf), value);
  detail::Packed::drop(buf);

  // A number takes 9 bytes, a short string 1 and its length; with the size byte and the array's
  // tag, 64 bytes is the most.
  auto numbers = [](int count, int text) {
    Any::Array a;
    for (int i = 0; i < count; ++i) a.push_back(Any(i + 0.5));
    if (text >= 0) a.push_back(Any(std::string(static_cast<size_t>(text), 't')));
    return Any::array(std::move(a));
  };
  const struct {
    int count, text;
    size_t size;
  } cases[] = {{6, -1, 56}, {7, -1, 65}, {6, 5, 62}, {6, 7, 64}, {6, 8, 65}, {0, 15, 18}};
  for (auto& c : cases) {
    Any v = numbers(c.count, c.text);
    const size_t want = c.size > detail::kMaxPacked ? 0 : c.size;
    EXPECT_EQ(detail::Packed::pack(v, buf), want) << c.count << " " << c.text;
    if (want) {
      EXPECT_EQ(detail::Packed::unpack(buf), v);
      detail::Packed::drop(buf);
    }
  }
  // Sixteen elements, bytes, maps and scalars at the top stay unpacked.
  Any::Array sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(Any());
  for (const Any& v : {Any::array(std::move(sixteen)), Any::array({Any::bytes({1})}), Any::array({Any::map({})}),
                       Any(1.5), Any(std::string(16, 's'))})
    EXPECT_EQ(detail::Packed::pack(v, buf), 0u);
}

// Two packed values compare as a packed value and the other's value do: NaN unequal to itself, -0
// equal to 0, a bigint never a number, a string the same whether copied in or held by reference.
TEST(Packed, PackedValuesCompareAsTheirValues) {
  const double nan = std::nan("");
  const std::string long_text(40, 'r');
  std::vector<Any> values = {Any::array({Any(0.0)}), Any::array({Any(-0.0)}), Any::array({Any(nan)}),
                             Any::array({Any::bigint(3)}), Any::array({Any(3.0)}), Any::array({Any::bigint(int64_t{1} << 40)}),
                             Any::array({Any(long_text), Any(long_text)}), Any::array({Any(long_text)}),
                             Any::array({Any(long_text), Any(std::string(40, 's'))}), Any("short"), Any("shorts"),
                             Any::array({}), Any::array({Any::array({})}), Any::array({Any(), Any::null(), Any(true)}),
                             Any::array({Any(), Any::null(), Any(false)})};
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i) values.push_back(random_value(rng));
  std::vector<std::vector<uint8_t>> packed;
  for (const Any& v : values) {
    std::vector<uint8_t> buf(detail::kMaxPacked);
    if (detail::Packed::pack(v, buf.data()) == 0) buf.clear();
    packed.push_back(std::move(buf));
  }
  size_t compared = 0;
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); ++j) {
      if (packed[i].empty() || packed[j].empty()) continue;
      ++compared;
      ASSERT_EQ(detail::Packed::equal(packed[i].data(), packed[j].data()), detail::Packed::equal(packed[i].data(), values[j]))
          << i << " " << j;
    }
  EXPECT_GT(compared, values.size());
  for (auto& p : packed)
    if (!p.empty()) detail::Packed::drop(p.data());
}

// Strings of 16 bytes and more are copied in while the value fits, held by reference past that.
TEST(Packed, LongStringsAreCopiedInWhileTheyFit) {
  auto text = [](size_t n, char c = 's') { return Any(std::string(n, c)); };
  const struct {
    Any value;
    size_t size;
    bool refs;
  } cases[] = {
      {Any::array({Any::bigint(1), text(15)}), 19, false},
      {Any::array({Any::bigint(1), text(16)}), 21, false},
      {Any::array({Any::bigint(1), text(40)}), 45, false},
      {Any::array({Any::bigint(1), text(59)}), 64, false},
      {Any::array({Any::bigint(1), text(60)}), 12, true},
      // Copied in, the first would leave no room for the number: both go by reference.
      {Any::array({text(52), Any(1.5)}), 20, true},
      // Three copied in take every node the lender keeps for them; a fourth leaves them all shared.
      {Any::array({text(16, 'a'), text(16, 'b'), text(16, 'c')}), 56, false},
      {Any::array({text(16, 'a'), text(16, 'b'), text(16, 'c'), text(16, 'd')}), 38, true},
      // Bytes that read as tags inside a copied string, ahead of a reference to release.
      {Any::array({text(32, '@'), text(40, '`')}), 45, true},
      {Any::array({Any::array({text(20, '\x80')}), Any(std::string("SUM(A10000:D10000)*2"))}), 47, false},
  };
  for (const auto& c : cases) {
    uint8_t buf[detail::kMaxPacked];
    ASSERT_EQ(detail::Packed::pack(c.value, buf), c.size);
    EXPECT_EQ((buf[0] & 0x80) != 0, c.refs) << c.size;
    EXPECT_EQ(detail::Packed::unpack(buf), c.value);
    EXPECT_TRUE(detail::Packed::equal(buf, c.value));
    Any copy;
    {
      detail::LentPacked lent;
      EXPECT_EQ(lent.lend(buf), c.value);
      EXPECT_EQ(lent.lend(buf), c.value);  // lent again over the same nodes
      copy = lent.lend(buf);
    }
    EXPECT_EQ(copy, c.value);  // a copy of its own, the lender gone
    detail::Packed::drop(buf);
  }
  // One lender over values of different long strings: each lend shows its own bytes.
  detail::LentPacked lent;
  for (const auto& c : cases) {
    uint8_t buf[detail::kMaxPacked];
    ASSERT_NE(detail::Packed::pack(c.value, buf), 0u);
    EXPECT_EQ(lent.lend(buf), c.value);
    detail::Packed::drop(buf);
  }
  // Unequal at the last byte of a copied string, or in length, or in kind.
  uint8_t buf[detail::kMaxPacked];
  ASSERT_NE(detail::Packed::pack(cases[2].value, buf), 0u);
  EXPECT_FALSE(detail::Packed::equal(buf, Any::array({Any::bigint(1), Any(std::string(39, 's') + "t")})));
  EXPECT_FALSE(detail::Packed::equal(buf, Any::array({Any::bigint(1), text(41)})));
  EXPECT_FALSE(detail::Packed::equal(buf, Any::array({Any(1.0), text(40)})));
  EXPECT_FALSE(detail::Packed::equal(buf, Any::array({Any::bigint(1), text(40), Any()})));
}

// Map values with long strings, whichever form holds them (set as an Any, filled from a
// FillValue, made as a SmallValue), read, compare and encode as the same values.
TEST(Packed, MapValuesWithLongStringsReadAndEncodeTheSameInEveryForm) {
  const std::vector<std::string> texts = {std::string(15, 'a'), std::string(16, 'b'), "SUM(A10000:D10000)*2",
                                          std::string(40, 'c'), std::string(100, 'd')};
  auto content = [](const std::string& s) {
    return Any::array({Any::bigint(1), Any(s), Any::array({Any::bigint(0), Any(123.5)})});
  };
  std::vector<Any> values;
  for (const std::string& s : texts) values.push_back(content(s));
  values.push_back(Any::array({Any(std::string(20, 'e'))}));  // packed inside a FillValue too
  auto key = [](size_t i) { return "k" + std::to_string(i); };
  enum class How { Set, Fill, Made };
  auto state = [&](How how) {
    Doc doc(9);
    {
      auto t = doc.write();
      MapRef m = *t.map("m");
      if (how == How::Set) {
        for (size_t i = 0; i < values.size(); ++i) EXPECT_TRUE(m.set(t, key(i), values[i]).ok());
      } else if (how == How::Fill) {
        size_t i = 0;
        EXPECT_TRUE(m.fill(t, values.size(), [&](std::string& k, FillValue& v) {
                      if (i == values.size()) return false;
                      k = key(i);
                      v = FillValue(values[i++]);
                      return true;
                    }).ok());
      } else {
        MadeEntries made;
        for (size_t i = 0; i < texts.size(); ++i) {
          SmallValue small;
          small.array(3).bigint(1).string(texts[i]).array(2).bigint(0).number(123.5);
          EXPECT_EQ(small.ok(), texts[i].size() < 100) << i;
          if (small.ok()) made.add(0, key(i), small);
          else made.add(0, key(i), values[i]);
        }
        SmallValue last;
        last.array(1).string(std::string(20, 'e'));
        made.add(0, key(texts.size()), last);
        EXPECT_TRUE(m.fill_made(t, std::move(made)).ok());
      }
      for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(m.get(t, key(i))->any(), values[i]) << i;
        EXPECT_TRUE(m.holds(t, key(i), values[i])) << i;
        EXPECT_TRUE(m.holds(t, key(i), FillValue(values[i]))) << i;
        EXPECT_FALSE(m.holds(t, key(i), values[(i + 1) % values.size()])) << i;
        EXPECT_FALSE(m.holds(t, key(i), FillValue(values[(i + 1) % values.size()]))) << i;
      }
      EXPECT_FALSE(m.holds(t, key(3), content(std::string(39, 'c') + "x")));
      size_t i = 0;
      m.for_each_entry(t, [&](std::string_view, const Any* v) {
        EXPECT_EQ(*v, values[i++]);
        return true;
      });
    }
    return state_of(doc);
  };
  const auto set = state(How::Set);
  EXPECT_EQ(state(How::Fill), set);
  EXPECT_EQ(state(How::Made), set);
  expect_peer_round_trip(set);
  Doc peer(10);
  ASSERT_TRUE(peer.write().apply_update(set).ok());
  auto t = peer.read();
  MapRef m = *t.find_map("m");
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(m.get(t, key(i))->any(), values[i]) << i;
}

}  // namespace
}  // namespace qx::ydoc
