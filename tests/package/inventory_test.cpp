// The source-package inventory over hand-made packages, and its pairing with the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "opc/entries.h"
#include "package/inventory.h"
#include "read/workbook.h"

namespace qx::package {
namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// The strict form of the relationship namespace, used to check that both spellings of a type are
// matched.
const std::string kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships/";

// extra is inserted as it stands after the target and so needs a leading space. Relationships
// without a Target or an Id cannot be made here; the tests spell those out.
std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRel + type + "\" Target=\"" + target + "\"" + extra + "/>";
}
std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}
std::string book(const std::string& body) {
  return "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         body + "</workbook>";
}
// A worksheet with the single cell A1. It has no type attribute, so the value is read as a number,
// and a distinct number per part shows later which part was read.
std::string sheet_with(const std::string& value) {
  return "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>" + value + "</v></c></row></sheetData></worksheet>";
}

const char* kTheme = R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:themeElements>
    <a:clrScheme name="x"><a:dk1><a:srgbClr val="123456"/></a:dk1><a:accent1><a:srgbClr val="ABCDEF"/></a:accent1>
    </a:clrScheme></a:themeElements></a:theme>)";

// Holds both results of one open, so that a test can compare what the reader took with what the
// inventory kept.
struct Opened {
  read::ParsedWorkbook parsed;
  SourcePackage source;
};

// What the open operation does: the reader, then the inventory over the same entries.
Result<Opened, PackageError> open(std::vector<PackageEntry> entries) {
  // The reader must run before the entries are moved into the inventory. A failure in either step
  // is handed back as the result of open.
  read::ParsedWorkbook parsed = QX_TRY(read::read_workbook(entries));
  // Copies, so that moving them into the inventory leaves the parsed workbook complete for the
  // comparisons.
  auto strings = parsed.rich_strings;
  auto notes = parsed.source_notes;
  SourcePackage source = QX_TRY(inventory_source_package(std::move(entries), parsed, parsed.active_tab,
                                                         parsed.string_cells, parsed.unread_chart_parts,
                                                         std::move(strings), std::move(notes)));
  return Opened{std::move(parsed), std::move(source)};
}

// Runs the inventory beside an empty reader result, so that what comes back is derived from the
// entries alone and a failure cannot come from the reader.
Result<SourcePackage, PackageError> inventory_only(std::vector<PackageEntry> entries) {
  read::ParsedWorkbook parsed;
  return inventory_source_package(std::move(entries), parsed, 0, {}, {}, {}, {});
}

std::string message(const PackageError& e) { return e.message(); }

// With no relationship part, the sheets are paired with sheet1.xml, sheet2.xml and sheet3.xml by
// position. The third entry is stored with a leading slash and must still be found, its path being
// reported without one.
TEST(Inventory, SheetsWithoutWorkbookRelationships) {
  std::vector<PackageEntry> p = {
      {"xl/workbook.xml", book(R"(<workbookPr date1904="1"/><sheets count="3"><sheet name="A" sheetId="7" r:id="rId9"/>
        <sheet name="B" sheetId="abc"/><sheet name="C" sheetId="+3"/></sheets><calcPr calcId="1"/>)")},
      {"xl/worksheets/sheet1.xml", sheet_with("1")},
      {"xl/worksheets/sheet2.xml", sheet_with("2")},
      {"/xl/worksheets/sheet3.xml", sheet_with("3")},
  };
  auto r = inventory_only(p);
  ASSERT_TRUE(r.ok()) << message(r.error());
  ASSERT_EQ(r->sheets.size(), 3u);
  EXPECT_EQ(r->sheets[0].part_path, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(r->sheets[2].part_path, "xl/worksheets/sheet3.xml");
  // The id is kept as written although no relationship carries it; just the type stays empty.
  EXPECT_EQ(r->sheets[0].relationship_id, "rId9");
  EXPECT_EQ(r->sheets[0].relationship_type, std::nullopt);
  EXPECT_EQ(r->sheets[0].sheet_id, 7u);
  // "abc" is not a number, so the second sheet takes its position, 2; "+3" on the third is read as
  // 3.
  EXPECT_EQ(r->sheets[1].sheet_id, 2u);
  EXPECT_EQ(r->sheets[2].sheet_id, 3u);
  // Attributes are kept under their written names, prefix included, and in document order.
  EXPECT_EQ(r->sheets[0].attributes,
            (std::vector<RawAttribute>{{"name", "A"}, {"sheetId", "7"}, {"r:id", "rId9"}}));
  EXPECT_EQ(r->workbook_pr, (std::vector<RawAttribute>{{"date1904", "1"}}));
  EXPECT_EQ(r->sheets_attributes, (std::vector<RawAttribute>{{"count", "3"}}));
  EXPECT_EQ(r->calc_pr, (std::vector<RawAttribute>{{"calcId", "1"}}));
  EXPECT_TRUE(r->workbook_relationships.empty());
  EXPECT_TRUE(r->root_relationships.empty());
  EXPECT_TRUE(r->content_types.empty());
  EXPECT_FALSE(r->styles_part);
  EXPECT_FALSE(r->styles_template);
  EXPECT_TRUE(r->part_graph.empty());
  EXPECT_EQ(r->parts.size(), 4u);

  // Sheet B now has no part at its default name, which fails the whole inventory with the path
  // that was looked for.
  p[2].name = "xl/worksheets/other.xml";
  EXPECT_EQ(message(inventory_only(p).error()), "missing part: xl/worksheets/sheet2.xml");
  EXPECT_EQ(message(inventory_only({}).error()), "missing part: xl/workbook.xml");
  p[0].data = book("<sheets></sheets>");
  p[2].data = "not xml";
  EXPECT_TRUE(inventory_only(p).ok());  // a part no sheet names is not scanned
}

// The id must fit an unsigned 32-bit number, with an optional plus sign. 4294967295 is the largest
// taken as it is, and 4294967296 falls back to 1, the position of the only sheet. A minus sign, a
// fraction, a leading space or no digits fall back too, but 0 is a valid id and stays.
TEST(Inventory, SheetIdsFallBackToThePosition) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"7", 7}, {"+3", 3}, {"0", 0}, {"4294967295", 4294967295u}, {"-3", 1}, {"3.0", 1}, {" 3", 1},
      {"4294967296", 1}, {"", 1}, {"+", 1}, {"abc", 1},
  };
  for (auto [id, want] : cases) {
    std::vector<PackageEntry> p = {{"xl/workbook.xml", book(std::string("<sheets><sheet name=\"A\" sheetId=\"") + id +
                                                            "\"/></sheets>")},
                                   {"xl/worksheets/sheet1.xml", sheet_with("1")}};
    auto r = inventory_only(p);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->sheets[0].sheet_id, want) << id;
  }
}

// One package covers several rules of lookup: relative targets, the choice among repeated types,
// missing parts and nested content types. The second half replaces the relationships and checks
// the defaults.
TEST(Inventory, WellKnownPartsCalcChainAndContentTypes) {
  std::vector<PackageEntry> p = {
      {"[Content_Types].xml",
       R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/>
          <default Extension="bin" ContentType="x"/><Override PartName="/xl/workbook.xml" ContentType="wb"/>
          <x><Override PartName="/xl/styles.xml"/></x><Default/></Types>)"},
      {"_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", book(R"(<sheets><sheet name="A" r:id="rId1"/></sheets>)")},
      {"xl/_rels/workbook.xml.rels",
       rels(rel("rId1", "worksheet", "../xl/worksheets/s.xml") + rel("rId2", "styles", "missing.xml") +
            rel("rId3", "styles", "styles2.xml") + rel("rId4", "calcChain", "calcChain.xml") +
            rel("rId5", "calcChain", "../gone.xml") + rel("rId6", "theme", "theme/t.xml") +
            "<Relationship Id=\"rId7\" Type=\"" + kRel + "sharedStrings\"/>" +
            "<Relationship Type=\"" + kStrictRel + "sharedStrings\" Target=\"strings.xml\"/>")},
      {"xl/worksheets/s.xml", sheet_with("1")},
      {"xl/styles.xml", "<styleSheet/>"},
      {"xl/styles2.xml", "<styleSheet/>"},
      {"xl/theme/t.xml", "<theme/>"},
      {"xl/strings.xml", "<sst><si><t>x</t></si></sst>"},
      {"xl/calcChain.xml", "<calcChain/>"},
  };
  auto r = inventory_only(p);
  ASSERT_TRUE(r.ok()) << message(r.error());
  // The target is relative to xl/, so "../xl/worksheets/s.xml" goes up one level and comes back to
  // xl/worksheets/s.xml.
  EXPECT_EQ(r->sheets[0].part_path, "xl/worksheets/s.xml");
  EXPECT_EQ(r->sheets[0].relationship_type, kRel + "worksheet");
  // The first styles relationship decides, and it names no part.
  EXPECT_EQ(r->styles_part, std::nullopt);
  // Neither the later styles2.xml nor the default xl/styles.xml stands in for the missing target,
  // and without a located part there is no template.
  EXPECT_EQ(r->styles_template, std::nullopt);
  EXPECT_EQ(r->theme_part, (LocatedPart{"xl/theme/t.xml", "rId6"}));
  // A relationship without Target is passed over; the strict type matches too.
  EXPECT_EQ(r->shared_strings_part, (LocatedPart{"xl/strings.xml", std::nullopt}));
  // The template is that of xl/strings.xml, the part the relationship with a Target leads to.
  ASSERT_TRUE(r->shared_strings_template);
  EXPECT_EQ(r->shared_strings_template->root_name, "sst");
  // Unlike styles, a calculation chain is listed even if no such part exists: "../gone.xml" from
  // xl/ gives gone.xml.
  EXPECT_EQ(r->calc_chain_parts,
            (std::vector<LocatedPart>{{"xl/calcChain.xml", "rId4"}, {"gone.xml", "rId5"}}));
  // All eight are kept, including the one without a Target and the one without an Id.
  EXPECT_EQ(r->workbook_relationships.size(), 8u);
  EXPECT_EQ(r->root_relationships.size(), 1u);
  // The nested Override counts, as does the Default without attributes; the lower-case "default"
  // does not, because element names are matched by case.
  ASSERT_EQ(r->content_types.size(), 4u);
  EXPECT_EQ(r->content_types[3], (ContentTypeEntry{"Default", {}}));
  EXPECT_EQ(r->content_types[2].element, "Override");
  EXPECT_EQ(r->content_types[2].attributes, (std::vector<RawAttribute>{{"PartName", "/xl/styles.xml"}}));

  // Without a styles relationship the default part is taken, and without calcChain relationships
  // the default calculation chain.
  p[3].data = rels(rel("rId1", "worksheet", "/xl/worksheets/s.xml"));
  r = inventory_only(p);
  ASSERT_TRUE(r.ok());
  // No relationship led to this part, so its id is empty.
  EXPECT_EQ(r->styles_part, (LocatedPart{"xl/styles.xml", std::nullopt}));
  EXPECT_TRUE(r->styles_template);
  EXPECT_EQ(r->calc_chain_parts, (std::vector<LocatedPart>{{"xl/calcChain.xml", std::nullopt}}));
  // The theme relationship went away with the old list, and nothing else leads to xl/theme/t.xml.
  EXPECT_EQ(r->theme_part, std::nullopt);
}

// Each step repairs the fault before it, so that the inventory gets far enough to meet the next
// one. Skipping a repair would make a later check see the earlier error.
TEST(Inventory, FailuresOfScannedParts) {
  std::vector<PackageEntry> p = {{"xl/workbook.xml", book("<sheets><sheet name=\"A\"/></sheets>")},
                                 {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?>"},
                                 {"xl/styles.xml", "<styleSheet/>"}};
  // A declaration alone is not a document: the sheet part needs a root element.
  EXPECT_EQ(message(inventory_only(p).error()), "malformed spreadsheetml: xml part has no root");
  p[1].data = sheet_with("1");
  // An empty styles part still counts as present and fails like one without a root, rather than
  // being treated as absent.
  p[2].data = "";
  EXPECT_EQ(message(inventory_only(p).error()), "malformed spreadsheetml: xml part has no root");
  p[2].data = "<styleSheet/>";
  // A repeated attribute name breaks XML well-formedness, so the error is of the general XML kind.
  p.push_back({"[Content_Types].xml", "<Types><Default a='1' a='2'/></Types>"});
  EXPECT_EQ(inventory_only(p).error().kind, PackageErrorKind::Xml);
  p.back().data = "<Types/>";
  std::string deep;
  // Sixty-five nested elements are enough to pass the depth limit, and that is the error reported
  // even though none of them is closed.
  for (int i = 0; i < 65; ++i) deep += "<a>";
  p.push_back({"xl/_rels/workbook.xml.rels", deep});
  EXPECT_EQ(inventory_only(p).error().kind, PackageErrorKind::DepthExceeded);
}

// The reader's tables must arrive with the sheet or string they belong to. The first sheet has one
// shared-string cell, A1, and one formula without a stored value, B1.
TEST(Inventory, TakesOverTheReaderTables) {
  std::vector<PackageEntry> p = {
      {"xl/workbook.xml", book(R"(<bookViews><workbookView activeTab="1"/></bookViews>
        <sheets><sheet name="A"/><sheet name="B"/></sheets>)")},
      {"xl/sharedStrings.xml", "<sst><si><r><t>rich</t></r></si><si><t>plain</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       R"(<worksheet><sheetData><row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1"><f>1+1</f></c></row></sheetData></worksheet>)"},
      {"xl/worksheets/sheet2.xml", sheet_with("2")},
  };
  auto r = open(p);
  ASSERT_TRUE(r.ok()) << message(r.error());
  const SourcePackage& s = r->source;
  // The tab index counts from zero, so 1 is sheet B.
  EXPECT_EQ(s.active_tab, 1u);
  // Rich strings are recorded by index: string 0 is made of a run, string 1 is plain text and is
  // left out.
  EXPECT_EQ(s.rich_strings, (std::set<uint64_t>{0}));
  EXPECT_EQ(s.sheets[0].shared_string_cells, r->parsed.string_cells[0]);
  EXPECT_EQ(s.sheets[0].shared_string_cells.size(), 1u);
  EXPECT_EQ(s.sheets[0].notes.uncached_formulas.size(), 1u);
  EXPECT_TRUE(s.model.eq(r->parsed.model));
  EXPECT_EQ(s.model.shared_strings, (std::vector<std::string>{"rich", "plain"}));

  // More sheet elements than reader tables: the rest get empty ones.
  read::ParsedWorkbook none;
  // The entries in p are still whole, since open took its own copy.
  auto bare = inventory_source_package(p, none, 0, {}, {}, {}, {});
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE(bare->sheets[0].shared_string_cells.empty());
  EXPECT_TRUE(bare->sheets[0].notes.uncached_formulas.empty());
}

// Each retained part's bytes are held once: the templates point into the kept entries, and
// they stay valid through the package's copies and moves and after the entries handed in are gone.
TEST(Inventory, TemplatesShareThePartsBytes) {
  // The line feed after the root's end tag is there to show up in the template's tail below.
  const std::string sheet = sheet_with("1") + "\n";
  // Declared outside the block so that it outlives the entries, the result and the package it was
  // copied from.
  std::optional<SourcePackage> copy;
  {
    std::vector<PackageEntry> p = {
        {"xl/workbook.xml", book("<sheets><sheet name=\"A\"/></sheets>")},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet/>"},
        {"docProps/empty.xml", ""},
    };
    auto r = inventory_only(p);
    ASSERT_TRUE(r.ok()) << message(r.error());
    // Checks that each child's text lies between the first and last byte of the named part. The
    // comparison is of addresses, so an equal copy held elsewhere would fail. A failed assertion
    // leaves just this lambda, and the test goes on with the next part.
    auto inside = [&](const PartTemplate& t, std::string_view name) {
      auto part = read::find_part(r->parts, name);
      ASSERT_TRUE(part);
      ASSERT_FALSE(t.children.empty());
      for (const TemplateChild& c : t.children) {
        EXPECT_GE(c.raw.data(), part->data()) << name;
        EXPECT_LE(c.raw.data() + c.raw.size(), part->data() + part->size()) << name;
      }
    };
    inside(r->workbook_template, "xl/workbook.xml");
    inside(*r->sheets[0].template_, "xl/worksheets/sheet1.xml");
    inside(*r->shared_strings_template, "xl/sharedStrings.xml");
    // A self-closing root has no children, so the address check, which requires at least one,
    // cannot be used for styles.
    EXPECT_TRUE(r->styles_template->children.empty());
    // Even the copy of the vector passed to the inventory refers to the same storage as p.
    EXPECT_TRUE(r->parts[1].data.shares(p[1].data));
    EXPECT_EQ(r->parts[4].data, "");
    SourcePackage first = *std::move(r);
    // Copied from a package that was itself moved into place; both are destroyed at the closing
    // brace, so the checks below read through views whose first owners are gone.
    copy = first;
  }
  const PartTemplate& t = *copy->sheets[0].template_;
  ASSERT_EQ(t.children.size(), 1u);
  EXPECT_EQ(t.children[0].raw, "<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>");
  EXPECT_EQ(t.tail, "</worksheet>\n");
  EXPECT_EQ(copy->shared_strings_template->children[0].raw, "<si><t>a</t></si>");
  EXPECT_EQ(copy->parts[1].data, sheet);
}

// Worksheet and shared-string parts read from an archive are let go and come back the same, the
// sheet's template put back onto its part; a part that the workbook's template points into stays.
TEST(Inventory, ReleasedPartsComeBackFromTheArchive) {
  // Sheet B's relationship leads to the workbook part itself. That makes it a sheet part which the
  // workbook's template also points into, the case that must not be let go.
  const std::string workbook = book("<sheets><sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId2\"/></sheets>");
  const std::vector<PackageEntry> written = {
      {"xl/workbook.xml", workbook},
      {"xl/_rels/workbook.xml.rels",
       rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "workbook.xml") +
            rel("rId3", "sharedStrings", "sharedStrings.xml"))},
      {"xl/worksheets/sheet1.xml", sheet_with("1")},
      {"xl/sharedStrings.xml", "<sst><si><t>a</t></si></sst>"},
  };
  auto archive = write_entries(written);
  ASSERT_TRUE(archive.ok()) << archive.error().message();
  // The entries are read from shared archive bytes, which gives them something to be inflated from
  // again once released.
  auto entries = opc::read_entries(share_bytes(std::move(archive).value()));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  auto r = inventory_only(std::move(entries).value());
  ASSERT_TRUE(r.ok()) << message(r.error());
  SourcePackage& s = *r;
  // Gathers head, trailing, tail and each child's leading and raw text as separate strings. Owned
  // copies are needed because the text must still be comparable after the part's bytes are let go.
  auto texts = [](const PartTemplate& t) {
    std::vector<std::string> out{t.head, t.trailing, t.tail};
    for (const TemplateChild& c : t.children) out.insert(out.end(), {std::string(c.leading), std::string(c.raw)});
    return out;
  };
  // Has to be taken before the release, as the expected value for the template built again.
  const std::vector<std::string> before = texts(*s.sheets[0].template_);
  release_read_parts(s);

  // A reference to the entry in the package, not a copy, so the checks below see the same part
  // first released and then held again.
  const PartBytes& sheet = std::find_if(s.parts.begin(), s.parts.end(), [](const PackageEntry& e) {
                             return e.name == "xl/worksheets/sheet1.xml";
                           })->data;
  EXPECT_FALSE(sheet.held());
  // The shared strings lose their template together with their bytes, since its views would
  // otherwise point at nothing.
  EXPECT_FALSE(s.shared_strings_template);
  // Asking for the template is what brings the bytes back; the part is held again afterwards.
  auto again = sheet_template(s, 0);
  ASSERT_TRUE(again.ok()) << message(again.error());
  EXPECT_EQ(texts(*again), before);
  EXPECT_TRUE(sheet.held());
  // Equal text is not enough: the views must lie in the buffer the part holds now.
  for (const TemplateChild& c : again->children) {
    EXPECT_GE(c.raw.data(), sheet.data()) << "the kept template views the bytes inflated again";
    EXPECT_LE(c.raw.data() + c.raw.size(), sheet.data() + sheet.size());
  }
  auto strings = shared_strings_part_template(s);
  // Two things can be missing here, the result and the template inside it, and both are tested
  // before the dereference below.
  ASSERT_TRUE(strings.ok() && *strings);
  EXPECT_EQ((*strings)->children[0].raw, "<si><t>a</t></si>");
  // Each part must equal what was written, whether it was released or stayed.
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(s.parts[i], written[i]) << written[i].name;
  // Reads through the workbook template without asking for it again, which works only if its part
  // was never let go.
  EXPECT_TRUE(s.workbook_template.children[0].raw.starts_with("<sheets>"));

  // Bytes read without their archive stay.
  auto plain = inventory_only(written);
  ASSERT_TRUE(plain.ok());
  // These entries came straight from strings, so there would be nothing to restore them from and
  // the release must leave both templates in place.
  release_read_parts(*plain);
  EXPECT_TRUE(plain->sheets[0].template_);
  EXPECT_TRUE(plain->shared_strings_template);
}

// The expected list is built by looking up one name at a time, and the function that handles all
// entries at once must give the same pairs in the same order. The table mixes letter case,
// repeated names, prefixed attributes and entries that lack a name, an extension or a type.
TEST(Inventory, PartContentTypesAnswerLikeTheLookupOfOnePart) {
  ContentTypes types = {
      {"Override", {{"PartName", "/xl/Workbook.xml"}, {"ContentType", "wb"}}},
      {"Override", {{"PartName", "/xl/a.xml"}}},
      {"Override", {{"PartName", "/XL/A.xml"}, {"ContentType", "second"}}},
      {"Override", {{"ContentType", "nameless"}}},
      {"Default", {{"Extension", "XML"}}},
      {"Default", {{"Extension", "Xml"}, {"ContentType", "xml"}}},
      {"Default", {{"x:Extension", "bin"}, {"x:ContentType", "binary"}}},
      {"Default", {{"Extension", "xml"}, {"ContentType", "later"}}},
      {"default", {{"Extension", "rels"}, {"ContentType", "r"}}},
      {"Override", {}},
  };
  // The names cover a leading slash, a doubled one, two dots, an upper-case extension, a name that
  // is only an extension and one without any.
  std::vector<PackageEntry> entries = {{"/xl/workbook.xml", ""}, {"xl/a.xml", ""},       {"xl/a.b.XML", ""},
                                       {"xl/x.bin", ""},         {"_rels/.rels", ""},    {"noext", ""},
                                       {"xl/.xml", ""},          {"xl/media/i.png", ""}, {"//XL/A.xml", ""}};
  PartContentTypes want;
  for (const PackageEntry& e : entries)
    if (auto pair = content_type_entry(types, e.name)) want.push_back(*pair);
  EXPECT_EQ(collect_part_content_types(entries, types), want);
  // Nine names go in and six get a type; the table has nothing for noext or for xl/media/i.png,
  // for example. The fixed number keeps two equally empty lists from passing.
  EXPECT_EQ(want.size(), 6u);
  EXPECT_TRUE(collect_part_content_types(entries, {}).empty());
}

// The reader and the inventory must take the same sheets, sheet parts, shared strings, styles
// and theme, or a save would write one package's parts over the other's content.
TEST(Inventory, PairsWithTheReader) {
  // workbook_body goes inside the workbook element and workbook_rels inside the relationship list.
  // parts are added to the base package built in the loop, so a case states just what it changes.
  struct Case {
    const char* what;
    std::string workbook_body;
    std::string workbook_rels;
    std::vector<PackageEntry> parts;
  };
  const std::string chartsheet = "chartsheet";
  // The base package always has parts at the default names, with content that differs from that of
  // the extra ones. Taking the wrong part therefore changes a number, a string or the styles
  // instead of going unnoticed.
  std::vector<Case> cases = {
      {"sheet elements outside sheets, nested, and in a second sheets",
       R"(<sheet name="before"/><sheets><sheet name="A"/><x><sheet name="nested"/></x><sheets><sheet name="inner"/></sheets>
          </sheets><extLst><sheet name="ext"/></extLst><sheets><sheet name="B"/></sheets>)",
       "",
       {}},
      {"external worksheet relationship",
       R"(<sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/></sheets>)",
       rel("rId1", "worksheet", "worksheets/sheet2.xml", " TargetMode=\"External\"") +
           rel("rId2", "worksheet", "worksheets/sheet1.xml"),
       {}},
      {"relationship without Target, of a chartsheet type",
       R"(<sheets><sheet name="A" r:id="rId1"/></sheets>)",
       "<Relationship Id=\"rId1\" Type=\"" + kRel + chartsheet + "\"/>",
       {}},
      {"a repeated id whose later relationship has no Target",
       R"(<sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/></sheets>)",
       rel("rId1", "worksheet", "worksheets/sheet2.xml") + "<Relationship Id=\"rId1\" Type=\"" + kRel +
           "worksheet\"/>" + rel("rId2", "worksheet", "worksheets/sheet1.xml"),
       {}},
      {"a repeated id whose later relationship is a chartsheet",
       R"(<sheets><sheet name="A" r:id="rId1"/><sheet name="B" r:id="rId2"/></sheets>)",
       rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId1", chartsheet, "chartsheets/c.xml") +
           rel("rId2", "worksheet", "worksheets/sheet2.xml"),
       {{"xl/chartsheets/c.xml", "<chartsheet/>"}}},
      {"related parts missing while the default parts exist",
       R"(<sheets><sheet name="A"/><sheet name="B"/></sheets>)",
       rel("rId1", "sharedStrings", "strings/missing.xml") + rel("rId2", "styles", "missing.xml") +
           rel("rId3", "theme", "theme/missing.xml"),
       {}},
      {"related parts without Target, then ones with",
       R"(<sheets><sheet name="A"/><sheet name="B"/></sheets>)",
       "<Relationship Id=\"rId1\" Type=\"" + kRel + "sharedStrings\"/><Relationship Id=\"rId2\" Type=\"" + kRel +
           "styles\"/>" + rel("rId3", "sharedStrings", "other/strings.xml") + rel("rId4", "styles", "other/styles.xml"),
       {{"xl/other/strings.xml", "<sst><si><t>other-strings</t></si></sst>"},
        {"xl/other/styles.xml",
         R"(<styleSheet><numFmts><numFmt numFmtId="170" formatCode="0.000"/></numFmts><cellXfs><xf numFmtId="170"/></cellXfs></styleSheet>)"}}},
      {"related parts through external relationships",
       R"(<sheets><sheet name="A"/><sheet name="B"/></sheets>)",
       rel("rId1", "sharedStrings", "other/strings.xml", " TargetMode=\"External\"") +
           rel("rId2", "styles", "other/styles.xml", " TargetMode=\"External\""),
       {{"xl/other/strings.xml", "<sst><si><t>other-strings</t></si></sst>"},
        {"xl/other/styles.xml", R"(<styleSheet><cellXfs><xf/><xf/><xf/></cellXfs></styleSheet>)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PackageEntry> p = {
        {"xl/workbook.xml", book(c.workbook_body)},
        {"xl/worksheets/sheet1.xml", sheet_with("1")},
        {"xl/worksheets/sheet2.xml", sheet_with("2")},
        {"xl/sharedStrings.xml", "<sst><si><t>default-strings</t></si></sst>"},
        {"xl/styles.xml", R"(<styleSheet><cellXfs><xf/><xf/></cellXfs></styleSheet>)"},
        {"xl/theme/theme1.xml", kTheme},
    };
    // An empty string means no relationship part at all, rather than one with an empty list.
    if (!c.workbook_rels.empty()) p.push_back({"xl/_rels/workbook.xml.rels", rels(c.workbook_rels)});
    for (const PackageEntry& e : c.parts) p.push_back(e);
    auto r = open(p);
    ASSERT_TRUE(r.ok()) << message(r.error());
    const WorkbookModel& m = r->parsed.model;
    const SourcePackage& s = r->source;

    // Sheets pair up by position and name.
    ASSERT_EQ(s.sheets.size(), m.sheets.size());
    for (size_t i = 0; i < s.sheets.size(); ++i) {
      const RawAttribute* name = nullptr;
      for (const RawAttribute& a : s.sheets[i].attributes)
        if (a.name == "name") name = &a;
      ASSERT_TRUE(name);
      EXPECT_EQ(name->value, m.sheets[i].name);
      // The sheet the reader read as a worksheet holds the content of the part the inventory keeps.
      bool worksheet = source_sheet_is_worksheet(s.sheets[i].relationship_type);
      const Cell* a1 = m.sheets[i].cell(0, 0);
      // The chartsheet must have no A1 and each worksheet must have one, so the reader and the
      // inventory have to agree on the kind of sheet.
      EXPECT_EQ(worksheet, a1 != nullptr) << m.sheets[i].name;
      if (!worksheet) continue;
      // The cell's number identifies the part: sheet1.xml holds 1 and sheet2.xml holds 2. If sheet
      // B is kept with xl/worksheets/sheet1.xml, its A1 must be 1. Another path gives -1, which
      // neither part contains.
      double want = s.sheets[i].part_path == "xl/worksheets/sheet1.xml"   ? 1
                    : s.sheets[i].part_path == "xl/worksheets/sheet2.xml" ? 2
                                                                           : -1;
      EXPECT_EQ(a1->value, CellValue::number(want)) << s.sheets[i].part_path;
    }

    // The shared strings, styles and theme read are those of the located parts: those parts
    // alone, at the default names, read into the same strings and stylesheet.
    std::vector<PackageEntry> alone = {{"xl/workbook.xml", book("")}};
    // Stores a located part under its default name in a package without relationships, so the
    // second reading finds it by default. If nothing was located, nothing is added, and the second
    // reading must then match with that part absent.
    auto copy = [&](const std::optional<LocatedPart>& located, const char* as) {
      if (located) alone.push_back({as, std::string(*read::find_part(s.parts, located->path))});
    };
    copy(s.shared_strings_part, "xl/sharedStrings.xml");
    copy(s.styles_part, "xl/styles.xml");
    copy(s.theme_part, "xl/theme/theme1.xml");
    // A template exists exactly when its part was located, so a save cannot meet one without the
    // other.
    EXPECT_EQ(s.shared_strings_template.has_value(), s.shared_strings_part.has_value());
    EXPECT_EQ(s.styles_template.has_value(), s.styles_part.has_value());
    auto again = read::read_workbook(alone);
    ASSERT_TRUE(again.ok()) << message(again.error());
    // Had the reader fallen back to the default part where the inventory located none,
    // "default-strings" would be on the left side only and the comparison would fail.
    EXPECT_EQ(m.shared_strings, again->model.shared_strings);
    EXPECT_TRUE(m.styles.identical(again->model.styles));
  }
}

}  // namespace
}  // namespace qx::package
