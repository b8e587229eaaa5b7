/*
 * Checks how reference text is rewritten when rows or columns are inserted or deleted. The first
 * test runs the full rewriter and flattens its variant result into a string, so one table can hold
 * every outcome. The later tests call the scanner, the comma splitter, the token and span readers
 * and the qualifier checks directly. Where a context is needed, it is built from one shared
 * workbook of three sheets, with the sheet at index 0 as the edited one.
 */
#include "ops/remap/scan.h"

#include <gtest/gtest.h>

#include "ops/remap/rewrite.h"
#include "ops_fixture.h"

namespace qx {
namespace {

using testing::delete_cols;
using testing::delete_rows;
using testing::insert_cols;
using testing::insert_rows;

// Built on the first call and shared afterwards; being const, it cannot carry changes from one
// test to another.
const WorkbookModel& book() {
  static const WorkbookModel wb = testing::sheets({"Sheet1", "Sheet2", "Sheet3"});
  return wb;
}

// Rewritten text comes back bare and the other outcomes as fixed phrases; an alternative not
// tested for here falls through to "unsupported".
std::string describe(const remap::TextRewrite& r) {
  if (auto* w = std::get_if<remap::Rewritten>(&r)) return w->text;
  if (std::holds_alternative<remap::Unchanged>(r)) return "unchanged";
  if (std::holds_alternative<remap::HostSheetNeeded>(r)) return "host sheet needed";
  if (std::holds_alternative<remap::ReprintRejected>(r)) return "reprint rejected";
  return "unsupported";
}

// The op must be a row or column edit that names a sheet, since both lookups are dereferenced
// unchecked. The text is read as if it stood on sheet 0.
std::string rewritten(const char* text, const Op& op, bool hostless = false, remap::DefinedNameSet names = {}) {
  const remap::RemapContext ctx = remap::RemapContext::build(book().sheets, *op.sheet());
  return describe(remap::rewrite_reference_text(text, *remap::structural_edit(op), remap::on_edited_sheet(0, ctx),
                                                hostless, names));
}

TEST(ReferenceText, RewritesPieceByPiece) {
  const Op top = insert_rows(0, 1, 1);
  struct Case {
    const char* text;
    Op op;
    // When true, a bare reference has no sheet to belong to. That matters only if the edit could
    // move it: A:A needs a host for a column insertion but not for a row insertion.
    bool hostless;
    const char* expect;
  } cases[] = {
      {"=Sheet1!$A$1", top, false, "=Sheet1!$A$2"},
      {"Sheet1!$A$1:$A$5,Sheet1!$C$1:$C$5", top, false, "Sheet1!$A$2:$A$6,Sheet1!$C$2:$C$6"},
      {"Sheet2!$A$1", top, false, "unchanged"},
      {"Gone!$A$1", top, false, "unchanged"},
      {"Sheet1!$3:$5", top, false, "Sheet1!$4:$6"},
      {"Sheet1!A:C", top, false, "unchanged"},
      {"Sheet1!$A$2", delete_rows(0, 1, 3), false, "#REF!"},
      {"Sheet1!$A$2:$A$9", delete_rows(0, 1, 3), false, "Sheet1!$A$1:$A$6"},
      {"", top, false, "unchanged"},
      {"   ", top, false, "unchanged"},
      {"$A$1", top, true, "host sheet needed"},
      {"A:A", insert_cols(0, 1, 1), true, "host sheet needed"},
      {"A:A", top, true, "unchanged"},
      // A tree with a whole column goes to the scanner, which steps over the error literal.
      {"SUM(Sheet1!A:A)+#N/A", delete_cols(0, 1, 1), false, "SUM(#REF!)+#N/A"},
      {"SUM(Sheet1!B:B)+#n/a", insert_cols(0, 1, 1), false, "SUM(Sheet1!C:C)+#n/a"},
      {"Sheet1!A1+#FOO", top, false, "unsupported"},
      {"(A1,B1", top, false, "unsupported"},
      {"A1)", top, false, "unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewritten(c.text, c.op, c.hostless), c.expect) << c.text;
}

TEST(ReferenceText, ScannerKeepsEverythingElse) {
  // Positions are zero-based here, so 0 means above row 1, the edit that insert_rows(0, 1, 1)
  // describes.
  const StructuralEdit one_row{StructuralEdit::Kind::InsertRows, 0, 1};
  const remap::RemapContext ctx = remap::RemapContext::build(book().sheets, 0);
  // Folds each outcome other than rewritten or unchanged into "unsupported", so these cases cannot
  // tell the refusals apart.
  auto scan = [&](const char* piece, remap::DefinedNameSet names = {}) {
    auto r = remap::scan_and_shift(piece, one_row, remap::on_edited_sheet(0, ctx), false, names);
    if (auto* w = std::get_if<remap::Rewritten>(&r)) return w->text;
    if (std::holds_alternative<remap::Unchanged>(r)) return std::string("unchanged");
    return std::string("unsupported");
  };
  EXPECT_EQ(scan("@Sheet1!B2 + 1"), "@Sheet1!B3 + 1");
  EXPECT_EQ(scan("A1#"), "A2#");
  EXPECT_EQ(scan("A1:B2#"), "unsupported");
  EXPECT_EQ(scan("SUM( A1 : B5 )"), "SUM( A2 : B6 )");
  // The quoted A1 is string content and stays; only the reference after the ampersand moves.
  EXPECT_EQ(scan("\"A1\"&A1"), "\"A1\"&A2");
  EXPECT_EQ(scan("'It''s'!A1&x"), "unsupported");
  EXPECT_EQ(scan("Table1[Col]"), "unsupported");
  EXPECT_EQ(scan("{1,2}+TRUE+3"), "unchanged");
  // The set holds the name in lower case, yet it matches MyName in the text.
  EXPECT_EQ(scan("MyName+A1", {"myname"}), "MyName+A2");
  // A defined name spelled like a cell makes the text ambiguous, so it is declined instead of
  // moved.
  EXPECT_EQ(scan("A1", {"a1"}), "unsupported");
}

TEST(ReferenceText, Readers) {
  // Of the six commas, three lie inside parentheses, quotes or braces and do not split, which
  // leaves four pieces.
  auto pieces = remap::split_top_level_commas("A1, SUM(B1,C1),\"x,y\",{1,2}").value();
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[1], " SUM(B1,C1)");
  EXPECT_FALSE(remap::split_top_level_commas("(A1,B1"));
  EXPECT_FALSE(remap::split_top_level_commas("A1)"));
  EXPECT_EQ(remap::split_top_level_commas("")->size(), 1u);

  auto t = std::get<remap::ReferenceToken>(remap::read_reference_token("'It''s'!A1", 0));
  EXPECT_EQ(*t.sheet, "It's");
  EXPECT_EQ(t.prefix, "'It''s'!");
  EXPECT_EQ(t.reference, "A1");
  EXPECT_EQ(*std::get<remap::ReferenceToken>(remap::read_reference_token("Sheet1:Sheet3!A1", 0)).sheet,
            "Sheet1:Sheet3");
  // A cell before the colon cannot start a sheet span, so the token ends at A1 and carries no
  // sheet.
  auto not_3d = std::get<remap::ReferenceToken>(remap::read_reference_token("A1:Sheet3!B2", 0));
  EXPECT_FALSE(not_3d.sheet);
  EXPECT_EQ(not_3d.reference, "A1");
  EXPECT_EQ(std::get<remap::SkipTo>(remap::read_reference_token("SUM(A:A)", 0)).pos, 3u);
  auto span = std::get<remap::ReferenceToken>(remap::read_reference_token("A:A)", 0));
  EXPECT_EQ(span.reference, "A:A");

  auto cols = remap::parse_row_column_range(" $A:$C ").value();
  EXPECT_TRUE(cols.columns && cols.abs_first && cols.abs_last);
  // The bounds are sorted but the dollar flags keep their written order: C:$A becomes 0 to 2 with
  // the second end still absolute.
  auto reversed = remap::parse_row_column_range("C:$A").value();
  EXPECT_EQ(reversed.first, 0u);
  EXPECT_EQ(reversed.last, 2u);
  EXPECT_FALSE(reversed.abs_first);
  EXPECT_TRUE(reversed.abs_last);
  EXPECT_FALSE(remap::parse_row_column_range("A1:C"));
  EXPECT_FALSE(remap::parse_row_column_range("0:3"));
  EXPECT_EQ(remap::format_row_column_range("Data!", 2, 4, false, true, false), "Data!$3:5");
}

TEST(ReferenceText, SheetQualifiers) {
  auto records = remap::scan_sheet_qualifiers("SUM([1]Sheet1!A1,'Sheet1:Gone'!B2,\"Sheet1!C3\",Data(1))");
  ASSERT_GE(records.size(), 4u);
  EXPECT_TRUE(records[1].after_bracket && records[1].qualified);
  const remap::RemapContext ctx = remap::RemapContext::build(book().sheets, 0);
  // One end of the span is the edited sheet and the other is unknown, so the span cannot be
  // resolved.
  EXPECT_TRUE(remap::has_unresolved_qualifier_on_edited_sheet("'Sheet1:Gone'!A1", ctx));
  EXPECT_FALSE(remap::has_unresolved_qualifier_on_edited_sheet("Gone!A1", ctx));
  EXPECT_FALSE(remap::has_unresolved_qualifier_on_edited_sheet("[1]Sheet1!A1+'Sheet2:Gone'!A1", ctx));
  EXPECT_TRUE(remap::text_mentions_edited_sheet("SHEET1!A1", ctx));
  EXPECT_FALSE(remap::text_mentions_edited_sheet("[1]Sheet1!A1", ctx));
  bool function = false;
  for (const auto& r : remap::scan_sheet_qualifiers("Data(1)+Data")) function = function || r.function_call;
  EXPECT_TRUE(function);
}

}  // namespace
}  // namespace qx
