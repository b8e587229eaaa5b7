/*
 * Checks how an XML part is split into head, children, trailing text and tail, and how it is put
 * together again with some children or root attributes changed. Most scan tests compare the pieces
 * with exact substrings, since untouched text has to come back byte for byte. The write tests feed
 * a scanned template to the writers and compare the whole output, so whitespace and insertion
 * points count as well. The remaining tests cover the attribute, path and content type helpers.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "package/paths.h"
#include "package/template.h"
#include "package/write.h"
#include "read/stream.h"
#include "xml/tokenizer.h"

namespace qx::package {
namespace {

using namespace std::string_literals;

// A failed scan is recorded with EXPECT and yields an empty template, because ASSERT cannot be
// used in a function that returns a value. Callers therefore check the child count with ASSERT
// before indexing.
PartTemplate scan(std::string_view text) {
  auto t = scan_part_template(text);
  EXPECT_TRUE(t.ok()) << text << ": " << t.error().message();
  return t.ok() ? *t : PartTemplate{};
}

// Success maps to a fixed word, so a single string comparison covers both outcomes.
std::string scan_error(std::string_view text) {
  auto t = scan_part_template(text);
  return t.ok() ? "scanned" : t.error().message();
}

std::string malformed(std::string_view text) { return PackageError::malformed(std::string(text)).message(); }

TEST(ScanTemplate, Pieces) {
  // Whitespace and comments before a child become its leading text, and what follows the last
  // child becomes trailing. The tail starts at the root end tag and runs to the end of the input,
  // so it takes in "<z/>" too.
  PartTemplate t = scan("<?xml version='1.0'?>\n<a>\n  <b/>\n  <!--c--><c>x</c>\n<!--t--></a>\n<z/>");
  EXPECT_EQ(t.head, "<?xml version='1.0'?>\n<a>");
  ASSERT_EQ(t.children.size(), 2u);
  EXPECT_EQ(t.children[0].leading, "\n  ");
  EXPECT_EQ(t.children[0].raw, "<b/>");
  EXPECT_EQ(t.children[1].leading, "\n  <!--c-->");
  EXPECT_EQ(t.children[1].raw, "<c>x</c>");
  EXPECT_EQ(t.trailing, "\n<!--t-->");
  EXPECT_EQ(t.tail, "</a>\n<z/>");
  EXPECT_FALSE(t.root_prefix);
  EXPECT_FALSE(t.root_namespace);

  // A self-closed root is opened up: "/>" turns into ">", with the space before it kept, and an
  // end tag is supplied as the tail. Head and tail then enclose inserted children just as for any
  // other root.
  PartTemplate e = scan("<!--x--><a k='1' />");
  EXPECT_EQ(e.head, "<!--x--><a k='1' >");
  EXPECT_TRUE(e.children.empty());
  EXPECT_EQ(e.trailing, "");
  EXPECT_EQ(e.tail, "</a>");
}

TEST(ScanTemplate, NamespaceKeys) {
  // Four children share the local name b but get their namespaces in different ways: from the
  // root's x, from their own declaration, from the default namespace, and from q, which nothing
  // declares.
  PartTemplate t = scan("<x:a xmlns:x='u' xmlns='d'><x:b><x:c/></x:b><y:b xmlns:y='v'/><b/><q:b/></x:a>");
  EXPECT_EQ(t.root_prefix.value_or("-"), "x");
  EXPECT_EQ(t.root_namespace.value_or("-"), "u");
  ASSERT_EQ(t.root_namespace_declarations.size(), 2u);
  EXPECT_EQ(t.root_namespace_declarations[0], (NamespaceDeclaration{"x", "u"}));
  EXPECT_EQ(t.root_namespace_declarations[1], (NamespaceDeclaration{std::nullopt, "d"}));
  ASSERT_EQ(t.children.size(), 4u);
  EXPECT_EQ(t.children[1].ns.value_or("-"), "v");
  EXPECT_EQ(t.children[2].ns.value_or("-"), "d");
  // An undeclared prefix is keyed as a NUL followed by the prefix. NUL cannot occur in XML, so
  // such a key never equals a declared namespace. The s suffix is needed because a plain literal
  // would end at the NUL.
  EXPECT_EQ(t.children[3].ns.value_or("-"), "\0q"s);
  // Lookup wants the root's namespace as well as the local name, so only the first of the four
  // matches.
  EXPECT_EQ(find_template_child(t, "b"), &t.children[0]);
  EXPECT_EQ(collect_template_children(t, "b").size(), 1u);

  // Scanned on its own, the child no longer sees the declaration of x. Root and child both fall
  // back to the same NUL key, so the lookup of c still works.
  PartTemplate inner = scan(t.children[0].raw);
  EXPECT_EQ(inner.root_namespace.value_or("-"), "\0x"s);
  ASSERT_TRUE(find_template_child(inner, "c"));

  PartTemplate two = scan("<a><s>1</s><t/><s>2</s></a>");
  // With repeated names, find gives the first match and collect gives them all in document order.
  EXPECT_EQ(find_template_child(two, "s")->raw, "<s>1</s>");
  auto both = collect_template_children(two, "s");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]->raw, "<s>2</s>");
  EXPECT_FALSE(find_template_child(two, "u"));
}

// Children point into the scanned text, which the template keeps: they outlive the text handed
// in, the template's copies and moves, and the part's own bytes when the template shares them.
TEST(ScanTemplate, ChildrenOutliveWhatTheyWereScannedFrom) {
  PartTemplate copy;
  {
    // The string handed in is a temporary, gone at the end of this statement. The template and the
    // one moved from it end with the block, which leaves only the copy.
    PartTemplate t = scan(std::string("<a xmlns='m'><b>x</b>\n<c/></a>"));
    copy = t;
    PartTemplate moved = std::move(t);
    EXPECT_EQ(moved, copy);
  }
  ASSERT_EQ(copy.children.size(), 2u);
  EXPECT_EQ(copy.children[0].raw, "<b>x</b>");
  EXPECT_EQ(copy.children[1].leading, "\n");
  EXPECT_EQ(copy.children[1].raw, "<c/>");
  EXPECT_EQ(copy.children[1].ns.value_or("-"), "m");
  // Comparing addresses shows that the lookup returns an element of the copy's own children.
  EXPECT_EQ(find_template_child(copy, "c"), &copy.children[1]);

  // The last child runs up to the root end tag, the root end tag to the end of the part.
  PartBytes bytes("<r><x/><y>1</y></r>");
  auto shared = scan_shared_part_template(bytes);
  ASSERT_TRUE(shared.ok());
  ASSERT_EQ(shared->children.size(), 2u);
  // "<r><x/>" takes 3 + 4 = 7 bytes, so the second child starts at offset 7 of the original
  // buffer: the bytes were shared and not copied.
  EXPECT_EQ(shared->children[1].raw.data(), bytes.data() + 7);
  EXPECT_EQ(shared->children[1].raw, "<y>1</y>");
  EXPECT_EQ(shared->trailing, "");
  EXPECT_EQ(shared->tail, "</r>");
  // Drops the test's own handle; the view stays valid because the template holds the bytes too.
  bytes = PartBytes();
  EXPECT_EQ(shared->children[1].raw, "<y>1</y>");
  // Equality goes by content, since the two templates here sit on different buffers.
  EXPECT_EQ(*shared, scan("<r><x/><y>1</y></r>"));
  EXPECT_NE(*shared, scan("<r><x/><y>2</y></r>"));
  EXPECT_EQ(scan_shared_part_template(PartBytes()).error(), PackageError::malformed("xml part has no root"));
}

// A child whose content a reader already went through is taken as that view says, and only a
// view of the scanned bytes themselves counts: equal bytes elsewhere are read as usual.
TEST(ScanTemplate, ChildContentAlreadyRead) {
  const std::string text = "<r><a/><sheetData><row><c><v>1</v></c></row></sheetData><b x=\"1\"/></r>";
  PartBytes bytes{std::string(text)};
  const std::string_view view = bytes.view();
  const size_t from = text.find("<row>"), to = text.find("<b ");
  // The view runs from "<row>" up to "<b ", so it includes the "</sheetData>" end tag.
  const std::string_view body = view.substr(from, to - from);
  const std::string elsewhere(body);
  // The three lists are the real content, an equal copy at another address, and a fragment
  // starting inside the "<row>" tag followed by the real content. Each has to give the same
  // template as a plain scan.
  for (const std::vector<std::string_view>& read :
       {std::vector<std::string_view>{body}, {std::string_view(elsewhere)}, {view.substr(from + 1, 4), body}}) {
    auto got = scan_shared_part_template(bytes, read);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, scan(text));
    ASSERT_EQ(got->children.size(), 3u);
    EXPECT_EQ(got->children[1].raw, text.substr(text.find("<sheetData>"), to - text.find("<sheetData>")));
  }
}

// Names are taken as UTF-8, an invalid byte replaced by U+FFFD, and kept with the template.
TEST(ScanTemplate, NamesAndKeysThatAreNotTheTextsOwnBytes) {
  PartTemplate t;
  {
    // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
    // of the escape. The text ends with this block, so the names checked below cannot point into
    // it.
    const std::string text = "<p:r xmlns:p='\xC3\xA9'><p:a\xFF" "b/><q:c/><p:d/></p:r>";
    t = scan(text);
  }
  ASSERT_EQ(t.children.size(), 3u);
  EXPECT_EQ(t.children[0].local_name, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(t.children[0].ns.value_or("-"), "\xC3\xA9");
  // The undeclared q keeps its NUL key even though its siblings resolve through the root.
  EXPECT_EQ(t.children[1].ns.value_or("-"), "\0q"s);
  EXPECT_EQ(t.children[2].ns, t.children[0].ns);
  EXPECT_EQ(t.root_namespace.value_or("-"), "\xC3\xA9");
  EXPECT_EQ(collect_template_children(t, "d").size(), 1u);
}

TEST(ScanTemplate, Refusals) {
  // Depth is limited to 64 open elements. The "<e/>" inside the 64th is accepted, so an empty tag
  // there does not count as a further level. The 65 start tags are refused for depth, although
  // their end tags are missing as well.
  std::string deep64, deep65;
  for (int i = 0; i < 64; ++i) deep64 += "<e>";
  deep64 += "<e/>";
  for (int i = 0; i < 64; ++i) deep64 += "</e>";
  for (int i = 0; i < 65; ++i) deep65 += "<e>";
  EXPECT_EQ(scan_error(deep64), "scanned");
  EXPECT_EQ(scan_error(deep65), PackageError::of(PackageErrorKind::DepthExceeded).message());
  EXPECT_EQ(scan_error(""), malformed("xml part has no root"));
  EXPECT_EQ(scan_error("<?xml version='1.0'?><!--c-->"), malformed("xml part has no root"));
  EXPECT_EQ(scan_error("<a><b>"), malformed("xml root is not closed"));
  auto bad = scan_part_template("<a><b></c></a>");
  ASSERT_FALSE(bad.ok());
  // Mismatched tags are reported with the Xml kind, unlike the malformed errors above for a root
  // that is absent or left open.
  EXPECT_EQ(bad.error().kind, PackageErrorKind::Xml);
  // Namespace values on the root are decoded during the scan, so an unknown entity there fails it
  // even when there are no children.
  EXPECT_EQ(scan_part_template("<a xmlns:x='&bad;'/>").error().kind, PackageErrorKind::Xml);
}

// The first fault the tokenizer itself reports on `text`, as the scan reports it.
std::string tokenizer_fault(std::string_view text) {
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  // Reads on until the first error or the end of input; "none" means the tokenizer alone accepts
  // the text.
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return read::xml_error(ev.error()).message();
    if (ev->kind == xml::EventKind::Eof) return "none";
  }
}

// A child's content is passed over, not kept apart: whatever it holds, the child's raw text runs
// to its own end tag, and a fault inside it is the tokenizer's.
TEST(ScanTemplate, ChildContent) {
  // Several entries hide "</d>" where it is not a tag: in an attribute value, CDATA, a comment, a
  // processing instruction or a doctype. A plain search for the end tag would cut the child short
  // there.
  const std::string kept[] = {
      "<c r=\"A1\" t=\"s\"><v>1</v></c><c><f>SUM(A1:B1)*2</f><v>3</v></c>",
      "<b><b/><b>x</b></b>",
      "<c a='&gt;</d>' b=\"'\">&amp;&#38;&#x26;</c>",
      "<![CDATA[</d><e>]]><!--</d>--><e/><!--a-bc</d><d>--><![CDATA[a]]b</d>]]>",
      "<?pi </d>?><e>x</e>",
      "<!DOCTYPE x [<!ENTITY y '</d>'>]>",
      "<x:e xmlns:x='u'><x:e/></x:e>",
      "",
  };
  for (const std::string& inner : kept) {
    // The end tag carries a space, which has to stay in the raw text.
    const std::string child = "<d k='1'>" + inner + "</d >";
    // A byte order mark is put before the root and between two children. The second one belongs to
    // the leading text of "<e/>", and the entity after the last child stays undecoded in trailing.
    const std::string text = "\xEF\xBB\xBF<r>\n" + child + "<!--c-->\xEF\xBB\xBF<e/>&amp;\n</r>";
    PartTemplate t = scan(text);
    ASSERT_EQ(t.children.size(), 2u) << inner;
    EXPECT_EQ(t.children[0].raw, child);
    EXPECT_EQ(t.children[1].leading, "<!--c-->\xEF\xBB\xBF");
    EXPECT_EQ(t.children[1].raw, "<e/>");
    EXPECT_EQ(t.trailing, "&amp;\n");
    EXPECT_EQ(t.tail, "</r>");
  }
  const std::string faulty[] = {
      "<e></f></e>", "<e></f>", "&bad", "&#;", "<e a='1>", "<e<", "< e/>", "<e/ >", "<!--x", "<![CDATA[x", "<!x>", "</ d>",
      "<e>", "</d", "<", "<e a='1' a='2'/>&",
  };
  for (const std::string& inner : faulty) {
    // Each fault is tried with the rest of the document present and with the input ending right
    // after it.
    for (const std::string& text : {"<r><d>" + inner + "</d><e/></r>", "<r><d>" + inner}) {
      const std::string expected = tokenizer_fault(text);
      const std::string got = scan_error(text);
      // The tokenizer may accept text that is still wrong as a part, such as one left unclosed, so
      // a malformed error from the scan is allowed here as well.
      if (expected == "none") EXPECT_TRUE(got == "scanned" || got.starts_with("malformed")) << text << ": " << got;
      else EXPECT_EQ(got, expected) << text;
    }
  }
  // The root's own end tag has to match it, after a skipped child too.
  EXPECT_EQ(scan_error("<r><d>x</d></q>"), tokenizer_fault("<r><d>x</d></q>"));
  EXPECT_EQ(scan_error("<r><d>x</d></r"), tokenizer_fault("<r><d>x</d></r"));
  // A missing root end tag is the scan's own error, while the cut-off "</r" above is the
  // tokenizer's.
  EXPECT_EQ(scan_error("<r><d>x</d>"), malformed("xml root is not closed"));
}

TEST(ScanTemplate, FragmentAttributes) {
  // Attributes come from the first element, past any comment, with entities decoded: "a&amp;b" is
  // returned as "a&b".
  auto a = fragment_attributes("<!--c--><e k='a&amp;b'/>");
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->size(), 1u);
  EXPECT_EQ((*a)[0], (RawAttribute{"k", "a&b"}));
  EXPECT_EQ(fragment_attributes("  ").error(), PackageError::malformed("xml fragment has no element"));
}

// The worksheet sequence, as far as these tests need it.
uint64_t rank(std::string_view name) {
  // Ranks give the order of children, and only their relative size matters: sheetData (3) belongs
  // between b (1) and c (4). Names not listed here get kUnranked.
  static const std::map<std::string_view, uint64_t> ranks{{"a", 0}, {"b", 1}, {"c", 4}, {"d", 5}, {"e", 20},
                                                          {"sheetData", 3}, {"controls", 8}, {"x", 9}};
  auto it = ranks.find(name);
  return it == ranks.end() ? kUnranked : it->second;
}

std::string merge(std::string_view text, std::vector<ChildReplacement> replacements) {
  auto out = write_part_from_template(scan(text), replacements, rank);
  return out.ok() ? *out : out.error().message();
}

TEST(WriteFromTemplate, Placement) {
  // The line breaks show where an insertion lands relative to the leading text of its neighbours.
  const std::string abde = "<r>\n<a/>\n<b/>\n<d>old</d>\n<e/>\n</r>";
  // A new child goes directly before the first child of higher rank, after that child's leading
  // text; failing that, after the last ranked child; failing that, at the end of the root. So c
  // (4) lands before d (5), and zz follows e. Several replacements are ordered by rank, not by
  // their order in the list, and the later of two for one name wins. Removing a child leaves its
  // leading newline behind, and repeated children collapse into one at the first position.
  struct Case {
    std::string text;
    std::vector<ChildReplacement> replacements;
    std::string out;
  } cases[] = {
      {abde, {}, abde},
      {abde, {{"d", "<d>new</d>"}, {"c", "<c/>"}}, "<r>\n<a/>\n<b/>\n<c/><d>new</d>\n<e/>\n</r>"},
      {abde, {{"d", std::nullopt}}, "<r>\n<a/>\n<b/>\n\n<e/>\n</r>"},
      {abde, {{"c", std::nullopt}}, abde},
      {"<r><a/><d>1</d><d>2</d></r>", {{"d", "<d/>"}}, "<r><a/><d/></r>"},
      {abde, {{"zz", "<zz/>"}}, "<r>\n<a/>\n<b/>\n<d>old</d>\n<e/><zz/>\n</r>"},
      {"<r><a/><u/></r>", {{"zz", "<zz/>"}, {"b", "<b/>"}}, "<r><a/><b/><zz/><u/></r>"},
      {"<r><u/>\n</r>", {{"b", "<b/>"}, {"a", "<a/>"}}, "<r><u/>\n<a/><b/></r>"},
      {"<r/>", {{"b", "<b/>"}}, "<r><b/></r>"},
      {"<r/>", {}, "<r></r>"},
      {"<r><d/></r>", {{"c", "<c>1</c>"}, {"c", "<c>2</c>"}}, "<r><c>2</c><d/></r>"},
      // Another namespace's child of a known name is neither replaced nor counted as present.
      {"<r xmlns:o='o'><o:d/><e/></r>", {{"d", "<d/>"}}, "<r xmlns:o='o'><o:d/><d/><e/></r>"},
  };
  for (const Case& c : cases) EXPECT_EQ(merge(c.text, c.replacements), c.out) << c.text;
}

TEST(WriteFromTemplate, RootPrefixes) {
  // The root's elements use a prefix, so an unprefixed fragment would fall outside its namespace.
  // The writer declares the root's namespace as the default on the fragment.
  EXPECT_EQ(merge("<x:r xmlns:x='m'><x:e/></x:r>", {{"sheetData", "<sheetData><row/></sheetData>"}}),
            "<x:r xmlns:x='m'><sheetData xmlns=\"m\"><row/></sheetData><x:e/></x:r>");
  // Here the inner root's prefix is declared only in the outer part, so there is no namespace
  // value to write. The fragment's elements take the prefix instead, nested ones included.
  PartTemplate outer = scan("<x:w xmlns:x='m'><x:v><x:e/></x:v></x:w>");
  PartTemplate inner = scan(outer.children[0].raw);
  auto out = write_part_from_template(inner, std::vector<ChildReplacement>{{"sheetData", "<sheetData><row r='1'><c/></row></sheetData>"}}, rank);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "<x:v><x:sheetData><x:row r='1'><x:c/></x:row></x:sheetData><x:e/></x:v>");
  // The decoded namespace is escaped again on output, and each top-level element of the fragment
  // gets its own declaration.
  EXPECT_EQ(merge("<x:r xmlns:x='a&amp;b'/>", {{"e", "<e/><e/>"}}),
            "<x:r xmlns:x='a&amp;b'><e xmlns=\"a&amp;b\"/><e xmlns=\"a&amp;b\"/></x:r>");
  // A fragment that does not tokenize fails the write. Only the 11 characters of "xml error: " are
  // compared.
  EXPECT_EQ(merge("<x:r xmlns:x='m'/>", {{"e", "<e"}}).substr(0, 11), "xml error: ");
}

TEST(WriteFromTemplate, AlternateContent) {
  const std::string text =
      "<r xmlns='m' xmlns:mc='mc'><a/><mc:AlternateContent><mc:Choice Requires='x'><controls><control/>"
      "</controls></mc:Choice><mc:Fallback/></mc:AlternateContent><e/></r>";
  // The only controls element sits inside a branch, where it can be neither replaced nor doubled
  // by a second one outside, so the edit is refused.
  EXPECT_EQ(merge(text, {{"controls", "<controls/>"}}),
            PackageError::unsupported_edit("controls lives inside an mc:AlternateContent branch").message());
  // Ranked like the controls it wraps: c (4) goes before it, x (9) after it.
  EXPECT_EQ(merge(text, {{"x", "<x/>"}, {"c", "<c/>"}}),
            "<r xmlns='m' xmlns:mc='mc'><a/><c/><mc:AlternateContent><mc:Choice Requires='x'><controls><control/>"
            "</controls></mc:Choice><mc:Fallback/></mc:AlternateContent><x/><e/></r>");
  // A child's raw text nested deeper than a scan would allow (templates of single children).
  PartTemplate t = scan("<r xmlns:mc='mc'><mc:AlternateContent/></r>");
  std::string deep = "<mc:AlternateContent>";
  // The wrapper and 63 nested elements make 64 levels, and the root above them makes 65, one more
  // than the limit.
  for (int i = 0; i < 63; ++i) deep += "<e>";
  for (int i = 0; i < 63; ++i) deep += "</e>";
  const std::string deep_child = deep + "</mc:AlternateContent>";
  // raw is a view, so deep_child has to stay alive until the write is done.
  t.children[0].raw = deep_child;
  auto out = write_part_from_template(t, std::vector<ChildReplacement>{{"c", "<c/>"}}, rank);
  EXPECT_EQ(out.error(), PackageError::of(PackageErrorKind::DepthExceeded));
}

std::string child_list(std::string_view text, std::vector<std::string> fragments, std::vector<AttributeChange> changes) {
  auto out = write_part_with_child_list(scan(text), "si", fragments, changes);
  return out.ok() ? *out : out.error().message();
}

TEST(WriteWithChildList, Fragments) {
  const std::string sst = "<sst count='2'>\n<si>1</si>\n<si>2</si>\n<x/></sst>";
  // New fragments take the places of the old ones and keep their leading newlines. The third has
  // no old place and follows the second directly.
  EXPECT_EQ(child_list(sst, {"<si>a</si>", "<si>b</si>", "<si>c</si>"}, {}),
            "<sst count='2'>\n<si>a</si>\n<si>b</si><si>c</si>\n<x/></sst>");
  // With fewer fragments than old children the surplus child goes, but its leading newline stays
  // and leaves an empty line.
  EXPECT_EQ(child_list(sst, {"<si>a</si>"}, {}), "<sst count='2'>\n<si>a</si>\n\n<x/></sst>");
  // With no si to replace, the list goes before the first child, after that child's leading text.
  EXPECT_EQ(child_list("<sst>\n<x/></sst>", {"<si>a</si>"}, {}), "<sst>\n<si>a</si><x/></sst>");
  EXPECT_EQ(child_list("<sst/>", {"<si>a</si>", "<si>b</si>"}, {{"count", "2"}, {"uniqueCount", "2"}}),
            "<sst count=\"2\" uniqueCount=\"2\"><si>a</si><si>b</si></sst>");
  // Changing an attribute writes the root start tag anew: values get double quotes and are escaped
  // again. count matches s:count by local name and keeps the prefix, and the XML declaration
  // before the root is untouched.
  EXPECT_EQ(child_list("<?xml version='1.0'?>\n<s:sst xmlns:s='m' s:count='1' k='&lt;'>\n</s:sst>", {}, {{"count", "3"}}),
            "<?xml version='1.0'?>\n<s:sst xmlns:s=\"m\" s:count=\"3\" k=\"&lt;\">\n</s:sst>");
  // This head holds no start tag, so there is nowhere to apply the attribute change.
  PartTemplate headless{"text", {}, "", "</a>", "a", {}, {}, {}, {}};
  auto r = write_part_with_child_list(headless, "si", {}, std::vector<AttributeChange>{{"count", "1"}});
  EXPECT_EQ(r.error(), PackageError::malformed("xml template root start is missing"));
}

TEST(Attributes, SetAndRemove) {
  std::vector<RawAttribute> attrs{{"x:count", "1"}, {"k", "2"}, {"y:k", "3"}};
  // Lookup goes by local name and an existing attribute keeps its written name. The third argument
  // is used only when nothing matches, as with "unique", which is appended as uniqueCount.
  set_attribute(attrs, "count", "count", "9");
  set_attribute(attrs, "unique", "uniqueCount", "4");
  EXPECT_EQ(attrs, (std::vector<RawAttribute>{{"x:count", "9"}, {"k", "2"}, {"y:k", "3"}, {"uniqueCount", "4"}}));
  // Removal takes every attribute with that local name, so k and y:k both go.
  remove_attribute(attrs, "k");
  EXPECT_EQ(attrs, (std::vector<RawAttribute>{{"x:count", "9"}, {"uniqueCount", "4"}}));
}

TEST(Paths, KeysAndRelationships) {
  // Keys lose all leading slashes and are lowercased in ASCII only, so the two UTF-8 bytes of a
  // non-ASCII letter pass through unchanged.
  EXPECT_EQ(part_key("//XL/Sheet1.XML"), "xl/sheet1.xml");
  EXPECT_EQ(part_key("/"), "");
  EXPECT_EQ(part_key("X\xC3\x89"), "x\xC3\x89");
  EXPECT_EQ(rels_path_for("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  // A path ending in a slash has an empty file name, which leaves just ".rels".
  EXPECT_EQ(rels_path_for("a/"), "a/_rels/.rels");
  EXPECT_EQ(rels_path_for("workbook.xml"), "_rels/workbook.xml.rels");
  // A relative target is resolved against xl/, and the id is found despite its prefix. Without a
  // Target there is no result at all.
  auto t = relationship_target_part(std::vector<RawAttribute>{{"r:Id", "rId1"}, {"Target", "worksheets/sheet1.xml"}});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->part, "xl/worksheets/sheet1.xml");
  EXPECT_EQ(t->id.value_or("-"), "rId1");
  EXPECT_FALSE(relationship_target_part(std::vector<RawAttribute>{{"Id", "rId1"}}));
  EXPECT_TRUE(source_sheet_is_worksheet(std::nullopt));
  EXPECT_TRUE(source_sheet_is_worksheet("http://x/relationships/worksheet"));
  EXPECT_TRUE(source_sheet_is_worksheet("worksheet"));
  EXPECT_FALSE(source_sheet_is_worksheet("http://x/relationships/chartsheet"));
  EXPECT_FALSE(source_sheet_is_worksheet("http://x/relationships/Worksheet"));
  std::unordered_set<std::string_view> names{"a", "b"};
  EXPECT_TRUE(name_set_contains(names, "a"));
  EXPECT_FALSE(name_set_contains(names, "A"));
}

TEST(Paths, ContentTypes) {
  ContentTypes types{
      {"Default", {{"Extension", "XML"}, {"ContentType", "application/xml"}}},
      {"Override", {{"PartName", "/xl/workbook.xml"}}},
      {"Override", {{"PartName", "/xl/workbook.xml"}, {"ContentType", "wb"}}},
      {"Override", {{"PartName", "/xl/styles.xml"}}},
      {"x:Override", {{"PartName", "/xl/sheet.xml"}, {"ContentType", "prefixed"}}},
  };
  // Paths match whatever their case. The first Override for the workbook has no ContentType and is
  // passed over for the second.
  EXPECT_EQ(content_type_for(types, "xl/Workbook.xml").value_or("-"), "wb");
  // An Override without a type falls back to the Default for the extension, itself matched
  // regardless of case.
  EXPECT_EQ(content_type_for(types, "xl/styles.xml").value_or("-"), "application/xml");
  EXPECT_EQ(content_type_for(types, "xl/a.b.xml").value_or("-"), "application/xml");
  // The element name must be exactly Override, so the prefixed entry is ignored and the Default
  // applies.
  EXPECT_EQ(content_type_for(types, "xl/sheet.xml").value_or("-"), "application/xml");
  EXPECT_FALSE(content_type_for(types, "xl/noext"));
  EXPECT_FALSE(content_type_for(types, "xl/a.xm"));
  // Also returns the normalized part key, without its slash and in lower case.
  auto entry = content_type_entry(types, "/XL/Workbook.xml");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "xl/workbook.xml");
  EXPECT_EQ(entry->second, "wb");
}

}  // namespace
}  // namespace qx::package
