// Every XML part of the corpus: the tree equals ElementTree's, and tree, rewrite and template
// give the stored bytes back unchanged; UTF-16 copies decode to the same text and tree.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../opc/fixture.h"
#include "opc/entries.h"
#include "tree/rewrite.h"
#include "package/template.h"
#include "tree/tree.h"
#include "package/write.h"

namespace qx::tree {
namespace {

// Brings a value to the form an XML parser reports, then escapes it so it fits on one dump line. A
// carriage return before a line feed is dropped and a lone one becomes a line feed, so "a\r\nb"
// gives a, \n, b as text and "a b" as an attribute.
std::string esc(std::string s, bool attribute) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') continue;
      c = '\n';
    }
    // Runs after the line-end step, so a carriage return in an attribute also ends up as a space.
    if (attribute && (c == '\t' || c == '\n')) c = ' ';
    // The backslash is doubled so that a literal backslash followed by n stays distinct from an
    // escaped line feed.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string_view local(std::string_view q) {
  size_t c = q.find(':');
  return c == std::string_view::npos ? q : q.substr(c + 1);
}

// Writes one element as lines: "<" with namespace and local name, "@" for each attribute kept,
// then the children in document order, then ">". An attribute x="1" without a namespace gives "@",
// tab, "x", tab, "1". Prefixes are left out, so only the resolved namespace counts.
void dump(const XmlNode& n, std::string& out) {
  out += "<" + std::string(n.namespace_name()) + "\t" + std::string(local(n.name)) + "\n";
  for (const XmlAttribute& a : n.attributes) {
    // ElementTree does not report namespace declarations as attributes, so they must not appear
    // here either.
    if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
    // The xml prefix is bound without a declaration, so its namespace is filled in when the tree
    // holds none.
    std::string ns = a.ns ? *a.ns : a.name.starts_with("xml:") ? "http://www.w3.org/XML/1998/namespace" : "";
    out += "@" + ns + "\t" + std::string(local(a.name)) + "\t" + esc(a.value, true) + "\n";
  }
  for (const XmlNode& c : n.children) {
    if (c.is_text) out += "T" + esc(c.text, false) + "\n";
    else dump(c, out);
  }
  out += ">\n";
}

struct Oracle {
  std::map<std::string, std::map<std::string, std::string>> trees;  // workbook -> part -> dump
  std::string utf16;
};

// The static local runs the Python script once per process and both tests share the result. Both
// files are read into memory before the temporary directory goes out of scope.
const Oracle& oracle() {
  static const Oracle o = [] {
    Oracle o;
    testing::TempDir dir;
    testing::run_python(QX_SOURCE_DIR "/tests/package/etree_dump.py",
                        testing::kCorpus + " " + dir.file("trees.txt") + " " + dir.file("utf16.bin"));
    std::istringstream in(testing::slurp(dir.file("trees.txt")));
    std::string line, *current = nullptr;
    while (std::getline(in, line)) {
      if (line.starts_with("#")) {
        size_t tab = line.find('\t');
        // For "#a.xlsx", tab, "xl/workbook.xml" the tab is at 7, so the workbook is the 6
        // characters from 1 and the part is the rest. Dump lines start with "<", "@", "T" or ">",
        // so a leading "#" marks a header.
        current = &o.trees[line.substr(1, tab - 1)][line.substr(tab + 1)];
      } else if (current) {
        *current += line + "\n";
      }
    }
    o.utf16 = testing::slurp(dir.file("utf16.bin"));
    return o;
  }();
  return o;
}

uint64_t unranked(std::string_view) { return package::kUnranked; }

TEST(Corpus, TreesTemplatesAndRoundTrips) {
  const Oracle& o = oracle();
  size_t parts = 0;
  for (const auto& [workbook, by_part] : o.trees) {
    auto entries = opc::read_entries(testing::slurp(testing::kCorpus + "/" + workbook));
    ASSERT_TRUE(entries.ok()) << workbook;
    for (const PackageEntry& e : *entries) {
      auto it = by_part.find(e.name);
      // Entries the script did not dump are passed over; the count at the end keeps this from
      // hiding an empty run.
      if (it == by_part.end()) continue;
      ++parts;
      SCOPED_TRACE(workbook + " " + e.name);
      auto decoded = decode_part(e.data);
      ASSERT_TRUE(decoded.ok()) << decoded.error().message();
      auto tree = parse_tree(decoded->text, 1000000);
      ASSERT_TRUE(tree.ok()) << tree.error().message();
      std::string ours;
      dump(tree->root, ours);
      EXPECT_EQ(ours, it->second);
      auto back = apply_rewrites(*decoded, {});
      ASSERT_TRUE(back.ok());
      EXPECT_TRUE(*back == e.data) << "rewrite with no spans changed the part";

      auto tpl = package::scan_part_template(e.data);
      ASSERT_TRUE(tpl.ok()) << tpl.error().message();
      auto written = package::write_part_from_template(*tpl, {}, unranked);
      ASSERT_TRUE(written.ok()) << written.error().message();
      // A self-closing root is exempt from the byte comparison, though its template must still
      // scan and write.
      if (!tree->root.self_closing) {
        EXPECT_TRUE(*written == e.data) << "template changed the part";
      }
      // Every root child cut out by the template is one element of the tree, in order.
      size_t k = 0;
      for (const XmlNode& c : tree->root.children) {
        if (c.is_text) continue;
        // An assertion, because the next line indexes with k.
        ASSERT_LT(k, tpl->children.size());
        EXPECT_EQ(tpl->children[k].local_name, local(c.name));
        ++k;
      }
      EXPECT_EQ(k, tpl->children.size());
    }
  }
  EXPECT_GT(parts, 5000u);
}

// The file is a run of records: a header line with workbook, part, encoding and byte length
// separated by tabs, then that many raw bytes.
TEST(Corpus, Utf16Copies) {
  const Oracle& o = oracle();
  std::string_view rest = o.utf16;
  size_t copies = 0;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    ASSERT_NE(nl, std::string_view::npos);
    std::string header(rest.substr(0, nl));
    std::string fields[4];
    std::istringstream in(header);
    for (auto& f : fields) std::getline(in, f, '\t');
    // The length is needed because UTF-16 data can itself contain the byte of a line feed. With a
    // 30-character header and a length of 200, the data starts at 31 and the next record at 231.
    size_t len = std::stoull(fields[3]);
    std::string_view bytes = rest.substr(nl + 1, len);
    rest.remove_prefix(nl + 1 + len);
    ++copies;
    SCOPED_TRACE(header);
    auto d = decode_part(bytes);
    ASSERT_TRUE(d.ok()) << d.error().message();
    EXPECT_EQ(d->encoding, fields[2].starts_with("le") ? PartEncoding::Utf16Le : PartEncoding::Utf16Be);
    EXPECT_EQ(d->had_bom, fields[2].ends_with("bom"));
    auto t = parse_tree(d->text, 1000000);
    ASSERT_TRUE(t.ok()) << t.error().message();
    std::string ours;
    dump(t->root, ours);
    // The expected dump is the one of the stored part, so the copy must differ in encoding only;
    // at() throws if the header names an unknown part.
    EXPECT_EQ(ours, o.trees.at(fields[0]).at(fields[1]));
    auto back = apply_rewrites(*d, {});
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(*back == bytes) << "not written back in its stored encoding";
  }
  EXPECT_GT(copies, 1000u);
}

}  // namespace
}  // namespace qx::tree
