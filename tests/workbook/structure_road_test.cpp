// Structural edits through the edit road: the model, the shared document and the histories after
// each edit, undo and redo; refusals that change nothing; and random histories on the incremental
// road against the long one, a view cached before a step being after it the one built afresh or
// gone.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "authority/bind.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/listeners.h"
#include "workbook/queries.h"
#include "workbook/recalc_entry.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "support/authority_error.h"
#include "view_check.h"
#include "ydoc/doc.h"
#include "ydoc/update.h"

namespace qx {
namespace {

std::string formula_at(const WorkbookState& s, SheetId sheet, const char* a1) {
  const CellRef c = CellRef::parse_a1(a1).value();
  const Cell* cell = s.content.model().sheets[sheet].cell(c.row, c.col);
  return cell && cell->formula ? std::string(*cell->formula) : "<none>";
}

// Folds the three possible results into one string, so a single comparison covers both success and
// the exact text of a refusal. The fixed time keeps formulas that read the clock repeatable from
// run to run.
std::string applied(WorkbookState& s, OpList ops) {
  auto r = workbook::apply_sheet_ops(s, std::move(ops), 45000.0);
  if (!r) return engine_error::display(r.error());
  return r->applied ? "applied" : "unchanged";
}

// The document as the workbook reads it: the sheet order and the maps of the sheets in it, the
// catalogue and the metadata. What an undo leaves on purpose stays out: the structure generation
// only grows; the map of a sheet taken out of the order stays in "xlsx:sheets" so that its key can
// come back; and a formula cell's cached value is the one the workbook held when the cell was last
// written (a recalculation writes nothing into the document), so undo writes the newer one.
ydoc::Any without_cached_values(const ydoc::Any& sheet) {
  ydoc::Any::Map out = sheet.as_map();
  for (auto& [key, value] : out) {
    if (key != "contents") continue;
    ydoc::Any::Map contents = value.as_map();
    for (auto& [cell, content] : contents) {
      auto items = content.as_array();
      // Three items mean a formula cell with its cached value last, so [x, y, 9] becomes [x, y].
      // Entries of another length keep all they have, and a constant that changed still shows as a
      // difference.
      if (items.size() == 3) content = ydoc::Any::array(ydoc::Any::Array({items[0], items[1]}));
    }
    value = ydoc::Any::map(std::move(contents));
  }
  return ydoc::Any::map(std::move(out));
}

ydoc::Any live_document(const WorkbookState& s) {
  const ydoc::Any json = s.collab.replica().document->read().to_json();
  ydoc::Any::Map meta = json.find("xlsx")->as_map();
  std::erase_if(meta, [](const auto& e) { return e.first == "structureGeneration"; });
  ydoc::Any::Map sheets;
  // Sheets are reached through the order, which is what leaves out the map of a removed sheet.
  // Each key in the order must have a map, since the result of find is dereferenced at once.
  for (const ydoc::Any& key : json.find("xlsx:sheet-order")->as_array())
    sheets.emplace_back(key.as_string(), without_cached_values(*json.find("xlsx:sheets")->find(key.as_string())));
  return ydoc::Any::map({{"xlsx", ydoc::Any::map(std::move(meta))},
                         {"xlsx:cell-formats", *json.find("xlsx:cell-formats")},
                         {"xlsx:sheet-order", *json.find("xlsx:sheet-order")},
                         {"xlsx:sheets", ydoc::Any::map(std::move(sheets))}});
}

// The first path at which two document values differ, for the failure message.
std::string first_difference(const ydoc::Any& a, const ydoc::Any& b, const std::string& path = "") {
  // An empty string means equal, and the callers below rely on that. With the arrays ["a", "b"]
  // and ["a", "c"] under the key k, the result is "/k/1: b / c".
  if (a == b) return "";
  if (a.kind() == ydoc::Any::Kind::Map && b.kind() == ydoc::Any::Kind::Map) {
    for (const auto& [k, v] : a.as_map()) {
      const ydoc::Any* w = b.find(k);
      if (!w) return path + "/" + k + " only on the left";
      if (auto d = first_difference(v, *w, path + "/" + k); !d.empty()) return d;
    }
    // The first pass walks the keys of a and so cannot see a key that only b has; this second pass
    // finds those.
    for (const auto& [k, v] : b.as_map())
      if (!a.find(k)) return path + "/" + k + " only on the right";
  }
  if (a.kind() == ydoc::Any::Kind::Array && b.kind() == ydoc::Any::Kind::Array) {
    // Lengths are compared first because the loop below uses the indexes of a on b.
    if (a.as_array().size() != b.as_array().size()) return path + " length";
    for (size_t i = 0; i < a.as_array().size(); ++i)
      if (auto d = first_difference(a.as_array()[i], b.as_array()[i], path + "/" + std::to_string(i)); !d.empty()) return d;
  }
  if (a.kind() == ydoc::Any::Kind::String && b.kind() == ydoc::Any::Kind::String)
    return path + ": " + a.as_string() + " / " + b.as_string();
  if (a.kind() == ydoc::Any::Kind::Number && b.kind() == ydoc::Any::Kind::Number)
    return path + ": " + std::to_string(a.as_number()) + " / " + std::to_string(b.as_number());
  if (a.kind() == ydoc::Any::Kind::BigInt && b.kind() == ydoc::Any::Kind::BigInt)
    return path + ": " + std::to_string(a.as_bigint()) + " / " + std::to_string(b.as_bigint());
  // Reached when the kinds differ, but also for unequal values of a kind that has no branch above;
  // then both numbers printed are the same.
  return path + " kinds " + std::to_string(int(a.kind())) + " " + std::to_string(int(b.kind()));
}

struct Snapshot {
  // The state at one moment, held by value so that later edits to the workbook do not reach it. It
  // offers two checks: expect_document_and_model is for the state after undo or redo, where cached
  // values, version and history may differ, and expect_unchanged is for a refused edit, where none
  // of them may.
  WorkbookModel model;
  ydoc::Any document;
  std::string version;
  size_t undo = 0, redo = 0;
  std::vector<uint8_t> state_vector;

  explicit Snapshot(const WorkbookState& s)
      : model(s.content.model()),
        document(live_document(s)),
        version(workbook::version_text(s)),
        undo(s.history.ops().undo.size()),
        redo(s.history.ops().redo.size()) {
    state_vector = ydoc::encode_state_vector(s.collab.replica().document->read().state_vector());
  }
  // The document as a peer reads it and the model's contents (cached values aside: a structural
  // step recalculates).
  void expect_document_and_model(const WorkbookState& s) const {
    EXPECT_EQ(first_difference(live_document(s), document), "");
    // The sizes must agree before the loop indexes both lists. An ASSERT leaves only this
    // function, so the calling test goes on to its next step.
    ASSERT_EQ(s.content.model().sheets.size(), model.sheets.size());
    for (size_t i = 0; i < model.sheets.size(); ++i) {
      EXPECT_TRUE(s.content.model().sheets[i].eq_except_cells(model.sheets[i])) << "sheet " << i;
      // Equal counts, together with finding every cell of the snapshot below, show that the sheet
      // has no extra cells. Without the count an undo that left a stray cell behind would pass.
      EXPECT_EQ(s.content.model().sheets[i].cells.size(), model.sheets[i].cells.size());
      for (const auto& [pos, cell] : model.sheets[i].cells) {
        const Cell* now = s.content.model().sheets[i].cell(pos.row, pos.col);
        ASSERT_TRUE(now);
        EXPECT_EQ(now->formula, cell.formula);
        EXPECT_EQ(now->style, cell.style);
        // A constant must come back exactly as it was. The value of a formula cell is skipped, as
        // the recalculation after the step may have changed it.
        if (!cell.formula) {
          EXPECT_TRUE(now->value.identical(cell.value));
        }
      }
    }
    EXPECT_TRUE(s.content.model().defined_names == model.defined_names);
    EXPECT_TRUE(s.content.model().tables == model.tables);
  }
  void expect_unchanged(const WorkbookState& s) const {
    // Unlike the check above, this one compares the models with eq, without leaving out the values
    // of formula cells.
    EXPECT_TRUE(s.content.model().eq(model));
    EXPECT_TRUE(live_document(s) == document);
    EXPECT_EQ(workbook::version_text(s), version);
    EXPECT_EQ(s.history.ops().undo.size(), undo);
    EXPECT_EQ(s.history.ops().redo.size(), redo);
    // The state vector counts what each client has inserted, so it shows a write that was taken
    // back again and left the same content.
    EXPECT_EQ(ydoc::encode_state_vector(s.collab.replica().document->read().state_vector()), state_vector);
  }
};

// The document binds to the working model: what a peer would read is what the workbook holds.
void expect_document_binds(const WorkbookState& s) {
  // Builds a second model from the shared document and its base alone; the working model takes no
  // part in it, so an edit that reached only one of the two shows up below.
  auto bound = authority::bind_authored_state(*s.collab.replica().document, *s.collab.replica().base, false);
  ASSERT_TRUE(bound.ok()) << bound.error();
  Snapshot{s}.expect_document_and_model(s);
  ASSERT_EQ(bound->model.sheets.size(), s.content.model().sheets.size());
  for (size_t i = 0; i < s.content.model().sheets.size(); ++i) {
    // Names, merges and formulas are compared, with the cell count guarding against extra cells.
    // Cell values are not, because the document may hold an older cached value than the workbook.
    EXPECT_EQ(bound->model.sheets[i].name, s.content.model().sheets[i].name);
    EXPECT_EQ(bound->model.sheets[i].cells.size(), s.content.model().sheets[i].cells.size());
    EXPECT_EQ(bound->model.sheets[i].merges, s.content.model().sheets[i].merges);
    for (const auto& [pos, cell] : s.content.model().sheets[i].cells) {
      const Cell* b = bound->model.sheets[i].cell(pos.row, pos.col);
      ASSERT_TRUE(b) << i << " " << pos.row << ":" << pos.col;
      EXPECT_EQ(b->formula, cell.formula);
    }
  }
  EXPECT_TRUE(bound->model.defined_names == s.content.model().defined_names);
  EXPECT_TRUE(bound->model.tables == s.content.model().tables);
}

TEST(StructureRoad, EditsUndoAndRedoKeepModelAndDocumentTogether) {
  auto s = testing::open_edit_workbook();
  ASSERT_TRUE(s);
  const Snapshot start(*s);
  // Each inner list is applied as one edit and makes one undo step, so the fourth, with its two
  // operations, goes back in a single undo. The last step removes the sheet the fourth one
  // inserted, which makes undo bring back a whole sheet.
  const std::vector<OpList> steps = {
      {Op{Op::InsertRows{0, 0, 2}}},
      {Op{Op::DeleteColumns{0, 0, 1}}},
      {Op{Op::AddMerge{0, CellRange::parse_a1("D5:E6").value()}}},
      {Op{Op::InsertSheet{1, "Inserted"}}, Op{Op::RenameSheet{0, "First Sheet"}}},
      {Op{Op::RemoveSheet{1}}},
  };
  std::vector<Snapshot> after;
  for (const OpList& ops : steps) {
    ASSERT_EQ(applied(*s, ops), "applied");
    expect_document_binds(*s);
    after.emplace_back(*s);
  }
  // A reference to B1 moves to B3 when two rows go in above it and to A3 when column A goes; the
  // new sheet name has a space and so needs quotes. Sheet 1 is the old second sheet again, now
  // that the inserted one is gone.
  EXPECT_EQ(formula_at(*s, 1, "A1"), "'First Sheet'!A3+1");
  // The cell was at B2: two rows down and one column left make it A4. Its sum read cells of the
  // deleted column, so only #REF! is left of the range.
  EXPECT_EQ(formula_at(*s, 0, "A4"), "SUM(#REF!)");
  // The condition tests i before lowering it, so the body sees 4 down to 0 and the unsigned index
  // never wraps inside it. Undoing step i must give the state after step i - 1, or the start when
  // i is 0.
  for (size_t i = steps.size(); i-- > 0;) {
    ASSERT_TRUE(workbook::undo_local(*s, 45000.0).ok());
    (i == 0 ? start : after[i - 1]).expect_document_and_model(*s);
  }
  // Redo goes forward again, and after[i] was taken right after step i was first applied, so the
  // same snapshots serve both directions.
  for (size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(workbook::redo_local(*s, 45000.0).ok());
    after[i].expect_document_and_model(*s);
  }
  // The sheet order in the document follows, with the inserted sheet keeping its key.
  const ydoc::Any json = s->collab.replica().document->read().to_json();
  auto order = json.find("xlsx:sheet-order")->as_array();
  // The last redo takes the inserted sheet out again, which leaves two keys in the order.
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].as_string(), "sheet:0");
  EXPECT_EQ(order[1].as_string(), "sheet:1");
}

TEST(StructureRoad, RefusalsChangeNothing) {
  auto s = testing::open_edit_workbook();
  ASSERT_TRUE(s);
  // A constant in the last row is what makes the later insertion of one row at index 5 fail, as
  // the cell has nowhere to go.
  ASSERT_EQ(applied(*s, {Op{Op::SetCell{0, CellRef{kMaxRows - 1, 3}, Cell{std::nullopt, CellValue::number(1), {}}}}}),
            "applied");
  // The table is put straight into the model, without an operation. It starts in row 3, which is
  // row index 2, so deleting that row below would take its top row.
  s->content.mutable_model().tables.push_back(
      Table{"Sales", {"A", "B"}, CellRange::parse_a1("G3:H9").value(), 0, 1, 0});
  // Taken after both preparations, so that they count as part of the state the refusals must keep.
  const Snapshot before(*s);
  // Each case pairs one operation with its exact message. Some limits are met narrowly: "s1"
  // clashes with S1 because case is ignored, the long name has 32 characters where 31 are allowed,
  // and 16000 + 1000 columns pass the last column although the start is inside the grid.
  struct Case {
    Op op;
    const char* message;
  } cases[] = {
      {Op{Op::InsertRows{9, 0, 1}}, "sheet 9 out of range"},
      {Op{Op::InsertRows{0, kMaxRows, 1}}, "row operation exceeds sheet bounds"},
      {Op{Op::DeleteColumns{0, 16000, 1000}}, "column operation exceeds sheet bounds"},
      {Op{Op::InsertColumns{0, 0, 0}}, "column operation count must be positive"},
      {Op{Op::InsertRows{0, 5, 1}}, "row insertion would push cells off the sheet"},
      {Op{Op::DeleteRows{0, 2, 1}}, "table Sales cannot follow this edit"},
      {Op{Op::InsertSheet{0, "s1"}}, "duplicate sheet name: S1"},
      {Op{Op::RenameSheet{1, "A name of thirty-two characters!"}}, "invalid sheet name: \"A name of thirty-two characters!\""},
      {Op{Op::RenameSheet{1, "a:b"}}, "invalid sheet name: \"a:b\""},
      {Op{Op::RenameSheet{1, "'quoted"}}, "invalid sheet name: \"'quoted\""},
      {Op{Op::InsertSheet{5, "Later"}}, "sheet index 5 out of range"},
      {Op{Op::RemoveSheet{2}}, "sheet index 2 out of range"},
      {Op{Op::AddMerge{0, CellRange{CellRef{3, 3}, CellRef{1, 1}}}}, "range start must be above and left of range end"},
      {Op{Op::SetDefinedNames{{}}}, "restore sheet operations are internal"},
      {Op{Op::SetTables{{}}}, "restore sheet operations are internal"},
  };
  // All cases run on the same workbook, so each refusal must leave it whole for the next one. The
  // check inside the loop ties a change to the case that made it.
  for (const Case& c : cases) {
    EXPECT_EQ(applied(*s, {c.op}), c.message);
    before.expect_unchanged(*s);
  }
  // Removing the only sheet leaves a workbook that no reader accepts: refused by the operation.
  ASSERT_EQ(applied(*s, {Op{Op::RemoveSheet{1}}}), "applied");
  // The removal just above was a real edit, so the earlier snapshot no longer fits and a new one
  // is needed.
  const Snapshot one(*s);
  EXPECT_EQ(applied(*s, {Op{Op::RemoveSheet{0}}}), "a workbook must keep at least one sheet");
  one.expect_unchanged(*s);
}

// ---- the incremental road against the long one

struct Twin {
  // One workbook and the events its listener received. The callback set up in the test keeps a
  // pointer to this object, so a Twin must stay where it is once the listener is in place.
  std::unique_ptr<WorkbookState> state;
  std::vector<ChangeEvent> events;
};

std::string outcome(const Result<EditOutcome, EngineError>& r) {
  if (!r) return "error: " + engine_error::display(r.error());
  std::string out = r->applied ? "applied" : "unchanged";
  // A bar is written even for an empty list, so a cell that moves from one list to another changes
  // the text. With A1 of the first sheet changed and nothing else, the result is "applied | 0!A1 |
  // |". The order inside a list counts too.
  for (const auto* list : {&r->changed, &r->cycles, &r->limited}) {
    out += " |";
    for (const CellAddress& a : *list) out += " " + std::to_string(a.sheet) + "!" + a.cell.to_a1();
  }
  return out;
}

void expect_same(const WorkbookState& a, const WorkbookState& b) {
  EXPECT_TRUE(a.content.model().eq(b.content.model()));
  // Compares the encoded updates and not just the contents, so both roads must have written the
  // same operations in the same order under the same client id.
  EXPECT_EQ(authority::state_as_update(*a.collab.replica().document),
            authority::state_as_update(*b.collab.replica().document));
  EXPECT_EQ(a.version.counter(), b.version.counter());
  EXPECT_EQ(a.calc.last_calculation(), b.calc.last_calculation());
  EXPECT_TRUE(a.content.sheet_origins() == b.content.sheet_origins());
  EXPECT_EQ(a.content.active_sheet(), b.content.active_sheet());
  // Both histories must have the same length before the loops below compare them entry by entry
  // with the index of one used on the other.
  ASSERT_EQ(a.history.ops().undo.size(), b.history.ops().undo.size());
  ASSERT_EQ(a.history.ops().redo.size(), b.history.ops().redo.size());
  for (size_t i = 0; i < a.history.ops().undo.size(); ++i)
    EXPECT_TRUE(identical(a.history.ops().undo[i], b.history.ops().undo[i]));
  for (size_t i = 0; i < a.history.ops().redo.size(); ++i)
    EXPECT_TRUE(identical(a.history.ops().redo[i], b.history.ops().redo[i]));
  EXPECT_EQ(a.collab.replica().sheet_order.undo, b.collab.replica().sheet_order.undo);
  EXPECT_EQ(a.collab.replica().sheet_order.redo, b.collab.replica().sheet_order.redo);
  EXPECT_EQ(a.collab.replica().next_sheet_serial, b.collab.replica().next_sheet_serial);
}

OpList random_ops(std::mt19937& rng, const WorkbookModel& model) {
  const SheetId s = static_cast<SheetId>(rng() % model.sheets.size());
  // Small numbers keep the edits among the filled cells: starts run from 0 to 5 and counts are 1
  // or 2. With at = 4 and n = 2 the range covers rows 4 to 6 and columns 1 to 3, counted from 0.
  const uint32_t at = rng() % 6, n = 1 + rng() % 2;
  // With a digit added, a space, an apostrophe or a leading digit in the name means that formulas
  // must quote it, so a rename also tests how references are written.
  static const char* kNames[] = {"Renamed", "My Data", "It's", "2024"};
  const CellRange range{CellRef{at, at % 3}, CellRef{at + n, at % 3 + n}};
  switch (rng() % 10) {
    case 0: return {Op{Op::InsertRows{s, at, n}}};
    case 1: return {Op{Op::DeleteRows{s, at, n}}};
    case 2: return {Op{Op::InsertColumns{s, at, n}}};
    case 3: return {Op{Op::DeleteColumns{s, at, n}}};
    // Columns 5 and 6 are F and G, to the right of the cells in A to E that the workbooks built
    // below fill on their first sheet.
    case 4: return {Op{Op::AddMerge{s, CellRange{CellRef{at, 5}, CellRef{at + n, 6}}}}};
    // The index is drawn without looking at the number of sheets, here and in the removal, and
    // names can repeat. Refused operations are therefore part of the histories, and both roads
    // must refuse them alike.
    case 5: return {Op{Op::InsertSheet{rng() % 3, "Added" + std::to_string(rng() % 5)}}};
    case 6: return {Op{Op::RemoveSheet{rng() % 3}}};
    // Formats the structural edits then move: new cell formats, and formats equal by value.
    case 7: {
      StylePatch bold;
      bold.bold = rng() % 2 == 0;
      return {Op{Op::PatchStyle{s, range, bold}}};
    }
    case 8: return {Op{Op::ChangeNumberFormat{s, range, {NumberFormatMutation::Kind::Percent, ""}}}};
    default: return {Op{Op::RenameSheet{s, std::string(kNames[rng() % 4]) + std::to_string(rng() % 5)}}};
  }
}

// Formulas whose values a moved copy of their references may not keep: positions read (ROW,
// COLUMN, OFFSET, FORMULATEXT), ranges an edit grows or cuts (COUNTBLANK, INDEX, MATCH, ROWS,
// whole columns and rows), references an edit deletes, and ranges on another sheet met by
// implicit intersection.
std::string positions_workbook_bytes() {
  std::string rows;
  // Row r of the table fills B to E of sheet row r. The texts go into the XML unescaped, so a
  // formula added here must not contain an ampersand or a less-than sign.
  const char* formulas[5][4] = {
      {"A1*2", "ROW(A3)", "COLUMN()", "SUM(A:A)"},
      {"SUM(A1:A3)", "COUNTBLANK(A1:A4)", "FORMULATEXT(B1)", "A3*B2"},
      {"INDEX(A1:A5,3)", "MATCH(7,A1:A5,0)", "OFFSET(A1,2,0)", "COUNT(2:2)"},
      {"ROWS(A2:A6)", "AVERAGE(A4:B5)", "B3+B4", "C1+E2"},
      {"SUM(B1:B4)", "A$2+$A5", "IFERROR(D2*2,-1)", "COUNTA(S2!A1:A4)"},
  };
  for (int r = 1; r <= 5; ++r) {
    const std::string n = std::to_string(r);
    // Column A gets 4, 7, 3, 6 and 2, for r = 3 from 9 % 7 + 1. All differ, so a lookup that lands
    // on the wrong row gives another value: MATCH(7,A1:A5,0) finds the 7 in A2 and returns 2.
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(r * 3 % 7 + 1) + "</v></c>";
    const char cols[] = "BCDE";
    for (int c = 0; c < 4; ++c)
      rows += std::string("<c r=\"") + cols[c] + n + "\"><f>" + formulas[r - 1][c] + "</f></c>";
    rows += "</row>";
  }
  // The CONCATENATE formulas on the second sheet take the one cell of the range that lines up with
  // their own row or column: in row 2, S1!A1:A6 gives A2. Their value can change when either sheet
  // is edited.
  return testing::workbook_bytes(
      rows, "<row r=\"1\"><c r=\"A1\"><f>S1!B1+1</f></c><c r=\"B1\"><f>SUM(S1!B1:B5)</f></c></row>"
            "<row r=\"2\"><c r=\"A2\"><f>CONCATENATE(S1!A1:A6)</f></c><c r=\"B2\"><f>CONCATENATE(S1!$A$1:$E$1)</f></c></row>"
            "<row r=\"3\"><c r=\"A3\"><f>S1!C3*2</f></c><c r=\"B3\"><f>CONCATENATE(S1!A3:A4)</f></c></row>");
}

// Values the engine cannot compute as the application does, kept (without a clock) as the file
// holds them: moved by an edit, they are listed where they went.
std::string kept_workbook_bytes() {
  // The stored numbers fit together: 14 is 7 * 2, 44001 is 44000 + 1 and 44007 on the second sheet
  // is 7 + 44000.
  return testing::workbook_bytes(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>_xlfn.NOSUCH(A1)</f><v>7</v></c>"
      "<c r=\"C1\"><f>B1*2</f><v>14</v></c></row><row r=\"3\"><c r=\"A3\"><f>TODAY()</f><v>44000</v></c>"
      "<c r=\"B3\"><f>A3+A1</f><v>44001</v></c><c r=\"D3\"><f>[1]Other!A1+A1</f><v>3</v></c></row>",
      "<row r=\"1\"><c r=\"A1\"><f>S1!B1+S1!A3</f><v>44007</v></c></row>");
}

TEST(StructureRoad, IncrementalEqualsTheLongRoad) {
  const std::string books[] = {testing::edit_workbook_bytes(), positions_workbook_bytes(), kept_workbook_bytes()};
  for (int h = 0; h < 30; ++h) {
    // The seed depends only on h, so the history named in a failure trace can be run again by
    // itself. The three workbooks take turns, ten histories each.
    std::mt19937 rng(7000 + h);
    const std::string& book = books[h % 3];
    Twin fast{testing::open_edit_workbook(false, 4242, book), {}};
    Twin full{testing::open_edit_workbook(false, 4242, book), {}};
    ASSERT_TRUE(fast.state && full.state);
    // The only intended difference between the twins: this one takes the long road at every step
    // and serves as the reference for the other.
    full.state->set_incremental(false);
    // The client id is part of the encoded document, so with different ids the update bytes would
    // differ even after equal edits.
    full.state->collab.replica().document->set_client_id(fast.state->collab.replica().document->client_id());
    for (Twin* t : {&fast, &full})
      t->state->caches.listeners->callbacks[1] = [t](ChangeEvent e) { t->events.push_back(std::move(e)); };
    std::mt19937 views(77 + h);  // apart from `rng`, which draws the histories
    for (int step = 0; step < 30; ++step) {
      SCOPED_TRACE("history " + std::to_string(h) + " step " + std::to_string(step));
      if (views() % 8 == 0) {
        const SheetId active = static_cast<SheetId>(views() % fast.state->content.model().sheets.size());
        for (Twin* t : {&fast, &full}) {
          ASSERT_TRUE(workbook::set_active_sheet(*t->state, active));
        }
      }
      for (Twin* t : {&fast, &full}) {
        // Drawn for each twin on its own, so one may enter the step with a cached view and the
        // other without; the outcome must not depend on that.
        if (views() % 4 != 0) {
          ASSERT_TRUE(workbook::ensure_view_cache(*t->state));
        }
      }
      // The third workbook runs its even steps without a clock, which is when values that cannot
      // be computed are kept. Otherwise the time grows by one each step, so a date-dependent cell
      // changes between steps.
      const std::optional<double> now =
          h % 3 == 2 && step % 2 == 0 ? std::nullopt : std::optional<double>(45000.0 + step);
      // Half of the draws are structural or format edits, two in ten type into a cell, two undo
      // and one redoes. An undo or redo with nothing to take is compared like any other result.
      const int what = static_cast<int>(rng() % 10);
      std::string a, b;
      if (what < 5) {
        // Drawn once, since a second draw would move the generator on and give the twins different
        // edits. Reading the fast twin's model is enough, as the step before proved both models
        // equal; each call takes its list by value and so gets its own clone.
        const OpList ops = random_ops(rng, fast.state->content.model());
        a = outcome(workbook::apply_sheet_ops(*fast.state, apply::clone_ops(ops), now));
        b = outcome(workbook::apply_sheet_ops(*full.state, apply::clone_ops(ops), now));
      } else if (what < 7) {
        const CellRef c{static_cast<uint32_t>(rng() % 6), static_cast<uint32_t>(rng() % 4)};
        // ROW() moves with its cell, so the document's cached value falls behind the workbook's.
        static const char* kTyped[] = {"5", "=A1+1", "=S2!A1*2", "=SUM(A1:C4)", "x", "", "=ROW()*10",
                                       "=COLUMN(C2)+ROW(A4)", "=COUNTBLANK(A2:C5)", "=CONCATENATE(S1!B1:B6)", "=INDEX(A:A,3)",
                                       "=A3+B4", "=FORMULATEXT(A1)"};
        const char* typed = kTyped[rng() % std::size(kTyped)];
        const SheetId s = static_cast<SheetId>(rng() % fast.state->content.model().sheets.size());
        a = outcome(workbook::set_cell(*fast.state, s, c, typed, now));
        b = outcome(workbook::set_cell(*full.state, s, c, typed, now));
      } else {
        const bool redo = what == 9;
        a = outcome(redo ? workbook::redo_local(*fast.state, now) : workbook::undo_local(*fast.state, now));
        b = outcome(redo ? workbook::redo_local(*full.state, now) : workbook::undo_local(*full.state, now));
      }
      // Stops at the first difference, because later steps would start from states that no longer
      // match.
      ASSERT_EQ(a, b);
      // The lists hold all events since the start and are compared after every step, so an event
      // that is missing, extra or out of order shows at the step that caused it.
      ASSERT_EQ(fast.events, full.events);
      expect_same(*fast.state, *full.state);
      for (Twin* t : {&fast, &full}) EXPECT_EQ(testing::stale_view(*t->state), "");
      // A failed check inside expect_same does not end the test by itself. Returning here keeps
      // the report to the first bad step, named by the trace.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace qx
