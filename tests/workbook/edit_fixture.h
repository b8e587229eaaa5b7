// Small two-sheet workbooks for the edit tests: values, formulas, a style-only cell formatted as
// text, two formats equal by value that differ in protection, and a custom text format; and one
// holding arrays and cycles.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "workbook/engine_error.h"
#include "workbook/open.h"
#include "workbook/state.h"
#include "opc/entries.h"
#include "write/metadata.h"

namespace qx::testing {

// A two-sheet package of the given sheet data, with the styles the edit tests use and after
// their five cell formats the `more_xfs` given.
inline std::string workbook_bytes(const std::string& data1, const std::string& data2,
                                  const std::string& more_xfs = "") {
  size_t more = 0;
  for (size_t at = more_xfs.find("<xf "); at != std::string::npos; at = more_xfs.find("<xf ", at + 1)) ++more;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string sheet1 = "<worksheet " + ns + "><sheetData>" + data1 + "</sheetData></worksheet>";
  const std::string sheet2 = "<worksheet " + ns + "><sheetData>" + data2 + "</sheetData></worksheet>";
  const std::string styles =
      "<styleSheet " + ns + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"@\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellXfs count=\"" + std::to_string(5 + more) + "\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\"/>"
      "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\" applyProtection=\"1\">"
      "<protection locked=\"0\"/></xf>" + more_xfs + "</cellXfs></styleSheet>";
  const std::string workbook = "<workbook " + ns +
                               "><sheets><sheet name=\"S1\" sheetId=\"1\"/><sheet name=\"S2\" sheetId=\"2\"/></sheets></workbook>";
  std::vector<PackageEntry> entries{{"xl/workbook.xml", workbook},
                                    {"xl/styles.xml", styles},
                                    {"xl/worksheets/sheet1.xml", sheet1},
                                    {"xl/worksheets/sheet2.xml", sheet2}};
  // A cell's cm names the dynamic-array mark of the package's cell metadata.
  if (data1.find(" cm=") != std::string::npos || data2.find(" cm=") != std::string::npos)
    entries.push_back({"xl/metadata.xml", std::string(write::kDynamicArrayMetadata)});
  auto bytes = package::write_entries(entries);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

inline std::string edit_workbook_bytes() {
  return workbook_bytes(
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"D1\" s=\"2\"/><c r=\"E1\" s=\"4\"><v>3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>4</v></c><c r=\"B2\"><f>SUM(A1:A3)</f><v>5</v></c><c r=\"C2\" s=\"3\"/></row>",
      "<row r=\"1\"><c r=\"A1\"><f>S1!B1+1</f><v>3</v></c></row>");
}

// Spills (SORT, FILTER, SEQUENCE), legacy array formulas, formulas reading their areas, a cycle
// with a reader and one that settles, beside a second sheet reading them; no cached values.
inline std::string array_workbook_bytes() {
  std::string rows;
  const double a[] = {5, 3, 9, 1, 7, 4};
  const double b[] = {3, 2, 1};
  for (int r = 1; r <= 6; ++r) {
    const std::string n = std::to_string(r);
    std::string row = "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(a[r - 1]) + "</v></c>";
    if (r <= 3) row += "<c r=\"B" + n + "\"><v>" + std::to_string(b[r - 1]) + "</v></c>";
    // A dynamic array carries the cell-metadata mark; a legacy one does not.
    auto array = [&](const char* col, const char* ref, const char* f, bool dynamic = true) {
      row += std::string("<c r=\"") + col + n + (dynamic ? "\" cm=\"1" : "") + "\"><f t=\"array\" ref=\"" + ref + "\">" +
             f + "</f></c>";
    };
    auto formula = [&](const char* col, const char* f) {
      row += std::string("<c r=\"") + col + n + "\"><f>" + f + "</f></c>";
    };
    if (r == 1) {
      array("C", "C1:C6", "_xlfn._xlws.SORT(A1:A6)");
      array("E", "E1:E3", "_xlfn._xlws.FILTER(A1:A6,A1:A6&gt;4)");
      array("G", "G1:G3", "_xlfn.SEQUENCE(B1)");
      array("I", "I1:I3", "A1:A3*2", false);
      array("J", "J1:J3", "SUM(A1:A3*B1:B3)", false);
      formula("K", "SUM(C1:C6)");
      formula("L", "L2+1");
    }
    if (r == 2) formula("K", "G2+E2"), formula("L", "L1");
    if (r == 3) formula("K", "COUNT(E1:E8)"), formula("L", "L1*2");
    if (r == 4) formula("L", "IF(TRUE,5,L5)");
    if (r == 5) formula("L", "L4+1");
    rows += row + "</row>";
  }
  return workbook_bytes(rows, "<row r=\"1\"><c r=\"A1\"><f>S1!K1+1</f></c><c r=\"B1\"><f>SUM(S1!C1:C8)</f></c></row>");
}

inline std::unique_ptr<WorkbookState> open_edit_workbook(bool collaborative = false, uint64_t client_id = 0,
                                                         const std::string& bytes = edit_workbook_bytes()) {
  auto opened = workbook::open_package(bytes, true, collaborative, client_id);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : engine_error::display(opened.error()));
  return opened.ok() ? std::move(opened).value() : nullptr;
}

}  // namespace qx::testing
