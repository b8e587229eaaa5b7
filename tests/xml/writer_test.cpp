// Escaping of element text and attribute values, and the writer's tag forms.
#include <gtest/gtest.h>

#include <string>

#include "xml/tokenizer.h"
#include "xml/writer.h"

namespace qx::xml {
namespace {

std::string text(std::string_view s) {
  std::string out;
  append_text(out, s);
  return out;
}
std::string attribute(std::string_view s) {
  std::string out;
  append_attribute(out, s);
  return out;
}

TEST(XmlWriter, EscapesWhatXmlCannotCarryRaw) {
  struct Case {
    std::string_view in, as_text, as_attribute;
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
      // A reader turns raw tabs and line ends into spaces inside attributes, and a raw CR into
      // a line feed everywhere.
      {"a\tb\nc", "a\tb\nc", "a&#9;b&#10;c"},
      {"a\r\nb", "a&#13;\nb", "a&#13;&#10;b"},
      // Characters XML 1.0 cannot hold at all: the spreadsheet escapes.
      {std::string_view("\x00\x01\x08\x0b\x0c\x0e\x1f", 7), "_x0000__x0001__x0008__x000B__x000C__x000E__x001F_",
       "_x0000__x0001__x0008__x000B__x000C__x000E__x001F_"},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", "_xFFFE_|_xFFFF_|\xEF\xBF\xBD", "_xFFFE_|_xFFFF_|\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC", "\xF0\x9F\x98\x80 \xE2\x82\xAC"},
      {"\xEF\xBF", "\xEF\xBF", "\xEF\xBF"},
      {"_x0041_", "_x0041_", "_x0041_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.in), c.as_text) << c.in;
    EXPECT_EQ(attribute(c.in), c.as_attribute) << c.in;
  }
}

TEST(XmlWriter, CellTextKeepsALiteralEscapeLiteral) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"_x0041_", "_x005F_x0041_"},
      {"a_x00e9__x", "a_x005F_x00e9__x"},
      {"_x005F_x0041_", "_x005F_x005F_x005F_x0041_"},  // each escape it holds, overlapping ones too
      {"__x0041__", "__x005F_x0041__"},
      {"_X0041_ _x004_ _x00G1_ _x0041", "_X0041_ _x004_ _x00G1_ _x0041"},  // no escape a reader decodes
      {std::string_view("_x0001_", 8), "_x0001__x005F_x0001_"},
  };
  for (auto [in, want] : cases) {
    std::string out;
    append_cell_text(out, in);
    EXPECT_EQ(out, want) << in;
  }
  std::string attr;
  append_cell_attribute(attr, "a\t_x0041_\"");
  EXPECT_EQ(attr, "a&#9;_x005F_x0041_&quot;");
}

TEST(XmlWriter, EscapedOutputReadsBackThroughTheTokenizer) {
  const std::string value = "tab\tlf\ncr\r<&>\"'";
  Writer w;
  w.open("a");
  w.attr("v", value);
  w.attr("n", uint64_t{18446744073709551615u});
  w.close();
  w.text(value);
  w.end("a");
  EXPECT_EQ(w.buffer(),
            "<a v=\"tab&#9;lf&#10;cr&#13;&lt;&amp;&gt;&quot;&apos;\" n=\"18446744073709551615\">tab\tlf\ncr&#13;"
            "&lt;&amp;&gt;&quot;&apos;</a>");
  Tokenizer reader(w.buffer());
  auto start = reader.next();
  ASSERT_TRUE(start.ok());
  EXPECT_EQ(start->kind, EventKind::Start);
}

TEST(XmlWriter, TagForms) {
  Writer w;
  w.declaration();
  w.start("r");
  w.empty("e");
  w.open("x");
  w.attr("k", "v");
  w.close_empty();
  w.end("r");
  EXPECT_EQ(w.take(), std::string(kDeclaration) + "<r><e/><x k=\"v\"/></r>");
  EXPECT_EQ(w.size(), 0u);
}

}  // namespace
}  // namespace qx::xml
