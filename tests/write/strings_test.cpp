// The shared strings part, written whole or from its authored form, and the identity plan that
// decides which authored items survive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/template.h"
#include "write/namespaces.h"
#include "write/shared_strings.h"
#include "write/string_plan.h"
#include "xml/writer.h"

namespace qx::write {
namespace {

const std::string kHead = std::string(xml::kDeclaration) + "<sst xmlns=\"" + std::string(kMainNs) + "\"";

// The position of an item is what a cell refers to, so equal texts are not merged and the empty
// text still gets an item. Both counts are the length of the list, 4 here. The space attribute
// goes on every item, which protects the leading space and the final newline of the third.
TEST(SharedStringsPart, ItemPerTextDuplicatesIncluded) {
  const std::string texts[] = {"a", "a", " b&<c\n", ""};
  EXPECT_EQ(write_shared_strings(texts, kMainNs),
            kHead + " count=\"4\" uniqueCount=\"4\"><si><t xml:space=\"preserve\">a</t></si><si><t "
                    "xml:space=\"preserve\">a</t></si><si><t xml:space=\"preserve\"> b&amp;&lt;c\n</t></si>"
                    "<si><t xml:space=\"preserve\"></t></si></sst>");
  EXPECT_EQ(write_shared_strings({}, kMainNs), kHead + " count=\"0\" uniqueCount=\"0\"></sst>");
}

package::PartTemplate items(const std::string& text) {
  auto t = package::scan_part_template(text);
  EXPECT_TRUE(t.ok()) << t.error().message();
  return std::move(*t);
}

// A bold run whose plain text is "T". If the run markup shows up in the output, the item was
// copied from the authored part; an item built from the text alone has no run.
const std::string kRich = "<si><r><rPr><b/></rPr><t>T</t></r></si>";

// The outcome depends on how the list compares with the one read: the same list keeps the part, an
// empty list with no planned part removes it, and a changed list rewrites it, which needs an
// identity plan.
TEST(SharedStringsPart, SaveStepKeepsRemovesOrRewrites) {
  // The authored counts, 10 and 7, do not match the two items. The rewrite below puts 3 in both,
  // so they come from the new list and not from the old attributes.
  const std::string authored_text = "<sst xmlns=\"" + std::string(kMainNs) + "\" count=\"10\" uniqueCount=\"7\">" +
                                    kRich + "<si><t>b</t></si><extLst/></sst>";
  const package::PartTemplate t = items(authored_text);
  const std::vector<std::string> as_read = {"T", "b"};
  const SharedStringsSource source{"xl/sharedStrings.xml", as_read, &t};
  const std::optional<WorkbookPartPlan> planned = WorkbookPartPlan{"xl/sharedStrings.xml", {}};
  const PackageEntry part{"xl/sharedStrings.xml", authored_text};

  SavePlan plan = new_save_plan(std::span(&part, 1));
  ASSERT_TRUE(write_shared_strings_part(plan, as_read, source, planned, kMainNs, nullptr).ok());
  EXPECT_EQ(plan.entries[0].kind, PlanEntry::Kind::Kept);

  // The same plan is used again, so the entry goes from Kept to Removed.
  ASSERT_TRUE(write_shared_strings_part(plan, {}, source, std::nullopt, kMainNs, nullptr).ok());
  EXPECT_EQ(plan.entries[0].kind, PlanEntry::Kind::Removed);

  // Start from a new plan, since the entry of the previous one is now marked Removed.
  plan = new_save_plan(std::span(&part, 1));
  const std::vector<std::string> now = {"T", "new", "b"};
  auto missing = write_shared_strings_part(plan, now, source, planned, kMainNs, nullptr);
  EXPECT_EQ(missing.error().message(), "malformed spreadsheetml: shared string identity plan is missing");

  SharedStringIdentityPlan identity;
  // One assignment for each text in now, in order. The index counts authored items, not positions
  // in now: "b" is third in the new list but authored item 1. The middle one is not authored, so
  // its item is built from the text "new".
  identity.assignments = {{true, 0}, {false, 0}, {true, 1}};
  ASSERT_TRUE(write_shared_strings_part(plan, now, source, planned, kMainNs, &identity).ok());
  EXPECT_EQ(plan.entries[0].part.data.view(), "<sst xmlns=\"" + std::string(kMainNs) +
                                                  "\" count=\"3\" uniqueCount=\"3\">" + kRich +
                                                  "<si><t xml:space=\"preserve\">new</t></si><si><t>b</t></si>"
                                                  "<extLst/></sst>");
}

// The root binds the namespace to x only, so an item written without a prefix would be in no
// namespace. The new item therefore declares the default namespace itself, while the authored item
// keeps its prefix. The root had no counts and gains both.
TEST(SharedStringsPart, NewItemsTakeAPrefixedRootsNamespace) {
  const package::PartTemplate t =
      items("<x:sst xmlns:x=\"" + std::string(kMainNs) + "\"><x:si><x:t>a</x:t></x:si></x:sst>");
  const std::vector<std::string> as_read = {"a"}, now = {"a", "b"};
  // The data of this entry is just "x": the expected output is built from the scanned template,
  // not from these bytes.
  const PackageEntry part{"xl/s.xml", "x"};
  SavePlan plan = new_save_plan(std::span(&part, 1));
  SharedStringIdentityPlan identity;
  identity.assignments = {{true, 0}, {false, 0}};
  ASSERT_TRUE(write_shared_strings_part(plan, now, {"xl/s.xml", as_read, &t}, WorkbookPartPlan{"xl/s.xml", {}},
                                        kMainNs, &identity)
                  .ok());
  EXPECT_EQ(plan.entries[0].part.data.view(),
            "<x:sst xmlns:x=\"" + std::string(kMainNs) + "\" count=\"2\" uniqueCount=\"2\"><x:si><x:t>a</x:t></x:si>"
            "<si xmlns=\"" + std::string(kMainNs) + "\"><t xml:space=\"preserve\">b</t></si></x:sst>");
}

// authored holds the texts as read and model the texts now. The number beside each cell position
// is the index of the shared string that the cell had when it was read, so it points into
// authored.
struct PlanCase {
  std::vector<std::string> authored, model;
  std::vector<std::pair<CellPos, uint32_t>> cells;  // sheet 0, the cells holding text "T" now
};

// The plan's text keys point into the model, which must outlive it.
Result<SharedStringIdentityPlan, PackageError> plan_of(const PlanCase& c, size_t items_count, WorkbookModel& model) {
  // Every template item holds "x" whatever the authored texts are; from case to case only the
  // number of items changes. That number may be smaller than the number of authored texts.
  std::string text = "<sst>";
  for (size_t i = 0; i < items_count; ++i) text += "<si><t>x</t></si>";
  text += "</sst>";
  package::PartTemplate t = items(text);
  // Callers pass the same model for several cases. Resetting it ends the life of the text keys in
  // a plan made from it earlier, so finish with one plan before making the next.
  model = WorkbookModel{};
  model.shared_strings = SharedStrings(c.model);
  model.sheets.push_back(Sheet::empty("S"));
  for (const auto& [pos, o] : c.cells) model.sheets[0].set_cell(pos.row, pos.col, Cell{{}, CellValue::text("T"), {}});
  std::vector<read::SharedStringCells::Entry> entries(c.cells.begin(), c.cells.end());
  const read::SharedStringCells cells[] = {read::SharedStringCells(entries)};
  return plan_shared_string_identity(model, c.authored, t, cells);
}

// Position in the result is position in the new list; the value is the authored index the item
// comes from, or "new".
std::vector<std::string> assignments(const SharedStringIdentityPlan& p) {
  std::vector<std::string> out;
  for (auto a : p.assignments) out.push_back(a.authored ? std::to_string(a.index) : "new");
  return out;
}

TEST(IdentityPlan, RetainedDuplicatesStayAndNewCopiesComeFirst) {
  // The two copies of "T" sit at 4 and 9, and a cell refers to each, so neither authored item may
  // be given up.
  std::vector<std::string> authored(10, "x");
  authored[4] = authored[9] = "T";
  PlanCase c{authored, authored, {{{0, 0}, 4}, {{1, 0}, 9}}};
  WorkbookModel model;
  auto p = plan_of(c, 10, model);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(assignments(*p), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
  EXPECT_EQ(p->position_of_source(9), 9u);  // the list as read: every item where it was
  EXPECT_EQ(p->position_of_source(10), std::nullopt);
  EXPECT_TRUE(p->by_text.empty());

  // The model now has "T" at 4, 9 and 10. The new item takes 4, so authored items 4 and 9 move to
  // 9 and 10, and cells that used them must be renumbered through position_of_source. by_text
  // leads to the new copy at 4.
  c.model.push_back("T");  // a third copy: the first occurrence becomes new
  p = plan_of(c, 10, model);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(assignments(*p)[4], "new");
  EXPECT_EQ(assignments(*p)[9], "4");
  EXPECT_EQ(assignments(*p)[10], "9");
  EXPECT_EQ(p->position_of_source(4), 9u);
  EXPECT_EQ(p->position_of_source(9), 10u);
  EXPECT_EQ(p->position_of_source(0), 0u);
  EXPECT_EQ(p->by_text.at("T"), 4u);

  // Only position 4 still holds "T", while cells refer to authored items 4 and 9. The plan fails
  // instead of silently dropping one of them.
  c.model = authored;
  c.model[9] = "other";  // one copy left for two retained items
  EXPECT_EQ(plan_of(c, 10, model).error().message(),
            "unsupported edit: shared string duplicates cannot retain every authored entry");
}

// With two template items, authored text "b" at index 2 has nothing to copy and becomes new, just
// like the added "c". No cell refers to any string here, yet items 0 and 1 stay. by_text lists the
// new "b" and "c" but not the kept "a".
TEST(IdentityPlan, ItemsBeyondTheTemplateAndUnreferencedItems) {
  PlanCase c{{"a", "T", "b"}, {"a", "T", "b", "c"}, {}};
  WorkbookModel model;
  auto p = plan_of(c, 2, model);  // the third authored text has no item
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(assignments(*p), (std::vector<std::string>{"0", "1", "new", "new"}));
  EXPECT_EQ(p->by_text.at("b"), 2u);
  EXPECT_EQ(p->by_text.at("c"), 3u);
  EXPECT_FALSE(p->by_text.contains("a"));
}

}  // namespace
}  // namespace qx::write
