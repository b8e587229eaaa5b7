// Local operations on a workbook's replica, on both roads: what they write into the shared
// document, the sheet-order history they keep, style translation, and the tracked updates and
// undo steps of a collaborative replica.
#include <gtest/gtest.h>

#include "authority/cell_format.h"
#include "authority/local_operation.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/tracked_update.h"
#include "workbook/change.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "model/resolve.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"

namespace qx {
namespace {

using authority::LocalOrigin;
using authority::LocalRoad;

// Each test gets a freshly opened fixture workbook and runs once per road, so whatever is expected
// here must hold for both ways of applying an operation.
class LocalOperation : public ::testing::TestWithParam<LocalRoad> {
 protected:
  void SetUp() override {
    state = testing::open_edit_workbook();
    ASSERT_TRUE(state);
  }
  authority::Replica& replica() { return state->collab.mutable_replica(); }

  // Has three outcomes: an error, success without an update, and success with the update's bytes.
  // The working model lends only its stylesheet, which the style indexes in ops point into; its
  // cells do not follow the write, so results have to be checked through entry.
  Result<std::optional<std::vector<uint8_t>>, authority::AuthorityError> apply(const OpList& ops,
                                                                               LocalOrigin origin = LocalOrigin::User) {
    return authority::apply_local_operation(replica(), ops, origin, state->content.model().styles, GetParam());
  }
  // The stored entry of a cell of sheet 0 ("sheet:0"), or none.
  std::optional<ydoc::Any> entry(std::string_view map, uint32_t row, uint32_t col) {
    auto t = replica().document->read();
    // Only the last lookup may come back empty. The sheet and the named map are dereferenced
    // unchecked, so they must exist before a test calls this.
    auto sheet = t.find_map(authority::kRootSheets)->get(t, "sheet:0")->map();
    auto m = sheet->get(t, map)->map();
    auto v = m->get(t, authority::cell_key(row, col));
    if (!v) return std::nullopt;
    return v->any();
  }
  ydoc::StateVector sv() { return replica().document->read().state_vector(); }
  Op set(uint32_t row, uint32_t col, Cell c, SheetId sheet = 0) { return Op{Op::SetCell{sheet, CellRef{row, col}, std::move(c)}}; }

  std::unique_ptr<WorkbookState> state;
};

TEST_P(LocalOperation, NothingWrittenAddsNoItemButAStep) {
  // A planted redo step, so that the test can see an empty operation list still clearing the redo
  // side.
  replica().sheet_order.redo.push_back({});
  const auto before = sv();
  auto u = apply({});
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(*u);  // the document holds no deleted items yet
  EXPECT_EQ(sv(), before);
  ASSERT_EQ(replica().sheet_order.undo.size(), 1u);
  // The step is recorded although the sheet order did not move, so a later undo finds an entry to
  // take for this operation.
  EXPECT_EQ(replica().sheet_order.undo[0].before, replica().sheet_order.undo[0].after);
  EXPECT_TRUE(replica().sheet_order.redo.empty());

  // The same content and style again: no item.
  const Cell a1 = *state->content.model().sheets[0].cell(0, 0);
  u = apply({set(0, 0, a1)});
  ASSERT_TRUE(u.ok());
  EXPECT_FALSE(*u);
  EXPECT_EQ(sv(), before);
}

TEST_P(LocalOperation, StoredFormsOfCellsAndSizes) {
  // A formula with an empty cached result, an error literal, a cleared literal.
  ASSERT_TRUE(apply({set(4, 0, Cell{std::string("A1+1"), CellValue(), std::nullopt}),
                     set(4, 1, Cell{std::nullopt, CellValue::error(ErrorCode::NA), std::nullopt}),
                     set(1, 0, Cell{})})
                  .ok());
  // A leading 1 marks a formula, followed by its text and its cached result; a leading 0 marks a
  // literal, followed by its value. A value is an array too: [0] when empty, [4, "#N/A"] for this
  // error.
  EXPECT_EQ(entry("contents", 4, 0), ydoc::Any::array({ydoc::Any::bigint(1), ydoc::Any("A1+1"),
                                                      ydoc::Any::array({ydoc::Any::bigint(0)})}));
  EXPECT_EQ(entry("contents", 4, 1),
            ydoc::Any::array({ydoc::Any::bigint(0), ydoc::Any::array({ydoc::Any::bigint(4), ydoc::Any("#N/A")})}));
  // Clearing A2 removes its entry; no empty literal is stored in its place.
  EXPECT_FALSE(entry("contents", 1, 0));
  // A formula whose cached result changed keeps its stored content: nothing is written.
  const auto before = sv();
  ASSERT_TRUE(apply({set(0, 1, Cell{std::string("A1*2"), CellValue::number(99), std::nullopt})}).ok());
  EXPECT_EQ(sv(), before);

  ASSERT_TRUE(apply({Op{Op::SetColumnWidth{0, 10, 12.5}}}).ok());
  {
    // The braces end this read transaction before the next operation writes to the same document.
    auto t = replica().document->read();
    auto widths = t.find_map(authority::kRootSheets)->get(t, "sheet:0")->map()->get(t, "colWidths")->map();
    EXPECT_EQ(widths->get(t, "10")->any(), ydoc::Any(12.5));
  }
  ASSERT_TRUE(apply({Op{Op::SetColumnWidth{0, 10, std::nullopt}}}).ok());
  auto t = replica().document->read();
  auto widths = t.find_map(authority::kRootSheets)->get(t, "sheet:0")->map()->get(t, "colWidths")->map();
  EXPECT_FALSE(widths->get(t, "10"));
}

TEST_P(LocalOperation, AFailingOperationWritesNothing) {
  const auto before = authority::state_as_update(*replica().document);
  const auto base = replica().base;
  // The first write is valid and the second names sheet 5, which the workbook lacks. Because the
  // valid write comes first, a road that wrote as it went would leave 5 in A1 and fail the state
  // comparison below.
  auto u = apply({set(0, 0, Cell{std::nullopt, CellValue::number(5), std::nullopt}),
                  set(0, 0, Cell{std::nullopt, CellValue::number(6), std::nullopt}, 5)});
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), authority::state_failure(authority::Error(OpError{OpError::SheetNotFound{5}})));
  EXPECT_EQ(engine_error::display(workbook::authority_error(u.error())),
            "invalid collaborative workbook state: cannot apply local operation to authored state: sheet 5 not found");
  EXPECT_EQ(authority::state_as_update(*replica().document), before);
  EXPECT_EQ(replica().base, base);
  EXPECT_TRUE(replica().sheet_order.undo.empty());
}

TEST_P(LocalOperation, UndoAndRedoTakeTheOrderFromTheHistory) {
  // An undo needs a history step even when its operation list is empty, so it is refused here,
  // before any edit was made.
  auto u = apply({}, LocalOrigin::Undo);
  ASSERT_FALSE(u.ok());
  EXPECT_EQ(u.error(), authority::state_failure(authority::Error::with(authority::ErrorKind::HistoryEmpty, "undo")));
  ASSERT_TRUE(apply({set(0, 0, Cell{std::nullopt, CellValue::number(5), std::nullopt})}).ok());
  // The caller supplies the content that an undo puts back; the history supplies only the sheet
  // order. The undone step moves from undo to redo, and the 1 read back below is the one passed in
  // here.
  ASSERT_TRUE(apply({set(0, 0, Cell{std::nullopt, CellValue::number(1), 1u})}, LocalOrigin::Undo).ok());
  EXPECT_TRUE(replica().sheet_order.undo.empty());
  EXPECT_EQ(replica().sheet_order.redo.size(), 1u);
  EXPECT_EQ(entry("contents", 0, 0), ydoc::Any::array({ydoc::Any::bigint(0), ydoc::Any::array({ydoc::Any::bigint(1), ydoc::Any(1.0)})}));
}

TEST_P(LocalOperation, StylesTranslateIntoTheAuthoredStylesheet) {
  // Index 4 equals index 1 by value: it stays 4 (the same index first), written under the key
  // they share; an index past the stylesheet is refused.
  const Stylesheet& styles = state->content.model().styles;
  ASSERT_TRUE(apply({set(3, 3, Cell{std::nullopt, CellValue::number(1), 4u})}).ok());
  auto key = authority::base_cell_format_key(styles, 4);
  EXPECT_EQ(entry("styles", 3, 3), ydoc::Any(*key));
  EXPECT_EQ(*authority::base_cell_format_key(styles, 1), *key);
  auto bad = apply({set(3, 3, Cell{std::nullopt, CellValue::number(1), 9u})});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), authority::state_failure(authority::Error::with(authority::ErrorKind::StyleIndexOutOfRange, 9)));
}

// A new road must be added to this list, or none of the TEST_P cases above run on it.
INSTANTIATE_TEST_SUITE_P(Roads, LocalOperation, ::testing::Values(LocalRoad::Incremental, LocalRoad::Bound));

TEST(TranslateCellStyle, IndexesAndTheEmptyFormat) {
  Stylesheet source = Stylesheet::empty();
  source.fonts.push_back(Font{});
  CellFormat plain;
  source.cell_xfs = {plain, plain};  // both resolve to the empty format
  Font bold;
  bold.bold = true;
  source.fonts.push_back(bold);
  CellFormat strong;
  strong.font = 1;
  source.cell_xfs.push_back(strong);

  Stylesheet target = Stylesheet::empty();
  authority::StyleMemo memo;
  EXPECT_EQ(*authority::translate_cell_style(memo, source, target, std::nullopt), std::nullopt);
  EXPECT_EQ(*authority::translate_cell_style(memo, source, target, 1u), std::nullopt);  // no equal entry
  auto first = *authority::translate_cell_style(memo, source, target, 2u);
  ASSERT_TRUE(first);
  // The one entry is the bold format; translating the plain format before it added nothing.
  EXPECT_EQ(target.cell_xfs.size(), 1u);
  EXPECT_EQ(*authority::translate_cell_style(memo, source, target, 2u), first);  // interned once
  // The first memo may hold answers for the target as it was. Inserting in front moves the bold
  // format from index 0 to 1, so such answers would be stale and a new memo is needed.
  authority::StyleMemo fresh;
  target.cell_xfs.insert(target.cell_xfs.begin(), CellFormat{});  // now an entry equals the empty format
  EXPECT_EQ(*authority::translate_cell_style(fresh, source, target, 0u), std::optional<uint32_t>(0u));
  // The source holds three formats, so index 7 is an error and not an absent style.
  EXPECT_FALSE(authority::translate_cell_style(fresh, source, target, 7u).ok());
}

// A collaborative replica's tracked local changes and its undo steps.
TEST(TrackedUpdate, EachChangeIsAStepOfItsOwn) {
  auto state = testing::open_edit_workbook(true, 31);
  ASSERT_TRUE(state);
  authority::Replica& r = state->collab.mutable_replica();
  // Changes made on a twin, as trials make them, enter the live replica as tracked updates.
  auto twin = testing::open_edit_workbook(true, 31);
  auto& t = twin->collab.mutable_replica();
  // Writes one number on the twin and returns the update. Each update builds on the twin's earlier
  // ones, so they must reach r in the order they were made. The double dereference needs both
  // success and an update.
  auto step = [&](double v, uint32_t row = 0) {
    auto u = authority::apply_local_operation(
        t, {Op{Op::SetCell{0, CellRef{row, 0}, Cell{std::nullopt, CellValue::number(v), 1u}}}}, LocalOrigin::User,
        twin->content.model().styles);
    return **u;
  };
  ASSERT_TRUE(authority::apply_tracked_local_update(r, step(7)).ok());
  ASSERT_TRUE(authority::apply_tracked_local_update(r, step(8)).ok());
  EXPECT_EQ(r.undo_stack.size(), 2u);
  // A change under "xlsx:untracked" is no step, and no undo takes it back.
  {
    auto u = step(9, 4);
    auto w = r.document->write(ydoc::Origin::text(authority::kOriginUntracked));
    ASSERT_TRUE(w.apply_update(u).ok());
  }
  EXPECT_EQ(r.undo_stack.size(), 2u);
  auto undone = authority::undo_redo_step(r, false);
  ASSERT_TRUE(undone.ok() && *undone);
  // Undoing the last tracked step replaces 8 with 7 in A1, while the later untracked 9 in A5
  // stays.
  EXPECT_EQ((*undone)->bound.model.sheets[0].cell(0, 0)->value.as_number(), 7);
  EXPECT_EQ((*undone)->bound.model.sheets[0].cell(4, 0)->value.as_number(), 9);
  EXPECT_EQ(r.undo_stack.size(), 1u);
  EXPECT_EQ(r.redo_stack.size(), 1u);

  // A malformed local update changes nothing.
  const auto before = authority::state_as_update(*r.document);
  auto bad = authority::apply_tracked_local_update(r, std::vector<uint8_t>{0x05, 0x01});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().v.index(), 2u);  // InvalidUpdate
  // A refused update leaves the document and both stacks as they were, so the step undone above
  // keeps its place for a redo.
  EXPECT_EQ(authority::state_as_update(*r.document), before);
  EXPECT_EQ(r.undo_stack.size(), 1u);
  EXPECT_EQ(r.redo_stack.size(), 1u);
}

// The trial has three outcomes: true when the update fits onto the base state, false when it is
// well formed but depends on content the base lacks, and an error when it cannot be read.
TEST(TrackedUpdate, UntrackedTrialTellsWhetherAnUpdateIntegrates) {
  auto state = testing::open_edit_workbook(true, 32);
  auto twin = testing::open_edit_workbook(true, 32);
  const auto base = authority::state_as_update(*state->collab.replica().document);
  auto first = authority::apply_local_operation(
      twin->collab.mutable_replica(), {Op{Op::SetCell{0, CellRef{0, 0}, Cell{std::nullopt, CellValue::number(2), 1u}}}},
      LocalOrigin::User, twin->content.model().styles);
  // This overwrites the cell that the first update wrote, on the same twin, so it cannot integrate
  // without that update.
  auto second = authority::apply_local_operation(
      twin->collab.mutable_replica(), {Op{Op::SetCell{0, CellRef{0, 0}, Cell{std::nullopt, CellValue::number(3), 1u}}}},
      LocalOrigin::User, twin->content.model().styles);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(*authority::apply_untracked_trial(*state->collab.replica().document, base, **first));
  EXPECT_FALSE(
      *authority::apply_untracked_trial(*state->collab.replica().document, base, **second));  // lacks the first
  auto cut = **first;
  cut.resize(cut.size() / 2);
  auto bad = authority::apply_untracked_trial(*state->collab.replica().document, base, cut);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().v.index(), 2u);
}

}  // namespace
}  // namespace qx
