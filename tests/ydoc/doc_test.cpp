#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ydoc/doc.h"
#include "ydoc/encoding.h"

using namespace qx::ydoc;

namespace {

std::vector<uint8_t> unhex(std::string_view s) {
  std::vector<uint8_t> r;
  std::string digits;
  for (char c : s)
    if (c != ' ') digits.push_back(c);
  for (size_t i = 0; i + 1 < digits.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return r;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (uint8_t c : b) { if (!r.empty()) r += ' '; r += d[c >> 4]; r += d[c & 15]; }
  return r;
}

std::string update_of(const Doc& d, const StateVector& sv = {}) { return hex(d.read().encode_state_as_update(sv)); }
std::string sv_of(const Doc& d) { return hex(d.read().encode_state_vector()); }

void apply_hex(Doc& d, std::string_view h) {
  auto t = d.write();
  auto r = t.apply_update(unhex(h));
  ASSERT_TRUE(r.ok()) << r.error().message();
}

}  // namespace

// Test vectors produced by the reference implementation.
TEST(DocVectors, MapValuesOfEveryKind) {
  Doc d(1);
  {
    auto t = d.write();
    auto m = *t.map("m");
    Any values[] = {Any(), Any::null(), Any(42), Any(1.5), Any(0.1), Any(true), Any("h\xc3\xa9"),
                    Any::map({{"a", Any(1)}}), Any::array({Any(1), Any("x")}), Any::bytes({1, 2, 3})};
    const char* keys[] = {"u", "n", "i", "f", "d", "t", "s", "o", "a", "b"};
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(m.set(t, keys[i], values[i]).ok());
  }
  EXPECT_EQ(update_of(d),
            "01 0a 01 00 28 01 01 6d 01 75 01 7f 28 01 01 6d 01 6e 01 7e 28 01 01 6d 01 69 01 7d 2a 28 01 01 6d 01 66 01 7c 3f c0 00 00 28 01 01 6d 01 64 01 7b 3f b9 99 99 99 99 99 9a 28 01 01 6d 01 74 01 78 28 01 01 6d 01 73 01 77 03 68 c3 a9 28 01 01 6d 01 6f 01 76 01 01 61 7d 01 28 01 01 6d 01 61 01 75 02 7d 01 77 01 78 23 01 01 6d 01 62 03 01 02 03 00");
  EXPECT_EQ(sv_of(d), "01 01 0a");
  auto t = d.read();
  auto m = *t.find_map("m");
  EXPECT_EQ(m.get(t, "b")->any(), Any::bytes({1, 2, 3}));
  EXPECT_TRUE(m.contains(t, "u"));
  EXPECT_TRUE(m.get(t, "u")->any().is_undefined());
}

TEST(DocVectors, BigIntsAndNegativeZeroInSeparateTransactions) {
  Doc d(1);
  struct Set { const char* key; Any value; };
  const Set sets[] = {{"z", Any(-0.0)}, {"big", Any::bigint(1ll << 40)}, {"neg", Any::bigint(-1)}};
  for (auto& s : sets) {
    auto t = d.write();
    ASSERT_TRUE(t.map("m")->set(t, s.key, s.value).ok());
  }
  EXPECT_EQ(update_of(d),
            "01 03 01 00 28 01 01 6d 01 7a 01 7d 40 28 01 01 6d 03 62 69 67 01 7a 00 00 01 00 00 00 00 00 28 01 01 6d 03 6e 65 67 01 7a ff ff ff ff ff ff ff ff 00");
  Doc r(2);
  apply_hex(r, update_of(d));
  auto t = r.read();
  EXPECT_TRUE(std::signbit(t.find_map("m")->get(t, "z")->any().as_number()));
}

TEST(DocVectors, NestedMapAndItsCollection) {
  for (bool gc : {true, false}) {
    Doc d(1, DocOptions{gc});
    {
      auto t = d.write();
      auto inner = t.map("m")->set_map(t, "inner");
      ASSERT_TRUE(inner.set(t, "x", Any(1)).ok());
    }
    EXPECT_EQ(update_of(d), "01 02 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 00");
    {
      auto t = d.write();
      ASSERT_TRUE(t.find_map("m")->get(t, "inner")->map()->set(t, "y", Any(2)).ok());
    }
    {
      auto t = d.write();
      EXPECT_TRUE(t.find_map("m")->remove(t, "inner"));
    }
    EXPECT_EQ(update_of(d), gc ? "01 02 01 00 21 01 01 6d 05 69 6e 6e 65 72 01 00 02 01 01 01 00 03"
                               : "01 03 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 28 00 01 00 01 79 01 7d 02 01 01 01 00 03");
    EXPECT_EQ(sv_of(d), "01 01 03");
  }
}

// A peer's map entry with a right origin, which Yjs itself never makes: it keeps both its key and
// its right origin until its map is collected.
TEST(DocVectors, MapEntryWithARightOrigin) {
  for (bool gc : {true, false}) {
    Doc d(99, DocOptions{gc});
    ASSERT_TRUE(d.write().map("m").ok());
    apply_hex(d, "01 02 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 00");
    apply_hex(d, "01 01 02 00 48 01 01 01 7d 02 00");
    EXPECT_EQ(update_of(d), gc ? "02 01 02 00 61 01 01 01 02 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 01 02 01 00 01"
                               : "02 01 02 00 68 01 01 01 7d 02 02 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 01 02 01 00 01");
    EXPECT_EQ(d.read().to_json(), Any::map({{"m", Any::map({{"inner", Any::map({{"x", Any(1)}})}})}}));
    {
      auto t = d.write();
      EXPECT_TRUE(t.find_map("m")->remove(t, "inner"));
    }
    EXPECT_EQ(update_of(d), gc ? "02 01 02 00 00 01 02 01 00 21 01 01 6d 05 69 6e 6e 65 72 01 00 01 02 02 01 00 01 01 01 00 02"
                               : "02 01 02 00 68 01 01 01 7d 02 02 01 00 27 01 01 6d 05 69 6e 6e 65 72 01 28 00 01 00 01 78 01 7d 01 02 02 01 00 01 01 01 00 02");
  }
}

TEST(DocVectors, ArrayDeleteSplitsAndCollects) {
  Doc d(1);
  {
    auto t = d.write();
    ASSERT_TRUE(t.array("a")->insert(t, 0, {Any(1), Any(2), Any(3)}).ok());
  }
  EXPECT_EQ(update_of(d), "01 01 01 00 08 01 01 61 03 7d 01 7d 02 7d 03 00");
  std::vector<uint8_t> own;
  {
    auto t = d.write();
    ASSERT_TRUE(t.find_array("a")->remove(t, 1, 1).ok());
    own = t.commit_update();
  }
  EXPECT_EQ(hex(own), "00 01 01 01 01 01");
  EXPECT_EQ(update_of(d), "01 03 01 00 08 01 01 61 01 7d 01 81 01 00 01 88 01 01 01 7d 03 01 01 01 01 01");
  auto t = d.read();
  EXPECT_EQ(t.find_array("a")->to_json(t), Any::array({Any(1), Any(3)}));
}

TEST(DocVectors, InsertAndDeleteInOneTransactionEmitsCollectedContent) {
  Doc d(1);
  auto t = d.write();
  auto a = *t.array("a");
  ASSERT_TRUE(a.insert(t, 0, {Any(1), Any(2), Any(3)}).ok());
  ASSERT_TRUE(a.remove(t, 0, 2).ok());
  EXPECT_EQ(hex(t.commit_update()), "01 02 01 00 01 01 01 61 02 88 01 01 01 7d 03 01 01 01 00 02");
}

TEST(DocVectors, ConcurrentInsertsAndSetsOrderByClient) {
  struct Case { std::string u1, u2, merged, json; };
  const Case cases[] = {
      {"01 01 01 00 08 01 01 61 01 77 01 41 00", "01 01 02 00 08 01 01 61 01 77 01 42 00",
       "02 01 02 00 08 01 01 61 01 77 01 42 01 01 00 08 01 01 61 01 77 01 41 00", "AB"},
      {"01 01 01 00 28 01 01 6d 01 6b 01 77 03 6f 6e 65 00", "01 01 02 00 28 01 01 6d 01 6b 01 77 03 74 77 6f 00",
       "02 01 02 00 28 01 01 6d 01 6b 01 77 03 74 77 6f 01 01 00 21 01 01 6d 01 6b 01 01 01 01 00 01", "two"},
  };
  for (auto& c : cases) {
    for (bool swap : {false, true}) {
      Doc d(swap ? 1 : 2);
      apply_hex(d, swap ? c.u2 : c.u1);
      apply_hex(d, swap ? c.u1 : c.u2);
      EXPECT_EQ(update_of(d), c.merged);
      EXPECT_EQ(sv_of(d), "02 02 01 01 01");
    }
  }
}

TEST(DocVectors, ForeignContentKindsRoundTrip) {
  // Text with a surrogate pair, one item of every type ref, a legacy JSON item, embeds and formats.
  const char* updates[] = {
      "01 01 01 00 04 01 01 74 06 68 69 f0 9f 98 80 00",
      "01 07 01 00 07 01 01 61 00 87 01 00 01 87 01 01 02 87 01 02 03 01 70 87 01 03 04 87 01 04 05 01 68 87 01 05 06 00",
      "01 01 01 00 02 01 01 61 02 01 31 09 75 6e 64 65 66 69 6e 65 64 00",
      "01 02 01 00 05 01 01 74 07 7b 22 78 22 3a 31 7d 86 01 00 04 62 6f 6c 64 04 74 72 75 65 00",
      "01 01 01 00 29 01 01 6d 01 64 04 67 75 69 64 76 00 00",
  };
  for (const char* u : updates) {
    Doc d(7);
    apply_hex(d, u);
    EXPECT_EQ(update_of(d), u);
    EXPECT_FALSE(d.read().has_pending());
  }
  Doc d(7);
  apply_hex(d, updates[0]);
  EXPECT_EQ(update_of(d, StateVector{{1, 4}}), "00 00");
  EXPECT_EQ(update_of(d, StateVector{{1, 5}, {7, 2}}), "00 00");
  EXPECT_EQ(update_of(d, StateVector{{1, 3}}), "01 01 01 03 84 01 02 03 ef bf bd 00");
  Doc e(7);
  apply_hex(e, "01 01 01 00 04 01 01 74 03 61 62 63 00");
  EXPECT_EQ(update_of(e, StateVector{{1, 1}}), "01 01 01 01 84 01 00 02 62 63 00");
}

TEST(DocPending, StructsWaitForTheirDependencies) {
  Doc d(5);
  apply_hex(d, "01 01 01 00 04 01 01 74 01 61 00");         // "a" at (1,0)
  apply_hex(d, "01 01 01 02 84 01 01 01 63 00");            // "c" at (1,2) after a missing (1,1)
  EXPECT_TRUE(d.read().has_pending_structs());
  EXPECT_EQ(sv_of(d), "01 01 01");
  // Pending data is never part of an encoding: re-sending what is known yields the empty update.
  EXPECT_EQ(update_of(d), "01 01 01 00 04 01 01 74 01 61 00");
  EXPECT_EQ(update_of(d, *decode_state_vector(unhex(sv_of(d)))), "00 00");
  apply_hex(d, "01 01 01 01 84 01 00 01 62 00");            // "b" at (1,1)
  EXPECT_FALSE(d.read().has_pending());
  EXPECT_EQ(update_of(d), "01 01 01 00 04 01 01 74 03 61 62 63 00");
}

TEST(DocPending, DeletesOfUnknownContentWaitToo) {
  Doc d(5);
  apply_hex(d, "01 01 01 01 04 01 01 74 01 62 00");  // (1,1) "b" in root "t", without (1,0)
  apply_hex(d, "00 01 01 01 00 01");               // delete (1,0)
  auto t0 = d.read();
  EXPECT_TRUE(t0.has_pending_structs());
  EXPECT_TRUE(t0.has_pending_delete_set());
  EXPECT_EQ(t0.pending_missing(), (StateVector{{1, 0}}));
  EXPECT_EQ(t0.root_names(), std::vector<std::string>{"t"});  // named only by the pending struct's update
}

TEST(DocPending, ResolvesWhenTheMissingStructArrives) {
  Doc d(5);
  apply_hex(d, "01 01 01 01 84 01 00 01 62 00");
  apply_hex(d, "00 01 01 01 00 01");
  apply_hex(d, "01 01 01 00 04 01 01 74 01 61 00");
  auto t = d.read();
  EXPECT_FALSE(t.has_pending());
  EXPECT_EQ(hex(encode_delete_set(t.delete_set())), "01 01 01 00 01");
}

TEST(DocClientId, KeepsItsIdWhenItReceivesItsOwnStructs) {
  Doc d(1);
  apply_hex(d, "01 01 01 00 28 01 01 6d 01 6b 01 77 01 76 00");
  EXPECT_EQ(d.client_id(), 1u);
  auto t = d.write();
  ASSERT_TRUE(t.map("m")->set(t, "k", Any(2)).ok());
  // The new struct continues the received clocks and replaces the received value.
  EXPECT_EQ(hex(t.commit_update()), "01 01 01 01 a8 01 00 01 7d 02 01 01 01 00 01");
}

// A document one client wrote, restamped as another's with a new value in place, holds what
// that client writing the new value would have; it is refused where anything else is known.
TEST(DocClientId, RestampIsAsIfTheOtherClientWroteIt) {
  auto write = [](Doc& d, Any fingerprint) {
    auto t = d.write();
    auto meta = *t.map("meta");
    ASSERT_TRUE(meta.set(t, "fp", std::move(fingerprint)).ok());
    ASSERT_TRUE(meta.set(t, "n", Any(6)).ok());
    auto inner = meta.set_map(t, "inner");
    ASSERT_TRUE(inner.set(t, "k", Any("v")).ok());
    ASSERT_TRUE(t.array("order")->insert(t, 0, {Any("a"), Any("b")}).ok());
  };
  const std::string wanted(64, 'f');
  Doc direct(77);
  write(direct, Any(wanted));
  Doc later(0);
  write(later, Any(std::string(64, '0')));
  EXPECT_FALSE(later.restamp(0, 77, "meta", "none", Any(wanted)));
  EXPECT_FALSE(later.restamp(0, 77, "meta", "inner", Any(wanted)));
  EXPECT_FALSE(later.restamp(5, 77, "meta", "fp", Any(wanted)));
  ASSERT_TRUE(later.restamp(0, 77, "meta", "fp", Any(wanted)));
  EXPECT_EQ(later.client_id(), 77u);
  EXPECT_EQ(update_of(later), update_of(direct));
  EXPECT_EQ(sv_of(later), sv_of(direct));
  // Writes after it go under the id the document was given, beside those of the other client.
  later.set_client_id(9);
  direct.set_client_id(9);
  for (Doc* d : {&later, &direct}) {
    auto t = d->write();
    ASSERT_TRUE(t.map("meta")->set(t, "n", Any(7)).ok());
  }
  EXPECT_EQ(update_of(later), update_of(direct));
  EXPECT_FALSE(later.restamp(77, 78, "meta", "fp", Any(wanted)));
}

TEST(DocErrors, ParentThatIsNeitherTypeNorDeletedIsRefused) {
  Doc d(3);
  // (1,0) is an atomic value in root "m"; (1,1) names it as its parent.
  auto t = d.write();
  auto r = t.apply_update(unhex("01 02 01 00 28 01 01 6d 01 6b 01 7d 01 08 00 01 00 01 7d 02 00"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "block parent <1#1> must be deleted or shared ref type. Type: Any");
}

TEST(DocErrors, ArrayBoundsAreChecked) {
  Doc d(3);
  auto t = d.write();
  auto a = *t.array("a");
  EXPECT_EQ(a.insert(t, 1, {Any(1)}).error().message(), "length exceeded");
  ASSERT_TRUE(a.insert(t, 0, {Any(1), Any(2)}).ok());
  EXPECT_EQ(a.remove(t, 1, 5).error().message(), "length exceeded");
  EXPECT_EQ(a.length(t), 1u);  // what existed was deleted
  EXPECT_FALSE(t.map("a").ok());
}

TEST(DocDecoding, ArbitraryBytesAreRefusedSafely) {
  const std::vector<uint8_t> valid = unhex(
      "01 0a 01 00 28 01 01 6d 01 75 01 7f 28 01 01 6d 01 6e 01 7e 28 01 01 6d 01 69 01 7d 2a 28 01 01 6d 01 66 01 7c 3f c0 00 00 23 01 01 6d 01 62 03 01 02 03 00");
  for (size_t n = 0; n < valid.size(); ++n) {
    std::vector<uint8_t> cut(valid.begin(), valid.begin() + static_cast<long>(n));
    EXPECT_FALSE(decode_update(cut).ok()) << n;
  }
  // Found by fuzzing: a crafted struct must not merge into an item of another kind of parent.
  Doc d(1);
  auto t = d.write();
  (void)t.apply_update(unhex("0103010008010161017d01010101000181010161017d0181010001"));
  t.commit();
  // Found by fuzzing: several structs of one client waiting on the dependency stack at once.
  auto t2 = d.write();
  (void)t2.apply_update(unhex("1102ffff01006301060101630176110201e30600030063010602e3fcf20101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101000101010101010101010101010101018f0101010101010101010101010102ffff01006301060101630176110201e30600030063010602e3fcf20101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101000101010101010101010101010101018f0101010101010101010101010101010101010101010101010101010101010100080205061a0004feff01010101010101010101010101010101010100080205061a0004fefffb7f0506ff010101000005010001000100010100000001010101011e000004fe04"));
  t2.commit();
  EXPECT_FALSE(decode_state_vector(unhex("05 01")).ok());
  EXPECT_EQ(decode_state_vector(unhex("00"))->size(), 0u);
  EXPECT_FALSE(decode_update(unhex("01 01 01 00 0a 00 00")).ok());  // empty skip
}

TEST(DocLocking, WritersAreExclusive) {
  Doc d(1);
  {
    auto r = d.read();
    std::thread([&] { EXPECT_FALSE(d.try_write().has_value()); }).join();
  }
  auto w = d.try_write(Origin::text("xlsx:remote"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->origin(), Origin::text("xlsx:remote"));
  std::thread([&] { EXPECT_FALSE(d.try_write().has_value()); }).join();
}

// Texts and XML read as strings, as yjs's toJSON gives them (updates and texts from yjs 13.6).
TEST(DocJson, TextsAndXmlReadAsStrings) {
  Doc d(9);
  {
    auto t = d.write();
    ASSERT_TRUE(t.root("t", TypeRef::Text));
    ASSERT_TRUE(t.root("x", TypeRef::XmlFragment));
    (void)t.map("m");
    EXPECT_FALSE(t.root("m", TypeRef::Text));
  }
  // "hÆ😀" with a bold first character and an embed after it.
  apply_hex(d, "01 05 01 00 04 01 01 74 01 68 84 01 00 06 c3 86 f0 9f 98 80 46 01 00 04 62 6f 6c 64 04 74 72 75 65 c6 01 00 "
               "01 01 04 62 6f 6c 64 04 6e 75 6c 6c c5 01 05 01 01 0b 7b 22 69 6d 67 22 3a 22 61 22 7d 00");
  // <P id="a" class="b"><span/></P> and an XML text "hi"; a text and a hook in map "m".
  apply_hex(d, "01 0a 02 00 07 01 01 78 03 01 50 87 02 00 06 04 00 02 01 02 68 69 28 00 02 00 02 69 64 01 77 01 61 28 00 02 "
               "00 05 63 6c 61 73 73 01 77 01 62 07 00 02 00 03 04 73 70 61 6e 27 01 01 6d 01 74 02 04 00 02 07 06 69 6e 20 "
               "6d 61 70 27 01 01 6d 01 68 05 01 68 28 00 02 0e 01 6b 01 7d 01 00");
  Any j = d.read().to_json();
  EXPECT_EQ(j.find("t")->as_string(), "h\xc3\x86\xf0\x9f\x98\x80");
  EXPECT_EQ(j.find("x")->as_string(), "<p class=\"b\" id=\"a\"><span></span></p>hi");
  EXPECT_EQ(j.find("m")->find("t")->as_string(), "in map");
  EXPECT_EQ(j.find("m")->find("h")->find("k")->as_number(), 1.0);
}

// Types nested far deeper than the call stack could follow are deleted and collected.
TEST(DocLimits, DeeplyNestedTypesAreDeletedAndCollected) {
  const uint32_t depth = 300000;
  Update u;
  auto& blocks = u.clients[1];
  for (uint32_t i = 0; i < depth; ++i) {
    Block b;
    b.id = Id{1, i};
    b.len = 1;
    if (i == 0) b.parent = std::string("m");
    else b.parent = Id{1, i - 1};
    b.parent_sub = "k";
    b.content = ContentType{TypeRef::Map, {}};
    blocks.push_back(std::move(b));
  }
  Doc d(5);
  {
    auto t = d.write();
    (void)t.map("m");
    ASSERT_TRUE(t.apply(std::move(u)));
  }
  {
    auto t = d.write();
    EXPECT_TRUE(t.find_map("m")->remove(t, "k"));
  }
  auto t = d.read();
  EXPECT_EQ(t.delete_set().clients().at(1), (std::vector<Range>{{0, depth}}));
  EXPECT_EQ(t.find_map("m")->size(t), 0u);
  // Collected: the outer item keeps its place as deleted content, everything inside is one GC range.
  // (299,999 and 300,000 as var-ints: df a7 12 and e0 a7 12.)
  EXPECT_EQ(hex(t.encode_state_as_update()), "01 02 01 00 21 01 01 6d 01 6b 01 00 df a7 12 01 01 01 00 e0 a7 12");
}

// A type kept by a caller outlives its item's collection, even where the collected item merges
// into the one before it: writing to it later makes a deleted entry under the type's own id.
TEST(DocLimits, TypeHeldAfterItsItemIsCollectedAndMerged) {
  Doc d(1);
  std::optional<MapRef> second;
  {
    auto t = d.write();
    ASSERT_TRUE(t.array("a")->insert_map(t, 0).ok());
  }
  {
    auto t = d.write();
    second = *t.array("a")->insert_map(t, 1);
  }
  {
    auto t = d.write();
    ASSERT_TRUE(t.array("a")->remove(t, 0, 2).ok());
  }
  EXPECT_EQ(update_of(d), "01 01 01 00 01 01 01 61 02 01 01 01 00 02");
  {
    auto t = d.write();
    ASSERT_TRUE(t.map("m")->set(t, "x", Any(1)).ok());  // may take the place the merge left
    ASSERT_TRUE(second->set(t, "y", Any(2)).ok());
  }
  EXPECT_EQ(update_of(d), "01 03 01 00 01 01 01 61 02 28 01 01 6d 01 78 01 7d 01 21 00 01 01 01 79 01 01 01 02 00 02 03 01");
}

// The count of deleted ids kept by the commits is the length of the delete set a walk finds,
// through overwrites, removals, nested maps removed whole and collected, and their updates
// applied by a peer with collection on and off.
TEST(DocDeleted, LengthFollowsTheDeleteSet) {
  auto length = [](const Doc& d) {
    uint64_t n = 0;
    const DeleteSet ds = d.read().delete_set();
    for (const auto& [c, v] : ds.clients())
      for (const Range& r : v) n += r.len;
    return n;
  };
  for (bool gc : {true, false}) {
    Doc a(1, DocOptions{gc});
    Doc b(2, DocOptions{!gc});
    uint32_t seed = 7;
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) % 8; };
    for (int step = 0; step < 200; ++step) {
      std::vector<uint8_t> u;
      {
        auto t = a.write();
        auto m = t.map("m").value();
        const std::string key = "k" + std::to_string(next());
        switch (next() % 4) {
          case 0: m.remove(t, key); break;
          case 1: ASSERT_TRUE(m.set_map(t, key).set(t, "x", Any(1.0)).ok()); break;
          default: ASSERT_TRUE(m.set(t, key, Any(static_cast<double>(step))).ok());
        }
        u = t.commit_update();
      }
      if (u.empty()) continue;
      auto t = b.write();
      ASSERT_TRUE(t.apply_update(u).ok());
    }
    EXPECT_EQ(a.read().deleted_length(), length(a));
    EXPECT_EQ(b.read().deleted_length(), length(b));
    EXPECT_GT(length(a), 0u);
  }
}
