// Small chart and drawing parts for the chart reader's tests, beside the part-graph fixture's
// relationships and drawings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chart/element.h"
#include "opc/entries.h"
#include "package/graph_fixture.h"
#include "tree/tree.h"

namespace qx::testing {

inline const std::string kChartNsUri = "http://schemas.openxmlformats.org/drawingml/2006/chart";

// Column and row are strings so that a test can write a value that is not a number. The offsets go
// in as one piece between them, and an empty string leaves them out.
inline std::string marker(const std::string& name, const std::string& col, const std::string& row,
                          const std::string& offsets = "<xdr:colOff>0</xdr:colOff><xdr:rowOff>0</xdr:rowOff>") {
  return "<xdr:" + name + "><xdr:col>" + col + "</xdr:col>" + offsets + "<xdr:row>" + row + "</xdr:row></xdr:" +
         name + ">";
}
// The id has to match a relationship of the drawing; the default rId1 is the first one that
// sheet_with_drawing writes.
inline std::string graphic_chart(const std::string& id = "rId1") {
  return "<xdr:graphicFrame><a:graphic><a:graphicData><c:chart r:id=\"" + id +
         "\"/></a:graphicData></a:graphic></xdr:graphicFrame>";
}
// The attrs text is pasted right after the tag name, so it must begin with a blank when it is not
// empty.
inline std::string two_cell(const std::string& inner = graphic_chart(), const std::string& attrs = "",
                            const std::string& from = marker("from", "1", "2"),
                            const std::string& to = marker("to", "8", "20")) {
  return "<xdr:twoCellAnchor" + attrs + ">" + from + to + inner + "<xdr:clientData/></xdr:twoCellAnchor>";
}
// Declares the prefixes c and a on the root, so the body can use both without declaring them.
inline std::string chart_space(const std::string& body) {
  return "<c:chartSpace xmlns:c=\"" + kChartNsUri + "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
         body + "</c:chartSpace>";
}

// A sheet with one drawing whose anchors name charts rId1, rId2, ... as chart1.xml, chart2.xml, ...
inline std::vector<PackageEntry> sheet_with_drawing(const std::string& anchors, int charts = 1,
                                                    const std::string& chart_body = "<c:chart/>") {
  std::string chart_rels;
  std::vector<PackageEntry> p = {
      {"xl/worksheets/_rels/sheet1.xml.rels", graph_rels(graph_rel("rId1", "drawing", "../drawings/drawing1.xml"))},
      {"xl/drawings/drawing1.xml", drawing(anchors)},
  };
  // The number of charts does not depend on the anchors, so a caller adding anchors for rId2 and
  // up has to raise it. Every chart gets the same body.
  for (int i = 1; i <= charts; ++i) {
    const std::string n = std::to_string(i);
    chart_rels += graph_rel("rId" + n, "chart", "../charts/chart" + n + ".xml");
    p.push_back({"xl/charts/chart" + n + ".xml", chart_space(chart_body)});
  }
  // Added after the loop because the relationship text is complete only then.
  p.push_back({"xl/drawings/_rels/drawing1.xml.rels", graph_rels(chart_rels)});
  return p;
}

// A parsed part with its chart element tree; kept in place, the tree points into it.
class Parsed {
 public:
  // The chart element tree is built from the parsed tree and the theme, so both must be ready
  // first.
  explicit Parsed(const std::string& xml, chart::ChartTheme theme = {})
      : tree_(std::make_unique<tree::XmlTree>(std::move(tree::parse_part(xml)).value())),
        theme_(std::make_unique<chart::ChartTheme>(std::move(theme))),
        root_(chart::collect_element_tree(tree_->root, *theme_)) {}
  const chart::ChartElement& root() const { return root_; }
  const tree::XmlNode& node() const { return tree_->root; }

 private:
  // Members are initialised in the order declared here, so root_ has to stay last. Holding the
  // tree and the theme through pointers keeps their addresses fixed even if the Parsed object
  // itself is moved.
  std::unique_ptr<tree::XmlTree> tree_;
  std::unique_ptr<chart::ChartTheme> theme_;
  chart::ChartElement root_;
};

}  // namespace qx::testing
