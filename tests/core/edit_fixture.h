// A small two-sheet workbook for the edit tests: values, formulas, a style-only cell formatted as
// text, two formats equal by value that differ in protection, and a custom text format.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/open.h"
#include "core/state.h"
#include "opc/entries.h"

namespace qx::testing {

// Writes the four XML parts as strings and packs them into one package held in memory. The cached
// values agree with their formulas, so an edit to an input has to be carried into the values that
// depend on it.
inline std::string edit_workbook_bytes() {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // Each s is a zero-based index into cellXfs below. A1 is 1 and A2 is 4, so B1 caches 1*2 = 2 and
  // B2 caches 1+4 = 5, the empty A3 adding nothing. D1 and C2 have a style but no value.
  const std::string sheet1 =
      "<worksheet " + ns + "><sheetData>"
      "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>x</t></is></c><c r=\"D1\" s=\"2\"/><c r=\"E1\" s=\"4\"><v>3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>4</v></c><c r=\"B2\"><f>SUM(A1:A3)</f><v>5</v></c><c r=\"C2\" s=\"3\"/></row>"
      "</sheetData></worksheet>";
  // Reads across sheets: S1!B1 is 2, so this cell caches 3. Changing A1 on S1 thus reaches this
  // sheet through B1.
  const std::string sheet2 =
      "<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\"><f>S1!B1+1</f><v>3</v></c></row></sheetData>"
      "</worksheet>";
  // Formats 1 and 4 share the bold font and differ only in protection, which 4 unlocks. Format 2
  // uses the built-in text format 49, while 3 reaches the same code "@" through custom id 164.
  // Cells refer to formats by position, so a new xf belongs at the end, with its count raised.
  const std::string styles =
      "<styleSheet " + ns + "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"@\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\"/>"
      "<xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" applyFont=\"1\" applyProtection=\"1\">"
      "<protection locked=\"0\"/></xf></cellXfs></styleSheet>";
  // The sheet names must match the prefixes used in formulas, such as S1!B1+1 above.
  const std::string workbook = "<workbook " + ns +
                               "><sheets><sheet name=\"S1\" sheetId=\"1\"/><sheet name=\"S2\" sheetId=\"2\"/></sheets></workbook>";
  std::vector<PackageEntry> entries{{"xl/workbook.xml", workbook},
                                    {"xl/styles.xml", styles},
                                    {"xl/worksheets/sheet1.xml", sheet1},
                                    {"xl/worksheets/sheet2.xml", sheet2}};
  auto bytes = package::write_entries(entries);
  EXPECT_TRUE(bytes.ok());
  // EXPECT_TRUE records a failure but doesn't stop, so a failed write still returns, with an empty
  // string.
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

// Opens a fresh copy of the workbook on each call, so callers can edit theirs independently. A
// failed open is recorded as a test failure and gives nullptr, which callers must check before
// use.
inline std::unique_ptr<WorkbookState> open_edit_workbook(bool collaborative = false, uint64_t client_id = 0) {
  auto opened = workbook::open_package(edit_workbook_bytes(), true, collaborative, client_id);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : engine_error::display(opened.error()));
  return opened.ok() ? std::move(opened).value() : nullptr;
}

}  // namespace qx::testing
