/*
 * Feeds hand-built binary updates and state vectors to the checked decoders and pins what comes
 * back: decoded blocks, values and delete ranges, or the exact refusal text. Small builders turn
 * hex text and var-ints into bytes, and two helpers reduce a decode to "ok" or its message, so
 * tables of cases run in one loop. Later tests build real documents to show that dropping held
 * deletions while reading equals dropping them afterwards, and copy a reader in mid-state to
 * compare two ways of reading one var-int. Random inputs come from fixed seeds, so a failing round
 * can be repeated.
 */
#include "authority/checked_update.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "authority/framed_reader.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"
#include "ydoc/encoding.h"
#include "ydoc/forecast.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces a sanitizer by a predefined macro, Clang through __has_feature. The Clang test
// sits in a nested #if because a preprocessor without __has_feature could not parse the call. The
// macro switches off the one test that caps the address space.
#define QX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define QX_SANITIZED 1
#endif
#endif

using namespace qx;
using authority::decode_state_vector_checked;
using authority::decode_update_checked;
using authority::kRemoteLimits;

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces are dropped first and digits are paired afterwards, so "7501" and "75 01" give the same
// bytes. An odd digit at the end is silently ignored, so a literal must hold whole pairs.
Bytes hex(std::string_view s) {
  Bytes r;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return r;
}

// Writes the shortest form, low seven bits first, with the high bit set on each byte but the last:
// 300 becomes ac 02. Zero still writes one byte. Overlong forms such as 80 00 cannot be made here,
// which is why the cases that need them spell them in hex.
void var(Bytes& b, uint64_t v) {
  while (v > 0x7f) { b.push_back(static_cast<uint8_t>(0x80 | (v & 0x7f))); v >>= 7; }
  b.push_back(static_cast<uint8_t>(v));
}

// Folds success and failure into one string, so a single comparison checks both whether the bytes
// were refused and why. The decoded update is thrown away; tests that look at the content call the
// decoder themselves.
std::string refusal(const Bytes& b, authority::UpdateDecodeLimits limits = kRemoteLimits) {
  auto r = decode_update_checked(b, limits);
  return r ? "ok" : r.error().message();
}

std::string sv_refusal(const Bytes& b) {
  auto r = decode_state_vector_checked(b);
  return r ? "ok" : r.error().message();
}

// These texts are compared character for character, so a change of wording in the decoder breaks
// the tables below. The number in the end-of-buffer text is the size asked for, not what is
// missing: a string that declares 5 bytes with 1 left reports 5.
const std::string kEnd1 = "while trying to read more data (expected: 1 bytes), an unexpected end of buffer was reached";
const std::string kVarint = "failed to decode variable length integer";
const std::string kClock = "clock exceeds the supported i32 range";
const std::string kClient = "client ID exceeds the 53-bit Yjs limit";

// One client 1 at clock 0 holding an any-value item in root "a" with the given value bytes.
Bytes any_item_bytes(const Bytes& values, uint64_t count) {
  // One client, one block, client id 1, first clock 0; then info 08 for any-values, parent info 1
  // for a root name, and the name "a" with its length. The count passed in is written as it is, so
  // a caller can declare more values than it supplies.
  Bytes b = hex("01 01 01 00 08 01 01 61");
  var(b, count);
  b.insert(b.end(), values.begin(), values.end());
  // The empty delete set. Without this byte a well-formed item would still be refused, because the
  // update would end too early.
  b.push_back(0);
  return b;
}

Bytes any_item(std::string_view value_hex, uint64_t count = 1) { return any_item_bytes(hex(value_hex), count); }

// Each level but the last is an array of one element (75 01) and the innermost is empty (75 00),
// so the number of arrays equals levels. With 3 the value is 75 01 75 01 75 00. Levels must be at
// least 1, as the innermost array is always written.
Bytes nested_arrays(int levels) {
  std::string h;
  for (int i = 0; i < levels - 1; ++i) h += "75 01 ";
  h += "75 00";
  return any_item(h);
}

}  // namespace

TEST(CheckedUpdate, Refusals) {
  Bytes u53 = hex("01 01");
  // One past the largest id that 53 bits can hold. The bytes after it make a complete update
  // (clock 0, a skip of 1, no deletions), so the id is the only thing left to refuse.
  var(u53, (uint64_t{1} << 53));
  u53.insert(u53.end(), {0x00, 0x0a, 0x01, 0x00});
  struct Case {
    const char* name;
    Bytes bytes;
    // The full message, or "ok". Since many inputs break off right after the faulty field, the
    // text also pins the order of checks: 65537 clients with nothing behind them must report the
    // count, not the end of the buffer.
    std::string want;
  };
  // Clock limits apply to the end of a block or range as well as to its start. In the range
  // reaching 2^31, the clock is 1879048191 and the length 268435457: both fit alone, but their sum
  // is 2147483648, one past the i32 maximum. A sum that no longer fits 32 bits, such as 2^31 - 1
  // plus 2^32 - 1, has an overflow message of its own.
  const std::vector<Case> cases = {
      {"empty input", {}, kEnd1},
      {"trailing byte", hex("00 00 00"), "update contains trailing bytes"},
      {"non-minimal client count", hex("80 00"), kVarint},
      {"client count over 32 bits", hex("80 80 80 80 10 00"), kVarint},
      {"65537 clients", hex("81 80 04"), "update contains too many clients"},
      {"65537 delete-set clients", hex("00 81 80 04"), "update delete set contains too many clients"},
      {"client id 2^53", u53, kClient},
      {"first clock 2^31-1 then a block of 1", hex("01 01 01 ff ff ff ff 07 0a 01 00"), kClock},
      {"first clock 2^31", hex("01 01 01 80 80 80 80 08 0a 01 00"), kClock},
      {"first clock 2^32", hex("01 01 01 80 80 80 80 10 0a 01 00"), kVarint},
      {"empty client block set", hex("01 00 01 00 00"), "update contains an empty client block set"},
      {"more blocks than bytes", hex("01 05 01 00 0a 01"), "update contains too many blocks"},
      {"info 0x2a", hex("01 01 01 00 2a 00"), "update contains an unsupported block type"},
      {"info 0x0b", hex("01 01 01 00 0b 01 01 61 00"), "update contains an unsupported block type"},
      {"shared type 7", hex("01 01 01 00 07 01 01 61 07 00"), "update contains an unsupported shared type"},
      {"string content past the end", hex("01 01 01 00 04 01 01 61 05 78"), "while trying to read more data (expected: 5 bytes), an unexpected end of buffer was reached"},
      {"string content invalid utf-8", hex("01 01 01 00 04 01 01 61 01 ff 00"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"binary content past the end", hex("01 01 01 00 03 01 01 61 03 ff 00"), "while trying to read more data (expected: 3 bytes), an unexpected end of buffer was reached"},
      {"binary length over 32 bits", hex("01 01 01 00 03 01 01 61 80 80 80 80 10 00"), kVarint},
      {"element without its name", hex("01 01 01 00 07 01 01 61 03"), kEnd1},
      {"format without its value", hex("01 01 01 00 06 01 01 61 01 62"), kEnd1},
      {"json text past the end", hex("01 01 01 00 02 01 01 61 01 04 22 78 22"), "while trying to read more data (expected: 4 bytes), an unexpected end of buffer was reached"},
      {"json texts past the bytes", hex("01 01 01 00 02 01 01 61 05 00 00"), "update contains too many values"},
      {"sub-document options tag 115", hex("01 01 01 00 09 01 01 61 01 67 73 00"), "while reading, an unexpected value was found"},
      {"parent info 2", hex("01 01 01 00 08 02 01 7e 00"), "update contains invalid parent info"},
      {"parent info over 32 bits", hex("01 01 01 00 08 80 80 80 80 10 01 7e 00"), kVarint},
      {"empty skip", hex("01 01 01 00 0a 00 00"), "update contains an empty skip block"},
      {"empty gc", hex("01 01 01 00 00 00 00"), "update contains an empty GC block"},
      {"block clock past u32", hex("01 02 01 00 00 ff ff ff ff 07 00 ff ff ff ff 0f 00"), "update block clock overflows u32"},
      {"origin client 2^53", hex("01 01 01 00 81 80 80 80 80 80 80 80 10 00 01 00"), kClient},
      {"origin clock 2^31", hex("01 01 01 00 81 01 80 80 80 80 08 01 00"), kClock},
      {"origin clock 2^32", hex("01 01 01 00 81 01 80 80 80 80 10 01 00"), kVarint},
      {"parent id client 2^53", hex("01 01 01 00 08 00 80 80 80 80 80 80 80 10 00 01 7e 00"), kClient},
      {"parent id clock 2^32", hex("01 01 01 00 08 00 01 80 80 80 80 10 01 7e 00"), kVarint},
      {"empty delete range", hex("00 01 05 01 02 00"), "update contains an empty delete range"},
      {"delete range reaching 2^31", hex("00 01 05 01 ff ff ff ff 06 81 80 80 80 01"), kClock},
      {"delete range past u32", hex("00 01 05 01 ff ff ff ff 07 ff ff ff ff 0f"), "delete range clock overflows u32"},
      {"delete range clock 2^31", hex("00 01 05 01 80 80 80 80 08 01"), kClock},
      {"delete client 2^53", hex("00 01 80 80 80 80 80 80 80 10 00"), kClient},
      {"more delete ranges than bytes", hex("00 01 05 03 00 01"), "update contains too many delete ranges"},
      {"update ends in the delete set", hex("00 01 05 01 00"), kEnd1},
      {"values count past the bytes", any_item("7e", 5), "update contains too many values"},
      {"nesting one over the cap", nested_arrays(65), "update value nesting exceeds 64 levels"},
      {"array longer than the bytes", any_item("75 05 7e"), "update array length exceeds its payload"},
      {"map longer than the bytes", any_item("76 05 00 7e"), "update map length exceeds its payload"},
      {"tag 115", any_item("73"), "while reading, an unexpected value was found"},
      {"signed varint with a zero last byte", any_item("7d 80 00"), kVarint},
      {"signed varint of eleven bytes", any_item("7d ff ff ff ff ff ff ff ff ff 81 00"), kVarint},
      {"signed varint tenth byte 2", any_item("7d ff ff ff ff ff ff ff ff ff 02"), kVarint},
      {"string past the end", any_item("77 09 61"), "while trying to read more data (expected: 9 bytes), an unexpected end of buffer was reached"},
      {"invalid utf-8", any_item("77 03 61 ff 62"), "invalid utf-8 sequence of 1 bytes from index 1"},
      {"invalid utf-8 second of three", any_item("77 03 e2 82 41"), "invalid utf-8 sequence of 2 bytes from index 0"},
      {"surrogate in utf-8", any_item("77 03 ed a0 80"), "invalid utf-8 sequence of 1 bytes from index 0"},
      {"invalid utf-8 after a long ascii run", any_item("77 0b 61 61 61 61 61 61 61 61 61 ff 62"), "invalid utf-8 sequence of 1 bytes from index 9"},
      {"incomplete utf-8", any_item("77 02 61 e2"), "incomplete utf-8 byte sequence from index 1"},
      {"float32 past the end", hex("01 01 01 00 08 01 01 61 01 7c 00 00"), "while trying to read more data (expected: 4 bytes), an unexpected end of buffer was reached"},
      {"float64 past the end", hex("01 01 01 00 08 01 01 61 01 7b 00 00"), "while trying to read more data (expected: 8 bytes), an unexpected end of buffer was reached"},
      {"bytes past the end", any_item("74 04 01"), "while trying to read more data (expected: 4 bytes), an unexpected end of buffer was reached"},
      {"map type", hex("01 01 01 00 07 01 01 61 01 00"), "ok"},
  };
  // Read as every content kind is read, so that the readers of the kinds the schema refuses
  // refuse what they must.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.bytes, authority::kEveryKindLimits), c.want) << c.name;
}

// The shared document holds maps, arrays and atomic values: an item of any other content, a
// root text among them, is refused where its header is read, and so is a nested type other than
// an array or a map.
TEST(CheckedUpdate, SchemaContentOnly) {
  const std::string kBlock = "update contains an unsupported block type";
  const std::string kType = "update contains an unsupported shared type";
  struct Case {
    const char* name;
    // Only the block itself, from its info byte on; the loop adds the header and the delete set.
    // Info 27 is content 7 with bit 20 set, which adds a map key after the parent: root "m", key
    // "k", then the type number.
    const char* item;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"json", "02 01 01 61 01 03 22 78 22", kBlock},
      {"binary", "03 01 01 61 02 01 02", kBlock},
      {"root text's string", "04 01 01 61 01 78", kBlock},
      {"embed", "05 01 01 61 02 7b 7d", kBlock},
      {"format", "06 01 01 61 04 62 6f 6c 64 04 74 72 75 65", kBlock},
      {"sub-document", "09 01 01 61 03 61 62 63 76 00", kBlock},
      {"text under a map key", "27 01 01 6d 01 6b 02", kType},
      {"xml element", "07 01 01 61 03 01 70", kType},
      {"xml fragment", "07 01 01 61 04", kType},
      {"xml hook", "07 01 01 61 05 01 68", kType},
      {"xml text", "07 01 01 61 06", kType},
      {"array", "07 01 01 61 00", "ok"},
      {"map under a map key", "27 01 01 6d 01 6b 01", "ok"},
      {"values", "08 01 01 61 01 7e", "ok"},
      {"deleted", "01 01 01 61 02", "ok"},
  };
  for (const auto& c : cases) {
    Bytes b = hex("01 01 01 00");
    Bytes item = hex(c.item);
    b.insert(b.end(), item.begin(), item.end());
    b.push_back(0);
    // The same bytes are decoded twice. The second pass, with every kind allowed, proves that the
    // item is well formed, so a refusal in the first can only come from the content kind or the
    // shared type.
    EXPECT_EQ(refusal(b), c.want) << c.name;
    EXPECT_EQ(refusal(b, authority::kEveryKindLimits), "ok") << c.name;
  }
}

TEST(CheckedUpdate, Accepted) {
  {
    auto u = decode_update_checked(hex("00 00"), kRemoteLimits);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->clients.empty());
    EXPECT_TRUE(u->ds.empty());
  }
  {
    // Client 5 starts at clock 0 with a skip of 3. A skip is kept in the list as a block with its
    // own clock and length, so the gap it stands for stays visible to the caller.
    auto u = decode_update_checked(hex("01 01 05 00 0a 03 00"), kRemoteLimits);
    ASSERT_TRUE(u);
    ASSERT_EQ(u->clients.size(), 1u);
    auto& l = u->clients.at(5);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].kind, ydoc::Block::Kind::Skip);
    EXPECT_EQ(l[0].id.clock, 0u);
    EXPECT_EQ(l[0].len, 3u);
  }
  {
    auto u = decode_update_checked(hex("00 01 05 01 02 03"), kRemoteLimits);
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->clients.empty());
    EXPECT_EQ(u->ds.clients().at(5), (std::vector<ydoc::Range>{{2, 3}}));
  }
  // The limits' edges.
  Bytes max_client = hex("01 01");
  // The counterpart of the 2^53 refusal: the same update with the largest permitted id, to catch a
  // limit that is off by one.
  var(max_client, ydoc::kMaxClientId);
  max_client.insert(max_client.end(), {0x00, 0x0a, 0x01, 0x00});
  EXPECT_EQ(refusal(max_client), "ok");
  // The largest client id in origin and parent ids, the delete set and state vectors.
  Bytes id_max;
  var(id_max, ydoc::kMaxClientId);
  // Places the largest id between two pieces of hex, so that each place where an id can stand is
  // tried with the same value. The captured id is already var-int encoded, and the pieces must
  // supply everything around it.
  auto with_id = [&](std::string_view before, std::string_view after) {
    Bytes b = hex(before);
    b.insert(b.end(), id_max.begin(), id_max.end());
    Bytes tail = hex(after);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // Info 88 is any-values with an origin, so the id follows the info byte directly. In the next
  // line, info 08 with parent info 0 makes the id that of the parent item.
  EXPECT_EQ(refusal(with_id("01 01 01 00 88", "00 01 7e 00")), "ok");
  EXPECT_EQ(refusal(with_id("01 01 01 00 08 00", "00 01 7e 00")), "ok");
  EXPECT_EQ(refusal(with_id("00 01", "01 00 01")), "ok");
  EXPECT_EQ(sv_refusal(with_id("01", "05")), "ok");
  // The first clock is 2^31 - 2 and the skip is 1 long, so the block ends at 2^31 - 1, the last
  // end allowed. Starting one higher is refused in the table of refusals.
  EXPECT_EQ(refusal(hex("01 01 01 fe ff ff ff 07 0a 01 00")), "ok");
  EXPECT_EQ(refusal(hex("00 01 05 00")), "ok");  // a delete-set client without ranges
  EXPECT_EQ(refusal(hex("01 01 01 00 81 01 ff ff ff ff 07 00 00")), "ok");  // origin clock 2^31 - 1
  EXPECT_EQ(refusal(nested_arrays(64)), "ok");
  // Info 0x11 is a deleted item: only the low four bits select the content.
  EXPECT_EQ(refusal(hex("01 01 01 00 11 01 01 61 02 00")), "ok");
}

// Every content kind a standard peer writes: the item's content and clock length (the skip after
// it starts where the item ends).
TEST(CheckedUpdate, ContentKinds) {
  struct Case {
    const char* name;
    const char* item;
    // The item's length in clock units. For strings these are UTF-16 units, not bytes or
    // characters: the emoji is a surrogate pair, so with the "a" after it the length is 3,
    // although the text takes 5 bytes. JSON counts one for each text.
    uint32_t len;
    ydoc::Content content;
  };
  using ydoc::TypeRef;
  const std::vector<Case> cases = {
      {"json", "02 01 01 61 02 03 22 78 22 09 75 6e 64 65 66 69 6e 65 64", 2, ydoc::ContentJson{{"\"x\"", "undefined"}}},
      {"binary", "03 01 01 61 02 01 02", 1, ydoc::ContentBinary{{1, 2}}},
      {"string", "04 01 01 61 05 f0 9f 98 80 61", 3, ydoc::ContentString{u"\U0001F600a"}},
      {"embed", "05 01 01 61 02 7b 7d", 1, ydoc::ContentEmbed{"{}"}},
      {"format", "06 01 01 61 04 62 6f 6c 64 04 74 72 75 65", 1, ydoc::ContentFormat{"bold", "true"}},
      {"text", "07 01 01 61 02", 1, ydoc::ContentType{TypeRef::Text, ""}},
      {"xml element", "07 01 01 61 03 01 70", 1, ydoc::ContentType{TypeRef::XmlElement, "p"}},
      {"xml fragment", "07 01 01 61 04", 1, ydoc::ContentType{TypeRef::XmlFragment, ""}},
      {"xml hook", "07 01 01 61 05 01 68", 1, ydoc::ContentType{TypeRef::XmlHook, "h"}},
      {"xml text", "07 01 01 61 06", 1, ydoc::ContentType{TypeRef::XmlText, ""}},
      {"sub-document", "09 01 01 61 03 61 62 63 76 01 04 6d 65 74 61 7d 01", 1, ydoc::ContentDoc{"abc", {}}},
  };
  for (const auto& c : cases) {
    // Declares two blocks, the item under test and a skip of 1. The skip has no clock on the wire,
    // so the clock it is given shows how far the decoder advanced over the item.
    Bytes b = hex("01 02 01 00");
    Bytes item = hex(c.item);
    b.insert(b.end(), item.begin(), item.end());
    b.insert(b.end(), {0x0a, 0x01, 0x00});
    auto u = decode_update_checked(b, authority::kEveryKindLimits);
    ASSERT_TRUE(u) << c.name << ": " << u.error();
    auto& l = u->clients.at(1);
    ASSERT_EQ(l.size(), 2u) << c.name;
    EXPECT_EQ(l[0].len, c.len) << c.name;
    EXPECT_EQ(l[1].id.clock, c.len) << c.name;
    // Has to hold before the visit: std::get on a variant that holds another alternative throws,
    // which would end the test without naming the case properly.
    ASSERT_EQ(l[0].content.index(), c.content.index()) << c.name;
    std::visit(
        [&](const auto& got) {
          using T = std::decay_t<decltype(got)>;
          // Both variants hold the same alternative by now, so the type of the decoded content
          // also picks the expected one. The constexpr branches then compile only the fields which
          // that type has.
          const T& want = std::get<T>(c.content);
          if constexpr (std::is_same_v<T, ydoc::ContentJson>) { EXPECT_EQ(got.texts, want.texts) << c.name; }
          if constexpr (std::is_same_v<T, ydoc::ContentBinary>) { EXPECT_EQ(got.bytes, want.bytes) << c.name; }
          if constexpr (std::is_same_v<T, ydoc::ContentString>) { EXPECT_TRUE(got.str == want.str) << c.name; }
          if constexpr (std::is_same_v<T, ydoc::ContentEmbed>) { EXPECT_EQ(got.json, want.json) << c.name; }
          if constexpr (std::is_same_v<T, ydoc::ContentFormat>) {
            EXPECT_EQ(got.key, want.key) << c.name;
            EXPECT_EQ(got.json, want.json) << c.name;
          }
          if constexpr (std::is_same_v<T, ydoc::ContentType>) {
            EXPECT_EQ(got.type, want.type) << c.name;
            EXPECT_EQ(got.name, want.name) << c.name;
          }
          if constexpr (std::is_same_v<T, ydoc::ContentDoc>) {
            EXPECT_EQ(got.guid, want.guid) << c.name;
            // An ASSERT inside the lambda returns from the lambda alone, which is enough to
            // protect the dereference below it. The options are looked up by key because the table
            // leaves the expected options empty.
            ASSERT_NE(got.opts.find("meta"), nullptr) << c.name;
            EXPECT_EQ(got.opts.find("meta")->as_number(), 1.0) << c.name;
          }
        },
        l[0].content);
  }
  // An empty string is an item of no length: no block, the skip keeps clock 0.
  auto u = decode_update_checked(hex("01 02 01 00 04 01 01 61 00 0a 01 00"), authority::kEveryKindLimits);
  ASSERT_TRUE(u) << u.error();
  ASSERT_EQ(u->clients.at(1).size(), 1u);
  EXPECT_EQ(u->clients.at(1)[0].id.clock, 0u);
}

// Each atomic value an item carries is one value against the value limit: a JSON item's texts, the
// one value of a binary, string, embed or format item, a sub-document's options with their nesting.
TEST(CheckedUpdate, ContentValuesCountAgainstTheLimit) {
  struct Case {
    const char* name;
    const char* update;
    // The value limit for the case. A sub-document's options {"a": null} cost 2, the map itself
    // and the null inside it, so a limit of 1 is used up by the map, and the refusal then names
    // the map length rather than the number of values.
    uint64_t values;
    std::string want;
  };
  const std::string kTooMany = "update contains too many values";
  const std::vector<Case> cases = {
      {"binary", "01 01 01 00 03 01 01 61 01 ff 00", 1, "ok"},
      {"binary over", "01 01 01 00 03 01 01 61 01 ff 00", 0, kTooMany},
      {"two strings", "01 02 01 00 04 01 01 61 01 78 84 01 00 01 79 00", 2, "ok"},
      {"two strings over", "01 02 01 00 04 01 01 61 01 78 84 01 00 01 79 00", 1, kTooMany},
      {"json texts", "01 01 01 00 02 01 01 61 02 01 31 01 32 00", 2, "ok"},
      {"json texts over", "01 01 01 00 02 01 01 61 02 01 31 01 32 00", 1, kTooMany},
      {"format over", "01 01 01 00 06 01 01 61 01 62 01 31 00", 0, kTooMany},
      {"sub-document options", "01 01 01 00 09 01 01 61 01 67 76 01 01 61 7e 00", 2, "ok"},
      {"sub-document options over", "01 01 01 00 09 01 01 61 01 67 76 01 01 61 7e 00", 1, "update map length exceeds its payload"},
      {"types carry none", "01 02 01 00 07 01 01 61 02 87 01 00 04 00", 0, "ok"},
  };
  // Only the second limit, the one for values, varies; the others are 100, far above what these
  // updates declare, so they cannot be the reason for a refusal. The last field lets through the
  // content kinds that the shared document does not use.
  for (const auto& c : cases) EXPECT_EQ(refusal(hex(c.update), {100, c.values, 100, true}), c.want) << c.name;
}

TEST(CheckedUpdate, ZeroLengthItemsAddNoBlock) {
  // A deleted item of length 0 and an any item of no values, then a skip at the same clock.
  auto u = decode_update_checked(hex("01 03 01 00 01 01 01 61 00 08 01 01 61 00 0a 02 00"), kRemoteLimits);
  ASSERT_TRUE(u);
  auto& l = u->clients.at(1);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].kind, ydoc::Block::Kind::Skip);
  EXPECT_EQ(l[0].id.clock, 0u);
}

TEST(CheckedUpdate, RepeatedClientContinuesItsList) {
  // Client 1 appears in two groups: a skip of 2 from clock 0, then a skip of 1 from clock 5. Both
  // land in one list in the order sent, and the hole from 2 to 4 is neither filled nor refused.
  auto u = decode_update_checked(hex("02 01 01 00 0a 02 01 01 05 0a 01 00"), kRemoteLimits);
  ASSERT_TRUE(u);
  auto& l = u->clients.at(1);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].id.clock, 0u);
  EXPECT_EQ(l[1].id.clock, 5u);
}

// A client's ranges before its last are read on a shorter road: they keep the refusals of the
// last one and the values of every var-int length.
TEST(CheckedUpdate, EarlierDeleteRangesOfAClient) {
  struct Case {
    const char* name;
    const char* first;  // the first of two ranges of client 5; the second is 40+1
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "02 00", "update contains an empty delete range"},
      {"overlong clock", "80 00 01", kVarint},
      {"overlong length", "01 81 00", kVarint},
      {"reaching 2^31", "ff ff ff ff 06 81 80 80 80 01", kClock},
      {"past u32", "ff ff ff ff 07 ff ff ff ff 0f", "delete range clock overflows u32"},
      {"clock 2^31", "80 80 80 80 08 01", kClock},
      {"clock 2^32", "80 80 80 80 10 01", kVarint},
      {"ten-byte clock", "ff ff ff ff ff ff ff ff ff 01 01", kVarint},
      {"ending in the length", "05 80", kEnd1},
      {"2^31-2 and 1", "fe ff ff ff 07 01", "ok"},
  };
  for (const auto& c : cases) {
    // Client 5 with two declared ranges. The case supplies the first, which puts it on the path
    // for ranges that have another one after them.
    Bytes b = hex("00 01 05 02");
    const Bytes first = hex(c.first);
    b.insert(b.end(), first.begin(), first.end());
    // The truncated case must be the end of the input. With the second range appended, its byte 40
    // would complete the open length 80 as 40 * 128 = 5120, and the case would no longer test a
    // missing byte.
    if (std::string_view(c.name) != "ending in the length") b.insert(b.end(), {40, 1});
    EXPECT_EQ(refusal(b), c.want) << c.name;
  }
  std::vector<ydoc::Range> ranges;
  // The values on both sides of each step in var-int size: 127 takes one byte and 128 two, 16383
  // two and 16384 three, and so on up to five bytes at 2^28.
  for (uint32_t v : {0u, 1u, 127u, 128u, 16383u, 16384u, (1u << 21) - 1, 1u << 21, (1u << 28) - 1, 1u << 28})
    ranges.push_back({v, std::min<uint32_t>(v + 1, (1u << 31) - 1 - v)});
  Bytes b = hex("00 01 05");
  var(b, ranges.size());
  for (const auto& r : ranges) { var(b, r.clock); var(b, r.len); }
  auto u = decode_update_checked(b, kRemoteLimits);
  ASSERT_TRUE(u) << u.error();
  // The ranges overlap, for example 127+128 and 128+129, and must come back exactly as sent:
  // decoding neither merges nor sorts them.
  EXPECT_EQ(u->ds.clients().at(5), ranges);
}

TEST(CheckedUpdate, RepeatedDeleteClientKeepsBothRanges) {
  auto u = decode_update_checked(hex("00 02 05 01 00 01 05 01 04 01"), kRemoteLimits);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->ds.clients().at(5), (std::vector<ydoc::Range>{{0, 1}, {4, 1}}));
}

TEST(CheckedUpdate, Values) {
  // Wraps one encoded value in an item and returns it decoded. ASSERT macros cannot be used in a
  // lambda that returns a value, so a refusal is recorded by EXPECT and a default value is
  // returned, before the accessors could touch a failed result.
  auto value = [](std::string_view h) -> ydoc::Any {
    auto u = decode_update_checked(any_item(h), kRemoteLimits);
    EXPECT_TRUE(u) << h << ": " << (u ? "" : u.error().message());
    if (!u) return {};
    return std::get<ydoc::ContentAny>(u->clients.at(1).at(0).content).values.at(0);
  };
  // The first byte of a signed var-int holds a continuation bit (80), a sign bit (40) and six bits
  // of magnitude; later bytes hold seven. So 41 is -1, 3f is 63, and c0 01 is minus (0 + 1 * 64) =
  // -64.
  EXPECT_EQ(value("7d 41").as_number(), -1.0);
  EXPECT_EQ(value("7d 3f").as_number(), 63.0);
  EXPECT_EQ(value("7d c0 01").as_number(), -64.0);
  EXPECT_EQ(value("7d bf ff ff ff 0f").as_number(), 2147483647.0);
  // lib0 writes -0 as 7d 40: it must read back as negative zero.
  ydoc::Any nz = value("7d 40");
  EXPECT_EQ(nz.as_number(), 0.0);
  // Comparing with 0.0 cannot tell the two zeros apart, since -0.0 == 0.0, so the sign needs a
  // check of its own.
  EXPECT_TRUE(std::signbit(nz.as_number()));
  EXPECT_EQ(value("7c 3f c0 00 00").as_number(), 1.5);
  EXPECT_EQ(value("7b 3f b9 99 99 99 99 99 9a").as_number(), 0.1);
  EXPECT_EQ(value("7a ff ff ff ff ff ff ff fe").as_bigint(), -2);
  EXPECT_TRUE(value("7f").is_undefined());
  EXPECT_TRUE(value("7e").is_null());
  EXPECT_EQ(value("77 02 c3 a9").as_string(), "\xc3\xa9");
  EXPECT_EQ(value("74 02 01 02").as_bytes(), (ydoc::Any::Bytes{1, 2}));
  // A repeated key keeps its first position and the later value.
  ydoc::Any m = value("76 03 01 6b 7d 01 01 6a 7d 03 01 6b 7d 02");
  ASSERT_EQ(m.as_map().size(), 2u);
  EXPECT_EQ(m.as_map()[0].first, "k");
  EXPECT_EQ(m.find("k")->as_number(), 2.0);
  EXPECT_EQ(m.find("j")->as_number(), 3.0);
}

TEST(CheckedUpdate, CountLimits) {
  // Blocks: GC blocks of length 1 from two clients.
  auto gc_update = [](uint64_t first, uint64_t second) {
    Bytes b = hex("02");
    for (auto [client, n] : {std::pair{2u, first}, std::pair{1u, second}}) {
      var(b, n);
      b.push_back(static_cast<uint8_t>(client));
      b.push_back(0);
      for (uint64_t i = 0; i < n; ++i) { b.push_back(0); b.push_back(1); }
    }
    b.push_back(0);
    return b;
  };
  {
    auto u = decode_update_checked(gc_update(500000, 500000), kRemoteLimits);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->clients.at(1).size() + u->clients.at(2).size(), 1000000u);
  }
  EXPECT_EQ(refusal(gc_update(500000, 500001)), "update contains too many blocks");
  EXPECT_EQ(refusal(gc_update(1000001, 1)), "update contains too many blocks");
  // Values, nested ones counted: one array of 999,999 nulls is 1,000,000 values.
  auto nulls = [](uint64_t n, std::string_view prefix, std::string_view suffix, uint64_t count) {
    Bytes v = hex(prefix);
    v.push_back(0x75);
    var(v, n);
    v.insert(v.end(), n, 0x7e);
    Bytes tail = hex(suffix);
    v.insert(v.end(), tail.begin(), tail.end());
    return any_item_bytes(v, count);
  };
  EXPECT_EQ(refusal(nulls(999999, "", "", 1)), "ok");
  // The array itself takes one of the 1,000,000 values, so only 999,999 remain for its elements,
  // and the refusal names the array length. In the next line the nested arrays use up exactly 1 +
  // 1 + 999,998 values, and the second top-level null is the one too many.
  EXPECT_EQ(refusal(nulls(1000000, "", "", 1)), "update array length exceeds its payload");
  EXPECT_EQ(refusal(nulls(999998, "7501", "7e", 2)), "update contains too many values");
  EXPECT_EQ(refusal(any_item_bytes(Bytes(1000001, 0x7e), 1000001)), "update contains too many values");
  // Clients and delete-set clients at the 65,536 cap.
  Bytes clients = hex("80 80 04");
  for (uint32_t c = 0; c < 65536; ++c) { clients.push_back(1); var(clients, c); clients.insert(clients.end(), {0, 0x0a, 1}); }
  clients.push_back(0);
  EXPECT_EQ(refusal(clients), "ok");
  Bytes ds = hex("00 80 80 04");
  for (uint32_t c = 0; c < 65536; ++c) { var(ds, c); ds.insert(ds.end(), {1, 0, 1}); }
  EXPECT_EQ(refusal(ds), "ok");
  // Delete ranges.
  auto ranges = [](uint64_t n) {
    Bytes b = hex("00 01 07");
    var(b, n);
    for (uint64_t i = 0; i < n; ++i) { var(b, 2 * i); b.push_back(1); }
    return b;
  };
  EXPECT_EQ(refusal(ranges(1000000)), "ok");
  EXPECT_EQ(refusal(ranges(1000001)), "update contains too many delete ranges");
  // Own updates: each limit is the byte length.
  Bytes small = hex("01 01 01 00 08 01 01 61 02 7e 7e 00");
  EXPECT_EQ(refusal(small, authority::own_update_limits(small)), "ok");
  EXPECT_EQ(refusal(small, {1, 1, 1}), "update contains too many values");
  // A peer's update: the same floors, raised with its length. 1,000,001 text items read when each
  // carries 15 characters, and are refused when each is empty.
  auto texts = [](uint64_t n, size_t chars) {
    Bytes b = hex("01");
    var(b, n);
    b.insert(b.end(), {1, 0});
    for (uint64_t i = 0; i < n; ++i) {
      b.insert(b.end(), {0x08, 1, 1, 0x61, 1, 0x77, static_cast<uint8_t>(chars)});
      b.insert(b.end(), chars, 0x78);
    }
    b.push_back(0);
    return b;
  };
  Bytes wide = texts(1000001, 15), narrow = texts(1000001, 0);
  EXPECT_EQ(refusal(wide, authority::remote_update_limits(wide)), "ok");
  EXPECT_EQ(refusal(narrow, authority::remote_update_limits(narrow)), "update contains too many blocks");
}

// 1,000,000 declared blocks reserve their list before any is read. In a child process whose address
// space cannot hold that list, the refused reservation is a failure value, not a crash.
TEST(CheckedUpdate, RefusedReservationIsAnAllocationFailure) {
#ifdef QX_SANITIZED
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
  Bytes b = hex("01");
  var(b, 1000000);
  b.insert(b.end(), {1, 0});
  for (int i = 0; i < 1000000; ++i) b.insert(b.end(), {0x0a, 0x01});
  b.push_back(0);
  // Shows that the bytes decode when memory is available, so a failure in the child can only come
  // from the address-space cap. The buffer is built before the fork and the child works on its
  // inherited copy.
  ASSERT_EQ(refusal(b), "ok");
  long pages = 0;
  // The first number in statm is the size of the whole address space in pages. It is read before
  // the fork, so the child's cap is based on what is mapped already, plus 64 MiB.
  std::ifstream("/proc/self/statm") >> pages;
  ASSERT_GT(pages, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The cap is applied in a child because it would otherwise hold for every test that runs later
  // in this process. The child reports through the pipe, as a gtest failure recorded there would
  // never reach the parent.
  if (child == 0) {
    close(fds[0]);
    rlim_t room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (64 << 20);
    rlimit lim{room, room};
    std::string got = setrlimit(RLIMIT_AS, &lim) == 0 ? refusal(b) : "setrlimit failed";
    (void)!write(fds[1], got.data(), got.size());
    // Leaves without running exit handlers or flushing the output buffers copied by the fork,
    // which would print the parent's pending output twice and let the child carry on as a test
    // runner.
    _exit(0);
  }
  // The parent has to close its write end before reading. While any write end is open the read
  // loop never sees the end of the data, and it would block after the child is gone.
  close(fds[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A crash or an abort ends the child by a signal, and this check then fails. The message is
  // compared separately, so a silent early exit is caught too.
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(got, "failed to allocate memory: memory allocation failed");
#endif
}

// No time is measured here: the checks cover only the results, and work that grew with the square
// of the input would show as a very slow test.
TEST(CheckedUpdate, LargeInputsStayLinear) {
  // A map of 300,000 keys with one repeated key.
  Bytes m = hex("76");
  var(m, 300000);
  for (uint32_t i = 0; i < 300000; ++i) {
    // The last index, 299999, wraps to key "0" again, so 300,000 entries are sent and 299,999
    // distinct keys remain.
    std::string k = std::to_string(i % 299999);
    var(m, k.size());
    m.insert(m.end(), k.begin(), k.end());
    m.push_back(0x7e);
  }
  auto u = decode_update_checked(any_item_bytes(m, 1), kRemoteLimits);
  ASSERT_TRUE(u) << u.error();
  EXPECT_EQ(std::get<ydoc::ContentAny>(u->clients.at(1).at(0).content).values.at(0).as_map().size(), 299999u);
  // 65,536 groups of one client, one block each.
  Bytes g = hex("80 80 04");
  // Every group holds one skip of length 1 for client 7, starting where the previous one ended.
  // The blocks adjoin but are not merged, so all 65,536 stay in the list.
  for (uint32_t c = 0; c < 65536; ++c) { g.insert(g.end(), {1, 7}); var(g, c); g.insert(g.end(), {0x0a, 1}); }
  g.push_back(0);
  auto v = decode_update_checked(g, kRemoteLimits);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->clients.at(7).size(), 65536u);
}

TEST(CheckedUpdate, RemoteSequenceStopsAtTheFirstFailure) {
  Bytes good = hex("00 00"), bad = hex("00 00 00");
  // The spans only point into the byte vectors, which must therefore outlive them. One bad update
  // in the middle fails the whole call: the good ones around it are not returned.
  std::vector<std::span<const uint8_t>> both = {good, good};
  auto ok = authority::decode_remote_update(both);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  std::vector<std::span<const uint8_t>> mixed = {good, bad, good};
  auto r = authority::decode_remote_update(mixed);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update contains trailing bytes");
}

TEST(CheckedUpdate, IntegratesLikeThePlainDecoder) {
  // TV10 of the notes (gc off): nested map with two keys, then deleted.
  Bytes b = hex("01 03 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 28 00 01 00 01 79 01 7d 02 01 01 01 00 03");
  auto u = decode_update_checked(b, kRemoteLimits);
  ASSERT_TRUE(u) << u.error();
  ydoc::Doc doc(9);
  {
    auto t = doc.write();
    (void)t.map("m");
    ASSERT_TRUE(t.apply(std::move(u).value()));
  }
  // Deleted items still count in the state vector, so client 1 stands at 3 although nothing of it
  // is visible any more.
  EXPECT_EQ(doc.read().encode_state_vector(), hex("01 01 03"));
}

namespace {

// A document whose deletions lie in the kept set, among the latest commits' ids and across
// both, of its own client and of a peer's.
std::unique_ptr<ydoc::Doc> deleting_doc(uint32_t seed) {
  std::mt19937 rng(seed);
  auto doc = std::make_unique<ydoc::Doc>(1);
  auto key = [](int i) { return "k" + std::to_string(i); };
  constexpr int n = 3000;
  {
    auto t = doc->write();
    auto m = *t.map("m");
    // Each new key adds one item of client 1, so the ids handed out here follow the key numbers.
    for (int i = 0; i < n; ++i) EXPECT_TRUE(m.set(t, key(i), ydoc::Any(static_cast<double>(i))));
  }
  ydoc::Doc peer(2);
  {
    auto t = peer.write();
    EXPECT_TRUE(t.apply_update(doc->read().encode_state_as_update()));
    auto m = *t.map("m");
    // Overwriting a key deletes the item that held it. That gives deletions of client 1's ids made
    // by a peer, and of client 2's own ids where the random key comes up twice.
    for (int i = 0; i < 300; ++i) EXPECT_TRUE(m.set(t, key(static_cast<int>(rng() % n)), ydoc::Any(-1.0)));
  }
  {
    // The state vector of the first document limits the diff to what it lacks. The diff is taken
    // before the write transaction on that document is opened.
    const Bytes diff = peer.read().encode_diff(doc->read().encode_state_vector()).value();
    auto t = doc->write();
    EXPECT_TRUE(t.apply_update(diff));
  }
  auto remove = [&](auto&& which) {
    auto t = doc->write();
    auto m = *t.map("m");
    for (int i = 0; i < n; ++i)
      if (which(i)) m.remove(t, key(i));
  };
  // Over a thousand ranges in one commit go into the kept set.
  if (seed % 2) remove([&](int i) { return i % 2 == 0 || rng() % 4 == 0; });
  for (int c = 0; c < 4; ++c) remove([&](int) { return rng() % 50 == 0; });
  return doc;
}

struct DeleteEntry {
  uint64_t client;
  std::vector<ydoc::Range> ranges;
};

// Writes the entries exactly as given, with no sorting, merging or checking, so repeated clients,
// unordered ranges and empty ranges all reach the decoder. The leading zero says that the update
// carries no blocks.
Bytes delete_set_update(const std::vector<DeleteEntry>& entries) {
  Bytes b = {0};
  var(b, entries.size());
  for (const auto& e : entries) {
    var(b, e.client);
    var(b, e.ranges.size());
    for (const auto& r : e.ranges) { var(b, r.clock); var(b, r.len); }
  }
  return b;
}

}  // namespace

// Held deletions left out as the delete set is read give what decoding then dropping them gives,
// refusals included, over delete sets held wholly, in part and not at all, unordered, naming a
// client twice or one the document lacks, and malformed.
TEST(CheckedUpdate, HeldDeletionsLeftOutAsReadAreThoseDroppedAfter) {
  size_t dropped = 0, kept = 0, refused = 0;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    const auto doc = deleting_doc(seed);
    const ydoc::DeleteSet held = doc->read().delete_set();
    const ydoc::StateVector sv = doc->read().state_vector();
    std::mt19937 rng(seed * 7919);
    // The argument must not be zero, as it is used as a divisor. The callers pass sizes of
    // non-empty lists, lengths of held ranges, states of known clients or fixed numbers.
    auto below = [&](uint64_t n) { return static_cast<uint32_t>(rng() % n); };
    auto range = [&](uint64_t client) -> ydoc::Range {
      // A client the document does not know has no state, so 100 stands in as an upper bound for
      // made-up clocks.
      const uint32_t state = sv.count(client) ? sv.at(client) : 100;
      const auto it = held.clients().find(client);
      const uint32_t kind = below(10);
      if (kind < 5 && it != held.clients().end()) {
        // Inside a range held, which may span ids of both sides; or reaching a little past it.
        const ydoc::Range& r = it->second[below(it->second.size())];
        const uint32_t from = r.clock + below(r.len);
        const uint32_t len = 1 + below(r.clock + r.len - from);
        // Kind 4 makes the range longer than what is left of the held one by chance, so that some
        // ranges are only partly held and must be shortened rather than dropped.
        return {from, kind == 4 ? len + 1 + below(3) : len};
      }
      if (kind == 5) return {state - 1 + below(3), 1 + below(2)};  // at the state's end or past it
      if (kind == 6 && below(8) == 0) return {below(state), 0};    // refused
      return {below(state), 1 + below(4)};
    };
    for (int round = 0; round < 400; ++round) {
      std::vector<DeleteEntry> entries(below(5));
      for (auto& e : entries) {
        // Client 1 is listed twice to be drawn more often, as it owns most of the held deletions.
        // 99 and 2^40 are unknown to the document, and the latter needs a var-int of several
        // bytes.
        const uint64_t clients[] = {1, 1, 2, 99, uint64_t{1} << 40};
        e.client = clients[below(5)];
        e.ranges.resize(below(3) == 0 ? below(3) : 1 + below(40));
        for (auto& r : e.ranges) r = range(e.client);
        if (below(2)) std::sort(e.ranges.begin(), e.ranges.end(), [](auto& a, auto& b) { return a.clock < b.clock; });
      }
      Bytes bytes = delete_set_update(entries);
      // A quarter of the rounds damage the bytes: cut short, one byte replaced, or one byte too
      // many. The limits are computed afterwards, from the bytes as they will be decoded.
      switch (below(12)) {
        case 0: bytes.resize(below(bytes.size())); break;
        case 1: bytes[below(bytes.size())] = static_cast<uint8_t>(rng()); break;
        case 2: bytes.push_back(0); break;
        default: break;
      }
      authority::UpdateDecodeLimits limits = authority::remote_update_limits(bytes);
      if (below(10) == 0) limits.max_delete_ranges = below(30);

      auto plain = decode_update_checked(bytes, limits);
      // A new sieve for every round, since its counters are compared with the numbers of that
      // round alone.
      ydoc::HeldDeletionSieve sieve(doc->read());
      auto sieved = decode_update_checked(bytes, limits, sieve);
      ASSERT_EQ(plain.ok(), sieved.ok()) << round;
      if (!plain) {
        EXPECT_EQ(plain.error().message(), sieved.error().message()) << round;
        ++refused;
        continue;
      }
      // Both have to be taken before the drop below, which edits the delete set in place and may
      // leave it without clients. The difference in total length afterwards is what the sieve must
      // report as shortened.
      const uint64_t sent = ydoc::delete_set_length(plain->ds);
      const bool sent_any = !plain->ds.clients().empty();
      const size_t n = drop_held_deletions(doc->read(), plain->ds);
      EXPECT_EQ(sieved->ds, plain->ds) << round;
      EXPECT_EQ(sieve.dropped(), n) << round;
      EXPECT_EQ(sieve.shortened(), sent - ydoc::delete_set_length(plain->ds)) << round;
      EXPECT_EQ(sieve.clients_seen() > 0, sent_any) << round;
      EXPECT_TRUE(sieved->clients.empty());
      dropped += n;
      for (const auto& [c, v] : plain->ds.clients()) kept += v.size();
    }
  }
  // Guards against a test that passes without testing: the random mix has to produce plenty of
  // dropped ranges, kept ranges and refusals.
  EXPECT_GT(dropped, 1000u);
  EXPECT_GT(kept, 1000u);
  EXPECT_GT(refused, 100u);
}

namespace {

// The reader's whole state, as the decoder goes on from it.
auto reader_state(const authority::FramedUpdateReader& r) {
  // A copy of the fields, so two readers can be compared in one step. A field added to the reader
  // that later decoding depends on has to be listed here too, or a difference in it goes
  // unnoticed.
  return std::tuple(r.block_clock, r.delete_clock, r.pos, r.budget, r.blocks_declared, r.values_declared,
                    r.values_decoded, r.delete_ranges_declared, r.clients_left, r.blocks_left, r.values_left,
                    r.block_values, r.delete_clients_left, r.delete_ranges_left, r.framed_value, r.framed_shift,
                    r.framed_bytes, static_cast<int>(r.framed_kind), static_cast<int>(r.pending_content));
}

}  // namespace

// A structural var-int read whole gives what reading it a byte at a time gives: the value or the
// refusal, and the reader as it leaves it, under every framing var-int armed (its handler
// refusing, arming the next, or finishing a delete client), short budgets and inputs, overlong
// and too wide var-ints, and a framing var-int already begun.
TEST(CheckedUpdate, StructuralVarintReadWholeMatchesByteByByte) {
  using authority::FramedVarintKind;
  const FramedVarintKind kinds[] = {FramedVarintKind::None, FramedVarintKind::FirstClock, FramedVarintKind::BlockCount,
                                    FramedVarintKind::ClientCount, FramedVarintKind::DeleteClient,
                                    FramedVarintKind::DeleteClientCount, FramedVarintKind::DeleteRangeCount,
                                    FramedVarintKind::SkipLength};
  const authority::UpdateDecodeLimits limits[] = {kRemoteLimits, {3, 3, 3}};
  std::mt19937 rng(41);
  size_t refused = 0, read = 0;
  for (int n = 0; n < 200000; ++n) {
    Bytes b(rng() % 12);
    // Plain random bytes would seldom form interesting var-ints. The mix favours small final bytes
    // (0 to 3), continuation bytes with few bits set, and runs of ff or 80, which lead to overlong
    // and too wide encodings.
    for (uint8_t& x : b) {
      switch (rng() % 4) {
        case 0: x = static_cast<uint8_t>(rng() % 4); break;
        case 1: x = static_cast<uint8_t>(0x80 | (rng() % 4)); break;
        case 2: x = rng() % 2 ? 0xff : 0x80; break;
        default: x = static_cast<uint8_t>(rng());
      }
    }
    authority::FramedUpdateReader r(b, limits[rng() % 2], rng() % 2);
    // One time in three the budget is drawn from 0 up to the input size, so it can run out while
    // bytes are still there.
    r.budget = rng() % 3 ? b.size() : rng() % (b.size() + 1);
    r.framed_kind = kinds[rng() % std::size(kinds)];
    // The clock is either small or at most 3 below 2^31 - 1, so that adding a decoded length can
    // run past the clock range.
    if (rng() % 2) r.block_clock = static_cast<uint32_t>(rng() % 3 ? rng() % 8 : (uint32_t{1} << 31) - 1 - rng() % 4);
    r.clients_left = rng() % 3;
    r.blocks_left = rng() % 3;
    r.delete_clients_left = rng() % 3;
    r.blocks_declared = rng() % 4;
    r.delete_ranges_declared = rng() % 4;
    // A var-int of which one byte has been read: 7 bits collected, so the next ones go in at shift
    // 7. The three fields have to agree with each other for the state to make sense.
    if (rng() % 16 == 0) {
      r.framed_bytes = 1;
      r.framed_shift = 7;
      r.framed_value = rng() % 128;
    }
    // Five bytes of seven bits are enough for a 32-bit number and ten for a 64-bit one.
    const int max_bytes = rng() % 2 ? 5 : 10;
    // Copied before either read, so both start from the same state and neither sees the other's
    // changes.
    authority::FramedUpdateReader slow = r;
    const auto whole = authority::read_structural_varint(r, max_bytes);
    const auto bytewise = authority::read_structural_varint_bytewise(slow, max_bytes);
    ASSERT_EQ(whole.ok(), bytewise.ok()) << n;
    if (whole) {
      ASSERT_EQ(*whole, *bytewise) << n;
      ++read;
    } else {
      ASSERT_EQ(whole.error(), bytewise.error()) << n;
      ++refused;
    }
    // Checked after refusals as well as successes, so both ways must also leave the reader in the
    // same place when they fail. The round number is enough to find a failing input again, as the
    // seed is fixed.
    ASSERT_EQ(reader_state(r), reader_state(slow)) << n;
  }
  EXPECT_GT(read, 10000u);
  EXPECT_GT(refused, 10000u);
}

TEST(CheckedStateVector, Cases) {
  Bytes sv53 = hex("01");
  var(sv53, uint64_t{1} << 53);
  sv53.push_back(0);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want;
  };
  // An entry takes at least two bytes, so 3 entries cannot fit in the 5 bytes given and the count
  // is refused. The fifth byte of a 32-bit count has room for four bits, hence the limit of 15. No
  // bytes at all is an error, while a single 00 is a valid empty vector.
  const std::vector<Case> cases = {
      {"empty", {}, "state vector is empty"},
      {"zero entries", hex("00"), "ok"},
      {"two entries", hex("02 05 03 01 07"), "ok"},
      {"65537 entries", hex("81 80 04"), "state vector contains 65537 entries, exceeds the 65536-entry limit"},
      {"count past the input", hex("80"), "invalid state vector entry count"},
      {"fifth count byte above 15", hex("80 80 80 80 10"), "invalid state vector entry count"},
      {"count above its payload", hex("03 01 01 02 02 03"), "state vector entry count exceeds its payload"},
      {"duplicate client", hex("02 05 01 05 02"), "state vector contains a duplicate client"},
      {"trailing byte", hex("01 05 01 00"), "state vector contains trailing bytes"},
      {"non-minimal count", hex("80 00"), kVarint},
      {"client 2^53", sv53, kClient},
      {"clock 2^31", hex("01 05 80 80 80 80 08"), kClock},
      {"clock 2^32", hex("01 05 80 80 80 80 10"), kVarint},
  };
  for (const auto& c : cases) EXPECT_EQ(sv_refusal(c.bytes), c.want) << c.name;
  auto sv = decode_state_vector_checked(hex("02 05 03 01 07"));
  ASSERT_TRUE(sv);
  // The wire order is client 5, then client 1; the comparison depends on the clock kept for each
  // client, not on the order in which they were sent.
  EXPECT_EQ(*sv, (ydoc::StateVector{{1, 7}, {5, 3}}));
}
