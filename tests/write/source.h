// Hand-made packages opened as a workbook opens them: the reader, then the inventory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "opc/entries.h"
#include "package/inventory.h"
#include "read/workbook.h"

namespace qx::write::testing {

inline const std::string kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Type is the prefix, a slash and the kind, so "worksheet" under the default prefix ends in
// "/relationships/worksheet". The pieces are joined without escaping: pass text that is already
// valid inside an attribute.
inline std::string rel(const std::string& id, const std::string& kind, const std::string& target,
                       const std::string& prefix = kRel) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + prefix + "/" + kind + "\" Target=\"" + target + "\"/>";
}
inline std::string rels(const std::string& body) {
  return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + body +
         "</Relationships>";
}
// root_attrs is pasted straight after the closing quote of xmlns, so it has to begin with a space.
// Passing another value drops the declaration of the r prefix, which the r:id attributes made by
// package_of rely on.
inline std::string book(const std::string& body, const std::string& root_attrs = " xmlns:r=\"" + kRel + "\"") {
  return "<?xml version=\"1.0\"?>\n<workbook xmlns=\"" + kMain + "\"" + root_attrs + ">" + body + "</workbook>";
}
inline const std::string kSheet = "<worksheet xmlns=\"" + kMain + "\"><sheetData/></worksheet>";

// A package of `sheets` worksheets named S1, S2, ... with the given workbook body after sheets.
inline std::vector<PackageEntry> package_of(size_t sheets, const std::string& after_sheets = "",
                                            const std::string& before_sheets = "") {
  std::string list, links;
  std::vector<PackageEntry> parts;
  // One number ties the four places together: i = 2 gives sheet S2, sheetId 2, relationship rId2
  // and the part sheet2.xml. Counting starts at 1 to match those names.
  for (size_t i = 1; i <= sheets; ++i) {
    std::string n = std::to_string(i);
    list += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    links += rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
    parts.push_back({"xl/worksheets/sheet" + n + ".xml", kSheet});
  }
  // The workbook can only be written once the loop has finished the sheet list, so it is put in
  // front afterwards and its relationships go in at index 1. Two sheets give workbook,
  // relationships, sheet1, sheet2.
  parts.insert(parts.begin(), {"xl/workbook.xml", book(before_sheets + "<sheets>" + list + "</sheets>" + after_sheets)});
  parts.insert(parts.begin() + 1, {"xl/_rels/workbook.xml.rels", rels(links)});
  return parts;
}

// The reader sees the entries first; they are moved into the inventory only after it is done with
// them. Pass a package that both steps accept, because the result is taken out after the checks.
inline package::SourcePackage open_source(std::vector<PackageEntry> entries) {
  auto parsed = read::read_workbook(entries);
  EXPECT_TRUE(parsed.ok()) << parsed.error().message();
  // These are copies, so that moving them into the call below leaves the parsed workbook whole
  // while the same call also receives it.
  auto strings = parsed->rich_strings;
  auto notes = parsed->source_notes;
  auto source = package::inventory_source_package(std::move(entries), *parsed, parsed->active_tab, parsed->string_cells,
                                                  parsed->unread_chart_parts, std::move(strings), std::move(notes));
  EXPECT_TRUE(source.ok()) << source.error().message();
  return std::move(*source);
}

}  // namespace qx::write::testing
