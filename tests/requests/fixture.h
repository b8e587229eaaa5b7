// A three-sheet workbook for the request tests, and helpers that run requests and read their
// answers. "Data" holds numbers, formulas, a text, a cell formatted 0.00, a merged range D1:E1 and
// an array formula over B5:B6; "Locked" is protected; "Open" carries a sheetProtection element
// that leaves it editable.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "workbook/open.h"
#include "workbook/state.h"
#include "json/value.h"
#include "opc/entries.h"
#include "requests/requests.h"

namespace qx::testing {

// The entries put the sheet parts in the order of the workbook's sheet list, so sheet1.xml is
// "Data", sheet2.xml "Locked" and sheet3.xml "Open". Keep both lists in step when adding a sheet.
inline std::string request_workbook_bytes() {
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  // The stored results agree with the formulas: A1, A2 and A3 hold 1, 4 and 1, so B1 is 2, B2 is
  // 6, and B5:B6 is 1 and 4. Change an input and these need changing too. "Total", "Grand Total"
  // and the "total" on "Open" differ in case and in surrounding text.
  const std::string data =
      "<worksheet " + ns + "><sheetData>"
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>2</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>Total</t></is></c><c r=\"D1\"><v>9</v></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>4</v></c><c r=\"B2\"><f>SUM(A1:A3)</f><v>6</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>1</v></c></row>"
      "<row r=\"5\"><c r=\"B5\"><f t=\"array\" ref=\"B5:B6\">A1:A2</f><v>1</v></c></row>"
      "<row r=\"6\"><c r=\"B6\"><v>4</v></c></row>"
      "<row r=\"7\"><c r=\"A7\" t=\"inlineStr\"><is><t>Grand Total</t></is></c></row>"
      "</sheetData><mergeCells count=\"1\"><mergeCell ref=\"D1:E1\"/></mergeCells></worksheet>";
  const std::string locked = "<worksheet " + ns +
                             "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData>"
                             "<sheetProtection sheet=\"1\" objects=\"1\"/></worksheet>";
  // With sheet="0" the element is present but protection is off, so a check for the element alone
  // would wrongly treat this sheet as locked.
  const std::string open = "<worksheet " + ns +
                           "><sheetData><row r=\"1\"><c r=\"C1\" t=\"inlineStr\"><is><t>total</t></is></c></row>"
                           "</sheetData><sheetProtection sheet=\"0\"/></worksheet>";
  // Cell style indexes count from 0 in cellXfs, so A3's s="1" picks the second xf. Its number
  // format 2 is the built-in 0.00, which shows A3's 1 as 1.00.
  const std::string styles =
      "<styleSheet " + ns + "><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
  const std::string workbook = "<workbook " + ns +
                               "><sheets><sheet name=\"Data\" sheetId=\"1\"/><sheet name=\"Locked\" sheetId=\"2\"/>"
                               "<sheet name=\"Open\" sheetId=\"3\"/></sheets></workbook>";
  std::vector<PackageEntry> entries{{"xl/workbook.xml", workbook},
                                    {"xl/styles.xml", styles},
                                    {"xl/worksheets/sheet1.xml", data},
                                    {"xl/worksheets/sheet2.xml", locked},
                                    {"xl/worksheets/sheet3.xml", open}};
  auto bytes = package::write_entries(entries);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
  // returns void. A failed write is recorded and yields an empty string.
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

// Returns null after recording a failure when the package does not open, so a caller has to check
// before dereferencing.
inline std::unique_ptr<WorkbookState> open_request_workbook(bool collaborative = false, uint64_t client_id = 7) {
  auto opened = workbook::open_package(request_workbook_bytes(), true, collaborative, client_id);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : engine_error::display(opened.error()));
  return opened.ok() ? std::move(opened).value() : nullptr;
}

inline json::Value parse_answer(const Result<std::string, EngineError>& answer) {
  EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : engine_error::display(answer.error()));
  // Without this return the next line would dereference an answer that holds an error.
  if (!answer.ok()) return {};
  auto v = json::parse(*answer);
  EXPECT_TRUE(v.ok()) << *answer;
  return v.ok() ? std::move(v).value() : json::Value();
}

// The value at a path of keys and array indexes, "ok" or "failure.code" or "receipts.0.changed".
inline const json::Value* at(const json::Value& v, std::string_view path) {
  // The result points into `v`, so `v` must outlive it. An empty path returns `v` itself.
  const json::Value* cur = &v;
  while (cur && !path.empty()) {
    const size_t dot = path.find('.');
    const std::string_view part = path.substr(0, dot);
    if (cur->is_array()) {
      // An array step must begin with a number, since stoul throws otherwise.
      const size_t i = std::stoul(std::string(part));
      cur = i < cur->as_array().size() ? &cur->as_array()[i] : nullptr;
    } else {
      cur = cur->find(part);
    }
    // The npos case is needed because npos + 1 wraps to 0, and substr(0) would give the same path
    // again instead of ending the loop.
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return cur;
}

// A missing value and one that is not a string both give "(none)".
inline std::string text_at(const json::Value& v, std::string_view path) {
  const json::Value* x = at(v, path);
  return x && x->is_string() ? x->as_string() : "(none)";
}

}  // namespace qx::testing
