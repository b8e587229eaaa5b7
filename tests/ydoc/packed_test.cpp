// Values held packed: random values against the encoder of decoded updates, the lent walk and
// copies out of it, reuse of freed room, and the size limit.
#include <gtest/gtest.h>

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
      for (int i = 0; i < 8; ++i) EXPECT_EQ(m.get(t, "k" + std::to_string(i))->any(), values[i]) << round;
      int i = 0;
      m.for_each_entry(t, [&](std::string_view, const Any* v) {
        EXPECT_EQ(*v, values[i++]);
        copies.push_back(*v);
        return true;
      });
    }
    // The update a peer decodes and encodes again (its own content writer) is the same bytes.
    auto state = state_of(doc);
    auto decoded = decode_update(state);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(encode_update(decoded.value()), state);
    Doc peer(6);
    ASSERT_TRUE(peer.write().apply_update(state).ok());
    EXPECT_EQ(state_of(peer), state);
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

}  // namespace
}  // namespace qx::ydoc
