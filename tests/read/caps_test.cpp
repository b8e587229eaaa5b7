// The reader caps at their edge: input exactly at a cap reads, one item more fails with the
// cap's message. Inputs are generated in memory, as small as reaching the cap allows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "opc/caps.h"
#include "read/workbook.h"
#include "read/worksheet.h"

namespace qx {
namespace {

std::string repeat(const std::string& item, size_t n) {
  std::string out;
  out.reserve(item.size() * n);
  for (size_t i = 0; i < n; ++i) out += item;
  return out;
}

std::string worksheet_failure(const std::string& body) {
  static const std::vector<std::string> kStrings = {"a"};
  read::SharedStringCells strings;
  read::CellSourceNotes notes;
  read::SourceDimensions dims;
  std::string part = "<worksheet xmlns=\"s\">" + body + "</worksheet>";
  auto r = read::read_worksheet("S", part, kStrings, {}, strings, notes, dims);
  return r.ok() ? std::string() : r.error().message();
}

std::string workbook_failure(const std::vector<PackageEntry>& entries) {
  auto r = read::read_workbook(entries);
  return r.ok() ? std::string() : r.error().message();
}

struct Case {
  const char* what;
  size_t cap;
  std::function<std::string(size_t)> failure;  // the failure text of a part with n items, "" when it reads
  const char* message;
};

TEST(ReaderCaps, AtTheCapReadsOneMoreFails) {
  const std::string kMaster(kMaxSharedFormulaText, '1');
  // One sheet whose relationships name the same table part `tables` times.
  auto tables_package = [](size_t tables, size_t columns) {
    std::string rels;
    for (size_t i = 0; i < tables; ++i)
      rels += "<Relationship Id=\"rId" + std::to_string(i) +
              "\" Type=\"http://x/relationships/table\" Target=\"../tables/table1.xml\"/>";
    return std::vector<PackageEntry>{
        {"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\"/></sheets></workbook>"},
        {"xl/worksheets/sheet1.xml", "<worksheet/>"},
        {"xl/worksheets/_rels/sheet1.xml.rels", "<Relationships>" + rels + "</Relationships>"},
        {"xl/tables/table1.xml", "<table ref=\"A1:B2\" name=\"T\">" +
                                     repeat("<tableColumn name=\"c\"/>", columns) + "</table>"}};
  };
  const Case cases[] = {
      {"hyperlinks", kMaxHyperlinks,
       [](size_t n) { return worksheet_failure(repeat("<hyperlink ref=\"A1\" location=\"S!B2\"/>", n)); },
       "worksheet hyperlink count exceeded cap"},
      {"column styles", kMaxColumnStyles,
       [](size_t n) { return worksheet_failure("<cols>" + repeat("<col min=\"2\" max=\"3\" style=\"1\"/>", n) + "</cols>"); },
       "worksheet column style count exceeded cap"},
      {"shared-formula master bytes", kMaxSharedFormulaText,
       [](size_t n) {
         return worksheet_failure("<sheetData><row><c r=\"A1\"><f t=\"shared\" ref=\"A1:A2\" si=\"0\">" +
                                  std::string(n, '1') + "</f></c><c r=\"A2\"><f t=\"shared\" si=\"0\"/></c></row></sheetData>");
       },
       "malformed spreadsheetml: shared formula exceeds the formula length limit"},
      // The master and every follower spend the per-sheet expansion budget: n formulas of the
      // longest master text.
      {"shared-formula expansion formulas", kMaxSharedFormulaExpansion / kMaxSharedFormulaText,
       [&](size_t n) {
         std::string rows = "<row r=\"1\"><c r=\"A1\"><f t=\"shared\" ref=\"A1:A1048576\" si=\"0\">" + kMaster + "</f></c></row>";
         for (size_t r = 2; r <= n; ++r) rows += "<row r=\"" + std::to_string(r) + "\"><c><f t=\"shared\" si=\"0\"/></c></row>";
         return worksheet_failure("<sheetData>" + rows + "</sheetData>");
       },
       "malformed spreadsheetml: shared formula expansion exceeds the byte limit"},
      {"table columns", kMaxTableColumns, [&](size_t n) { return workbook_failure(tables_package(1, n)); },
       "malformed spreadsheetml: table column count exceeded cap"},
      {"tables", kMaxTables, [&](size_t n) { return workbook_failure(tables_package(n, 2)); },
       "malformed spreadsheetml: table count exceeded cap"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure(c.cap), "") << c.what;
    EXPECT_EQ(c.failure(c.cap + 1), c.message) << c.what;
  }
}

// Ten million empty items: about 50 MB of part text and 320 MB of strings per read.
TEST(ReaderCaps, SharedStrings) {
  auto failure = [](size_t n) {
    std::vector<PackageEntry> entries = {{"xl/workbook.xml", "<workbook/>"},
                                         {"xl/sharedStrings.xml", "<sst>" + repeat("<si/>", n) + "</sst>"}};
    return workbook_failure(entries);
  };
  EXPECT_EQ(failure(kMaxSharedStrings), "");
  EXPECT_EQ(failure(kMaxSharedStrings + 1), "shared string count exceeded cap");
}

}  // namespace
}  // namespace qx
