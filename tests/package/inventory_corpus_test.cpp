// Every corpus workbook opened (reader, then inventory) and its kept sheets, relationships,
// content types, calculation chain and chart parts compared with what zipfile and ElementTree see.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "../opc/fixture.h"
#include "opc/entries.h"
#include "package/inventory.h"
#include "package/source_queries.h"
#include "read/workbook.h"

namespace qx::package {
namespace {

// An absent value becomes "-", while a present but empty one stays empty, so the two remain
// distinct in the records.
std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }

TEST(InventoryCorpus, AgreesWithZipfileAndElementTree) {
  testing::TempDir dir;
  testing::run_python(QX_SOURCE_DIR "/tests/package/inventory_oracle.py", testing::kCorpus + " " + dir.file("o.txt"));
  std::map<std::string, std::vector<std::string>> expected;  // workbook -> records
  {
    std::istringstream in(testing::slurp(dir.file("o.txt")));
    std::string line;
    std::vector<std::string>* records = nullptr;
    while (std::getline(in, line)) {
      // A "#" line names the workbook and starts its list; the lines after it are that workbook's
      // records in order. Lines before the first header are dropped.
      if (line.starts_with("#")) records = &expected[line.substr(1)];
      else if (records) records->push_back(line);
    }
  }
  // Stops here if the script gave too little, since the loop below would otherwise pass with
  // almost nothing to compare.
  ASSERT_GT(expected.size(), 400u);

  size_t opened = 0, tracked_charts = 0;
  for (const auto& [workbook, records] : expected) {
    SCOPED_TRACE(workbook);
    auto entries = opc::read_entries(testing::slurp(testing::kCorpus + "/" + workbook));
    ASSERT_TRUE(entries.ok());
    auto parsed = read::read_workbook(*entries);
    if (!parsed.ok()) continue;  // the reader's own refusal; the inventory is not reached
    // Copied first, because the call below moves these tables away while it also receives the
    // parsed workbook.
    auto rich = parsed->rich_strings;
    auto notes = parsed->source_notes;
    auto source = inventory_source_package(*entries, *parsed, parsed->active_tab, parsed->string_cells,
                                           parsed->unread_chart_parts, std::move(rich), std::move(notes));
    ASSERT_TRUE(source.ok()) << source.error().message();
    ++opened;

    std::vector<std::string> ours;
    for (size_t i = 0; i < source->sheets.size(); ++i) {
      const SourceSheet& s = source->sheets[i];
      std::optional<std::string> name, state;
      for (const RawAttribute& a : s.attributes) {
        // The first attribute of a given name wins; later repeats are ignored.
        if (a.name == "name" && !name) name = a.value;
        if (a.name == "state" && !state) state = a.value;
      }
      ours.push_back("S\t" + opt(name) + "\t" + opt(state) + "\t" + s.part_path + "\t" + opt(s.relationship_type) +
                     "\t" + std::to_string(s.sheet_id));
      ASSERT_LT(i, parsed->model.sheets.size());
      EXPECT_EQ(parsed->model.sheets[i].name, opt(name));
      // Visible is expected for a missing state as well as for "visible"; any other value must
      // give another visibility.
      EXPECT_EQ(sheet_visibility(source->sheets, i) == SheetVisibility::Visible, !state || *state == "visible");
    }
    EXPECT_EQ(source->sheets.size(), parsed->model.sheets.size());
    // For relationships and content types just the number is compared, not the contents.
    ours.push_back("W\t" + std::to_string(source->workbook_relationships.size()));
    ours.push_back("R\t" + std::to_string(source->root_relationships.size()));
    ours.push_back("C\t" + std::to_string(source->content_types.size()));
    for (const LocatedPart& c : source->calc_chain_parts) ours.push_back("K\t" + c.path);
    std::vector<std::string> charts;
    for (const PackageEntry& e : source->parts) {
      std::string key = part_key(e.name);
      // The match is made on the key, but the record keeps the name as stored. The extension test
      // also leaves out relationship parts, whose names end in .rels.
      if (key.starts_with("xl/charts/chart") && key.ends_with(".xml") && key.find("/_rels/") == std::string::npos) {
        ours.push_back("H\t" + e.name);
        charts.push_back(e.name);
      }
    }
    // Compares order as well as content: sheets first, then the three counts, calculation chains
    // and charts.
    EXPECT_EQ(ours, records);

    // A chart part no frame holds is kept with unknown reach; one a frame holds is left out of
    // the graph when a save can keep it current.
    for (const std::string& c : charts) {
      bool framed = false;
      for (const Sheet& s : parsed->model.sheets)
        for (const ChartFrame& f : s.chart_frames) framed = framed || f.part == c;
      const PartDependency* listed = nullptr;
      for (const PartDependency& d : source->part_graph)
        if (d.part == c) listed = &d;
      if (!framed) {
        ASSERT_TRUE(listed) << c;
        EXPECT_FALSE(listed->anchors) << c;
      }
      // A chart that is framed yet absent from the graph is one a save can keep current; these are
      // counted so that the second floor below proves the case occurs.
      if (framed && !listed) ++tracked_charts;
    }
    if (charts.empty()) {
      EXPECT_TRUE(source->part_graph.empty());
    }
    EXPECT_TRUE(source->model.eq(parsed->model));
    EXPECT_EQ(source->parts.size(), entries->size());
  }
  // Workbooks the reader refuses are skipped above, so this floor keeps a reader that refuses too
  // much from passing unnoticed.
  EXPECT_GT(opened, 400u);
  EXPECT_GT(tracked_charts, 200u);
}

}  // namespace
}  // namespace qx::package
