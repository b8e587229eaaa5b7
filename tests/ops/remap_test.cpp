// The workbook passes of a structural edit: formulas, defined names, hyperlinks, charts, tables.
#include "ops/remap/remap.h"

#include <gtest/gtest.h>

#include <functional>

#include "calc/lexer.h"
#include "calc/parser/printer.h"
#include "ops/apply/apply.h"
#include "ops/remap/shift.h"
#include "ops_fixture.h"

namespace qx {
namespace {

using testing::a1;
using testing::delete_rows;
using testing::formula;
using testing::formula_at;
using testing::insert_cols;
using testing::insert_rows;

// Most edits below target sheet 0, which leaves Sheet2 to show what has to stay put.
WorkbookModel two_sheets() { return testing::sheets({"Sheet1", "Sheet2"}); }

TEST(FormulaRemap, RewritesWhatMovesAndKeepsTheRest) {
  WorkbookModel wb = two_sheets();
  wb.sheets[0].set_cell(0, 0, formula("A5"));
  wb.sheets[0].set_cell(0, 1, formula("Sheet2!A5"));
  wb.sheets[1].set_cell(0, 0, formula("Sheet1!A5"));
  wb.sheets[1].set_cell(0, 1, formula("A5"));
  // The spaces inside the brackets are deliberate: a rewritten formula is printed afresh and loses
  // them, while the inverse has to bring them back.
  wb.sheets[1].set_cell(0, 2, formula("SUM( Sheet1!A1:A3 )"));
  // A reference without a sheet name belongs to the sheet holding the formula. That is why A5
  // becomes A6 on Sheet1 but stays A5 on Sheet2, where only the references qualified with Sheet1
  // move.
  auto inverse = remap::remap_formulas(wb.sheets, insert_rows(0, 1, 1)).value();
  EXPECT_EQ(formula_at(wb, 0, "A1"), "A6");
  EXPECT_EQ(formula_at(wb, 0, "B1"), "Sheet2!A5");
  EXPECT_EQ(formula_at(wb, 1, "A1"), "Sheet1!A6");
  EXPECT_EQ(formula_at(wb, 1, "B1"), "A5");
  EXPECT_EQ(formula_at(wb, 1, "C1"), "SUM(Sheet1!A2:A4)");
  // One SetCell per rewritten cell, holding its content as it was, value kept.
  ASSERT_EQ(inverse.size(), 3u);
  // The inverse runs sheet by sheet in cell order, so entry 0 is A1 of the first sheet and entry 2
  // is C1 of the second, with its original spacing.
  EXPECT_TRUE(inverse[0].identical(Op{Op::SetCell{0, a1("A1"), formula("A5")}}));
  EXPECT_TRUE(inverse[2].identical(Op{Op::SetCell{1, a1("C1"), formula("SUM( Sheet1!A1:A3 )")}}));
  // A non-structural edit touches nothing.
  EXPECT_TRUE(remap::remap_formulas(wb.sheets, Op{Op::SetColumnWidth{0, 1, 3.0}}).value().empty());
}

TEST(FormulaRemap, RefusesWholeAndNamesTheFirstCell) {
  struct Case {
    const char* text;
    bool refused;
  } cases[] = {
      {"1+", true},                  // does not parse
      {"[1]Sheet1!A1", false},       // another workbook's sheet, which the edit does not move
      {"'Sheet1:Gone'!A1", true},    // the edited sheet paired with a sheet that does not exist
      {"'Sheet2:Gone'!A1", false},
      {"SUM(Table1[Amount])", false},  // tables follow the edit, so their references stay
  };
  for (const Case& c : cases) {
    WorkbookModel wb = two_sheets();
    // This formula can be rewritten and is visited before the bad one. Finding it unchanged after
    // a refusal proves that nothing is written until every formula has passed.
    wb.sheets[0].set_cell(3, 0, formula("A1"));
    wb.sheets[1].set_cell(0, 4, formula(c.text));
    // The same text sits again further down, in A8. Cells are visited row by row, so the error has
    // to name E1.
    wb.sheets[1].set_cell(7, 0, formula(c.text));
    const WorkbookModel before = wb;
    auto r = remap::remap_formulas(wb.sheets, insert_rows(0, 1, 1));
    EXPECT_EQ(!r.ok(), c.refused) << c.text;
    if (!r.ok()) {
      EXPECT_EQ(r.error().message(), "formula at sheet 1, E1 cannot be safely rewritten");
      EXPECT_TRUE(wb.eq(before));
    } else if (std::string_view(c.text).starts_with("[1]")) {
      EXPECT_EQ(*wb.sheets[1].cell(0, 4)->formula, c.text);
    }
  }
}

TEST(FormulaRemap, ManyDistinctTextsAndSharedTexts) {
  WorkbookModel wb = two_sheets();
  // Cells B1 to B1500 hold the references A1 to A1500, each a different text.
  for (uint32_t r = 0; r < 1500; ++r) wb.sheets[0].set_cell(r, 1, formula(("A" + std::to_string(r + 1)).c_str()));
  // B3 on the edited sheet also holds A3 and does change, so a result remembered for a text cannot
  // be reused without regard to the sheet it stands on.
  wb.sheets[1].set_cell(0, 0, formula("A3"));  // the same text, on a sheet that is not edited
  // Only formula text is rewritten here; cells are not moved. B1 is therefore still at B1 after
  // row 1 is deleted, and its reference to A1 has become #REF!.
  ASSERT_TRUE(remap::remap_formulas(wb.sheets, delete_rows(0, 1, 1)).ok());
  EXPECT_EQ(formula_at(wb, 0, "B1"), "#REF!");
  EXPECT_EQ(formula_at(wb, 0, "B1500"), "A1499");
  EXPECT_EQ(formula_at(wb, 1, "A1"), "A3");
}

// Formulas filled down a column share a shape, which rewrites all but the first without parsing
// them: every one comes out as parsing, shifting and printing it alone gives, those whose shape
// cannot tell (digits that are no row, texts not in canonical form, references pushed off the
// grid or collapsing to one cell) included.
TEST(FormulaRemap, FilledDownFormulasMatchOneByOne) {
  using Text = std::function<std::string(uint32_t)>;
  auto n = [](uint64_t v) { return std::to_string(v); };
  // Each function writes one column for r from 1 to 120. Those that test r % 2 or r % 3 alternate
  // between texts, so a neighbour's shape cannot simply be carried on. The one counting down from
  // 1048577 starts on the last row, 1048576, where an insertion pushes the reference off the grid.
  const std::vector<Text> columns = {
      [&](uint32_t r) { return "SUM(A" + n(r) + ":D" + n(r) + ")*2"; },
      [&](uint32_t r) { return "$A$" + n(r) + "+B" + n(r) + "-Sheet2!C" + n(r) + "+Sheet1!D" + n(r + 1); },
      [&](uint32_t r) { return "SUM(A" + n(r) + ":A" + n(r + 1) + ")"; },
      [&](uint32_t r) { return r % 2 ? "LOG10(A" + n(r) + ")" : "LOG(A" + n(r) + ",10)"; },
      [&](uint32_t r) { return r % 3 ? "A" + n(r) + "+1" : "A0" + n(r) + "+1"; },
      [&](uint32_t r) { return r % 2 ? "A0+A" + n(r) : "A" + n(r) + "+A" + n(r); },
      [&](uint32_t r) { return "\"x" + n(r % 4) + "\"&A" + n(r) + "&1.5E3"; },
      [&](uint32_t r) { return "A" + n(1048577 - r) + "*2"; },
      [&](uint32_t r) { return r % 2 ? "sum(a" + n(r) + ")" : "A" + n(r) + "+" + n(r) + ":" + n(r) + "+A:A"; },
      [&](uint32_t r) { return "INDEX(A" + n(r) + ":B" + n(r + 9) + ",1)+SUM(A" + n(r) + ":INDEX(B:B," + n(r) + "))"; },
  };
  // The edits fall both above and within the referenced rows. Inserting three rows above row 50,
  // for example, leaves A49 alone and turns A50 into A53, so one filled column holds both kept and
  // moved references.
  for (const Op& edit : {insert_rows(0, 1, 1), insert_rows(0, 50, 3), delete_rows(0, 10, 20), delete_rows(0, 1, 1)}) {
    WorkbookModel wb = two_sheets();
    for (uint32_t c = 0; c < columns.size(); ++c)
      for (uint32_t r = 1; r <= 120; ++r) wb.sheets[0].set_cell(r - 1, c + 5, formula(columns[c](r).c_str()));
    // The expected texts are worked out from this copy, since the pass overwrites the formulas in
    // place.
    const WorkbookModel before = wb;
    auto done = remap::remap_formulas(wb.sheets, edit);
    ASSERT_TRUE(done.ok()) << done.error().message();
    const StructuralEdit e = *remap::structural_edit(edit);
    // The predicate picks the references that point at sheet 0, counting unqualified ones as its
    // own because that sheet hosts the formulas.
    const remap::RemapContext ctx = remap::RemapContext::build(before.sheets, 0);
    const remap::SheetPredicate accepts = remap::on_edited_sheet(0, ctx);
    for (const auto& [pos, cell] : before.sheets[0].cells) {
      const std::string text(*cell.formula);
      auto moved = remap::shift_expr_refs(lexer::parse_formula(text).value(), e, accepts);
      // An empty result means that no reference moved, and then the original spelling must
      // survive: sum(a1) stays in lower case when rows are inserted above row 50.
      EXPECT_EQ(*wb.sheets[0].cell(pos.row, pos.col)->formula, moved ? parser::print_formula(*moved) : text) << text;
    }
  }
}

// A large sheet's formulas are read in stretches: the rewrites and the inverse keep visiting order,
// and of two refusals in different stretches the earlier cell is named, nothing changed.
TEST(FormulaRemap, LargeSheetKeepsVisitingOrder) {
  WorkbookModel wb = two_sheets();
  constexpr uint32_t kRows = 120000;
  for (uint32_t r = 0; r < kRows; ++r) wb.sheets[0].set_cell(r, 1, formula(("A" + std::to_string(r + 1)).c_str()));
  // The refusal is tried on a copy so that the good workbook is still unedited for the second
  // half.
  WorkbookModel refused = wb;
  // The later cell is set first, so the order of setting cannot account for the name reported.
  // Zero-based row 60000 is B60001.
  refused.sheets[0].set_cell(100000, 1, formula("1+"));
  refused.sheets[0].set_cell(60000, 1, formula("1+"));
  const WorkbookModel before = refused;
  auto r = remap::remap_formulas(refused.sheets, insert_rows(0, 1, 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "formula at sheet 0, B60001 cannot be safely rewritten");
  EXPECT_TRUE(refused.eq(before));

  auto inverse = remap::remap_formulas(wb.sheets, insert_rows(0, 1, 1)).value();
  ASSERT_EQ(inverse.size(), kRows);
  // Rows 65535 and 65536 lie on either side of a power of two, and the other two are the ends.
  // With one formula per row, entry r of the inverse belongs to row r.
  for (uint32_t r : {0u, 65535u, 65536u, kRows - 1}) {
    EXPECT_EQ(*wb.sheets[0].cell(r, 1)->formula, "A" + std::to_string(r + 2));
    EXPECT_TRUE(inverse[r].identical(Op{Op::SetCell{0, CellRef{r, 1}, formula(("A" + std::to_string(r + 1)).c_str())}}));
  }
}

TEST(DefinedNameRemap, ScopesHostsAndRefusals) {
  // Each call builds a fresh workbook and returns both the outcome and the names as they stand
  // afterwards, so a check can look at either. The third field of a name is the sheet it is local
  // to, or nullopt for the whole workbook.
  auto run = [](std::vector<DefinedName> names, size_t sheets, const Op& op) {
    WorkbookModel wb = sheets == 1 ? testing::sheets({"Sheet1"}) : two_sheets();
    wb.defined_names = std::move(names);
    auto r = remap::remap_defined_names(wb, op);
    return std::make_pair(std::move(r), wb.defined_names);
  };
  const Op top = insert_rows(0, 1, 1);
  {
    auto [r, names] = run({{"Data", "Sheet1!$A$1:$B$5", std::nullopt, false}, {"Other", "Sheet2!$A$1", std::nullopt, false}},
                          2, top);
    // Success carries an optional inverse, which is present here because one name changed.
    ASSERT_TRUE(r.ok() && *r);
    EXPECT_EQ(names[0].formula, "Sheet1!$A$2:$B$6");
    EXPECT_EQ(names[1].formula, "Sheet2!$A$1");
    EXPECT_EQ((*r)->as<Op::SetDefinedNames>()->names[0].formula, "Sheet1!$A$1:$B$5");
  }
  {
    auto [r, names] = run({{"Other", "Sheet2!$A$1", std::nullopt, false}}, 2, top);
    ASSERT_TRUE(r.ok());
    // No name changed, so the pass succeeds without an inverse.
    EXPECT_FALSE(*r);
  }
  // An unqualified reference in a workbook-level name has no sheet to point into.
  EXPECT_EQ(run({{"Bare", "$A$1", std::nullopt, false}}, 2, top).first.error().message(),
            "defined name Bare cannot be safely rewritten");
  // With a single sheet, the bare reference can only mean that one, so it is shifted instead of
  // refused.
  EXPECT_EQ(run({{"Bare", "$A$1", std::nullopt, false}}, 1, top).second[0].formula, "$A$2");
  // A local name resolves bare references on its own sheet: scope 0 is the edited sheet and moves,
  // scope 1 is the other and stays.
  EXPECT_EQ(run({{"Local", "$A$1", 0u, false}}, 2, top).second[0].formula, "$A$2");
  EXPECT_EQ(run({{"Local", "$A$1", 1u, false}}, 2, top).second[0].formula, "$A$1");
  // Losing the target is not a refusal; the name is kept and points to #REF!.
  EXPECT_EQ(run({{"Gone", "Sheet1!$A$1", std::nullopt, false}}, 2, delete_rows(0, 1, 1)).second[0].formula, "#REF!");
  // What the rewriting cannot follow is kept unless it concerns the edited sheet.
  EXPECT_EQ(run({{"T", "Table1[Col]+Sheet2!A1", std::nullopt, false}}, 2, top).second[0].formula, "Table1[Col]+Sheet2!A1");
  // The same unreadable #FOO is refused by two routes: here the text names the edited sheet, and
  // in the next check the name is local to it.
  EXPECT_FALSE(run({{"T", "Sheet1!A1+#FOO", std::nullopt, false}}, 2, top).first.ok());
  EXPECT_FALSE(run({{"T", "A1+#FOO", 0u, false}}, 2, top).first.ok());
  // The text starts at 9 characters and grows by 10 at a time, so the loop stops at 32769. Every
  // term refers to the edited sheet, so the name cannot just be kept as it is.
  std::string huge = "Sheet1!A1";
  while (huge.size() < 32768) huge += "+Sheet1!A1";
  EXPECT_FALSE(run({{"Big", huge, std::nullopt, false}}, 2, top).first.ok());
}

TEST(HyperlinkRemap, LocationsFollow) {
  WorkbookModel wb = two_sheets();
  auto link = [](const char* location) {
    Hyperlink h;
    h.range = testing::range("A1");
    h.location = location;
    return h;
  };
  // Both sheets get the same locations, so the bare A5 shows the difference: it moves on Sheet2,
  // the edited sheet, and stays on Sheet1.
  for (const char* l : {"Sheet2!A5", "#Sheet2!A5", "Sheet2!A5#note", "A5", "Named", "not a ref ("}) {
    wb.sheets[0].hyperlinks.push_back(link(l));
    wb.sheets[1].hyperlinks.push_back(link(l));
  }
  // This link has no location at all, which the helper below lists as "-".
  wb.sheets[1].hyperlinks.push_back(Hyperlink{testing::range("B2"), std::string("https://x"), {}, {}, {}});
  const WorkbookModel before = wb;
  // The pass returns a plain list and has no way to refuse: a location it cannot read as a
  // reference is left alone. A leading # and a trailing #note are kept around the rewritten part.
  OpList inverse = remap::remap_hyperlinks(wb.sheets, insert_rows(1, 1, 1));
  auto locations = [&](SheetId s) {
    std::vector<std::string> out;
    for (const Hyperlink& h : wb.sheets[s].hyperlinks) out.push_back(h.location.value_or("-"));
    return out;
  };
  EXPECT_EQ(locations(0), (std::vector<std::string>{"Sheet2!A6", "#Sheet2!A6", "Sheet2!A6#note", "A5", "Named", "not a ref ("}));
  EXPECT_EQ(locations(1),
            (std::vector<std::string>{"Sheet2!A6", "#Sheet2!A6", "Sheet2!A6#note", "A6", "Named", "not a ref (", "-"}));
  // There is one operation per changed sheet, and it restores that sheet's whole list of links.
  ASSERT_EQ(inverse.size(), 2u);
  EXPECT_EQ(inverse[1].as<Op::SetHyperlinks>()->hyperlinks, before.sheets[1].hyperlinks);

  // The first edit moved the targets to row 6, so this deletes exactly that row. The whole
  // location becomes #REF!, without doubling the leading # of the second link.
  remap::remap_hyperlinks(wb.sheets, delete_rows(1, 6, 6));
  EXPECT_EQ(*wb.sheets[0].hyperlinks[1].location, "#REF!");
  EXPECT_EQ(*wb.sheets[0].hyperlinks[0].location, "#REF!");
}

// Anchor corners are given as column, column offset, row, row offset, all zero-based, so the
// default spans rows 3 to 10 in A1 terms.
ChartFrame chart(std::vector<std::string> refs, ChartAnchor anchor = ChartAnchor::two_cell({0, 0, 2, 0}, {5, 0, 9, 0},
                                                                                             AnchorEditAs::TwoCell)) {
  ChartFrame f{"xl/charts/chart1.xml", "xl/drawings/drawing1.xml", 0, std::move(anchor), {}};
  for (auto& r : refs) f.refs.push_back(ChartRef{ChartRefKind::Values, std::move(r)});
  return f;
}

TEST(ChartRemap, ReferencesAndAnchors) {
  WorkbookModel wb = testing::sheets({"Data", "Report"});
  wb.sheets[1].chart_frames.push_back(
      chart({"Data!$B$2:$B$10", " (Data!$B$2:$B$4,Data!$D$2:$D$4) ", "Report!$A$1", "Report!$A$1+#FOO"}));
  // The chart sits on Report and reads from Data, the edited sheet. The bracketed list is printed
  // afresh and loses its outer spaces, whereas the unreadable text naming only Report is kept as
  // it is.
  auto inverse = remap::remap_chart_refs(wb, insert_rows(0, 1, 1)).value();
  const auto& refs = wb.sheets[1].chart_frames[0].refs;
  EXPECT_EQ(refs[0].formula, "Data!$B$3:$B$11");
  EXPECT_EQ(refs[1].formula, "(Data!$B$3:$B$5,Data!$D$3:$D$5)");
  EXPECT_EQ(refs[2].formula, "Report!$A$1");
  EXPECT_EQ(refs[3].formula, "Report!$A$1+#FOO");
  ASSERT_EQ(inverse.size(), 1u);
  // The inverse addresses the sheet that holds the chart, not the one that was edited.
  EXPECT_EQ(inverse[0].as<Op::SetChartFrames>()->sheet, 1u);
  // The anchor of a chart on another sheet does not move.
  EXPECT_EQ(wb.sheets[1].chart_frames[0].anchor, chart({}).anchor);

  // Two reasons to refuse: a sheet pair that includes the edited sheet but has no valid other end,
  // and unreadable text that mentions the edited sheet.
  for (const char* bad : {"'Data:Gone'!$A$1", "Data!$A$1+#FOO"}) {
    WorkbookModel w = testing::sheets({"Data", "Report"});
    w.sheets[1].chart_frames.push_back(chart({bad}));
    const WorkbookModel before = w;
    auto r = remap::remap_chart_refs(w, insert_rows(0, 1, 1));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "chart reference in xl/charts/chart1.xml cannot be safely rewritten");
    EXPECT_TRUE(w.eq(before));
  }
  // A structured reference names a table, which follows the edit itself.
  WorkbookModel own = testing::sheets({"Data"});
  own.sheets[0].chart_frames.push_back(chart({"Table1[Col]"}));
  ASSERT_TRUE(remap::remap_chart_refs(own, insert_rows(0, 1, 1)).ok());
  EXPECT_EQ(own.sheets[0].chart_frames[0].refs[0].formula, "Table1[Col]");
}

TEST(ChartRemap, AnchorRules) {
  // Rows come back one-based to match the edits. Only a two-cell anchor may be passed, as std::get
  // throws for the other kinds.
  auto rows_of = [](const ChartAnchor& a) {
    const auto& t = std::get<ChartAnchor::TwoCell>(a.v);
    return std::make_pair(t.from.row + 1, t.to.row + 1);
  };
  auto two = [](uint32_t from, uint32_t to, AnchorEditAs as) {
    return ChartAnchor::two_cell({1, 7, from - 1, 9}, {4, 0, to - 1, 3}, as);
  };
  using K = remap::AnchorShift::Kind;
  // Both corners lie below the insertion, so rows 3 and 10 move by two to 5 and 12 and the size is
  // kept.
  auto s = remap::shift_anchor(two(3, 10, AnchorEditAs::TwoCell), insert_rows(0, 2, 2));
  EXPECT_EQ(rows_of(s.anchor), std::make_pair(5u, 12u));
  // The deleted rows lie between the corners: the top stays at 3 and the bottom goes from 10 to 8,
  // so the chart shrinks.
  s = remap::shift_anchor(two(3, 10, AnchorEditAs::TwoCell), delete_rows(0, 5, 6));
  EXPECT_EQ(rows_of(s.anchor), std::make_pair(3u, 8u));
  // With OneCell only the top corner ties the chart to the grid. Rows 4 and 5 are below it, so the
  // bottom corner does not follow.
  s = remap::shift_anchor(two(3, 10, AnchorEditAs::OneCell), delete_rows(0, 4, 5));
  EXPECT_EQ(s.kind, K::Unchanged);
  EXPECT_EQ(remap::shift_anchor(two(3, 10, AnchorEditAs::Absolute), insert_rows(0, 1, 5)).kind, K::Unchanged);
  // Rows 3 to 8 swallow both corners, 4 and 6, and each lands on row 3, where the gap closes. The
  // top corner keeps its offset of 9.
  s = remap::shift_anchor(two(4, 6, AnchorEditAs::TwoCell), delete_rows(0, 3, 8));
  EXPECT_EQ(rows_of(s.anchor), std::make_pair(3u, 3u));
  EXPECT_EQ(std::get<ChartAnchor::TwoCell>(s.anchor.v).from.rowOff, 9);
  // The anchor is on the last row of the grid, so a single inserted row leaves it nowhere to go.
  const ChartAnchor edge = ChartAnchor::one_cell({0, 0, kMaxRows - 1, 0}, {10, 10});
  EXPECT_EQ(remap::shift_anchor(edge, insert_rows(0, 1, 1)).kind, K::OffGrid);
  EXPECT_EQ(remap::shift_anchor(edge, Op{Op::SetColumnWidth{0, 1, 2.0}}).kind, K::Unchanged);
  const ChartAnchor absolute = ChartAnchor::absolute({5, 5}, {10, 10});
  EXPECT_EQ(remap::shift_anchor(absolute, insert_cols(0, 1, 3)).kind, K::Unchanged);
}

TEST(TableRemap, TablesFollowOrRefuse) {
  // Sales has its header in row 3, data in rows 4 to 9 and totals in row 10. The last three fields
  // of a table are its sheet, header rows and totals rows.
  auto book = [] {
    WorkbookModel wb = two_sheets();
    wb.tables.push_back(Table{"Sales", {"Region", "Amount", "Total"}, testing::range("B3:D10"), 0, 1, 1});
    wb.tables.push_back(Table{"Other", {"X"}, testing::range("A1:A4"), 1, 1, 0});
    return wb;
  };
  // Row edits may resize the table as long as the header, the totals and some data remain. Column
  // edits may only move it: inserting at column 2, its left edge, shifts it, while column 3 is
  // already inside and is refused.
  struct Case {
    Op op;
    const char* expect;  // the range of Sales, or "refused"
  } cases[] = {
      {insert_rows(0, 1, 2), "B5:D12"},   // above: moves
      {insert_rows(0, 3, 1), "B4:D11"},   // at the header: moves
      {insert_rows(0, 5, 2), "B3:D12"},   // inside: grows
      {insert_rows(0, 11, 1), "B3:D10"},  // below: stays
      {delete_rows(0, 5, 6), "B3:D8"},    // data rows: shrinks
      {delete_rows(0, 1, 2), "B1:D8"},
      {delete_rows(0, 3, 3), "refused"},  // the header
      {delete_rows(0, 10, 12), "refused"},  // the totals row
      {delete_rows(0, 4, 9), "refused"},  // every data row
      {insert_cols(0, 2, 1), "C3:E10"},
      {insert_cols(0, 3, 1), "refused"},  // inside: would add a table column
      {insert_cols(0, 5, 1), "B3:D10"},
      {testing::delete_cols(0, 1, 1), "A3:C10"},
      {testing::delete_cols(0, 4, 5), "refused"},
  };
  for (const Case& c : cases) {
    WorkbookModel wb = book();
    auto r = remap::remap_tables(wb, c.op);
    if (std::string(c.expect) == "refused") {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), "table Sales cannot follow this edit");
      // A refusal must leave the tables as they were, so they are compared with a freshly built
      // workbook.
      EXPECT_EQ(wb.tables, book().tables);
      continue;
    }
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(wb.tables[0].range.to_a1(), c.expect);
    EXPECT_EQ(wb.tables[1].range.to_a1(), "A1:A4");  // on the other sheet
    // An inverse is returned exactly when the range of Sales changed, so an edit below or to the
    // right of it gives none.
    EXPECT_EQ(r->has_value(), wb.tables[0].range.to_a1() != "B3:D10");
  }
}

}  // namespace
}  // namespace qx
