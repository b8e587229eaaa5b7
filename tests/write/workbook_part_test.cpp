// The workbook part re-emitted from its authored form.
#include <gtest/gtest.h>

#include <string>

#include "source.h"
#include "write/namespaces.h"
#include "write/workbook_part.h"

namespace qx::write {
namespace {

using testing::open_source;
using testing::package_of;

// Keeps the package as opened next to a model that tests may edit. The writer gets both, so it can
// tell authored markup that still holds from values that have changed.
struct Saved {
  package::SourcePackage source;
  // Starts equal to source.model. Tests change only this copy, and source.model keeps the values
  // that were read.
  WorkbookModel model;
  std::vector<SheetPlan> plans;
};

// The text in before lands ahead of the sheets element and the text in after behind it, so callers
// must pass children that belong on that side.
Saved opened(size_t sheets, const std::string& after = "", const std::string& before = "") {
  Saved s{open_source(package_of(sheets, after, before)), {}, {}};
  s.model = s.source.model;
  PlanContext context(s.source, transitional_type("worksheet"));
  std::vector<std::optional<uint64_t>> origins;
  // Origin i says that planned sheet i comes from source sheet i: nothing is added, moved or
  // removed.
  for (size_t i = 0; i < sheets; ++i) origins.push_back(i);
  s.plans = *plan_sheets(origins, context);
  return s;
}

// Returns just the children of the root, so expectations need not repeat the XML declaration or
// the namespaces. Without an active argument the source's own active tab is passed, which means
// that the active sheet did not change. A failed write is reported here and yields an empty
// string.
std::string body(const Saved& s, bool full_calc = false, std::optional<uint32_t> active = std::nullopt) {
  auto out = write_workbook_part(s.model, s.source, s.plans, full_calc, active.value_or(s.source.active_tab));
  EXPECT_TRUE(out.ok()) << out.error().message();
  std::string text = out.ok() ? *out : std::string();
  // The search for the closing bracket starts at the root tag, because the XML declaration before
  // it has a bracket of its own. With empty text both searches give npos, npos + 1 wraps to 0, and
  // the result is empty.
  size_t start = text.find('>', text.find("<workbook")) + 1;
  return text.substr(start, text.rfind("</workbook>") - start);
}

// What a package with one sheet gives for its sheets element. Tests put the other expected
// children before or after it.
const std::string kSheets1 = "<sheets><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";

// The element appears only when there is something to say: with no authored workbookPr and the
// 1900 system, none is added. An authored one keeps its codeName in its escaped form, while the
// date attribute is set or dropped to match the model.
TEST(WorkbookPart, WorkbookPrFollowsTheDateSystem) {
  Saved s = opened(1, "", "<fileVersion appName=\"xl\"/>");
  EXPECT_EQ(body(s), "<fileVersion appName=\"xl\"/>" + kSheets1);
  // A new workbookPr has to go between fileVersion and sheets, as the schema fixes the order of
  // the children.
  s.model.date1904 = true;
  EXPECT_EQ(body(s), "<fileVersion appName=\"xl\"/><workbookPr date1904=\"1\"/>" + kSheets1);
  // The authored value "true" comes back as "1", and the element without content is written as an
  // empty tag.
  Saved t = opened(1, "", "<workbookPr date1904=\"true\" codeName=\"A&amp;B\"></workbookPr>");
  EXPECT_EQ(body(t), "<workbookPr date1904=\"1\" codeName=\"A&amp;B\"/>" + kSheets1);
  // Clearing the flag removes the attribute instead of writing date1904="0".
  t.model.date1904 = false;
  EXPECT_EQ(body(t), "<workbookPr codeName=\"A&amp;B\"/>" + kSheets1);
}

TEST(WorkbookPart, SheetsKeepTheirAttributesAndTakeTheModelsNames) {
  std::vector<PackageEntry> parts = package_of(2);
  std::string wb = parts[0].data;
  // The 16 characters replaced are the text searched for, up to the closing quote of S2. The
  // sheetId and r:id after it stay, so the second sheet differs only by its state attribute.
  wb.replace(wb.find("<sheet name=\"S2\""), 16, "<sheet state=\"hidden\" name=\"S2\"");
  parts[0].data = wb;
  Saved s{open_source(parts), {}, {}};
  s.model = s.source.model;
  // The ampersand and the quotes must both come out as references, since the name is written
  // inside a quoted attribute.
  s.model.sheets[0].name = "Q&\"A\"";
  s.model.sheets.push_back(Sheet::empty("New"));
  PlanContext context(s.source, transitional_type("worksheet"));
  // An origin of nullopt marks a sheet with no source. It has no authored attributes to keep, and
  // it gets sheetId 3 and rId3, after the 1 and 2 in use.
  const std::optional<uint64_t> origins[] = {0, 1, std::nullopt};
  s.plans = *plan_sheets(origins, context);
  EXPECT_EQ(body(s), "<sheets><sheet name=\"Q&amp;&quot;A&quot;\" sheetId=\"1\" r:id=\"rId1\"/><sheet state=\"hidden\" "
                     "name=\"S2\" sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"New\" sheetId=\"3\" r:id=\"rId3\"/></sheets>");
}

// The authored root binds r to another namespace and the relationships namespace to rel. As the
// writer uses r:id on each sheet, it must bind r correctly on the sheets element, replacing the
// wrong binding there. Without that the ids would be attributes of a foreign namespace.
TEST(WorkbookPart, RelationshipsPrefixDeclaredWhereTheRootDoesNot) {
  std::vector<PackageEntry> parts = package_of(1);
  parts[0].data = testing::book("<sheets xmlns:r=\"urn:wrong\"><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>",
                                " xmlns:r=\"urn:other\" xmlns:rel=\"" + testing::kRel + "\"");
  Saved s{open_source(parts), {}, {}};
  s.model = s.source.model;
  PlanContext context(s.source, transitional_type("worksheet"));
  const std::optional<uint64_t> origins[] = {0};
  s.plans = *plan_sheets(origins, context);
  EXPECT_EQ(body(s), "<sheets xmlns:r=\"" + testing::kRel + "\"><sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/></sheets>");
}

// With full_calc off the authored calcPr stays as it is, even with fullCalcOnLoad="0". With it on,
// that attribute becomes "1" and calcId is kept.
TEST(WorkbookPart, CalcPrAsksForAFullCalculationAfterEdits) {
  Saved s = opened(1, "<calcPr calcId=\"191029\" fullCalcOnLoad=\"0\"/>");
  EXPECT_EQ(body(s), kSheets1 + "<calcPr calcId=\"191029\" fullCalcOnLoad=\"0\"/>");
  EXPECT_EQ(body(s, true), kSheets1 + "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>");
  // Without an authored calcPr one is made, and it must follow definedNames to keep the schema
  // order.
  Saved t = opened(1, "<definedNames><definedName name=\"a\">S1!$A$1</definedName></definedNames>");
  EXPECT_EQ(body(t, true), kSheets1 + "<definedNames><definedName name=\"a\">S1!$A$1</definedName></definedNames>"
                                      "<calcPr fullCalcOnLoad=\"1\"/>");
}

TEST(WorkbookPart, BookViewsOnlyWhenTheActiveSheetChanged) {
  Saved s = opened(3, "", "<bookViews><workbookView xWindow=\"1\"/><workbookView activeTab=\"1\"/></bookViews>");
  // The sheets part of the expectation is cut from the output itself, so this line tests only that
  // the bookViews text before it is unchanged.
  EXPECT_EQ(body(s), "<bookViews><workbookView xWindow=\"1\"/><workbookView activeTab=\"1\"/></bookViews>" +
                         body(s).substr(body(s).find("<sheets>")));
  // Only the first workbookView takes the new tab. The second keeps its own activeTab="1".
  EXPECT_TRUE(body(s, false, 2).starts_with(
      "<bookViews><workbookView xWindow=\"1\" activeTab=\"2\"/><workbookView activeTab=\"1\"/></bookViews>"));
  // A bookViews element without a view gets one after the whitespace it already holds.
  Saved empty = opened(2, "", "<bookViews>\n</bookViews>");
  EXPECT_TRUE(body(empty, false, 1).starts_with("<bookViews>\n<workbookView activeTab=\"1\"/></bookViews><sheets>"));
  // With no bookViews at all the element is created after fileVersion and before sheets.
  Saved none = opened(2, "", "<fileVersion/>");
  EXPECT_TRUE(body(none, false, 1).starts_with("<fileVersion/><bookViews><workbookView activeTab=\"1\"/></bookViews>"));
}

// The line breaks and indents are there on purpose: the expectations below show which whitespace
// survives when names are changed, removed or added.
const std::string kNames =
    "<definedNames>\n <definedName name=\"a\" comment=\"c\">S1!$A$1</definedName>\n <definedName name=\"b\" "
    "localSheetId=\"0\">S1!$B$1</definedName>\n</definedNames>";

// The scope is a zero-based sheet index, written as localSheetId. When it is unset, or hidden is
// false, that attribute is left out.
DefinedName name(std::string n, std::string f, std::optional<uint32_t> scope = std::nullopt, bool hidden = false) {
  return {std::move(n), std::move(f), scope, hidden};
}

TEST(WorkbookPart, DefinedNamesCarryExactlyTheModelsNames) {
  Saved s = opened(2, kNames);
  // Two names read from two authored elements is what lets the writer pair them and keep an
  // attribute such as comment.
  ASSERT_EQ(s.source.model.defined_names.size(), 2u);
  // The 9 characters cut off are the closing sheets tag, which makes room for the second sheet.
  // The names then follow byte for byte as authored.
  EXPECT_EQ(body(s), kSheets1.substr(0, kSheets1.size() - 9) +
                         "<sheet name=\"S2\" sheetId=\"2\" r:id=\"rId2\"/></sheets>" + kNames);
  // Each call replaces the whole list of names while the source stays as authored, so every result
  // is measured against kNames and not against the call before. It returns the text from the
  // definedNames element to the end, or an empty string when there is none.
  auto names_of = [&](std::vector<DefinedName> names) {
    s.model.defined_names = std::move(names);
    std::string b = body(s);
    size_t at = b.find("<definedNames");
    return at == std::string::npos ? std::string() : b.substr(at);
  };
  // A changed formula, scope and hidden flag: the authored element's other attributes stay.
  EXPECT_EQ(names_of({name("a", "S2!$C$3", 1, true), name("b", "S1!$B$1", 0)}),
            "<definedNames>\n <definedName name=\"a\" comment=\"c\" localSheetId=\"1\" hidden=\"1\">S2!$C$3"
            "</definedName>\n <definedName name=\"b\" localSheetId=\"0\">S1!$B$1</definedName>\n</definedNames>");
  // A removed name: the next moves up.
  EXPECT_EQ(names_of({name("b", "S1!$B$1", 0)}),
            "<definedNames>\n <definedName name=\"b\" localSheetId=\"0\">S1!$B$1</definedName>\n \n</definedNames>");
  // Added names, before and after the kept ones, are written too.
  EXPECT_EQ(names_of({name("z", "1"), name("a", "S1!$A$1"), name("b", "S1!$B$1", 0), name("y", "2", 1)}),
            "<definedNames>\n <definedName name=\"z\">1</definedName>\n <definedName name=\"a\" comment=\"c\">"
            "S1!$A$1</definedName><definedName name=\"b\" localSheetId=\"0\">S1!$B$1</definedName>"
            "<definedName name=\"y\" localSheetId=\"1\">2</definedName>\n</definedNames>");
  // An empty list drops the whole element, with its whitespace, instead of leaving an empty
  // definedNames.
  EXPECT_EQ(names_of({}), "");
  // The model still has no names after the last call. Searching without the opening bracket also
  // rules out a closing tag left behind.
  EXPECT_EQ(body(s).find("definedNames"), std::string::npos);
}

TEST(WorkbookPart, DefinedNamesTheReaderDidNotAllKeep) {
  // The reader takes a definedName in another namespace too: authored elements and names read no
  // longer pair, so the element is written from the model alone.
  Saved s = opened(1, "<definedNames><x:definedName xmlns:x=\"urn:x\" name=\"old\">9</x:definedName>"
                      "<definedName name=\"a\">1</definedName></definedNames>");
  // Both elements were read as names, but only one of them is a definedName in the main namespace.
  ASSERT_EQ(s.source.model.defined_names.size(), 2u);
  s.model.defined_names = {name("a", "2"), name("n", "3")};
  EXPECT_TRUE(body(s).ends_with(
      "<definedNames><definedName name=\"a\">2</definedName><definedName name=\"n\">3</definedName></definedNames>"));
  // Without an authored element, names are written at their schema place.
  Saved t = opened(1, "<calcPr/>");
  // The new element lands between sheets and calcPr, not at the end.
  t.model.defined_names = {name("n", "S1!$A$1", 0, true)};
  EXPECT_EQ(body(t), kSheets1 + "<definedNames><definedName name=\"n\" localSheetId=\"0\" hidden=\"1\">S1!$A$1"
                                "</definedName></definedNames><calcPr/>");
}

// Two authored elements share the name p and differ only in scope. The one left in the model has
// scope 1, yet neither comment is carried over: it is written with just its name, scope and
// formula.
TEST(WorkbookPart, AmbiguousNamesAreWrittenFromTheModel) {
  Saved s = opened(2, "<definedNames><definedName name=\"p\" localSheetId=\"0\" comment=\"x\">1</definedName>"
                      "<definedName name=\"p\" localSheetId=\"1\" comment=\"y\">2</definedName></definedNames>");
  s.model.defined_names = {name("p", "2", 1)};
  EXPECT_TRUE(body(s).ends_with("<definedNames><definedName name=\"p\" localSheetId=\"1\">2</definedName>"
                                "</definedNames>"))
      << body(s);
}

}  // namespace
}  // namespace qx::write
