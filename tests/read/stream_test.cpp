/*
 * Checks the streaming layer the part readers share: taking events under a depth cap, collecting
 * an element's text, looking up attributes, and finding parts by path. Reader and depth counter
 * travel together by reference, so functions that consume several events must leave the counter
 * where the reader stands. Failures come back as values, and the tests fix their order and exact
 * text as well as their kind. Small helpers wrap each call so that a case is just a piece of XML
 * and its expected answer.
 */
#include "read/stream.h"

#include <gtest/gtest.h>

#include <random>

namespace qx::read {
namespace {

// With n = 2 this gives <e><e></e></e>, so the deepest point is n elements.
std::string nested(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "<e>";
  for (int i = 0; i < n; ++i) s += "</e>";
  return s;
}

// Reads to the end and returns the first failure met; QX_TRY passes it straight on to the caller.
Result<void, PackageError> drain(std::string_view xml) {
  auto reader = stream(xml);
  uint32_t depth = 0;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return {};
  }
}

TEST(NextEvent, DepthCapAndErrors) {
  // 64 open elements are the most allowed, and the 65th fails as it opens.
  EXPECT_TRUE(drain(nested(64)).ok());
  EXPECT_EQ(drain(nested(65)).error(), PackageError::of(PackageErrorKind::DepthExceeded));
  EXPECT_EQ(drain(nested(65)).error().message(), "xml nesting exceeded depth cap");
  // Empty-element tags count while they are open.
  EXPECT_EQ(drain(nested(64).insert(64 * 3, "<x/>")).error().kind, PackageErrorKind::DepthExceeded);
  auto bad = drain("<a></b>");
  EXPECT_EQ(bad.error().kind, PackageErrorKind::Xml);
  // The offset is where the wrong tag starts: <a> fills bytes 0 to 2.
  EXPECT_EQ(bad.error().message(), "xml error: mismatched end tag at byte 3: expected </a>, found </b>");

  // An end event at depth 0 leaves the counter at 0.
  auto reader = stream("<a/>");
  // The empty-element tag arrives as two events, a start and an end, so the counter goes to 1 and
  // back to 0.
  uint32_t depth = 0;
  ASSERT_TRUE(next_event(reader, depth).ok());
  EXPECT_EQ(depth, 1u);
  ASSERT_TRUE(next_event(reader, depth).ok());
  EXPECT_EQ(depth, 0u);
}

// The text of the first element of `xml`.
Result<std::string, PackageError> first_text(std::string_view xml) {
  // element_text expects the start tag to be consumed already, so that tag is taken here first.
  auto reader = stream(xml);
  uint32_t depth = 0;
  QX_TRY(next_event(reader, depth));
  return element_text(reader, depth);
}

TEST(ElementText, CollectsNestedTextAndReferences) {
  // Covers an empty element, references, CDATA, text of nested elements joined in order, and
  // comments and processing instructions dropped. Blanks and line feeds inside the text are kept.
  const std::pair<const char*, const char*> cases[] = {
      {"<v/>", ""},
      {"<t>a&amp;b</t>", "a&b"},
      {"<t><![CDATA[<x>]]></t>", "<x>"},
      {"<t>a<b>c</b>d</t>", "acd"},
      {"<t> x\n<!-- c --><?p i?>&#65;&#x42; </t>", " x\nAB "},
      // Line ends read as LF, as every XML parser gives them; a character reference keeps its CR.
      {"<t>a\r\nb\rc&#13;\r</t>", "a\nb\nc\r\n"},
      {"<t><![CDATA[x\r\ny]]></t>", "x\ny"},
      // Plain text taken with its end tag in one step reads as the events would.
      {"<v>-1.25E+3</v>", "-1.25E+3"},
      {"<v></v>", ""},
      {"<v>a\r\nb\rc</v >", "a\nb\nc"},
      {"<v>\xC3\xA9</v>", "\xC3\xA9"},
  };
  for (auto [xml, want] : cases) {
    auto got = first_text(xml);
    ASSERT_TRUE(got.ok()) << xml << ": " << got.error().message();
    EXPECT_EQ(*got, want) << xml;
  }
  // An unknown entity in element text is reported as malformed spreadsheetml, while the same fault
  // in an attribute is an xml error.
  EXPECT_EQ(first_text("<t>&nbsp;</t>").error().message(), "malformed spreadsheetml: unresolvable entity &nbsp;");
  EXPECT_EQ(first_text("<t>abc").error().message(), "malformed spreadsheetml: unexpected eof in text");
  // The index counts within the text, not the document: a is byte 0 and the bad byte is 1.
  EXPECT_EQ(first_text("<t>a\xFF</t>").error().message(),
            "xml error: cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
  // The text's failure comes before the end tag's.
  EXPECT_EQ(first_text("<t>a\xFF</u>").error().message(),
            "xml error: cannot decode input using UTF-8: invalid utf-8 sequence of 1 bytes from index 1");
  // Here the offset counts from the start of the input: three bytes of <t> and one of text put the
  // end tag at 4.
  EXPECT_EQ(first_text("<t>a</u>").error().message(),
            "xml error: mismatched end tag at byte 4: expected </t>, found </u>");

  // The depth counter follows a text taken with its end tag.
  auto reader = stream("<a><t>x</t><t>y</t></a>");
  // Two start events bring the depth to 2. Reading x also consumes its </t>, so the counter must
  // drop to 1; otherwise it would drift by one with each text read and reach the cap too early.
  uint32_t depth = 0;
  ASSERT_TRUE(next_event(reader, depth).ok());
  ASSERT_TRUE(next_event(reader, depth).ok());
  ASSERT_EQ(depth, 2u);
  ASSERT_EQ(*element_text(reader, depth), "x");
  EXPECT_EQ(depth, 1u);
}

// Dereferences the event unchecked, so the XML given must begin with a tag the tokenizer accepts.
xml::Event tag(std::string_view xml) {
  xml::Tokenizer t(xml);
  return *t.next();
}

// Prefixes are ignored and document order decides, so the same name finds r:id in the first case
// and the plain id in the second.
TEST(Attribute, FirstLocalNameMatchAndLazyChecks) {
  auto get = [](std::string_view xml, std::string_view name) { return attribute(tag(xml), name); };
  EXPECT_EQ(*get("<a r:id='1' id='2'/>", "id"), "1");
  EXPECT_EQ(*get("<a id='2' r:id='1'/>", "id"), "2");
  EXPECT_EQ(*get("<a x='a &lt; b'/>", "x"), "a < b");
  EXPECT_EQ(*get("<a x='1'/>", "y"), std::nullopt);
  EXPECT_EQ(*get("<a x='1' y='2' y='3'/>", "x"), "1");  // checking stops at the match
  // The name z is absent, so the search runs to the end of the tag and meets the repeated y that
  // the lookup of x never reached.
  EXPECT_EQ(get("<a x='1' y='2' y='3'/>", "z").error().kind, PackageErrorKind::Xml);
  EXPECT_EQ(get("<a x='&bogus;'/>", "x").error().message(), "xml error: unresolvable entity &bogus; at byte 0");
  EXPECT_EQ(local_name(tag("<x:sheetData>")), "sheetData");

  // Unlike attribute, collect_attributes keeps the prefix in the name. References are resolved,
  // and a byte that is not UTF-8 becomes U+FFFD, here the three bytes EF BF BD.
  auto all = package::collect_attributes(tag("<a p:x='1' y='&amp;' n\xFF='v'/>"));
  ASSERT_TRUE(all.ok());
  std::vector<package::RawAttribute> want = {{"p:x", "1"}, {"y", "&"}, {"n\xEF\xBF\xBD", "v"}};
  EXPECT_EQ(*all, want);
  EXPECT_TRUE(package::collect_attributes(tag("<a>"))->empty());
  // Collecting reads the whole tag, so a repeated name fails here.
  EXPECT_EQ(package::collect_attributes(tag("<a x='1' x='2'>")).error().kind, PackageErrorKind::Xml);
}

TEST(FindPart, LeadingSlashesIgnoredCaseFolded) {
  std::vector<PackageEntry> entries = {{"xl/workbook.xml", "w"}, {"/xl/styles.xml", "s"}, {"xl\\a.xml", "a"},
                                       {"xl/Sheet.xml", "upper"}, {"xl/sheet.xml", "lower"}};
  EXPECT_EQ(find_part(entries, "//xl/workbook.xml"), "w");
  EXPECT_EQ(find_part(entries, "xl/styles.xml"), "s");
  EXPECT_EQ(find_part(entries, "Xl/WORKBOOK.xml"), "w");
  EXPECT_EQ(find_part(entries, "xl/sheet.xml"), "lower");  // the exact spelling first
  // With no exact spelling in the list, the first entry that matches without regard to case wins,
  // which is xl/Sheet.xml.
  EXPECT_EQ(find_part(entries, "XL/SHEET.xml"), "upper");
  // A backslash does not count as a path separator, so xl\\a.xml is a different name.
  EXPECT_EQ(find_part(entries, "xl/a.xml"), std::nullopt);
  EXPECT_EQ(find_part(entries, "xl/workbook.xmL\xc3\xa9"), std::nullopt);
}

TEST(ResolveTarget, Examples) {
  // The base is a directory without a closing slash. Each .. drops one directory and does nothing
  // once none is left, so ../../a.xml from xl gives a.xml. A leading slash makes the target
  // absolute: only that one slash is removed and the rest is taken as written, dots included.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"xl/worksheets", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
      {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"", "xl/workbook.xml", "xl/workbook.xml"},
      {"xl", "../../a.xml", "a.xml"},
      {"xl", "/xl/styles.xml", "xl/styles.xml"},
      {"xl/worksheets", "./../media/image1.png", "xl/media/image1.png"},
      {"xl", "//x.xml", "/x.xml"},
      {"xl", "/a/../b.xml", "a/../b.xml"},
  };
  for (auto [base, target, want] : cases) EXPECT_EQ(resolve_target(base, target), want) << base << " " << target;
}

TEST(NamedEmptySheet, OnlyTheName) {
  Sheet s = named_empty_sheet("Chart1");
  EXPECT_EQ(s.name, "Chart1");
  EXPECT_TRUE(s.cells.empty() && s.hyperlinks.empty() && !s.freeze_pane);
}

// One walk for several names answers every name exactly as its own lookup does, failures
// and their texts included, on tags drawn from a pool of clean and faulty attributes.
TEST(AttributeWalk, AnswersAsSeparateLookups) {
  // Mixes plain, prefixed, repeated, badly encoded, unquoted and valueless attributes, so that a
  // fault may stand before or after the name looked for.
  const std::string_view pool[] = {"r='A1'",   "s='3'",     "t='s'",     "x:r='B2'", "r='C3'", "t='&amp;n'",
                                   "s='&bad;'", "s='\xFF'", "u='1'",     "u='2'",    "v=1",    "w",
                                   "t='a&#65;'", "q:s=\"7\"", "s = ' 4 '", "r='&#0;'"};
  const std::string_view names[] = {"r", "s", "t", "u"};
  // The fixed seed draws the same tags in every run, so a failure can be repeated.
  std::mt19937 gen(11);
  for (int round = 0; round < 3000; ++round) {
    std::string xml = "<c";
    // Zero to five attributes; drawing the same pool entry twice also makes repeated names.
    int n = static_cast<int>(gen() % 6);
    for (int i = 0; i < n; ++i) xml += " " + std::string(pool[gen() % std::size(pool)]);
    xml += "/>";
    xml::Tokenizer tok(xml);
    auto ev = tok.next();
    // Tags the tokenizer itself refuses have no event to compare.
    if (!ev.ok()) continue;
    // The walk answers by position in names, so value(i) belongs to names[i], and i must advance
    // together with the loop over names.
    AttributeWalk walk(*ev, names);
    size_t i = 0;
    for (std::string_view name : names) {
      auto want = attribute(*ev, name);
      auto got = walk.value(i++);
      // Stops on a mismatch, because the lines below read the value or the error according to want
      // alone.
      ASSERT_EQ(got.ok(), want.ok()) << xml << " " << name;
      if (want.ok()) EXPECT_EQ(*got, *want) << xml << " " << name;
      else EXPECT_EQ(got.error(), want.error()) << xml << " " << name;
    }
  }
}

}  // namespace
}  // namespace qx::read
