/*
 * Checks how a relationship part becomes a map from id to target, type and mode, how a workbook
 * part is found through it, and how a shared string item is reduced to its text and a rich flag.
 * The helpers rel and rels build relationship parts as text, which go either straight to
 * read_relationship_map or through find_workbook_part together with a small list of package
 * entries. The string item cases use the streaming reader instead, with a reader and depth counter
 * that must stand just behind the item's start tag.
 */
#include "read/rels.h"

#include <gtest/gtest.h>

#include "read/stream.h"

namespace qx::read {
namespace {

constexpr std::string_view kType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Nothing is escaped here, so a target must come with its &amp; already written, and extra must
// start with a space to stay apart from Target.
std::string rel(std::string_view id, std::string_view type, std::string_view target, std::string_view extra = "") {
  return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kType) + std::string(type) +
         "\" Target=\"" + std::string(target) + "\"" + std::string(extra) + "/>";
}

std::string rels(const std::string& body) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
         body + "</Relationships>";
}

TEST(RelationshipMap, ReadsTargetsTypesAndModes) {
  // Holds a repeated id, a mode in capitals, a mode that only begins like External, and an rId3
  // with neither type nor target.
  std::string part = rels(rel("rId1", "worksheet", "a.xml") + rel("rId2", "hyperlink", "http://x?a=1&amp;b=2", " TargetMode=\"EXTERNAL\"") +
                          rel("rId10", "table", "t.xml", " TargetMode=\"Externals\"") + "<Relationship Id=\"rId3\"/>" +
                          rel("rId1", "styles", "second.xml"));
  auto map = read_relationship_map(part);
  ASSERT_TRUE(map.ok()) << map.error().message();
  std::vector<std::string> ids;
  for (const auto& [id, _] : *map) ids.push_back(id);
  // The ids come in text order, so rId10 stands before rId2. rId3 is left out because it is
  // incomplete, without failing the part.
  EXPECT_EQ(ids, (std::vector<std::string>{"rId1", "rId10", "rId2"}));
  EXPECT_EQ(map->at("rId1").target, "second.xml");  // the later one wins
  EXPECT_EQ(map->at("rId2").target, "http://x?a=1&b=2");
  EXPECT_TRUE(map->at("rId2").external);
  EXPECT_FALSE(map->at("rId10").external);
  EXPECT_EQ(map->at("rId10").type, std::string(kType) + "table");
  // A repeated attribute name is not well-formed, so the whole map fails, not just this entry.
  EXPECT_EQ(read_relationship_map("<Relationships><Relationship Id='a' Id='b'/></Relationships>").error().kind,
            PackageErrorKind::Xml);
  // The byte offset counts within the attribute's value: &bogus; opens the Type value, hence 0.
  EXPECT_EQ(read_relationship_map("<Relationships><Relationship Id='a' Target='t' Type='&bogus;'/></Relationships>")
                .error().message(),
            "xml error: unresolvable entity &bogus; at byte 0");
}

TEST(FindWorkbookPart, FirstMatchingRelationshipOrTheDefault) {
  // Each entry's content names it, so the result tells which entry was picked.
  std::vector<PackageEntry> entries = {{"xl/sharedStrings.xml", "default"}, {"xl/strings/one.xml", "one"},
                                       {"xl/styles.xml", "styles"}};
  auto find = [&](std::optional<std::string> part, std::string_view kind, std::string_view fallback) {
    return find_workbook_part(entries, part ? std::optional<std::string_view>(*part) : std::nullopt, kind, fallback);
  };
  std::string two = rels(rel("rId1", "sharedStrings", "strings/one.xml") + rel("rId2", "sharedStrings", "sharedStrings.xml"));
  // Both relationships match and both targets exist; the first in the part wins, resolved against
  // xl.
  EXPECT_EQ(*find(two, "sharedStrings", "xl/sharedStrings.xml"), "one");
  std::string dangling = rels(rel("rId1", "sharedStrings", "nowhere.xml"));
  // A matching relationship whose target is not in the package gives nothing. The fallback path is
  // not tried, though its entry exists.
  EXPECT_EQ(*find(dangling, "sharedStrings", "xl/sharedStrings.xml"), std::nullopt);
  // The fallback serves when there is no relationship part, or when none of its relationships has
  // the wanted type.
  EXPECT_EQ(*find(std::nullopt, "sharedStrings", "xl/sharedStrings.xml"), "default");
  EXPECT_EQ(*find(two, "styles", "xl/styles.xml"), "styles");
  // The type is compared with its case, so SharedStrings is no match and the fallback answers.
  std::string cased = rels(rel("rId1", "SharedStrings", "strings/one.xml"));
  EXPECT_EQ(*find(cased, "sharedStrings", "xl/sharedStrings.xml"), "default");
}

// Takes the first start tag before calling string_item_text, which reads from inside the item.
// Whatever element comes first is treated as the item.
Result<StringItem, PackageError> item(std::string_view xml) {
  auto reader = stream(xml);
  uint32_t depth = 0;
  QX_TRY(next_event(reader, depth));
  return string_item_text(reader, depth);
}

TEST(StringItemText, TextAndRichFlag) {
  // Escapes are decoded once. In the run case the first t gives "A_" and the second stays
  // "x0042_"; decoding the joined "A_x0042_" again would wrongly make it "AB". Of the surrogate
  // escapes, the pair becomes one character and the lone half stays as written, as does the form
  // with a capital X.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"<si><t>a</t><rPh><t>b</t></rPh></si>", "a", false},  // a phonetic reading is not the text
      {"<si><r><t>a</t></r><r><t>b</t></r></si>", "ab", true},
      {"<si><t>&lt;x&gt;</t></si>", "<x>", false},
      {"<si><t>&#65;</t></si>", "A", false},
      {"<si><t>_x000D_</t></si>", "\r", false},
      {"<si><r><t>_x0041__x005F_</t></r><r><t>x0042_</t></r></si>", "A_x0042_", true},  // each t alone
      {"<si><t>_x005F_x0041_ _X0041_ _xD83D__xDE00_ _xD83D_</t></si>", "_x0041_ _X0041_ \U0001F600 _xD83D_", false},
      {"<si>\n  <t>a</t>\n</si>", "a", false},
      {"<si><t xml:space=\"preserve\"> a </t></si>", " a ", false},
      {"<si><x><r/></x></si>", "", false},  // only a direct r child is a run
  };
  for (auto [xml, text, rich] : cases) {
    auto got = item(xml);
    ASSERT_TRUE(got.ok()) << xml << ": " << got.error().message();
    EXPECT_EQ(*got, (StringItem{text, rich})) << xml;
  }
  // XML itself defines only five named entities, and nbsp is not among them.
  EXPECT_EQ(item("<si><t>&nbsp;</t></si>").error().message(), "malformed spreadsheetml: unresolvable entity &nbsp;");
  // Here the first tag is sst, so the text runs out while the reader is still inside nested
  // elements.
  EXPECT_EQ(item("<sst><si><t>cut").error().message(), "malformed spreadsheetml: unexpected eof in text");
}

}  // namespace
}  // namespace qx::read
