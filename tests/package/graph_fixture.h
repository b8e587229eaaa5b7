// A small package that passes the part-graph checks: two sheets, a drawing with one chart on
// "Data", and a pivot table on "Pivot" whose cache reads Data!A1:D100.
#pragma once

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "opc/entries.h"
#include "package/part_graph.h"

namespace qx::package {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
inline void PrintTo(const PartDependency& d, std::ostream* os) {
  *os << d.part;
  // A missing anchor list and an empty one print differently: the first adds "(unknown reach)",
  // the second leaves the bare part name. One anchor on Data with row 0 and column 3 adds "
  // Data!R0C3", the stored numbers unchanged.
  if (!d.anchors) {
    *os << " (unknown reach)";
    return;
  }
  for (const SheetAnchor& a : *d.anchors) *os << " " << a.sheet << "!R" << a.cell.row << "C" << a.cell.col;
}

// Same form as an anchor inside a dependency, so failure messages of both kinds can be compared by
// eye.
inline void PrintTo(const SheetAnchor& a, std::ostream* os) { *os << a.sheet << "!R" << a.cell.row << "C" << a.cell.col; }

}  // namespace qx::package

namespace qx::testing {

inline const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const std::string kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline const std::string kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline const std::string kCtNs = "http://schemas.openxmlformats.org/package/2006/content-types";
// Built from kRelNs, so it must stay below it: inline variables are initialized in the order they
// are defined.
inline const std::string kType = kRelNs + "/";
inline const std::string kContentType = "application/vnd.openxmlformats-officedocument.";

// The type is only the last segment, such as "chart", and is put after kType. extra goes in
// unchanged right after the target's closing quote, so it must begin with a space, as in "
// TargetMode=\"External\"". Nothing is escaped, so arguments must already be valid inside an
// attribute.
inline std::string graph_rel(const std::string& id, const std::string& type, const std::string& target,
                             const std::string& extra = "") {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kType + type + "\" Target=\"" + target + "\"" + extra + "/>";
}
inline std::string graph_rels(const std::string& body) {
  return "<Relationships xmlns=\"" + kPkgRelNs + "\">" + body + "</Relationships>";
}
// Part names here take a leading slash, "/xl/workbook.xml", while the entries of graph_package are
// named without one. The type is the remainder after kContentType.
inline std::string override_of(const std::string& part, const std::string& type) {
  return "<Override PartName=\"" + part + "\" ContentType=\"" + kContentType + type + "\"/>";
}
// The two defaults cover relationship parts and plain XML; parts that need a specific type get it
// from an Override passed in body.
inline std::string content_types(const std::string& body) {
  return "<Types xmlns=\"" + kCtNs + "\"><Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
         body + "</Types>";
}
// Takes the whole location element, so a test can vary it or pass an empty string to leave it out.
// The cacheId of 1 matches the pivotCache element in the workbook of graph_package.
inline std::string pivot_table(const std::string& location) {
  return "<pivotTableDefinition xmlns=\"" + kMainNs + "\" name=\"P\" cacheId=\"1\">" + location +
         "</pivotTableDefinition>";
}
// The default attribute refers to rId1, which the cache's own relationship part resolves to the
// records. Replacement attributes need a leading space, and an empty string gives a definition
// that refers to no records.
inline std::string cache_definition(const std::string& source, const std::string& root_attrs = " r:id=\"rId1\"") {
  return "<pivotCacheDefinition xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\"" + root_attrs + ">" + source +
         "</pivotCacheDefinition>";
}
// Declares the xdr, a, c and r prefixes on the root, so the anchors passed in can use them without
// declarations of their own.
inline std::string drawing(const std::string& anchors) {
  return "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
         "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"" +
         kRelNs + "\">" + anchors + "</xdr:wsDr>";
}
// The default frame content points at rId1 of the drawing's relationships, which is the chart in
// graph_package. Other content can be passed to build a frame that holds something else.
inline std::string chart_anchor(const std::string& inner = "<c:chart r:id=\"rId1\"/>") {
  return "<xdr:twoCellAnchor><xdr:from/><xdr:to/><xdr:graphicFrame><a:graphic><a:graphicData>" + inner +
         "</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor>";
}

// Returns a new vector on each call, so a test can change its copy freely. The parts are linked by
// relationship ids that are local to each .rels part: rId1 means the first sheet in the workbook,
// the drawing in sheet1 and the chart in the drawing. Renaming a part therefore means changing its
// override and the targets that lead to it as well.
inline std::vector<PackageEntry> graph_package() {
  const std::string sheet = "<worksheet xmlns=\"" + kMainNs + "\"><sheetData/></worksheet>";
  return {
      {"[Content_Types].xml",
       content_types(override_of("/xl/workbook.xml", "spreadsheetml.sheet.main+xml") +
                     override_of("/xl/worksheets/sheet1.xml", "spreadsheetml.worksheet+xml") +
                     override_of("/xl/worksheets/sheet2.xml", "spreadsheetml.worksheet+xml") +
                     override_of("/xl/drawings/drawing1.xml", "drawing+xml") +
                     override_of("/xl/charts/chart1.xml", "drawingml.chart+xml") +
                     override_of("/xl/pivotCache/pivotCacheDefinition1.xml", "spreadsheetml.pivotCacheDefinition+xml") +
                     override_of("/xl/pivotCache/pivotCacheRecords1.xml", "spreadsheetml.pivotCacheRecords+xml") +
                     override_of("/xl/pivotTables/pivotTable1.xml", "spreadsheetml.pivotTable+xml"))},
      {"_rels/.rels", graph_rels(graph_rel("rId1", "officeDocument", "xl/workbook.xml"))},
      {"xl/workbook.xml", "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs +
                              "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Pivot\" sheetId=\"2\" r:id=\"rId2\"/></sheets>"
                              "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId3\"/></pivotCaches></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       graph_rels(graph_rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                  graph_rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                  graph_rel("rId3", "pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"))},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/worksheets/_rels/sheet1.xml.rels", graph_rels(graph_rel("rId1", "drawing", "../drawings/drawing1.xml"))},
      {"xl/drawings/drawing1.xml", drawing(chart_anchor())},
      {"xl/drawings/_rels/drawing1.xml.rels", graph_rels(graph_rel("rId1", "chart", "../charts/chart1.xml"))},
      {"xl/charts/chart1.xml", "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"/>"},
      {"xl/worksheets/sheet2.xml", sheet},
      {"xl/worksheets/_rels/sheet2.xml.rels",
       graph_rels(graph_rel("rId1", "pivotTable", "../pivotTables/pivotTable1.xml"))},
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       cache_definition("<cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:D100\" sheet=\"Data\"/></cacheSource>")},
      {"xl/pivotCache/_rels/pivotCacheDefinition1.xml.rels",
       graph_rels(graph_rel("rId1", "pivotCacheRecords", "pivotCacheRecords1.xml"))},
      {"xl/pivotCache/pivotCacheRecords1.xml", "<pivotCacheRecords xmlns=\"" + kMainNs + "\" count=\"0\"/>"},
      {"xl/pivotTables/pivotTable1.xml",
       pivot_table("<location ref=\"A3:C20\" firstHeaderRow=\"1\" firstDataRow=\"1\" firstDataCol=\"0\" "
                   "rowPageCount=\"2\" colPageCount=\"1\"/>")},
      {"xl/pivotTables/_rels/pivotTable1.xml.rels",
       graph_rels(graph_rel("rId1", "pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"))},
  };
}

// Replaces the data of the first entry with this name and keeps its position; a name not found is
// appended at the end. Only the entry changes, so a new part still needs its own relationship and
// content type.
inline void put(std::vector<PackageEntry>& p, const std::string& name, const std::string& data) {
  for (PackageEntry& e : p)
    if (e.name == name) {
      e.data = data;
      return;
    }
  p.push_back({name, data});
}
// Removes each entry with this exact name and does nothing if there is none. Relationships and
// overrides that mention the part stay behind, which leaves them pointing at nothing unless the
// caller changes them too.
inline void drop(std::vector<PackageEntry>& p, const std::string& name) {
  p.erase(std::remove_if(p.begin(), p.end(), [&](const PackageEntry& e) { return e.name == name; }), p.end());
}

}  // namespace qx::testing
