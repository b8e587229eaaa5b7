// The save plan, the names a save gives new parts, and the relationship parts it regenerates.
#include <gtest/gtest.h>

#include <string>

#include "source.h"
#include "write/namespaces.h"
#include "write/plan.h"
#include "write/relationships.h"
#include "xml/writer.h"

namespace qx::write {
namespace {

using testing::open_source;
using testing::package_of;

// Copies the names in entry order, so the comparisons that use it check the order of a finished
// plan as well as its contents.
std::vector<std::string> names(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> out;
  for (const PackageEntry& e : entries) out.push_back(e.name);
  return out;
}

// The starting budget is twice the bytes of the source parts plus a fixed 67108864. Here the
// sources hold 100 + 28 = 128 bytes, so the first term is 256.
TEST(SavePlan, BudgetReplacementAndRemoval) {
  const PackageEntry parts[] = {{"xl/styles.xml", std::string(100, 's')}, {"a.xml", std::string(28, 'a')}};
  SavePlan plan = new_save_plan(parts);
  EXPECT_EQ(plan.budget, 2 * 128 + 67108864u);
  // Each addition is charged in full: 3 bytes for "new", 5 for "newer" and 1 for "b" make the 9
  // taken off below. Replacing a part gives nothing back for the text it displaces. The name finds
  // the source part whatever its case or leading slash, and the entry keeps the source's spelling.
  ASSERT_TRUE(add_generated_part(plan, "XL/Styles.xml", "new").ok());
  ASSERT_TRUE(add_generated_part(plan, "/xl/styles.xml", "newer").ok());  // both count
  ASSERT_TRUE(add_generated_part(plan, "b.xml", "b").ok());
  EXPECT_EQ(plan.budget, 2 * 128 + 67108864u - 9);
  // One byte over the budget is refused, and the refusal must leave the plan as it was: the next
  // call adds exactly the remaining bytes under the same name and brings the budget to zero.
  EXPECT_EQ(add_generated_part(plan, "c.xml", std::string(plan.budget + 1, 'c')).error().message(),
            "unsupported edit: generated parts exceeded the save budget");
  ASSERT_TRUE(add_generated_part(plan, "c.xml", std::string(plan.budget, 'c')).ok());
  EXPECT_EQ(plan.budget, 0u);
  // Removal matches names without regard to case, so this drops a.xml. A name the plan doesn't
  // hold is ignored.
  remove_planned_part(plan, "A.XML");
  remove_planned_part(plan, "never.xml");
  // Finishing consumes the plan, so all budget checks come before it. A replaced part stays at its
  // source position, and new parts follow in the order they were added.
  std::vector<PackageEntry> out = finish_save_plan(std::move(plan));
  EXPECT_EQ(names(out), (std::vector<std::string>{"xl/styles.xml", "b.xml", "c.xml"}));
  EXPECT_EQ(out[0].data, "newer");
}

TEST(SavePlan, IdsAndTargets) {
  // Each call takes the smallest free number and records it in the set. That is why the second
  // call gives rId4 and not rId3 again, and the third steps over the rId5 already there.
  std::unordered_set<std::string> used = {"rId1", "rId2", "rId5"};
  EXPECT_EQ(next_relationship_id(used), "rId3");
  EXPECT_EQ(next_relationship_id(used), "rId4");
  EXPECT_EQ(next_relationship_id(used), "rId6");
  // Targets are relative to the workbook's folder: leading slashes go first, however many, then
  // the "xl/" prefix. The prefix is matched by case, so "XL/" stays in the result.
  EXPECT_EQ(workbook_relative_target("//xl/worksheets/sheet3.xml"), "worksheets/sheet3.xml");
  EXPECT_EQ(workbook_relative_target("/xl/styles.xml"), "styles.xml");
  EXPECT_EQ(workbook_relative_target("XL/styles.xml"), "XL/styles.xml");
}

TEST(SheetPlans, KeptNewAndDuplicated) {
  std::vector<PackageEntry> parts = package_of(2);
  parts[3].name = "xl/worksheets/Sheet2.xml";  // names compare by part key
  // The ids 1, 2 and 5 leave a gap, so the new sheets below must take 3 and 4 and then jump to 6.
  parts[1].data = testing::rels(testing::rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                testing::rel("rId2", "worksheet", "worksheets/Sheet2.xml") +
                                testing::rel("rId5", "styles", "styles.xml"));
  package::SourcePackage source = open_source(parts);
  PlanContext context(source, transitional_type("worksheet"));
  // No origin claims the second source sheet, yet its part name, sheet id and relationship id stay
  // reserved. New sheets therefore start at sheet3.xml, sheet id 3 and rId3.
  const std::optional<uint64_t> origins[] = {0, 0, std::nullopt, 7};
  auto plans = plan_sheets(origins, context);
  ASSERT_TRUE(plans.ok());
  EXPECT_EQ((*plans)[0].source, 0u);
  EXPECT_EQ((*plans)[0].part_name, "xl/worksheets/sheet1.xml");
  EXPECT_EQ((*plans)[0].sheet_id, 1u);
  EXPECT_EQ(*attribute_value((*plans)[0].relationship, "Id"), "rId1");
  EXPECT_FALSE((*plans)[0].sheet_attributes.empty());
  // The second claim of source sheet 0, no origin, and an index past the records: new sheets.
  const char* expected_names[] = {"xl/worksheets/sheet3.xml", "xl/worksheets/sheet4.xml", "xl/worksheets/sheet5.xml"};
  const char* expected_ids[] = {"rId3", "rId4", "rId6"};
  for (int i = 1; i < 4; ++i) {
    const SheetPlan& p = (*plans)[i];
    EXPECT_FALSE(p.source);
    EXPECT_EQ(p.part_name, expected_names[i - 1]);
    EXPECT_EQ(p.sheet_id, 2u + i);
    EXPECT_TRUE(p.sheet_attributes.empty());
    // substr(3) cuts "xl/" off the part name, since the relationship target is written relative to
    // the workbook.
    EXPECT_EQ(p.relationship, relationship_attributes(expected_ids[i - 1], transitional_type("worksheet"),
                                                      std::string(expected_names[i - 1]).substr(3)));
  }
}

TEST(SheetPlans, SheetIdsPastTheLargestTakeTheSmallestFree) {
  std::vector<PackageEntry> parts = package_of(2);
  std::string wb = parts[0].data;
  // The 11 is the length of sheetId="2". The new value is the largest a 32-bit unsigned id can
  // hold, so counting on from the largest id is impossible and the planner has to look for gaps: 1
  // is taken, then 2 and 3 are free.
  wb.replace(wb.find("sheetId=\"2\""), 11, "sheetId=\"4294967295\"");
  parts[0].data = wb;
  package::SourcePackage source = open_source(parts);
  PlanContext context(source, transitional_type("worksheet"));
  const std::optional<uint64_t> origins[] = {0, 1, std::nullopt, std::nullopt};
  auto plans = plan_sheets(origins, context);
  ASSERT_TRUE(plans.ok());
  EXPECT_EQ((*plans)[2].sheet_id, 2u);
  EXPECT_EQ((*plans)[3].sheet_id, 3u);
}

TEST(WorkbookPartPlans, FoundByIdThenByKindElseNew) {
  // Two entries of the same kind, so that a lookup by id and a lookup by kind give different
  // answers.
  const RelationshipEntry rels[] = {relationship_attributes("rId3", transitional_type("styles"), "st.xml"),
                                    relationship_attributes("rId4", transitional_type("styles"), "other.xml")};
  std::unordered_set<std::string> used = {"rId1", "rId3", "rId4"};
  // The id decides, even though rels[0] is also a styles entry and the target of rels[1] differs
  // from the located part name. The entry found is kept as it stands.
  auto by_id = plan_workbook_part(package::LocatedPart{"xl/st2.xml", "rId4"}, rels, "styles", "T", "xl/styles.xml", used);
  EXPECT_EQ(by_id.part_name, "xl/st2.xml");
  EXPECT_EQ(by_id.relationship, rels[1]);
  // No entry has rId9, so the kind is tried next and gives rels[0].
  auto by_kind = plan_workbook_part(package::LocatedPart{"xl/st.xml", "rId9"}, rels, "styles", "T", "xl/styles.xml", used);
  EXPECT_EQ(by_kind.relationship, rels[0]);
  // Neither an id nor an entry of this kind exists, so a relationship is made with the type passed
  // in. The located part's name wins over the default "d".
  auto unknown = plan_workbook_part(package::LocatedPart{"xl/th.xml", std::nullopt}, rels, "theme", "T", "d", used);
  EXPECT_EQ(unknown.relationship, relationship_attributes("rId2", "T", "th.xml"));
  // Without a located part the default name is used and the styles entries in rels are not reused.
  // The set is shared between calls: rId2 went to the theme just above, so the next free id is
  // rId5.
  auto absent = plan_workbook_part(std::nullopt, rels, "styles", "T", "xl/theme/theme1.xml", used);
  EXPECT_EQ(absent.part_name, "xl/theme/theme1.xml");
  EXPECT_EQ(absent.relationship, relationship_attributes("rId5", "T", "theme/theme1.xml"));
}

TEST(Relationships, PartAndTypes) {
  EXPECT_EQ(write_relationships_part({}), std::string(xml::kDeclaration) + "<Relationships xmlns=\"" +
                                              std::string(kPackageRelsNs) + "\"></Relationships>");
  // Attributes come out in the order given, with the ampersand and the apostrophe escaped in
  // values.
  const RelationshipEntry e[] = {{{"Id", "rId1"}, {"Type", "t"}, {"Target", "a&b'c"}, {"TargetMode", "External"}}};
  EXPECT_EQ(write_relationships_part(e), std::string(xml::kDeclaration) + "<Relationships xmlns=\"" +
                                             std::string(kPackageRelsNs) +
                                             "\"><Relationship Id=\"rId1\" Type=\"t\" Target=\"a&amp;b&apos;c\" "
                                             "TargetMode=\"External\"/></Relationships>");
  const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  // An entry of the kind asked for supplies its own type, as theme does. Otherwise the kind is
  // joined to the base of an existing entry, as worksheet is to the strict one.
  const RelationshipEntry strict_rels[] = {relationship_attributes("rId1", strict + "/styles", "s.xml"),
                                           relationship_attributes("rId2", transitional_type("theme"), "t.xml")};
  EXPECT_EQ(relationship_type_uri(strict_rels, "worksheet", "D"), strict + "/worksheet");
  EXPECT_EQ(relationship_type_uri(strict_rels, "theme", "D"), transitional_type("theme"));
  EXPECT_EQ(relationship_type_uri({}, "worksheet", "D"), "D");
  // Two segments after the base make the entry unusable as a model, so the default is returned.
  const RelationshipEntry deeper[] = {relationship_attributes("rId1", strict + "/a/b", "x")};
  EXPECT_EQ(relationship_type_uri(deeper, "worksheet", "D"), "D");
  const RelationshipEntry bare[] = {relationship_attributes("rId1", "/officeDocument/relationships/x", "x")};
  EXPECT_EQ(relationship_type_uri(bare, "worksheet", "D"), "/officeDocument/relationships/worksheet");
}

TEST(Relationships, NamespaceFromTheRootThenTheRelationshipsCapped) {
  auto with_root = [](const std::string& attrs) {
    std::vector<PackageEntry> parts = package_of(1);
    parts[0].data = testing::book("<sheets><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>", attrs);
    return open_source(parts);
  };
  const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships";
  EXPECT_EQ(*relationship_namespace(with_root(" xmlns:r=\"" + testing::kRel + "\" xmlns:s=\"" + strict + "\"")),
            strict);
  EXPECT_EQ(*relationship_namespace(with_root(" xmlns:r=\"" + testing::kRel + "\"")), testing::kRel);
  // 4 counts "urn:" and 29 the closing path, so 991 letters bring the whole to exactly 1024, the
  // longest accepted.
  std::string long_ns = "urn:" + std::string(1024 - 4 - 29, 'x') + "/officeDocument/relationships";
  ASSERT_EQ(long_ns.size(), 1024u);
  EXPECT_EQ(*relationship_namespace(with_root(" xmlns:r=\"" + testing::kRel + "\" xmlns:q=\"" + long_ns + "\"")),
            long_ns);
  // One more letter makes 1025 characters. That is an error, not a quiet return to the kRel
  // namespace also declared on the root.
  EXPECT_EQ(relationship_namespace(with_root(" xmlns:r=\"" + testing::kRel + "\" xmlns:q=\"x" + long_ns + "\""))
                .error()
                .message(),
            "unsupported edit: relationship namespace exceeds the generated-attribute cap");
}

TEST(Relationships, WorkbookRelationshipsRegenerated) {
  std::vector<PackageEntry> parts = package_of(3);
  parts[1].data = testing::rels(
      testing::rel("rId1", "worksheet", "worksheets/sheet1.xml") + testing::rel("rId2", "worksheet", "worksheets/sheet2.xml") +
      testing::rel("rId3", "worksheet", "worksheets/sheet3.xml") + testing::rel("rId4", "styles", "styles.xml") +
      testing::rel("rId5", "calcChain", "calcChain.xml") + testing::rel("rId6", "styles", "second.xml") +
      testing::rel("rId7", "customXml", "../customXml/item1.xml"));
  parts.push_back({"xl/styles.xml", "<styleSheet xmlns=\"" + testing::kMain + "\"/>"});
  parts.push_back({"xl/calcChain.xml", "<calcChain/>"});
  package::SourcePackage source = open_source(parts);
  PlanContext context(source, transitional_type("worksheet"));
  // The second sheet deleted, a new one added.
  const std::optional<uint64_t> origins[] = {0, 2, std::nullopt};
  // The sheets are planned first, and the order shows in the ids: the new sheet takes rId8, styles
  // keeps its rId4, and the strings planned last get rId9, all through context.used_ids.
  auto sheets = plan_sheets(origins, context);
  ASSERT_TRUE(sheets.ok());
  auto styles = plan_workbook_part(source.styles_part, source.workbook_relationships, "styles",
                                   transitional_type("styles"), "xl/styles.xml", context.used_ids);
  auto strings = plan_workbook_part(std::nullopt, source.workbook_relationships, "sharedStrings",
                                    transitional_type("sharedStrings"), "xl/sharedStrings.xml", context.used_ids);
  auto ids_in = [](const std::string& part) {
    std::vector<std::string> out;
    auto entries = package::read_relationship_entries(part);
    for (const RelationshipEntry& e : *entries) out.push_back(*attribute_value(e, "Id"));
    return out;
  };
  // Gone are rId2, the deleted sheet, and rId6, the second styles entry. The customXml entry is
  // carried over, and new entries follow the kept ones.
  EXPECT_EQ(ids_in(workbook_relationships(source, *sheets, strings, styles, std::nullopt, false)),
            (std::vector<std::string>{"rId1", "rId3", "rId4", "rId5", "rId7", "rId8", "rId9"}));
  // With true as the last argument the calcChain entry rId5 goes too, and without a strings plan
  // there is no rId9.
  EXPECT_EQ(ids_in(workbook_relationships(source, *sheets, std::nullopt, styles, std::nullopt, true)),
            (std::vector<std::string>{"rId1", "rId3", "rId4", "rId7", "rId8"}));
}

TEST(Relationships, RootRelationshipsGainTheirWorkbook) {
  // Neither entry leads to a workbook, so one is appended at the end with the free id rId2 between
  // them.
  const RelationshipEntry root[] = {relationship_attributes("rId1", transitional_type("extended-properties"), "a.xml"),
                                    relationship_attributes("rId3", transitional_type("core-properties"), "c.xml")};
  auto ids = *package::read_relationship_entries(root_relationships(root));
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[2], relationship_attributes("rId2", transitional_type("officeDocument"), "xl/workbook.xml"));
  EXPECT_EQ(package::read_relationship_entries(root_relationships({}))->at(0),
            relationship_attributes("rId1", transitional_type("officeDocument"), "xl/workbook.xml"));
}

}  // namespace
}  // namespace qx::write
