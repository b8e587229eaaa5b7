/*
 * Checks the tokenizer on short literal inputs, then the attribute reader, the reference decoding
 * and the namespace scopes that work on its output. Two helpers print an event stream as one line
 * with byte offsets, so a case is simply an input and its expected line. Events are pulled one at
 * a time, through next(), which returns a result, or advance(), which returns a pointer that is
 * null on failure with the reason in error(). Namespace scopes depend on call order: one push per
 * Start and one pop per End.
 */
#include "xml/tokenizer.h"

#include <gtest/gtest.h>

#include "xml/namespaces.h"
#include "xml/text.h"

namespace qx::xml {
namespace {

// The switch has no default, so a compiler can warn when a new kind is added without a name.
const char* kind_name(EventKind k) {
  switch (k) {
    case EventKind::Start: return "Start";
    case EventKind::End: return "End";
    case EventKind::Empty: return "Empty";
    case EventKind::Text: return "Text";
    case EventKind::CData: return "CData";
    case EventKind::Comment: return "Comment";
    case EventKind::Decl: return "Decl";
    case EventKind::PI: return "PI";
    case EventKind::DocType: return "DocType";
    case EventKind::Ref: return "Ref";
    case EventKind::Eof: return "Eof";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

// "Kind(name|body)@begin-end" for every event up to Eof, or "!message" at the first error.
std::string dump_from(Tokenizer& t) {
  // Reads from wherever the tokenizer stands, so it also serves for one that is already part way
  // through.
  std::string out;
  for (;;) {
    auto ev = t.next();
    if (!out.empty()) out += " ";
    // The events before the failure stay in front of the "!", and callers that want only the
    // message cut them off.
    if (!ev.ok()) return out + "!" + ev.error().message();
    out += kind_name(ev->kind);
    // The bar stands before a body, so Text(|x) is a body without a name and Ref(amp) a name
    // without a body. With neither, the brackets are left out, as in Eof@8-8.
    if (!ev->name.empty() || !ev->body.empty())
      out += "(" + std::string(ev->name) + (ev->body.empty() ? "" : "|" + std::string(ev->body)) + ")";
    out += "@" + std::to_string(ev->begin) + "-" + std::to_string(ev->end);
    if (ev->kind == EventKind::Eof) return out;
  }
}

std::string dump(std::string_view input, Options opt = {}) {
  Tokenizer t(input, opt);
  return dump_from(t);
}

// Offsets are half-open and each event starts where the last one ended. A self-closed tag is split
// by default: <a/> gives a Start at 0-4 and an End of no length at 4-4. The body of a Start is
// everything after the name, its leading space included, and a byte order mark moves the first
// event to 3.
TEST(Tokenizer, Events) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a>x</a>", "Start(a)@0-3 Text(|x)@3-4 End(a)@4-8 Eof@8-8"},
      {"<a/>", "Start(a)@0-4 End(a)@4-4 Eof@4-4"},
      {"<a b='1'/>", "Start(a| b='1')@0-10 End(a)@10-10 Eof@10-10"},
      {"<a b=\"x>y\">", "Start(a| b=\"x>y\")@0-11 Eof@11-11"},
      {"<a>  x \n</a >", "Start(a)@0-3 Text(|  x \n)@3-8 End(a)@8-13 Eof@13-13"},
      {"<?xml version=\"1.0\"?><a/>", "Decl(xml| version=\"1.0\")@0-21 Start(a)@21-25 End(a)@25-25 Eof@25-25"},
      {"<?pi data?><!-- a -- b --><a><![CDATA[<x>&amp;]]></a>",
       "PI(pi| data)@0-11 Comment(| a -- b )@11-26 Start(a)@26-29 CData(|<x>&amp;)@29-49 End(a)@49-53 Eof@53-53"},
      {"<t>a&amp;b&#65;&#x42;&nbsp;</t>",
       "Start(t)@0-3 Text(|a)@3-4 Ref(amp)@4-9 Text(|b)@9-10 Ref(#65)@10-15 Ref(#x42)@15-21 Ref(nbsp)@21-27 End(t)@27-31 Eof@31-31"},
      // No DTD is read and no entity is expanded.
      {"<!DOCTYPE a [<!ENTITY e \"x>]y\">]><a>&e;</a>",
       "DocType(| a [<!ENTITY e \"x>]y\">])@0-33 Start(a)@33-36 Ref(e)@36-39 End(a)@39-43 Eof@43-43"},
      {"\xEF\xBB\xBF<a/>", "Start(a)@3-7 End(a)@7-7 Eof@7-7"},
      {"text<a/>tail", "Text(|text)@0-4 Start(a)@4-8 End(a)@8-8 Text(|tail)@8-12 Eof@12-12"},
      {"<a><b>", "Start(a)@0-3 Start(b)@3-6 Eof@6-6"},  // unclosed elements are the caller's to judge
      {"", "Eof@0-0"},
  };
  for (auto [input, want] : cases) EXPECT_EQ(dump(input), want) << input;
}

// Started between any two events with the open elements of a whole pass, the tokenizer gives
// what the whole pass gives from there; a shortened input ends there, unclosed markup failing.
TEST(Tokenizer, ResumesMidDocument) {
  const std::string_view doc = "<w:a x='1'><b><c>t&amp;</c><!--n--></b><d/><e>z</e></w:a>";
  // The count is the number of events read before the handover. The loop has no bound of its own
  // and ends once the last event read was Eof.
  for (size_t events = 0;; ++events) {
    Tokenizer whole(doc);
    const Event* ev = nullptr;
    for (size_t i = 0; i < events; ++i) ev = whole.advance();
    if (ev && ev->kind == EventKind::Eof) break;
    // Position and open elements cannot express an End that is still owed, so the point just after
    // the Start of <d/> is no place to resume.
    if (ev && ev->self_closing) continue;  // its End is still to come
    // Position and open elements are all that is carried over. The position alone would not do:
    // the end tags still to come could not be matched.
    Tokenizer resumed(doc, whole.position(), whole.open_elements());
    EXPECT_EQ(dump_from(resumed), dump_from(whole)) << events;
  }
  // The root's start tag fills bytes 0-11, and <b> and <c> run up to 17. Resumed at 11 with the
  // root open, the tokenizer gives two Starts and then Eof, and the depth is 1 + 2 = 3.
  Tokenizer cut(doc.substr(0, 17), 11, {"w:a"});
  EXPECT_EQ(cut.advance()->kind, EventKind::Start);
  EXPECT_EQ(cut.advance()->kind, EventKind::Start);
  EXPECT_EQ(cut.advance()->kind, EventKind::Eof);
  EXPECT_EQ(cut.depth(), 3u);
  // Eight bytes end inside the attribute value, so this time the cut is an error and not an Eof.
  Tokenizer inside(doc.substr(0, 8), 0, {});
  EXPECT_EQ(inside.advance(), nullptr);
  EXPECT_EQ(inside.error().kind, ErrorKind::UnexpectedEof);
  // The element really open at byte 11 is w:a. The wrong name does no harm while the inner
  // elements open and close, and shows only when the final end tag is compared with it.
  Tokenizer mismatched(doc, 11, {"b"});
  for (const Event* ev; (ev = mismatched.advance()) && ev->kind != EventKind::Eof;) {
  }
  EXPECT_EQ(mismatched.error().kind, ErrorKind::MismatchedEndTag);
}

// In whole mode the tag is a single Empty event with no End after it, so a caller that counts
// depth must not count it.
TEST(Tokenizer, WholeEmptyTags) {
  Options whole{EmptyTags::Whole, 0};
  EXPECT_EQ(dump("<a><b x='1'/></a>", whole), "Start(a)@0-3 Empty(b| x='1')@3-13 End(a)@13-17 Eof@17-17");
}

// The byte in a message is mostly where the refused markup begins, not where reading stopped: an
// attribute value cut off at the end of the input is reported at byte 0, the start of its tag. The
// "<" inside a tag is the exception, reported at its own place, byte 4.
TEST(Tokenizer, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a></b>", "mismatched end tag at byte 3: expected </a>, found </b>"},
      {"</a>", "end tag </a> at byte 0 closes no element"},
      {"<a>x & y</a>", "bad reference at byte 5: & y</a>"},
      {"<a>&#;</a>", "bad reference at byte 3: &#;</a>"},
      {"<a>&amp</a>", "bad reference at byte 3: &amp</a>"},
      {"<a", "unexpected end of input in a start tag at byte 0"},
      {"<a b='1", "unexpected end of input in an attribute value at byte 0"},
      {"<a><!-- x", "unexpected end of input in a comment at byte 3"},
      {"<a><![CDATA[x", "unexpected end of input in a cdata section at byte 3"},
      {"<?xml", "unexpected end of input in a processing instruction at byte 0"},
      {"< a>", "malformed markup at byte 0: bad start tag < a>"},
      {"<a/b>", "malformed markup at byte 0: bad start tag <a/b>"},
      {"<a x<y>", "malformed markup at byte 4: \"<\" inside a tag"},
      {"<a></a b>", "malformed markup at byte 3: bad end tag </a b>"},
      {"<!ELEMENT a>", "malformed markup at byte 0: <!ELEMENT a>"},
  };
  for (auto [input, want] : cases) {
    std::string got = dump(input);
    // Drops the events before the first "!". Without any error find gives npos, npos + 1 is 0, and
    // the whole dump is compared, which then fails.
    EXPECT_EQ(got.substr(got.find('!') + 1), want) << input;
  }
}

TEST(Tokenizer, DepthCap) {
  // Wraps inner in n open elements, so inner itself sits at depth n + 1.
  auto nested = [](int n, const char* inner) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<e>";
    s += inner;
    for (int i = 0; i < n; ++i) s += "</e>";
    return s;
  };
  Options split{EmptyTags::Split, 64};
  Options whole{EmptyTags::Whole, 64};
  // Gives the kind of the first error, or nullopt when the input is read to its end.
  auto error = [](const std::string& input, Options opt) -> std::optional<ErrorKind> {
    Tokenizer t(input, opt);
    for (;;) {
      auto ev = t.next();
      if (!ev.ok()) return ev.error().kind;
      if (ev->kind == EventKind::Eof) return std::nullopt;
    }
  };
  // The cap is inclusive: 64 open elements pass and the 65th is refused.
  EXPECT_EQ(error(nested(64, ""), split), std::nullopt);
  EXPECT_EQ(error(nested(65, ""), split), ErrorKind::DepthExceeded);
  // A split empty tag is open between its Start and End; a whole one opens nothing.
  EXPECT_EQ(error(nested(63, "<x/>"), split), std::nullopt);
  // The split tag is briefly the 65th open element.
  EXPECT_EQ(error(nested(64, "<x/>"), split), ErrorKind::DepthExceeded);
  EXPECT_EQ(error(nested(64, "<x/>"), whole), std::nullopt);
  EXPECT_EQ(error(nested(65, ""), whole), ErrorKind::DepthExceeded);
  // The default options set no cap that a thousand levels would reach.
  EXPECT_EQ(error(nested(1000, ""), Options{}), std::nullopt);
}

// plain_content after the first Start, then advance() to the end, against next() all the way:
// the events must be the same, a taken Text and End included, and so must the failure.
TEST(Tokenizer, PlainContentTakesWhatNextWouldGive) {
  // The flag says whether plain_content should take the content: text alone, possibly empty,
  // followed at once by the matching end tag. References, child elements, a wrong or unfinished
  // end tag and a self-closed start are all left to the normal path.
  const std::pair<const char*, bool> cases[] = {
      {"<v>12.5</v>", true},
      {"<v></v>", true},
      {"<p:v>1</p:v>tail", true},
      {"<v>x</v \t>rest", true},
      {"<v>a\r\n\xC3\xA9</v>", true},  // CR and UTF-8 are the reader's business
      {"<a><v>1</v></a>", false},        // content with markup
      {"<v/>", false},
      {"<v>a&amp;b</v>", false},
      {"<v>x<y/></v>", false},
      {"<v>x</w>", false},
      {"<v>x</vv>", false},
      {"<v>x</v", false},
      {"<v>x</v x>", false},
      {"<v>x", false},
      {"<v>x</v", false},
  };
  // Unlike dump, this prints name and body even when they are empty, so no difference between
  // events is hidden.
  auto line = [](const Event& e) {
    return std::string(kind_name(e.kind)) + "(" + std::string(e.name) + "|" + std::string(e.body) + ")@" +
           std::to_string(e.begin) + "-" + std::to_string(e.end);
  };
  for (auto [input, plain] : cases) {
    std::string want;
    {
      Tokenizer t(input);
      for (;;) {
        auto ev = t.next();
        if (!ev.ok()) {
          want += "!" + ev.error().message();
          break;
        }
        want += line(*ev) + " ";
        if (ev->kind == EventKind::Eof) break;
      }
    }
    std::string got;
    Tokenizer t(input);
    const Event* start = t.advance();
    ASSERT_TRUE(start && start->kind == EventKind::Start) << input;
    // This has to be printed now: after a successful plain_content the same pointer shows the End.
    got += line(*start) + " ";
    // plain_content hands back only the text, so its offsets are worked out from this position.
    // The text must start exactly where the start tag ended.
    const size_t at = t.position();
    std::string_view text;
    EXPECT_EQ(t.plain_content(text), plain) << input;
    if (plain) {
      // For <v></v> there is no Text event to rebuild, since next() gives none for empty content
      // either.
      if (!text.empty()) got += line(Event{EventKind::Text, false, at, at + text.size(), {}, text}) + " ";
      got += line(*start) + " ";  // the End, in the same place
    } else {
      // A refusal must not move the tokenizer, or the events that follow would miss part of the
      // content.
      EXPECT_EQ(t.position(), at) << input;
    }
    for (;;) {
      const Event* ev = t.advance();
      if (!ev) {
        got += "!" + t.error().message();
        break;
      }
      got += line(*ev) + " ";
      if (ev->kind == EventKind::Eof) break;
    }
    EXPECT_EQ(got, want) << input;
  }
}

// Lists the attributes of the first tag only. Pairs read before an error stay in front of the "!",
// which shows how far the reader got.
std::string attributes(std::string_view tag) {
  Tokenizer t(tag);
  auto ev = t.next();
  EXPECT_TRUE(ev.ok());
  AttributeReader r(*ev);
  Attribute a;
  std::string out;
  for (;;) {
    auto more = r.next(a);
    if (!more.ok()) return out + "!" + more.error().message();
    if (!*more) return out;
    out += std::string(a.name) + "=" + std::string(a.raw_value) + ";";
  }
}

// Errors turn up during the walk and not before it: with a second x in third place, x and y are
// still delivered. Names are compared with their prefix, so p:x and x are not duplicates. Values
// come out raw, with &lt; unresolved.
TEST(AttributeReader, WalksAndChecksAsFarAsItGoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"<a x='1' y = \"2\" r:id='3'>", "x=1;y=2;r:id=3;"},
      {"<a p:x='1' x='2'/>", "p:x=1;x=2;"},
      {"<a x='1' y='2' x='3'>", "x=1;y=2;!duplicate attribute x in the tag at byte 0"},
      {"<a x>", "!malformed attribute in the tag at byte 0: an attribute without \"=\" near "},
      {"<a x=1>", "!malformed attribute in the tag at byte 0: an unquoted attribute value near 1"},
      {"<a x='1'y='2'>", "x=1;!malformed attribute in the tag at byte 0: no space before an attribute near y='2'"},
      {"<a x='a&lt;b'>", "x=a&lt;b;"},
  };
  for (auto [tag, want] : cases) EXPECT_EQ(attributes(tag), want) << tag;

  // Many attributes, the duplicate far down the list.
  std::string tag = "<a";
  // Far more attributes than a usual tag has, so finding duplicates must also work on a long list.
  // First the list passes without the duplicate, then a second a150 is added at its end.
  for (int i = 0; i < 200; ++i) tag += " a" + std::to_string(i) + "='v'";
  EXPECT_EQ(attributes(tag + ">").find('!'), std::string::npos);
  std::string dup = attributes(tag + " a150='w'>");
  EXPECT_EQ(dup.substr(dup.find('!')), "!duplicate attribute a150 in the tag at byte 0");
}

// A null expectation means refusal. That covers names beyond the five XML defines, an uppercase X,
// and numbers that are no XML character: 0, a surrogate, one past 10FFFF, and one too large for 32
// bits.
TEST(Text, References) {
  const std::pair<const char*, const char*> resolved[] = {
      {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"apos", "'"}, {"quot", "\""},
      {"#65", "A"}, {"#x41", "A"}, {"#X41", nullptr}, {"#x20AC", "\xE2\x82\xAC"}, {"#128512", "\xF0\x9F\x98\x80"},
      {"nbsp", nullptr}, {"#0", nullptr}, {"#xD800", nullptr}, {"#x110000", nullptr}, {"#99999999999", nullptr},
  };
  for (auto [name, want] : resolved) {
    // The leading x shows that the result is appended, and that a refused reference leaves the
    // string as it was.
    std::string out = "x";
    bool ok = append_reference(name, out);
    EXPECT_EQ(ok, want != nullptr) << name;
    EXPECT_EQ(out, want ? std::string("x") + want : "x") << name;
  }
  std::string out;
  ASSERT_TRUE(unescape("a &lt; b &amp;&#x41;", out).ok());
  EXPECT_EQ(out, "a < b &A");
  out.clear();
  // The byte counts from the start of the value, not of a document: the reference follows a single
  // x.
  EXPECT_EQ(unescape("x&nbsp;y", out).error().message(), "unresolvable entity &nbsp; at byte 1");
  EXPECT_EQ(unescape("x & y", out).error().kind, ErrorKind::BadReference);
  std::string scratch;
  EXPECT_EQ(*unescaped("plain", scratch), "plain");
  EXPECT_EQ(*unescaped("a&amp;b", scratch), "a&b");
}

// One document covers the scope rules. The prefix q is never declared and is reported as unknown
// instead of failing the push. The default namespace is cleared on b, stays cleared for its child
// c, and is urn:d again for d once b is closed.
TEST(Namespaces, ResolvesScopesAndReportsUnknownPrefixes) {
  std::string_view doc =
      "<r xmlns='urn:d' xmlns:p='urn:p&amp;'><p:a q:x='1' p:y='2'><b xmlns=''><c/></b></p:a><d/></r>";
  Tokenizer t(doc);
  Namespaces ns;
  std::vector<std::string> got;
  auto show = [](Resolved r) {
    switch (r.kind) {
      case Resolved::Kind::None: return std::string("none");
      case Resolved::Kind::Bound: return std::string(r.uri);
      case Resolved::Kind::Unknown: return "unknown " + std::string(r.prefix);
    }
    return std::string();
  };
  for (;;) {
    auto ev = t.next();
    ASSERT_TRUE(ev.ok());
    if (ev->kind == EventKind::Eof) break;
    if (ev->kind == EventKind::End) {
      // Empty tags are split here, so c and d also bring an End, and each push gets its pop.
      ns.pop();
      continue;
    }
    if (ev->kind != EventKind::Start) continue;
    // The push must come before any lookup, because an element's own declarations already apply to
    // itself: r resolves to urn:d through its own xmlns.
    ASSERT_TRUE(ns.push(*ev).ok());
    std::string line = std::string(ev->name) + ":" + show(ns.element(ev->name));
    if (ns.default_cleared()) line += " cleared";
    AttributeReader attrs(*ev);
    Attribute a;
    // Declarations are attributes too, but they bind names and have none to resolve, so they are
    // left out of the line.
    while (*attrs.next(a))
      if (!a.name.starts_with("xmlns")) line += " @" + std::string(a.name) + ":" + show(ns.attribute(a.name));
    got.push_back(line);
  }
  // The prefix p is declared with &amp; in its value and resolves to a URI with a plain ampersand,
  // so references are resolved before binding.
  std::vector<std::string> want = {
      "r:urn:d", "p:a:urn:p& @q:x:unknown q @p:y:urn:p&", "b:none cleared", "c:none cleared", "d:urn:d"};
  EXPECT_EQ(got, want);

  // With the flag set, the xml prefix is known without a declaration. By default it is unknown
  // like any other undeclared one.
  Namespaces builtin(true);
  EXPECT_EQ(show(builtin.attribute("xml:space")), "http://www.w3.org/XML/1998/namespace");
  EXPECT_EQ(show(Namespaces().attribute("xml:space")), "unknown xml");
}

}  // namespace
}  // namespace qx::xml
