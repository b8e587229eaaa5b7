// Which cm values the cell metadata part makes dynamic-array marks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "read/metadata.h"

namespace qx::read {
namespace {

// The two types differ in name and in the cellMeta flag; in the cases below only blocks that lead
// to this one give marks.
const std::string kType = "<metadataType name=\"XLDAPR\" minSupportedVersion=\"120000\" cellMeta=\"1\"/>";
const std::string kOther = "<metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\"/>";

// One future block whose fDynamic is the given flag. "1" and "true" both turn the mark on, "0"
// leaves it off.
std::string future(const char* flag) {
  return std::string("<futureMetadata name=\"XLDAPR\" count=\"1\"><bk><extLst><ext uri=\"{bdbb8cdc-fa1e-496e-a857-"
                     "3c3f30c029c3}\"><xda:dynamicArrayProperties fDynamic=\"") +
         flag + "\" fCollapsed=\"0\"/></ext></extLst></bk></futureMetadata>";
}

// Joins the three lists a mark is looked up through. In a record, t counts metadataTypes from 1
// and v counts the bk blocks of that type's futureMetadata from 0; the resulting mark is the
// 1-based place of the bk in cellMetadata.
std::string part(const std::string& types, const std::string& futures, const std::string& blocks) {
  return "<?xml version=\"1.0\"?><metadata xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:xda=\"http://schemas.microsoft.com/office/spreadsheetml/2017/dynamicarray\"><metadataTypes>" +
         types + "</metadataTypes>" + futures + "<cellMetadata>" + blocks + "</cellMetadata></metadata>";
}

// In the second case block 1 has t="1", the XLRICHVALUE type, and block 2 has t="2", the XLDAPR
// type with fDynamic on, so the marks are {2}. Links that lead nowhere give no mark and no
// failure: t="2" with one type, or v="1" with one future block.
TEST(DynamicArrayMarks, FollowTheBlockToTheTypeAndItsProperties) {
  const std::string other_future =
      "<futureMetadata name=\"XLRICHVALUE\" count=\"1\"><bk><extLst><ext uri=\"{x}\"/></extLst></bk></futureMetadata>";
  struct Case {
    std::string xml;
    std::set<uint32_t> marks;
  } cases[] = {
      {part(kType, future("1"), "<bk><rc t=\"1\" v=\"0\"/></bk>"), {1}},
      // The dynamic block second, after one of another type.
      {part(kOther + kType, other_future + future("1"), "<bk><rc t=\"1\" v=\"0\"/></bk><bk><rc t=\"2\" v=\"0\"/></bk>"), {2}},
      {part(kType, future("true"), "<bk><rc t=\"1\" v=\"0\"/></bk><bk><rc t=\"1\" v=\"0\"/></bk>"), {1, 2}},
      {part(kType, future("0"), "<bk><rc t=\"1\" v=\"0\"/></bk>"), {}},
      // A record naming another type, a type past the list, a future block past the list.
      {part(kOther + kType, other_future + future("1"), "<bk><rc t=\"1\" v=\"0\"/></bk>"), {}},
      {part(kType, future("1"), "<bk><rc t=\"2\" v=\"0\"/></bk>"), {}},
      {part(kType, future("1"), "<bk><rc t=\"1\" v=\"1\"/></bk>"), {}},
      {part(kType, "", "<bk><rc t=\"1\" v=\"0\"/></bk>"), {}},
      {part("", "", ""), {}},
  };
  for (const Case& c : cases) {
    auto marks = dynamic_array_marks(c.xml);
    ASSERT_TRUE(marks.ok()) << c.xml;
    EXPECT_EQ(*marks, c.marks) << c.xml;
  }
  // The unquoted t=1 is not well-formed XML, and that must fail rather than read as an empty set.
  EXPECT_FALSE(dynamic_array_marks("<metadata><cellMetadata><bk><rc t=1 v=\"0\"/></bk></cellMetadata></metadata>").ok());
}

}  // namespace
}  // namespace qx::read
