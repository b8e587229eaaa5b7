/*
 * Checks how cell formats become canonical texts and digest keys, how a catalogue of such pairs is
 * laid over a base stylesheet, and how workbooks are fingerprinted. Formats are built by hand or
 * resolved from a small stylesheet, turned into key and text pairs, and read back whole or a few
 * at a time. The whole read is the yardstick for growth: the growth tests keep a plain list of
 * what was taken in and compare with a fresh read after each step. The fingerprint tests vary a
 * small workbook and compare digests with one another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "authority/stored_format.h"
#include "model/resolve.h"
#include "read/workbook.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"

namespace qx::authority {
namespace {

// Compared byte for byte, so field order and the lack of spaces count. The refusal cases below are
// made by editing pieces of this text.
const std::string kEmptyText =
    R"({"font":{"name":null,"size_pt":null,"bold":false,"italic":false,"underline":false,"strike":false,"color":null},)"
    R"("fill":"None","border":{"left":null,"right":null,"top":null,"bottom":null},)"
    R"("numberFormat":{"kind":"builtin","id":0},"alignment":{"h":null,"v":null,"wrap_text":false,"shrink_to_fit":false}})";

// Both helpers dereference the result unchecked, so they are for formats that are expected to have
// a canonical text.
std::string text_of(const CapturedFormat& f) { return canonical_cell_format_text(f)->text; }
std::string key_of(const CapturedFormat& f) { return canonical_cell_format_text(f)->key; }

CapturedFormat sized(double pt) {
  CapturedFormat f;
  f.font.size_pt = pt;
  return f;
}

TEST(CanonicalText, EmptyFormatAndFloatForms) {
  EXPECT_EQ(text_of(CapturedFormat{}), kEmptyText);
  EXPECT_EQ(key_of(CapturedFormat{}), empty_cell_format_key());

  struct Case {
    double v;
    const char* text;
  };
  // Whole numbers carry ".0" as far as 1e15, and 1e16 switches to an exponent with a plus sign.
  // Small values stay decimal at 1e-5 but not at 1e-7. Infinity and NaN have no JSON number and
  // become null.
  const Case cases[] = {{11, "11.0"},
                        {1e15, "1000000000000000.0"},
                        {1e16, "1e+16"},
                        {1e-5, "0.00001"},
                        {1e-7, "1e-7"},
                        {5e-324, "5e-324"},
                        {-0.0, "-0.0"},
                        {-0.25, "-0.25"},
                        {1.5e17, "1.5e+17"},
                        {std::numeric_limits<double>::infinity(), "null"},
                        {std::nan(""), "null"}};
  for (const Case& c : cases) {
    // The comma after the number makes the match exact: without it "11.0" would also be found at
    // the start of a longer number.
    EXPECT_NE(text_of(sized(c.v)).find(std::string(R"("size_pt":)") + c.text + ","), std::string::npos) << c.text;
    CapturedFormat f;
    // A tint goes through the same number forms as a size; here the closing braces end the match.
    f.font.color = Color::theme(4, c.v);
    EXPECT_NE(text_of(f).find(std::string(R"("color":{"Theme":{"idx":4,"tint":)") + c.text + "}}"), std::string::npos)
        << c.text;
  }
}

TEST(CanonicalText, EveryPartAndEscapes) {
  CapturedFormat f;
  f.font.name = std::string("a\"b\\c\nd\te\x01/\x7f\xc3\xa9");
  f.font.bold = true;
  f.font.color = Color::rgb("#FF0000");
  f.fill = Color::indexed(64);
  f.border.left = BorderEdge{BorderStyle::Hair, Color::automatic(), {}};
  f.border.bottom = BorderEdge{BorderStyle::Double, std::nullopt, {}};
  f.numberFormat = NumberFormat::custom("0.00\"x\"");
  f.alignment.h = HorizontalAlignment::CenterContinuous;
  f.alignment.v = VerticalAlignment::Distributed;
  f.alignment.shrink_to_fit = true;
  EXPECT_EQ(text_of(f),
            "{\"font\":{\"name\":\"a\\\"b\\\\c\\nd\\te\\u0001/\x7f\xc3\xa9\",\"size_pt\":null,\"bold\":true,"
            "\"italic\":false,\"underline\":false,\"strike\":false,\"color\":{\"Rgb\":\"#FF0000\"}},"
            "\"fill\":{\"Solid\":{\"Indexed\":64}},"
            "\"border\":{\"left\":{\"style\":\"Hair\",\"color\":\"Auto\"},\"right\":null,\"top\":null,"
            "\"bottom\":{\"style\":\"Double\",\"color\":null}},"
            "\"numberFormat\":{\"kind\":\"custom\",\"pattern\":\"0.00\\\"x\\\"\"},"
            "\"alignment\":{\"h\":\"CenterContinuous\",\"v\":\"Distributed\",\"wrap_text\":false,\"shrink_to_fit\":true}}");
  // The stored text reads back to an equal format.
  auto back = read_captured_format(text_of(f));
  // Stops here on failure, since the comparison below dereferences the result.
  ASSERT_TRUE(back.ok()) << back.error().located();
  EXPECT_TRUE(back->eq(f));
}

// The catalogue entries of every cell format of `base`, in order.
std::vector<CatalogEntry> entries_of(const Stylesheet& base) {
  std::vector<CatalogEntry> held;
  for (uint32_t i = 0; i < base.cell_xfs.size(); ++i) {
    CapturedFormat f = styles::resolve_cell_format(base, i);
    held.push_back({key_of(f), text_of(f)});
  }
  return held;
}

// Every key reads as the same index in both, and both hold the same added formats.
void expect_same_catalog(const CellFormatCatalog& catalog, const CellFormatCatalog& whole, int round) {
  // With the entries equal, looking up the keys of one side below covers both.
  ASSERT_EQ(catalog.entries, whole.entries) << "round " << round;
  for (const auto& [key, held_as] : whole.entries) ASSERT_EQ(catalog.find(key), whole.find(key)) << "round " << round;
  ASSERT_EQ(catalog.added.size(), whole.added.size()) << "round " << round;
  for (size_t k = 0; k < whole.added.size(); ++k) {
    ASSERT_EQ(catalog.added[k].key, whole.added[k].key) << "round " << round;
    ASSERT_EQ(catalog.added[k].index, whole.added[k].index) << "round " << round;
    // Besides key and index, the state recorded before each addition must agree, or a later undo
    // could start from different marks than after a whole read.
    ASSERT_TRUE(catalog.added[k].before == whole.added[k].before) << "round " << round;
  }
}

// A grown catalogue and stylesheet equal reading `held` whole, and the growth reports each format
// that moved with its index before and after.
void expect_growth_as_whole_read(const CellFormatCatalog& catalog, const Stylesheet& styles, const CatalogGrowth& growth,
                                 const CellFormatCatalog& was, const std::vector<CatalogEntry>& held,
                                 const Stylesheet& base, int round) {
  // Rebuilds from the untouched base and the full list, so an error left by an earlier growth
  // shows as soon as it affects the result.
  auto whole = read_cell_format_entries(held, base);
  ASSERT_TRUE(whole.ok());
  ASSERT_TRUE(styles.identical(whole->styles)) << "round " << round;
  expect_same_catalog(catalog, whole->catalog, round);
  // A fatal assertion in the helper returns only from the helper, so the caller has to ask before
  // going on.
  if (::testing::Test::HasFatalFailure()) return;
  // Only formats held before the growth can have moved, so the old catalogue is walked and each
  // key is looked up in the new whole read.
  for (const auto& [key, held_as] : was.entries) {
    const auto index = *was.find(key);
    const auto now = *whole->catalog.find(key);
    // A format with no index before, such as the empty one over a base without it, cannot be found
    // by an old index and counts as not reported.
    auto reported = std::find_if(growth.moved.begin(), growth.moved.end(),
                                 [&](const auto& m) { return index && m.first == *index; });
    // Checks both directions: a format that stayed must not be reported, and one that moved must
    // be reported with its new index.
    if (index == now) EXPECT_EQ(reported, growth.moved.end());
    else ASSERT_TRUE(reported != growth.moved.end() && now == reported->second) << key;
  }
}

// Indexes 0 and 2 are the plain format, 1 and 3 the bold Arial one with pattern "0.0%". The
// duplicates let tests tell "the lowest equal index" from "the index asked for".
Stylesheet two_equal_formats() {
  Stylesheet s = Stylesheet::empty();
  s.fonts = {Font{}, Font{std::string("Arial"), 10.0, true, false, false, false, std::nullopt, {}}};
  s.fills = {Fill::none()};
  s.borders = {Border{}};
  s.num_fmts = {{164, "0.0%"}};
  CellFormat plain;
  CellFormat bold{1, 0, 0, 164, std::nullopt, {}};
  s.cell_xfs = {plain, bold, plain, bold};
  return s;
}

TEST(CatalogueKey, DigestsEachTextAfreshOnEveryThread) {
  struct Case {
    std::string text;
    const char* key;
  };
  // The published SHA-256 digests of the empty text, of "abc" and of a text long enough to fill
  // many 64-byte blocks.
  const Case cases[] = {{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        {std::string(1000, 'x'), "44f8354494a5ba03ba1792a8d3e9c534c47a9181980fde7a3f44b06ef2ae7c7f"}};
  // Twice over, in turn: a digest left over from the text before would show.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.text), c.key) << c.text.size();
  std::string other;
  // A new thread starts with no hashing state of its own, so a state kept per thread has to be set
  // up there too. Joining at once makes it fine to read the result on the next line.
  std::thread([&] { other = sha256_hex("abc"); }).join();
  EXPECT_EQ(other, cases[1].key);
}

TEST(BaseCellFormatKey, ResolvesByValueAndRefusesOutOfRange) {
  Stylesheet s = two_equal_formats();
  EXPECT_EQ(*base_cell_format_key(s, 0), empty_cell_format_key());
  // The key depends on the resolved format and not on the index, so the equal formats 1 and 3
  // share it.
  EXPECT_EQ(*base_cell_format_key(s, 1), *base_cell_format_key(s, 3));
  EXPECT_NE(*base_cell_format_key(s, 0), *base_cell_format_key(s, 1));
  // Four formats have indexes 0 to 3, so 4 is the first one refused.
  EXPECT_EQ(base_cell_format_key(s, 4).error(), "cell style index 4 is out of range");

  // Index 0 of a stylesheet without cell formats is the empty format; nothing past it is.
  Stylesheet none = Stylesheet::empty();
  EXPECT_EQ(*base_cell_format_key(none, 0), empty_cell_format_key());
  EXPECT_EQ(base_cell_format_key(none, 1).error(), "cell style index 1 is out of range");
}

// Reads a single entry over an empty stylesheet and gives the failure's message, or an empty
// string when the entry is accepted.
std::string read_failure(std::string text, std::string key = "k") {
  auto r = read_cell_format_entries({CatalogEntry{std::move(key), std::move(text)}}, Stylesheet::empty());
  return r.ok() ? "" : r.error().message();
}

// Replaces the first occurrence only. A snippet that is not found fails the test, as the case
// would otherwise run on unedited text and prove nothing.
std::string replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(CatalogRead, RefusesWhatIsNotCanonical) {
  const std::string key = empty_cell_format_key();
  // The unedited text has to pass first, so that each failure below comes from its edit.
  EXPECT_EQ(read_failure(kEmptyText, key), "");

  struct Case {
    std::string text;
    std::string failure;  // after "cell format {key}" or "invalid cell format {key}: "
  };
  // The same empty format with each outer struct written as an array of its fields in order. The
  // reader takes this form, so only the comparison with the canonical bytes refuses it.
  const std::string array_form =
      R"([{"name":null,"size_pt":null,"bold":false,"italic":false,"underline":false,"strike":false,"color":null},)"
      R"("None",{"left":null,"right":null,"top":null,"bottom":null},{"kind":"builtin","id":0},)"
      R"({"h":null,"v":null,"wrap_text":false,"shrink_to_fit":false}])";
  // The first group does not parse as a format. The second does parse but is written differently:
  // a leading space, an unknown field, another field order, an array for an object, or 11 where
  // the canonical form is 11.0.
  const Case cases[] = {
      {"", "invalid: EOF while parsing a value at line 1 column 0"},
      {"  ", "invalid: EOF while parsing a value at line 1 column 2"},
      {replace(kEmptyText, R"(,"alignment":{"h":null,"v":null,"wrap_text":false,"shrink_to_fit":false})", ""),
       "invalid: missing field `alignment`"},
      {replace(kEmptyText, R"("fill":"None")", R"("font":{},"fill":"None")"), "invalid: duplicate field `font`"},
      {replace(kEmptyText, R"("bold")", R"("Bold")"), "invalid: missing field `bold`"},
      {replace(kEmptyText, R"("left":null)", R"("left":{"style":"thin","color":null})"),
       "invalid: unknown variant `thin`, expected one of `Thin`, `Medium`, `Thick`, `Dashed`, `Dotted`, `Double`, "
       "`Hair`"},
      {replace(kEmptyText, R"("color":null})", R"("color":{"Indexed":256}})"),
       "invalid: invalid value: integer `256`, expected u8"},
      {replace(kEmptyText, R"("color":null})", R"("color":{"Theme":{"idx":1,"tint":null}}})"),
       "invalid: invalid type: null, expected f64"},
      {replace(kEmptyText, R"("color":null})", R"("color":"Rgb"})"),
       "invalid: invalid type: unit variant, expected newtype variant"},
      {replace(kEmptyText, R"("fill":"None")", R"("fill":"Solid")"),
       "invalid: invalid type: unit variant, expected newtype variant"},
      {replace(kEmptyText, R"({"kind":"builtin","id":0})", R"({"kind":"general","id":0})"),
       "invalid: unknown variant `general`, expected `builtin` or `custom`"},
      {replace(kEmptyText, R"({"kind":"builtin","id":0})", R"({"kind":"builtin","id":65536})"),
       "invalid: invalid value: integer `65536`, expected u16"},
      {replace(kEmptyText, R"({"kind":"builtin","id":0})", "7"),
       "invalid: invalid type: integer `7`, expected internally tagged enum NumberFormat"},
      {kEmptyText + "x", "invalid: trailing characters"},
      // Readable but not the canonical bytes.
      {" " + kEmptyText, "not canonical"},
      {array_form, "not canonical"},
      {replace(kEmptyText, R"({"font":)", R"({"extra":[1,{"a":2}],"font":)"), "not canonical"},
      {replace(kEmptyText, R"({"kind":"builtin","id":0})", R"({"id":0,"kind":"builtin"})"), "not canonical"},
      {replace(kEmptyText, R"({"kind":"builtin","id":0})", R"(["builtin",0])"), "not canonical"},
      {replace(kEmptyText, R"("size_pt":null)", R"("size_pt":11)"), "not canonical"},
  };
  for (const Case& c : cases) {
    std::string got = read_failure(c.text, key);
    // rfind from position 0 tests for a prefix.
    if (c.failure.rfind("invalid: ", 0) == 0) {
      // substr(9) drops the nine characters of "invalid: ". Only the start of the message is
      // compared, so a position that follows, such as a line and column, is left open unless the
      // case spells it out.
      std::string want = "invalid cell format " + key + ": " + c.failure.substr(9);
      EXPECT_EQ(got.substr(0, want.size()), want) << c.text;
    } else {
      EXPECT_EQ(got, "cell format " + key + " is not canonical") << c.text;
    }
  }
  // The canonical text under another key.
  EXPECT_EQ(read_failure(kEmptyText, "k"), "cell format k is not canonical");
  // An absent text stands for an entry whose value was not a string, and is reported as such and
  // not as bad JSON.
  auto r = read_cell_format_entries({CatalogEntry{"n", std::nullopt}}, Stylesheet::empty());
  EXPECT_EQ(r.error(), "cell format n is not a string");
}

TEST(CatalogRead, FromTheSharedDocument) {
  Stylesheet base = two_equal_formats();
  CapturedFormat bold = styles::resolve_cell_format(base, 1);
  ydoc::Doc doc(7);
  {
    // The scope ends the write transaction before the read transaction below is opened.
    auto t = doc.write();
    auto map = *t.map("xlsx:cell-formats");
    ASSERT_TRUE(map.set(t, key_of(bold), ydoc::Any(text_of(bold))).ok());
    ASSERT_TRUE(map.set(t, empty_cell_format_key(), ydoc::Any(kEmptyText)).ok());
  }
  {
    auto t = doc.read();
    auto r = read_cell_format_catalog(t, *t.find_map("xlsx:cell-formats"), base);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->catalog.entries.size(), 2u);
    // The bold format was resolved from index 1, and its equal at index 3 is not chosen.
    EXPECT_EQ(*r->catalog.find(key_of(bold)), std::optional<uint32_t>(1));
  }
  // The number is written first and the nested map then replaces it under the same key, so each
  // pass sees exactly one bad entry beside the two good ones.
  for (bool nested : {false, true}) {
    auto t = doc.write();
    auto map = *t.map("xlsx:cell-formats");
    if (nested) (void)map.set_map(t, "zz");
    else ASSERT_TRUE(map.set(t, "zz", ydoc::Any(1.0)).ok());
    // A peer may write what the schema refuses: the entry is left out, named by its item.
    auto r = read_cell_format_catalog(t, map, base);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->catalog.entries.size(), 2u);
    EXPECT_FALSE(r->catalog.find("zz").has_value());
    ASSERT_EQ(r->left_out.size(), 1u);
    // Asks the map which item now holds "zz". The left-out record must name that same client and
    // clock, so a caller can tell this write from a later one under the same key.
    const auto id = map.entry_id(t, "zz");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(r->left_out[0].key, "zz");
    EXPECT_EQ(r->left_out[0].client, id->client);
    EXPECT_EQ(r->left_out[0].clock, id->clock);
    EXPECT_EQ(r->left_out[0].reason.message(), "cell format zz is not a string");
  }
}

TEST(CatalogRead, SizeLimitIsCheckedBeforeReading) {
  CapturedFormat f;
  f.font.name = std::string();
  // Measured with an empty name, not an absent one, so the two quotes are already counted. Each
  // 'x' then adds one byte and the text comes to exactly 65536.
  const size_t base = text_of(f).size();
  f.font.name = std::string(65536 - base, 'x');
  CellFormatText at_limit = *canonical_cell_format_text(f);
  ASSERT_EQ(at_limit.text.size(), 65536u);
  // The limit is inclusive.
  EXPECT_EQ(read_failure(at_limit.text, at_limit.key), "");
  // One more space would also make the text non-canonical. Getting the size message instead shows
  // that the length is tested first.
  EXPECT_EQ(read_failure(at_limit.text + " ", at_limit.key), "cell format " + at_limit.key + " exceeds its size limit");
}

TEST(CatalogRead, MapsOntoBaseIndexesThenInternsInKeyOrder) {
  Stylesheet base = two_equal_formats();
  std::vector<CapturedFormat> fresh;
  for (int i = 0; i < 6; ++i) {
    CapturedFormat f;
    // Sizes 20 to 25 make the six formats distinct, while their number formats alternate between
    // built-in id 14 and one shared custom pattern.
    f.font.size_pt = 20.0 + i;
    f.numberFormat = i % 2 ? NumberFormat::custom("0.000") : NumberFormat::builtin(14);
    fresh.push_back(f);
  }
  std::vector<CatalogEntry> entries;
  for (const auto& f : fresh) entries.push_back({key_of(f), text_of(f)});
  CapturedFormat bold = styles::resolve_cell_format(base, 3);
  // These two already exist in the base, so they must map onto its indexes and add nothing to the
  // stylesheet.
  entries.push_back({key_of(bold), text_of(bold)});
  entries.push_back({empty_cell_format_key(), kEmptyText});

  auto r = read_cell_format_entries(entries, base);
  ASSERT_TRUE(r.ok()) << r.error();
  const CellFormatCatalog& cat = r->catalog;
  // Six new formats, the bold one and the empty one.
  EXPECT_EQ(cat.entries.size(), 8u);
  // Equal base formats: the lowest index wins; the empty key finds base format 0.
  EXPECT_EQ(*cat.find(key_of(bold)), std::optional<uint32_t>(1));
  EXPECT_EQ(*cat.find(empty_cell_format_key()), std::optional<uint32_t>(0));
  EXPECT_FALSE(cat.find("missing"));

  // New formats follow the base in byte order of their keys, whatever the entry order.
  ASSERT_EQ(r->styles.cell_xfs.size(), base.cell_xfs.size() + fresh.size());
  std::vector<std::string> keys;
  for (const auto& f : fresh) keys.push_back(key_of(f));
  // Sorting the digests gives the expected order: the smallest new key gets index 4 and the
  // largest index 9.
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(*cat.find(keys[i]), std::optional<uint32_t>(base.cell_xfs.size() + i));
    // Resolving the new index back to a key shows that the stylesheet entry really holds that
    // format, not only that the catalogue points there.
    EXPECT_EQ(*base_cell_format_key(r->styles, static_cast<uint32_t>(base.cell_xfs.size() + i)), keys[i]);
  }
  EXPECT_EQ(r->styles.num_fmts.back().id, 165);  // "0.0%" holds 164
  EXPECT_EQ(base.cell_xfs.size(), 4u);  // the base is only read

  // Without a base format of its own the empty format maps to no index.
  auto bare = read_cell_format_entries({{empty_cell_format_key(), kEmptyText}}, Stylesheet::empty());
  ASSERT_TRUE(bare.ok());
  // The lookup succeeds but holds no index: the key is known, yet there is no cell format to point
  // at. An unknown key gives an empty outer optional instead.
  EXPECT_EQ(*bare->catalog.find(empty_cell_format_key()), std::nullopt);
  EXPECT_EQ(bare->styles.cell_xfs.size(), 0u);
  // With no entries the result is the base itself, unchanged.
  auto none = read_cell_format_entries({}, base);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->catalog.entries.empty());
  EXPECT_TRUE(none->styles.identical(base));
}

TEST(CatalogRead, CellKeepsItsOwnSourceIndex) {
  // Formats 1 and 3 are equal by value but may differ in what the catalogue does not carry
  // (locking, named style): a cell that had 3 must keep 3, not move to 1.
  Stylesheet base = two_equal_formats();
  CapturedFormat bold = styles::resolve_cell_format(base, 3);
  auto r = read_cell_format_entries({{key_of(bold), text_of(bold)}, {empty_cell_format_key(), kEmptyText}}, base);
  ASSERT_TRUE(r.ok());
  const CellFormatCatalog& cat = r->catalog;
  using Index = std::optional<std::optional<uint32_t>>;
  EXPECT_EQ(cat.index_for(key_of(bold), 3), Index(3));
  EXPECT_EQ(cat.index_for(key_of(bold), 1), Index(1));
  EXPECT_EQ(cat.index_for(key_of(bold), std::nullopt), Index(1));
  EXPECT_EQ(cat.index_for(key_of(bold), 2), Index(1));   // its source format was another one
  EXPECT_EQ(cat.index_for(key_of(bold), 99), Index(1));  // past the base
  // Source index 2 is a plain format as well, so it is kept although the catalogue alone would
  // answer 0.
  EXPECT_EQ(cat.index_for(empty_cell_format_key(), 2), Index(2));
  EXPECT_EQ(cat.index_for(empty_cell_format_key(), std::nullopt), Index(0));
  EXPECT_EQ(cat.index_for("unknown", 3), std::nullopt);
}

TEST(CatalogRead, CustomPatternsRunOutOfIds) {
  Stylesheet base = Stylesheet::empty();
  // Takes every custom id from 164 to 65535, each with a different pattern, so no 16-bit id is
  // left. The counter is 32 bits wide because a 16-bit one would wrap round and never pass the
  // end.
  for (uint32_t id = 164; id <= 65535; ++id) base.num_fmts.push_back({static_cast<uint16_t>(id), std::to_string(id)});
  CapturedFormat f;
  f.numberFormat = NumberFormat::custom("new");
  auto r = read_cell_format_entries({{key_of(f), text_of(f)}}, base);
  EXPECT_EQ(r.error(), "number format table is full");
  f.numberFormat = NumberFormat::custom("200");  // an existing pattern still interns
  auto ok = read_cell_format_entries({{key_of(f), text_of(f)}}, base);
  ASSERT_TRUE(ok.ok()) << ok.error();
  // Pattern "200" was stored under id 200, and the new cell format must use that id and not ask
  // for another.
  EXPECT_EQ(ok->styles.cell_xfs.at(ok->catalog.find(key_of(f))->value()).num_fmt_id, 200);
}

// Formats taken in a few at a time land where reading the whole catalogue puts them, those
// whose keys follow a new one interned again (their fonts and number-format ids with them);
// undoing a growth gives the catalogue and the stylesheet back exactly.
TEST(CatalogGrowth, PlacesFormatsAsTheWholeReadDoes) {
  const Stylesheet base = two_equal_formats();
  std::vector<CatalogEntry> held = entries_of(base);
  auto grown = read_cell_format_entries(held, base);
  ASSERT_TRUE(grown.ok());
  uint64_t seed = 7;
  // A linear congruential generator with a fixed seed, so every run sees the same formats. The
  // shift keeps the upper 31 bits, as the low bits of such a generator repeat quickly; next(n)
  // gives 0 to n - 1.
  auto next = [&](uint64_t n) { return ((seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33) % n; };
  size_t moves = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<CatalogEntry> batch;
    // Each round takes in one to three formats.
    for (uint64_t k = 0, n = 1 + next(3); k < n; ++k) {
      CapturedFormat f;
      // The choices are few on purpose: 12 sizes, bold or not, and 6 patterns or 4 built-in ids
      // give 240 formats, so later batches often repeat one already held.
      f.font.size_pt = 8.0 + static_cast<double>(next(12));
      f.font.bold = next(2) == 0;
      f.numberFormat = next(3) ? NumberFormat::custom("0." + std::string(1 + next(6), '0'))
                               : NumberFormat::builtin(static_cast<uint16_t>(next(4)));
      if (next(8) == 0) f = CapturedFormat{};  // the empty format
      batch.push_back({key_of(f), text_of(f)});
    }
    // Growth changes the catalogue and the stylesheet in place, so both are copied first for the
    // comparison and for the undo.
    const CellFormatCatalog was = grown->catalog;
    const Stylesheet styles_was = grown->styles;
    auto growth = grow_cell_format_catalog(grown->catalog, grown->styles, batch);
    ASSERT_TRUE(growth);
    // The batch is appended as it is, repeats included; the whole read must cope with the same
    // repeats as the growth.
    held.insert(held.end(), batch.begin(), batch.end());
    expect_growth_as_whole_read(grown->catalog, grown->styles, *growth, was, held, base, round);
    if (::testing::Test::HasFatalFailure()) return;
    moves += growth->moved.size();
    // Rounds 4, 9, 14 and so on are undone. The list must then shrink by the same batch, or the
    // next whole read would hold formats that the catalogue no longer has.
    if (round % 5 == 4) {
      undo_growth(grown->catalog, grown->styles, std::move(*growth));
      EXPECT_TRUE(grown->styles.identical(styles_was));
      expect_same_catalog(grown->catalog, was, round);
      held.resize(held.size() - batch.size());
    }
  }
  // Guards against a run in which new formats always landed last and renumbering was never tried.
  EXPECT_GT(moves, 10u);
}

// One format at a time, over a catalogue grown past the sizes where interning goes through its
// tables: the format lands where the whole read puts it, those after it renumbered (fonts,
// fills, borders and number formats first brought in by a later format merging into the new
// one's, ids skipping one the base holds), the lookup tables still find every format where it
// is, and undoing gives everything back.
TEST(CatalogGrowth, RenumbersFormatsAfterANewOneAsTheWholeReadPlaces) {
  Stylesheet base = Stylesheet::empty();
  base.fonts = {Font{}};
  base.fills = {Fill::none()};
  base.borders = {Border{}};
  base.num_fmts = {{164, "0.0%"}, {166, "0.000"}};
  base.cell_xfs = {CellFormat{}, CellFormat{std::nullopt, std::nullopt, std::nullopt, 164, std::nullopt, {}},
                   CellFormat{std::nullopt, std::nullopt, std::nullopt, 166, std::nullopt, {}}};
  std::vector<CatalogEntry> held = entries_of(base);
  auto grown = read_cell_format_entries(held, base);
  ASSERT_TRUE(grown.ok());
  // The base was built for this flag to hold; without it the test would not be exercising the case
  // it is meant for, so it stops.
  ASSERT_TRUE(grown->catalog.plain_base);
  uint64_t seed = 11;
  auto next = [&](uint64_t n) { return ((seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 33) % n; };
  size_t shifted = 0;
  for (int round = 0; round < 400; ++round) {
    CapturedFormat f;
    // A third of the formats have no size, and one in nine of the others has -0.0, which compares
    // equal to 0.0 yet has a canonical text of its own.
    if (next(3)) f.font.size_pt = next(9) ? 8.0 + static_cast<double>(next(40)) : -0.0;
    f.font.bold = next(4) == 0;
    if (next(4) == 0) f.fill = Color::rgb(next(2) ? "FF112233" : "FF445566");
    if (next(5) == 0) f.border.left = BorderEdge{BorderStyle::Thin, std::nullopt, {}};
    f.numberFormat = next(4) ? NumberFormat::custom("0." + std::string(1 + next(8), '0') + (next(2) ? "%" : ""))
                             : NumberFormat::builtin(static_cast<uint16_t>(next(5)));
    if (next(6) == 0) f.alignment.wrap_text = true;
    const CatalogEntry entry{key_of(f), text_of(f)};
    // A format already held would add nothing, so it is skipped and every growth below brings in
    // exactly one new key.
    if (grown->catalog.find(entry.key)) continue;
    const CellFormatCatalog was = grown->catalog;
    const Stylesheet styles_was = grown->styles;
    auto growth = grow_cell_format_catalog(grown->catalog, grown->styles, {entry});
    ASSERT_TRUE(growth);
    // Adds one when the growth carried a shift; the total is checked at the end.
    shifted += growth->shift.has_value();
    held.push_back(entry);
    expect_growth_as_whole_read(grown->catalog, grown->styles, *growth, was, held, base, round);
    if (::testing::Test::HasFatalFailure()) return;
    // Interning any held format again finds it and adds nothing: the lookup tables were
    // renumbered with the lists.
    Stylesheet copy = grown->styles;
    // Works on a copy because interning may append. Built-in ids and custom patterns go through
    // different calls, so each probe takes the one that fits its number format.
    for (const AddedFormat& probe : grown->catalog.added) {
      const CapturedFormat& g = *probe.format;
      const uint32_t found = g.numberFormat.is_builtin()
                                 ? copy.intern_with_builtin_id(g, std::get<NumberFormat::Builtin>(g.numberFormat.v).id)
                                 : *copy.intern_with_custom_code(g, std::get<NumberFormat::Custom>(g.numberFormat.v).pattern);
      EXPECT_EQ(found, probe.index) << "round " << round;
    }
    // Equal lengths after all the probes show that none of them appended a font, fill, border,
    // number format or cell format.
    EXPECT_TRUE(copy.lengths() == grown->styles.lengths()) << "round " << round;
    if (round % 7 == 3) {
      undo_growth(grown->catalog, grown->styles, std::move(*growth));
      ASSERT_TRUE(grown->styles.identical(styles_was)) << "round " << round;
      expect_same_catalog(grown->catalog, was, round);
      // Only one entry was added in this round, so taking off the last one matches the undo.
      held.pop_back();
    }
  }
  // These two floors show that the run grew large enough and shifted often enough to have tested
  // what it is for.
  EXPECT_GT(grown->styles.cell_xfs.size(), 200u);
  EXPECT_GT(shifted, 150u);
}

// A theme colour whose tint does not parse to a finite number reads as no tint, so the
// workbook's formats have stored texts that read back.
TEST(NonFiniteTint, WorkbookOpensAndItsFormatsRoundTrip) {
  for (const char* tint : {"NaN", "INF", "-inf"}) {
    // The smallest package that serves: a workbook with one sheet, a stylesheet with one font
    // whose colour has the tint under test, and a cell that uses it.
    std::vector<PackageEntry> p = {
        {"xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)"},
        {"xl/styles.xml", std::string(R"(<styleSheet><fonts count="1"><font><sz val="11"/><color theme="1" tint=")") +
                              tint + R"("/></font></fonts><cellXfs count="1"><xf fontId="0"/></cellXfs></styleSheet>)"},
        {"xl/worksheets/sheet1.xml", R"(<worksheet><sheetData><row><c s="0"><v>1</v></c></row></sheetData></worksheet>)"},
    };
    auto wb = read::read_workbook(p);
    ASSERT_TRUE(wb.ok()) << wb.error().message();
    const Stylesheet& s = wb->model.styles;
    ASSERT_EQ(s.fonts.size(), 1u);
    // The colour itself survives with its theme index; only the tint falls back to 0.0.
    EXPECT_TRUE(s.fonts[0].color->eq(Color::theme(1, 0.0))) << tint;
    CapturedFormat f = styles::resolve_cell_format(s, 0);
    // This is where a kept NaN would fail: its canonical text would say null, and the reader
    // refuses null for a tint.
    auto r = read_cell_format_entries({{key_of(f), text_of(f)}}, Stylesheet::empty());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(text_of(f).find(R"("tint":0.0)"), std::string::npos);
    auto base = build_workbook_base(wb->model, wb->source_dimensions, wb->source_styles);
    EXPECT_TRUE(base.ok());
  }
}

// Two sheets, one number cell and one defined name: enough for the options on names and column
// styles to have something to act on, with the second sheet left empty.
WorkbookModel small_workbook() {
  WorkbookModel wb;
  wb.sheets.push_back(Sheet::empty("S"));
  wb.sheets[0].set_cell(0, 0, Cell{std::nullopt, CellValue::number(1.0), std::nullopt});
  wb.sheets.push_back(Sheet::empty("T"));
  wb.defined_names.push_back({"n", "S!$A$1", std::nullopt, false});
  return wb;
}

// A refusal comes back as its message, so digests and errors can be checked with the same string
// comparison.
std::string fp(const WorkbookModel& wb, int64_t v, bool names = true, bool cols = true) {
  auto r = fingerprint_workbook(wb, FingerprintOptions{v, names, cols});
  return r.ok() ? r->text : r.error().message();
}

TEST(Fingerprint, VersionsAndOptions) {
  WorkbookModel wb = small_workbook();
  EXPECT_EQ(fp(wb, 2), "unsupported schema version 2; supported versions are 3 through 6");
  // A version above the newest is hashed as version 6, even the largest integer, while one below 3
  // is refused.
  EXPECT_EQ(fp(wb, 7), fp(wb, 6));
  EXPECT_EQ(fp(wb, INT64_MAX), fp(wb, 6));
  // Five different values show that each version hashes differently and that leaving out the names
  // changes version 3.
  std::set<std::string> distinct = {fp(wb, 3), fp(wb, 4), fp(wb, 5), fp(wb, 6), fp(wb, 3, false)};
  EXPECT_EQ(distinct.size(), 5u);
  EXPECT_EQ(fp(wb, 6, true, false), fp(wb, 6, true, true));  // no sheet has column styles

  WorkbookModel styled = wb;
  styled.sheets[1].column_styles.push_back({0, 3, 0});
  // Column styles count in version 6 when the third option is on. With it off the digest equals
  // that of the unstyled workbook, and version 5 ignores them altogether.
  EXPECT_NE(fp(styled, 6, true, false), fp(styled, 6, true, true));
  EXPECT_EQ(fp(styled, 6, true, false), fp(wb, 6));
  EXPECT_EQ(fp(styled, 5), fp(wb, 5));

  // Values hash by kind and bit pattern.
  WorkbookModel text = wb, neg = wb, zero = wb;
  text.sheets[0].set_cell(0, 0, Cell{std::nullopt, CellValue::text("1"), std::nullopt});
  zero.sheets[0].set_cell(0, 0, Cell{std::nullopt, CellValue::number(0.0), std::nullopt});
  neg.sheets[0].set_cell(0, 0, Cell{std::nullopt, CellValue::number(-0.0), std::nullopt});
  EXPECT_NE(fp(text, 3), fp(wb, 3));
  // The two zeros compare equal as numbers, so only hashing their bits can tell them apart.
  EXPECT_NE(fp(zero, 3), fp(neg, 3));

  auto a = fingerprint_workbook(wb, {});
  ASSERT_TRUE(a.ok());
  // A 32-byte digest in hexadecimal.
  EXPECT_EQ(a->text.size(), 64u);
  EXPECT_GE(a->bootstrap_id, 1u);
  // Below 2^53 a double holds every integer exactly, so the id survives a peer that keeps numbers
  // as doubles; zero is excluded by the check above.
  EXPECT_LT(a->bootstrap_id, uint64_t{1} << 53);
}

TEST(WorkbookBase, AcceptedFingerprintsByVersion) {
  WorkbookModel wb = small_workbook();
  auto plain = build_workbook_base(wb, {}, std::nullopt);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->fingerprint, fp(wb, 6));
  EXPECT_EQ(plain->bootstrap_id, fingerprint_workbook(wb, {})->bootstrap_id);
  using List = std::vector<std::string>;
  // The list is compared in order: for version 3 the form without names comes first, then the one
  // with them.
  EXPECT_EQ(plain->accepted_fingerprints().at(3), (List{fp(wb, 3, false), fp(wb, 3)}));
  EXPECT_EQ(plain->accepted_fingerprints().at(4), (List{fp(wb, 4)}));
  EXPECT_EQ(plain->accepted_fingerprints().at(6), (List{fp(wb, 6)}));
  EXPECT_TRUE(plain->accepts_fingerprint(3, fp(wb, 3, false)));
  EXPECT_FALSE(plain->accepts_fingerprint(4, fp(wb, 4, false)));
  // The fingerprint for 7 equals the one for 6, but acceptance is looked up by version and no list
  // exists for 7.
  EXPECT_FALSE(plain->accepts_fingerprint(7, fp(wb, 6)));

  WorkbookModel styled = wb;
  styled.sheets[0].column_styles.push_back({2, 2, 0});
  auto cols = build_workbook_base(styled, {}, std::nullopt);
  // The current form comes first, followed by the version 6 form that ignores column styles.
  // Without any column styles the two would be equal, and the list above has just one entry.
  EXPECT_EQ(cols->accepted_fingerprints().at(6), (List{fp(styled, 6), fp(styled, 6, true, false)}));
  EXPECT_EQ(cols->accepted_fingerprints().at(5).size(), 1u);

  // Widths as read: versions 3 to 5 also accept the sizes of the part, version 6 does not.
  WorkbookModel widened = wb;
  widened.sheets[0].column_widths[0] = 0.0;
  // Source sizes are given for the first of the two sheets only; the second is left without any.
  std::vector<read::SourceDimensions> dims(1);
  dims[0].columns[0] = 1e16;
  dims[0].columns[4] = 8.5;
  widened.sheets[0].column_widths[7] = 3.0;
  auto as_read = build_workbook_base(widened, dims, std::nullopt);
  ASSERT_TRUE(as_read.ok());
  // The same workbook with the widths of the part, {0: 1e16, 4: 8.5}, in place of the model's {0:
  // 0.0, 7: 3.0}.
  WorkbookModel source = widened;
  source.sheets[0].column_widths = dims[0].columns;
  for (int64_t v = 3; v <= 5; ++v) EXPECT_TRUE(as_read->accepts_fingerprint(v, fp(source, v, v >= 4)));
  EXPECT_TRUE(as_read->accepts_fingerprint(3, fp(source, 3, false)));
  EXPECT_FALSE(as_read->accepts_fingerprint(6, fp(source, 6)));
  // Column 7 is the only width in the model that the part lacks. Column 0 is in both, so it is not
  // implied even though its two values differ.
  EXPECT_EQ(as_read->implied_dimensions[0].columns, (std::vector<std::pair<uint32_t, double>>{{7, 3.0}}));
  EXPECT_TRUE(as_read->implied_dimensions[1].columns.empty());
  // One entry for each sheet, also when a sheet has no frozen pane.
  EXPECT_EQ(as_read->freeze_panes.size(), 2u);

  // A normalised stylesheet accepts the stylesheet as read; indexed colours also accept none.
  WorkbookModel palette = wb;
  palette.styles.indexed_colors = {"#010203"};
  Stylesheet read_styles = palette.styles;
  // The extra font makes the stylesheet as read differ from the normalised one without any cell
  // using it.
  read_styles.fonts.push_back(Font{});
  auto styles = build_workbook_base(palette, {}, read_styles);
  ASSERT_TRUE(styles.ok());
  // The two allowances are tried one at a time and then together, as a stored fingerprint may
  // differ in both.
  WorkbookModel as_read_styles = palette, no_palette = palette, neither = palette;
  as_read_styles.styles = read_styles;
  no_palette.styles.indexed_colors.clear();
  neither.styles = read_styles;
  neither.styles.indexed_colors.clear();
  for (const WorkbookModel* m : {&as_read_styles, &no_palette, &neither})
    for (int64_t v = 3; v <= 6; ++v) EXPECT_TRUE(styles->accepts_fingerprint(v, fp(*m, v, v >= 4))) << v;
  // Accepting older forms does not change what is written: the base's own fingerprint is that of
  // the normalised workbook with its palette.
  EXPECT_EQ(styles->fingerprint, fp(palette, 6));
}

}  // namespace
}  // namespace qx::authority
