/*
 * Checks the path a part takes through the tree code: decode_part turns stored bytes into UTF-8
 * text and remembers the encoding, parse_tree builds nodes whose spans index that text, the
 * queries read those nodes, and apply_rewrites splices new content into the text and encodes it
 * back. Most tests are tables of an input and its expected text or error message. Expected
 * messages are built through PackageError, so a table compares wording without repeating prefixes.
 * Limits on size, depth and units are tried at the last accepted value and just past it.
 */
#include <gtest/gtest.h>

#include <string>

#include "chart/area.h"
#include "tree/query.h"
#include "tree/rewrite.h"
#include "tree/tree.h"

namespace qx::tree {
namespace {

using namespace std::string_literals;
using Kind = PackageErrorKind;

std::string malformed(std::string_view text) { return PackageError::malformed(std::string(text)).message(); }
std::string of(Kind k) { return PackageError::of(k).message(); }

// Folds success and failure into one string, so a single table can mix refused inputs with
// accepted ones, which read "parsed".
std::string fails(std::string_view bytes) {
  auto t = parse_part(bytes);
  return t.ok() ? "parsed" : t.error().message();
}

TEST(DecodePart, EncodingFromTheFirstBytes) {
  // The s suffix on the UTF-16 rows keeps their zero bytes; without it the conversion to
  // std::string would stop at the first one.
  struct Case {
    std::string bytes;
    PartEncoding encoding;
    bool bom;
    std::string text;
  } cases[] = {
      {"<a/>", PartEncoding::Utf8, false, "<a/>"},
      {"", PartEncoding::Utf8, false, ""},
      {"\xEF\xBB\xBF<a/>", PartEncoding::Utf8, true, "<a/>"},
      {"\xFF\xFE<\0a\0/\0>\0"s, PartEncoding::Utf16Le, true, "<a/>"},
      {"\xFE\xFF\0<\0a\0/\0>"s, PartEncoding::Utf16Be, true, "<a/>"},
      {"<\0a\0/\0>\0"s, PartEncoding::Utf16Le, false, "<a/>"},
      {"\0<\0a\0/\0>"s, PartEncoding::Utf16Be, false, "<a/>"},
      // U+00E9 and U+1F600 (a surrogate pair).
      {"\xFF\xFE\xE9\0\x3D\xD8\x00\xDE"s, PartEncoding::Utf16Le, true, "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    auto d = decode_part(c.bytes);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().message();
    EXPECT_EQ(d->encoding, c.encoding) << c.text;
    EXPECT_EQ(d->had_bom, c.bom) << c.text;
    EXPECT_EQ(d->text, c.text);
    // Text alone is not enough to restore the part: the stored encoding and the byte order mark
    // flag decide the bytes written, so the rows with and without a mark must each come back as
    // they were.
    auto back = apply_rewrites(*d, {});
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.bytes) << "written back in its stored encoding";
  }
}

// FF FE 00 00 is the UTF-32 little-endian mark and also begins with the UTF-16 one, so it has to
// be told apart before UTF-16 is assumed. The surrogate rows are a low half alone, a high half at
// the end, and a high half followed by an ordinary character. ED A0 80 is a surrogate written as
// UTF-8, which is not valid either. In the last row the quote never closes, and the encoding name
// ends at the ?> instead.
TEST(DecodePart, Refusals) {
  struct Case {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"\xFF\xFE\0\0"s, malformed("part is not utf-8 or utf-16")},
      {"\0\0\xFE\xFF"s, malformed("part is not utf-8 or utf-16")},
      {"\xFF\xFE<\0a"s, malformed("utf-16 part has an odd byte length")},
      {"\xFF\xFE\x00\xDC"s, malformed("utf-16 part has an unpaired surrogate")},
      {"\xFF\xFE\x00\xD8"s, malformed("utf-16 part has an unpaired surrogate")},
      {"\xFF\xFE\x00\xD8<\0"s, malformed("utf-16 part has an unpaired surrogate")},
      {"<a>\xC3</a>", malformed("part is not valid utf-8")},
      {"<a>\xED\xA0\x80</a>", malformed("part is not valid utf-8")},
      {"<?xml version='1.0' encoding='windows-1252'?><a/>", malformed("part declares the unsupported encoding windows-1252")},
      {"<?xml version='1.0' encoding = \"UTF-8\"?><a/>", "parsed"},
      {"<?xml version='1.0' encoding='UTF-16LE'?><a/>", "parsed"},
      {"<?xml encoding='latin1?><a/>", malformed("part declares the unsupported encoding latin1")},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.bytes), c.message) << c.bytes;
}

// The declared encoding is looked at only when the declaration has its closing ?>. Decoding lets
// this input through.
TEST(DecodePart, DeclarationWithoutEndIsNotChecked) {
  EXPECT_TRUE(decode_part("<?xml version='1.0' encoding='latin1'").ok());
}

TEST(DecodePart, SizeCap) {
  // The tags take 7 bytes, so the part is exactly 33554432 bytes, the largest size accepted; the x
  // inserted next puts it one byte over.
  std::string part = "<a>" + std::string(33554432 - 7, 'x') + "</a>";
  EXPECT_TRUE(decode_part(part).ok());
  part.insert(3, "x");
  EXPECT_EQ(decode_part(part).error().kind, Kind::TreeTooLarge);
  // UTF-16 that grows past the cap as UTF-8: 3 bytes for each 2.
  std::string wide = "\xFF\xFE"s;
  // Each pair of bytes is U+3000. The input is 22369626 bytes, below the cap, but its UTF-8 form
  // is 3 * 11184812 = 33554436 bytes, so the limit must also hold for the decoded text.
  for (int i = 0; i < 11184812; ++i) wide += "\x00\x30"s;
  EXPECT_EQ(decode_part(wide).error().kind, Kind::TreeTooLarge);
}

TEST(ParseTree, Refusals) {
  std::string deep64, deep65, empty65;
  for (int i = 0; i < 64; ++i) deep64 += "<e>";
  for (int i = 0; i < 64; ++i) deep64 += "</e>";
  for (int i = 0; i < 64; ++i) deep65 += "<e>";
  // Taken before deep65 gets its last start tag, so both strings reach depth 65, one with a
  // self-closing element and one with an open one. deep65 has no end tags at all, yet the depth
  // error is expected, not the unclosed element error: depth is checked as elements open.
  empty65 = deep65 + "<e/>";
  deep65 += "<e>";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", malformed("no root element")},
      {"<?xml version='1.0'?>", malformed("no root element")},
      {"<a/><b/>", malformed("more than one root element")},
      {"<a></a></b>", malformed("unbalanced end tag")},
      {"<a>", malformed("unclosed element")},
      {"<a>&nbsp;</a>", malformed("unresolvable entity &nbsp;")},
      {"<!DOCTYPE a><a/>", malformed("doctype is not accepted")},
      {deep64, "parsed"},
      {deep65, of(Kind::DepthExceeded)},
      {empty65, of(Kind::DepthExceeded)},
  };
  for (const Case& c : cases) EXPECT_EQ(fails(c.text), c.message) << c.text.substr(0, 40);
  // These are compared by kind alone, so the exact wording of an Xml error can change without
  // breaking the test.
  for (std::string_view text : {"<a>&</a>", "<a b='&x;'/>", "<a b='1' b='2'/>", "<a></b>", "<a b=1/>"}) {
    auto t = parse_part(text);
    ASSERT_FALSE(t.ok()) << text;
    EXPECT_EQ(t.error().kind, Kind::Xml) << text;
  }
}

// An element costs one unit and so does each attribute: one element with three attributes uses 4,
// and a limit of 3 refuses it. A limit equal to the use is enough.
TEST(ParseTree, UnitsAndTextBudget) {
  auto t = parse_tree("<a x='1' y='2' z='3'/>", 4);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->used, 4u);
  EXPECT_EQ(parse_tree("<a x='1' y='2' z='3'/>", 3).error().kind, Kind::TreeTooLarge);
  EXPECT_EQ(parse_tree("<a><b/></a>", 1).error().kind, Kind::TreeTooLarge);
  EXPECT_EQ(parse_tree("<a><b/></a>", 2)->used, 2u);
}

// The comment is dropped and the text on both sides of it joins the entity and the CDATA section
// in one text node, which is why the root has four children and not more. Text outside the root is
// ignored, but spans still count from the start of the whole text.
TEST(ParseTree, TextSpansAndNamespaces) {
  std::string text =
      " x <r xmlns='u' xmlns:c='cu'>a<!--n-->b&amp;<![CDATA[<c>]]><c:f/><s xmlns=''><t/></s><c:g>v</c:g></r> y ";
  auto t = parse_tree(text, 100);
  ASSERT_TRUE(t.ok()) << t.error().message();
  const XmlNode& r = t->root;
  EXPECT_EQ(r.name, "r");
  EXPECT_EQ(r.namespace_name(), "u");
  EXPECT_EQ(r.attributes.size(), 2u) << "declarations stay attributes";
  ASSERT_EQ(r.children.size(), 4u);
  EXPECT_TRUE(r.children[0].is_text);
  EXPECT_EQ(r.children[0].text, "ab&<c>");
  const XmlNode& f = r.children[1];
  EXPECT_EQ(f.namespace_name(), "cu");
  EXPECT_TRUE(f.self_closing);
  EXPECT_EQ(f.content_start, f.content_end);
  // The empty span of a self-closing element sits just after its tag, not inside it.
  EXPECT_EQ(text.substr(0, f.content_start).substr(text.find("<c:f/>")), "<c:f/>");
  const XmlNode& s = r.children[2];
  EXPECT_FALSE(s.ns);
  // An empty xmlns leaves the element with no namespace, and the flag, inherited by children,
  // tells that apart from a document that never declared one.
  EXPECT_TRUE(s.default_namespace_cleared);
  EXPECT_FALSE(s.children[0].ns);
  EXPECT_TRUE(s.children[0].default_namespace_cleared);
  EXPECT_FALSE(r.default_namespace_cleared);
  const XmlNode& g = r.children[3];
  EXPECT_EQ(text.substr(g.content_start, g.content_end - g.content_start), "v");
  EXPECT_EQ(f.ns.get(), g.ns.get()) << "one declaration, one shared name";
  EXPECT_EQ(text.substr(r.content_start, r.content_end - r.content_start).substr(0, 1), "a");
}

TEST(ParseTree, AttributeNamespaces) {
  // Attributes keep document order with declarations included, so r:id is at index 2, after the
  // two xmlns entries.
  auto t = parse_tree("<a xmlns='d' xmlns:r='rr' r:id='1' id='2' xml:space='preserve' v='&lt;&#65;'/>", 100);
  ASSERT_TRUE(t.ok());
  const auto& at = t->root.attributes;
  EXPECT_EQ(at[2].ns ? *at[2].ns : "-", "rr");
  EXPECT_FALSE(at[3].ns) << "unprefixed attributes have no namespace";
  EXPECT_FALSE(at[4].ns) << "xml is not bound unless declared";
  EXPECT_EQ(at[5].value, "<A");
}

TEST(ParseTree, SharedBudget) {
  using Outcome = BudgetedParse::Outcome;
  // The allowance is 10 units and 100 bytes. The first part has one element, one attribute and 10
  // bytes, leaving 8 and 90. The unreadable part still pays for its 3 bytes, leaving 87.
  TreeBudget budget{10, 100};
  auto r = parse_part_budgeted(budget, "<a x='1'/>");
  EXPECT_EQ(r.outcome, Outcome::Parsed);
  EXPECT_EQ(budget.elements, 8u);
  EXPECT_EQ(budget.bytes, 90u);
  EXPECT_EQ(parse_part_budgeted(budget, "<a>").outcome, Outcome::Unreadable);
  EXPECT_EQ(budget.elements, 8u) << "unreadable parts charge no units";
  EXPECT_EQ(budget.bytes, 87u);
  // Nine elements against the 8 units left. Running out takes what remains down to zero, so later
  // parts cannot be parsed on a leftover.
  EXPECT_EQ(parse_part_budgeted(budget, "<a><b/><c/><d/><e/><f/><g/><h/><i/></a>").outcome, Outcome::BudgetExhausted);
  EXPECT_EQ(budget.elements, 0u) << "the whole allowance is charged";
  // The part is 4 bytes and only 3 are left, so it is turned away before anything is charged and
  // the byte count stays as it was.
  TreeBudget small{10, 3};
  EXPECT_EQ(parse_part_budgeted(small, "<a/>").outcome, Outcome::BudgetExhausted);
  EXPECT_EQ(small.bytes, 3u);
}

TEST(Rewrite, Spans) {
  // Offsets are bytes of the UTF-8 text: the two-byte character is at 3 to 5, x at 5, y at 6, and
  // the content ends at 7.
  DecodedPart part{"<a>\xC3\xA9xy</a>", PartEncoding::Utf8, false};
  auto apply = [&](std::vector<RewriteSpan> spans) {
    auto r = apply_rewrites(part, spans);
    return r.ok() ? *r : r.error().message();
  };
  auto text = [](std::string s) { return Replacement::chars(std::move(s)); };
  // Spans are half open, so one that ends at 5 and one that starts at 5 touch without overlapping.
  EXPECT_EQ(apply({{3, 5, text("1")}, {5, 6, text("2")}}), "<a>12y</a>");
  EXPECT_EQ(apply({{3, 5, text("1")}, {4, 6, text("2")}}), malformed("overlapping rewrite span"));
  EXPECT_EQ(apply({{3, 99, text("")}}), malformed("overlapping rewrite span"));
  // Two insertions at one point are both kept, in the order given. Markup goes in unescaped, while
  // chars are escaped.
  EXPECT_EQ(apply({{3, 3, text("1")}, {3, 3, Replacement::markup("<b>&</b>")}}), "<a>1<b>&</b>\xC3\xA9xy</a>");
  EXPECT_EQ(apply({{3, 4, text("")}}), malformed("rewrite span split a character"));
  // Offset 4 falls inside the character, so a span may no more start there than end there.
  EXPECT_EQ(apply({{0, 0, text("")}, {4, 5, text("")}}), malformed("rewrite span split a character"));
  EXPECT_EQ(apply({{5, 7, text("a<b&c")}}), "<a>\xC3\xA9" "a&lt;b&amp;c</a>");
  EXPECT_EQ(apply({{5, 7, text("\x0B")}}), PackageError::unsupported_edit("a rewrite carries U+000B, which xml cannot express").message());

  // Offsets refer to the UTF-8 text even when the part is stored as UTF-16; the replacement then
  // becomes the surrogate pair D83D DE00, high byte first.
  DecodedPart be{"<a>x</a>", PartEncoding::Utf16Be, true};
  auto out = apply_rewrites(be, std::vector<RewriteSpan>{{3, 4, text("\xF0\x9F\x98\x80")}});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "\xFE\xFF\0<\0a\0>\xD8\x3D\xDE\x00\0<\0/\0a\0>"s);
}

// A carriage return is written as a character reference because an XML reader turns a literal one
// into a line feed. U+FFFD is allowed, while its neighbours U+FFFE and U+FFFF are not.
TEST(Rewrite, Escaping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a<b&c", "a&lt;b&amp;c"},
      {"\r\n\t'\">", "&#13;\n\t'\"&gt;"},
      {"\x0B", "U+000B"},
      {"\x01", "U+0001"},
      {"\xEF\xBF\xBF", "U+FFFF"},
      {"\xEF\xBF\xBE", "U+FFFE"},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto r = escape_rewrite_text(c.in);
    // An expected value starting with U+ marks a refusal and names the character its message must
    // carry.
    if (c.out.starts_with("U+")) {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.error(), PackageError::unsupported_edit("a rewrite carries " + c.out + ", which xml cannot express"));
    } else {
      EXPECT_EQ(r.value(), c.out);
    }
  }
}

constexpr std::string_view kC = "http://schemas.openxmlformats.org/drawingml/2006/chart";

TEST(Queries, LocalNamesInNamespaces) {
  std::string_view listed[] = {kC};
  // The name must have at most one colon with something on both sides of it, and its namespace
  // must be listed: the same c:chart fails against an empty list.
  NameState in_c{kC, true, false};
  EXPECT_EQ(local_name_in("c:chart", in_c, listed, true).value_or("-"), "chart");
  EXPECT_FALSE(local_name_in("a:b:c", in_c, listed, false));
  EXPECT_FALSE(local_name_in(":x", in_c, listed, false));
  EXPECT_FALSE(local_name_in("x:", in_c, listed, false));
  EXPECT_FALSE(local_name_in("c:chart", in_c, {}, false));
  // A bare name with no namespace is accepted unless the last argument is true, which insists on a
  // namespace. The third field of the state, a cleared default namespace, also rules it out.
  EXPECT_EQ(local_name_in("chart", {}, listed, false).value_or("-"), "chart");
  EXPECT_FALSE(local_name_in("chart", {}, listed, true));
  EXPECT_FALSE(local_name_in("chart", {{}, false, true}, listed, false));
  EXPECT_FALSE(local_name_in("u:chart", {}, listed, false)) << "undeclared prefix";

  auto t = parse_tree(
      "<w xmlns='http://purl.oclc.org/ooxml/spreadsheetml/main'><s xmlns=''><x/></s>"
      "<p xmlns:r='http://schemas.openxmlformats.org/officeDocument/2006/relationships' r:id='a'/>"
      "<q xmlns:r='http://purl.oclc.org/ooxml/officeDocument/relationships' r:id='b'/><v id='c'/></w>",
      100);
  ASSERT_TRUE(t.ok());
  const auto& kids = t->root.children;
  EXPECT_TRUE(is_named(t->root, kSpreadsheetNamespaces, "w"));
  // Under xmlns='' the element was taken out of the namespace on purpose and does not match, while
  // x in a document with no declarations at all does.
  EXPECT_FALSE(is_named(kids[0].children[0], kSpreadsheetNamespaces, "x"));
  auto plain = parse_tree("<w><x/></w>", 10);
  EXPECT_TRUE(is_named(plain->root.children[0], kSpreadsheetNamespaces, "x"));
  EXPECT_EQ(relationship_attribute(kids[1].attributes, kRelationshipsNs, "id").value_or("-"), "a");
  // Here r is bound to the other relationships namespace, so the lookup by kRelationshipsNs misses
  // it, though the one by local name alone finds it.
  EXPECT_FALSE(relationship_attribute(kids[2].attributes, kRelationshipsNs, "id"));
  EXPECT_EQ(attribute_by_local_name(kids[2].attributes, "id").value_or("-"), "b");
  // The prefixed lookup also accepts a plain id attribute.
  EXPECT_EQ(attribute(kids[3].attributes, "r", "id").value_or("-"), "c");
  EXPECT_EQ(attribute(kids[1].attributes, "r", "id").value_or("-"), "a");
  // The one match is the declaration xmlns:r, whose local name is r.
  EXPECT_EQ(count_attributes_named(kids[1].attributes, "r"), 1u);
  EXPECT_TRUE(attribute_is_named(kids[1].attributes[1], kRelationshipNamespaces, "id"));
}

// The search goes depth first in document order, so the t nested in b is found before its
// shallower sibling.
TEST(Queries, FindTextChoiceValidity) {
  auto t = parse_tree("<a><b><t>deep</t></b><t>shallow</t>x<mc><Choice/><Fallback>y<pic/></Fallback></mc></a>", 100);
  ASSERT_TRUE(t.ok());
  const XmlNode* found = find_element(t->root.children, "t");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->children[0].text, "deep");
  std::string all;
  append_text(t->root, all);
  EXPECT_EQ(all, "deepshallowxy");
  // The empty Choice offers nothing, so the Fallback is used, and its leading text y is passed
  // over to reach the first element.
  const XmlNode* pic = alternate_content_choice(t->root.children[3].children);
  ASSERT_TRUE(pic);
  EXPECT_EQ(pic->name, "pic");
  EXPECT_TRUE(names_are_valid(t->root));
  // The parser accepts such names, so code that depends on well-formed names has to ask
  // names_are_valid itself.
  EXPECT_FALSE(names_are_valid(parse_tree("<a><b x:y:z='1'/></a>", 10)->root));
  EXPECT_FALSE(names_are_valid(parse_tree("<a><b:/></a>", 10)->root));

  std::string deep;
  // 63 wrappers and the t make 64 levels, the deepest tree the parser accepts, so the search must
  // reach the very bottom.
  for (int i = 0; i < 63; ++i) deep += "<e>";
  deep += "<t/>";
  for (int i = 0; i < 63; ++i) deep += "</e>";
  auto d = parse_tree(deep, 1000);
  ASSERT_TRUE(d.ok());
  EXPECT_TRUE(find_element(std::span(&d->root, 1), "t"));
  EXPECT_FALSE(find_element(d->root.children[0].children, "zz"));
}

// Corners are put in order and dollar signs dropped. A name or a relationship id beside the sheet
// means the source is not a plain range, and two sheet attributes, one prefixed, are ambiguous;
// each gives no source. Lowercase references are not accepted.
TEST(Queries, WorksheetSource) {
  auto source = [](std::string_view tag) {
    auto t = parse_tree(std::string(tag), 100);
    EXPECT_TRUE(t.ok());
    auto s = worksheet_source(t->root.attributes);
    return s ? std::string(s->sheet) + "!" + s->range.to_a1() : std::string("-");
  };
  EXPECT_EQ(source("<ws sheet='Data' ref='C10:A1'/>"), "Data!A1:C10");
  EXPECT_EQ(source("<ws sheet='Data' ref='$B$2'/>"), "Data!B2");
  EXPECT_EQ(source("<ws sheet='Data' ref='A1' name='n'/>"), "-");
  EXPECT_EQ(source("<ws xmlns:r='r' sheet='Data' ref='A1' r:id='x'/>"), "-");
  EXPECT_EQ(source("<ws xmlns:s='http://schemas.openxmlformats.org/spreadsheetml/2006/main' s:sheet='D' ref='A1'/>"), "D!A1");
  EXPECT_EQ(source("<ws xmlns:s='http://schemas.openxmlformats.org/spreadsheetml/2006/main' s:sheet='D' sheet='E' ref='A1'/>"), "-");
  EXPECT_EQ(source("<ws sheet='D' ref='a1'/>"), "-");
  EXPECT_EQ(source("<ws sheet='D'/>"), "-");
}

}  // namespace
}  // namespace qx::tree
