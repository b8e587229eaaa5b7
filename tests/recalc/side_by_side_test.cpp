// A full recalculation whose levels are evaluated on several threads against the same one on the
// calling thread alone: the same values, array ranges and report, over the corpus workbooks (as
// read, and with every formula a dynamic array as on a collaborative replica) and over generated
// ones with spills, cycles, lookups and a run that spends its budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "opc/entries.h"
#include "read/workbook.h"
#include "recalc/engine.h"
#include "support/corpus.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The leading letter keeps the number 1 and the text "1" apart in a message. Numbers print with
// six decimals, so two that differ further back look alike there although the comparison failed.
std::string cell_text(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return "empty";
    case CellValue::Kind::Number: return "n" + std::to_string(v.as_number());
    case CellValue::Kind::Text: return "t" + std::string(v.as_text());
    case CellValue::Kind::Bool: return v.as_bool() ? "TRUE" : "FALSE";
    case CellValue::Kind::Error: return std::string(error_text(v.as_error()));
  }
  return "?";
}

// A failed ASSERT leaves only this helper, not the calling test, so the comparisons after it in
// the caller still run.
void expect_same_sheets(const WorkbookModel& a, const WorkbookModel& b, const std::string& what) {
  ASSERT_EQ(a.sheets.size(), b.sheets.size()) << what;
  for (size_t s = 0; s < a.sheets.size(); ++s) {
    const Sheet& x = a.sheets[s];
    const Sheet& y = b.sheets[s];
    // Equal sizes are needed before the loop below, which tests only one of its two iterators for
    // the end.
    ASSERT_EQ(x.cells.size(), y.cells.size()) << what << " sheet " << s;
    auto i = x.cells.begin();
    auto j = y.cells.begin();
    for (; i != x.cells.end(); ++i, ++j) {
      // Both containers are walked in step, so once a position differs the later pairs would
      // compare unrelated cells; the helper stops here.
      ASSERT_TRUE(i->first == j->first) << what << " sheet " << s;
      EXPECT_TRUE(i->second.value.identical(j->second.value))
          << what << " sheet " << s << " row " << i->first.row << " col " << i->first.col << ": "
          << cell_text(i->second.value) << " against " << cell_text(j->second.value);
      EXPECT_EQ(i->second.formula, j->second.formula) << what;
    }
    EXPECT_TRUE(x.array_ranges == y.array_ranges) << what << " sheet " << s;
  }
}

void expect_same_reports(const RecalcReport& a, const RecalcReport& b, const std::string& what) {
  // The counters of cells read and text bytes must agree as well as the lists, so work done on
  // several threads has to be charged exactly as on one.
  EXPECT_EQ(a.changed, b.changed) << what;
  EXPECT_EQ(a.cycles, b.cycles) << what;
  EXPECT_EQ(a.limited, b.limited) << what;
  EXPECT_EQ(a.kept, b.kept) << what;
  EXPECT_EQ(a.cells_read, b.cells_read) << what;
  EXPECT_EQ(a.text_bytes, b.text_bytes) << what;
  EXPECT_EQ(a.first_pass_cycles, b.first_pass_cycles) << what;
  EXPECT_EQ(a.spills.ranges, b.spills.ranges) << what;
  // For the spilled cells only the number is compared here; their values are covered by the
  // comparison of the sheets.
  ASSERT_EQ(a.spills.cells.size(), b.spills.cells.size()) << what;
  // One comparison for all these fields: a failure does not name the field, it has to be found by
  // its place in the tuple.
  EXPECT_EQ(std::tie(a.cut, a.later_arrays, a.later_cycles, a.later_spills, a.unordered, a.spill_loop, a.unsteady),
            std::tie(b.cut, b.later_arrays, b.later_cycles, b.later_spills, b.unordered, b.spill_loop, b.unsteady))
      << what;
}

// Every level worth a thread of its own (1) against none evaluated side by side (0).
void expect_same_both_ways(const WorkbookModel& model, const std::string& what, std::optional<double> now = 45000.25) {
  // Each run writes its results into its model, so both start from their own copy and the caller
  // can use the model again.
  WorkbookModel alone = model, side = model;
  const auto [g1, r1] = engine::build_and_recalculate(alone, now, {}, 0);
  const auto [g2, r2] = engine::build_and_recalculate(side, now, {}, 1);
  expect_same_reports(r1, r2, what);
  expect_same_sheets(alone, side, what);
  // The graphs are compared too, since they are what a later incremental recalculation would start
  // from.
  EXPECT_EQ(g1.kept, g2.kept) << what;
  EXPECT_EQ(g1.left_in_cycles, g2.left_in_cycles) << what;
  EXPECT_EQ(g1.blocked_spills.size(), g2.blocked_spills.size()) << what;
}

// Gives nothing when the package cannot be opened or the workbook in it cannot be read; the corpus
// test passes over such files.
std::optional<WorkbookModel> read_model(const fs::path& file) {
  const std::string bytes = testing::slurp(file.string());
  auto entries = opc::read_entries(bytes);
  if (!entries) return std::nullopt;
  auto parsed = read::read_workbook(*entries);
  if (!parsed) return std::nullopt;
  return std::move(parsed->model);
}

TEST(SideBySide, CorpusWorkbooksRecalculateAlike) {
  size_t read = 0;
  for (const char* corpus : {"calc", "excel", "poi"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(QX_SHARED_DIR) / "corpus" / corpus))
      if (e.path().extension() == ".xlsx") files.push_back(e.path());
    // Directory iteration has no specified order; sorting makes the files come in the same order
    // on each run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      std::optional<WorkbookModel> model = read_model(file);
      if (!model) continue;
      ++read;
      expect_same_both_ways(*model, file.filename().string());
      // The model still holds what was read, because the comparison above worked on copies.
      for (Sheet& s : model->sheets) s.formulas_dynamic = true;
      expect_same_both_ways(*model, file.filename().string() + " (dynamic)");
    }
  }
  // Skipped files fail nothing by themselves, so without this a missing or unreadable corpus would
  // pass with nothing compared.
  EXPECT_GT(read, 100u);
}

// A sheet of constants in A:D and random formulas in E:L reading cells and ranges above, beside
// and below them (cycles), whole columns, lookups, texts and arrays that spill or are blocked.
WorkbookModel generated(uint32_t seed, uint32_t rows) {
  std::mt19937 rng(seed);
  const auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Data"));
  m.sheets.push_back(Sheet::empty("Other"));
  m.defined_names.push_back(DefinedName{"Rate", "Data!$A$2*2", std::nullopt, false});
  Sheet& s = m.sheets[0];
  // Takes zero-based positions and writes a single letter, so the column must stay below 26:
  // column 11, row 4 is L5.
  const auto cell_name = [](uint32_t col, uint32_t row) { return std::string(1, static_cast<char>('A' + col)) + std::to_string(row + 1); };
  for (uint32_t r = 0; r < rows; ++r) {
    s.set_cell(r, 0, Cell{std::nullopt, CellValue::number(pick(1000) / 10.0), std::nullopt});
    s.set_cell(r, 1, Cell{std::nullopt, CellValue::number(pick(50)), std::nullopt});
    s.set_cell(r, 2, Cell{std::nullopt, CellValue::text("k" + std::to_string(pick(20))), std::nullopt});
    // About a quarter of column D stays empty, so formulas also meet missing cells.
    if (pick(4) != 0) s.set_cell(r, 3, Cell{std::nullopt, CellValue::boolean(pick(2) == 0), std::nullopt});
    m.sheets[1].set_cell(r, 0, Cell{std::nullopt, CellValue::number(r), std::nullopt});
  }
  const auto any_cell = [&](uint32_t r) {
    // Mostly the row itself and the rows above; sometimes below, or a formula column.
    const uint32_t col = pick(10) < 7 ? pick(4) : 4 + pick(8);
    // Eight times in ten zero to four rows up, otherwise zero to four rows down. The arithmetic is
    // signed because row 1 less 3 would wrap around in uint32_t; the clamp then brings -2 back to
    // 0.
    const int64_t row = static_cast<int64_t>(r) + (pick(10) < 8 ? -static_cast<int64_t>(pick(5)) : pick(5));
    return cell_name(col, static_cast<uint32_t>(std::clamp<int64_t>(row, 0, rows - 1)));
  };
  const auto any_range = [&](uint32_t r) {
    const uint32_t col = pick(12);
    // The range starts at most nine rows above the formula and ends at most eleven below its
    // start. For r = 20 with draws 4 and 7, top is 16 and the end 23, so rows 17 to 24 by their
    // names. As top never exceeds r, the cut at the last row cannot turn the range round.
    const uint32_t top = r > 10 ? r - pick(10) : 0;
    return cell_name(col, top) + ":" + cell_name(col, std::min(rows - 1, top + pick(12)));
  };
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 4; c < 12; ++c) {
      // A fifth of the cells stay empty, which leaves some arrays room to spill while others meet
      // a neighbour.
      if (pick(5) == 0) continue;
      std::string f;
      switch (pick(14)) {
        case 0: f = any_cell(r) + "+" + any_cell(r); break;
        case 1: f = "SUM(" + any_range(r) + ")*" + any_cell(r); break;
        case 2: f = "IF(" + any_cell(r) + ">50," + any_cell(r) + ",\"low\")"; break;
        case 3: f = "VLOOKUP(" + any_cell(r) + ",A$1:B$" + std::to_string(rows) + ",2,FALSE)"; break;
        case 4: f = "MATCH(" + any_cell(r) + ",C:C,0)"; break;
        case 5: f = "C" + std::to_string(r + 1) + "&\"-\"&" + any_cell(r); break;
        case 6: f = "COUNTIF(C:C,C" + std::to_string(r + 1) + ")"; break;
        // One to three rows, so the result needs up to two free cells below its own.
        case 7: f = "SEQUENCE(" + std::to_string(1 + pick(3)) + ")"; break;
        case 8: f = "IFERROR(1/" + any_cell(r) + ",0)"; break;
        case 9: f = "Rate+Other!A" + std::to_string(r + 1); break;
        // The criteria come from the same k0 to k19 as the texts in column C, so they usually
        // match some rows.
        case 10: f = "SUMIFS(A:A,C:C,\"k" + std::to_string(pick(20)) + "\")"; break;
        case 11: f = "TEXT(" + any_cell(r) + ",\"0.0\")"; break;
        case 12: f = "MAX(" + any_range(r) + ")-MIN(" + any_range(r) + ")"; break;
        default: f = "UNIQUE(" + any_range(r) + ")"; break;
      }
      s.set_cell(r, c, Cell{std::move(f), CellValue(), std::nullopt});
    }
  return m;
}

TEST(SideBySide, GeneratedWorkbooksRecalculateAlike) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // The sizes run from 340 rows for seed 1 to 780 for seed 12.
    WorkbookModel m = generated(seed, 300 + 40 * seed);
    expect_same_both_ways(m, "seed " + std::to_string(seed));
    for (Sheet& s : m.sheets) s.formulas_dynamic = true;
    expect_same_both_ways(m, "seed " + std::to_string(seed) + " (dynamic)");
  }
}

// Cells of one level that together read more than the run's budget holds: those past it are
// limited in order, as on one thread.
TEST(SideBySide, SpentBudgetLimitsTheSameCells) {
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  Sheet& s = m.sheets[0];
  for (uint32_t r = 0; r < 200000; ++r) s.set_cell(r, 0, Cell{std::nullopt, CellValue::number(r % 7), std::nullopt});
  for (uint32_t r = 0; r < 80; ++r) {
    // These formulas read only constants, so none has to wait for another. Together they ask for
    // 80 * 200000 = 16 million cells. Column C then reads their results, limited ones included.
    s.set_cell(r, 1, Cell{"SUM(A:A)+" + std::to_string(r), CellValue(), std::nullopt});
    s.set_cell(r, 2, Cell{"B" + std::to_string(r + 1) + "*2", CellValue(), std::nullopt});
  }
  // Adds a long text to the run: 28572 of the constants equal 1, so the result would have 30000 +
  // 5 characters.
  s.set_cell(0, 3, Cell{"REPT(\"x\",30000)&COUNTIF(A:A,1)", CellValue(), std::nullopt});
  WorkbookModel alone = m;
  const RecalcReport r = engine::build_and_recalculate(alone, std::nullopt, {}, 0).second;
  // Without a limited cell the comparison below would say nothing about a spent budget.
  ASSERT_FALSE(r.limited.empty());
  expect_same_both_ways(m, "spent", std::nullopt);
}

}  // namespace
}  // namespace qx
