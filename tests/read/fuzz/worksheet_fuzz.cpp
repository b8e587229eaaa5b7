// The worksheet reader on arbitrary part text, with a small shared-string table and
// relationship map: every input must read or fail as a value, never crash or leak.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "read/rels.h"
#include "read/worksheet.h"

using namespace qx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> shared_strings = {"", "alpha", "b\xC3\xA9ta", "_x0041_"};
  static const read::RelationshipMap rels = [] {
    read::RelationshipMap m;
    const std::string link = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
    m["rId1"] = {"https://example.com/", link, true};
    m["rId2"] = {"other.xlsx#Sheet1!A1", link, false};
    m["rId3"] = {"../drawings/drawing1.xml",
                 "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing", false};
    return m;
  }();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  read::SharedStringCells string_cells;
  read::CellSourceNotes notes;
  read::SourceDimensions dimensions;
  (void)read::read_worksheet("Sheet1", bytes, shared_strings, rels, string_cells, notes, dimensions);
  return 0;
}
