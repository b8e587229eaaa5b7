// The remote road on the core: listeners see each applied remote change once with its bytes,
// a projection whose update fails inside the live document leaves the document as it was, and
// an update letting a queued one in answers the cells the two changed together, and the first
// update after an open that did not recalculate answers on the short road as on the long one;
// a local size change makes the size map a peer removed.
#include "workbook/remote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/listeners.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "support/corpus.h"
#include "ydoc/doc.h"

namespace qx {
namespace {

std::vector<uint8_t> whole(const WorkbookState& s) { return authority::state_as_update(*s.collab.replica().document); }

// What `from` has that `to` lacks, as one update.
std::vector<uint8_t> delta(const WorkbookState& from, const WorkbookState& to) {
  return from.collab.replica().document->read().encode_state_as_update(
      to.collab.replica().document->read().state_vector());
}

std::vector<uint8_t> unhex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Root "m" gets (9,0) = 1, and (9,1) names that value as its parent: the first block integrates,
// the second is refused.
const std::vector<uint8_t> kHalfIntegrable = unhex("01 02 09 00 28 01 01 6d 01 6b 01 7d 01 08 00 09 00 01 7d 02 00 ");

TEST(RemoteUpdate, ListenersSeeEachAppliedChangeOnceWithItsBytes) {
  auto a = testing::open_edit_workbook(true, 21);
  auto b = testing::open_edit_workbook(true, 22);
  auto c = testing::open_edit_workbook(true, 23);
  ASSERT_TRUE(a && b && c);
  std::vector<ChangeEvent> seen;
  b->caches.listeners->callbacks[1] = [&](ChangeEvent e) { seen.push_back(std::move(e)); };
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{0, 0}, "41", std::nullopt).ok());
  const std::vector<uint8_t> u = delta(*a, *b);

  auto applied = workbook::apply_remote_update(*b, u, std::nullopt);
  ASSERT_TRUE(applied.ok()) << engine_error::display(applied.error());
  EXPECT_TRUE(applied->applied);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, ChangeEvent::kRemote);
  // The bytes carry the change: a third replica given them holds what b holds.
  ASSERT_TRUE(workbook::apply_remote_update(*c, seen[0].update, std::nullopt).ok());
  EXPECT_EQ(whole(*c), whole(*b));
  EXPECT_TRUE(c->content.model().eq(b->content.model()));

  // Nothing new, or a refusal: no event.
  ASSERT_TRUE(workbook::apply_remote_update(*b, u, std::nullopt).ok());
  EXPECT_FALSE(workbook::apply_remote_update(*b, kHalfIntegrable, std::nullopt).ok());
  EXPECT_EQ(seen.size(), 1u);
}

// A peer's diff repeats its whole delete set, which the receiver holds after the first: the bound
// kept on the state's length stays above the measured length and grows by what each diff adds,
// not by the deletions it repeats.
TEST(RemoteUpdate, TheStateBoundGrowsByWhatTheDocumentTakesNotByDeletionsItHolds) {
  auto a = testing::open_edit_workbook(true, 41);
  auto b = testing::open_edit_workbook(true, 42);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(workbook::apply_remote_update(*b, whole(*a), std::nullopt).ok());
  std::vector<workbook::CellInput> cells, every_other;
  for (uint32_t r = 10; r < 810; ++r) cells.push_back({CellRef{r, 0}, std::to_string(r)});
  for (uint32_t r = 10; r < 810; r += 2) every_other.push_back({CellRef{r, 0}, std::to_string(r * 3)});
  ASSERT_TRUE(workbook::set_many(*a, 0, cells, std::nullopt).ok());
  ASSERT_TRUE(workbook::apply_remote_update(*b, delta(*a, *b), std::nullopt).ok());
  // Deletions a few hundred ranges long, which every later diff carries again.
  ASSERT_TRUE(workbook::set_many(*a, 0, every_other, std::nullopt).ok());
  ASSERT_TRUE(workbook::apply_remote_update(*b, delta(*a, *b), std::nullopt).ok());

  ASSERT_TRUE(b->collab.state_size());
  const uint64_t start = b->collab.state_size()->bytes;
  uint64_t sent = 0;
  for (uint32_t i = 0; i < 40; ++i) {
    ASSERT_TRUE(workbook::set_cell(*a, 1, CellRef{i, 3}, std::to_string(i), std::nullopt).ok());
    const std::vector<uint8_t> u = delta(*a, *b);
    sent += u.size();
    ASSERT_TRUE(workbook::apply_remote_update(*b, u, std::nullopt).ok());
    ASSERT_TRUE(b->collab.state_size() && b->collab.state_size()->schema_checked);  // taken in place
    EXPECT_GE(b->collab.state_size()->bytes, whole(*b).size()) << i;
  }
  EXPECT_EQ(b->collab.replica().document->read().state_vector(), a->collab.replica().document->read().state_vector());
  EXPECT_LT(b->collab.state_size()->bytes - start, sent / 4);
}

TEST(RemoteUpdate, AFailedProjectionPutsTheDocumentBack) {
  auto a = testing::open_edit_workbook(true, 31);
  auto b = testing::open_edit_workbook(true, 32);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{1, 0}, "9", std::nullopt).ok());
  auto trial = workbook::trial_remote_update(*b, delta(*a, *b));
  ASSERT_TRUE(trial.ok());
  ASSERT_TRUE(trial->changed);
  // A delta that the live document takes in part before refusing the rest.
  trial->delta = kHalfIntegrable;
  const std::vector<uint8_t> before = whole(*b);
  const uint64_t version = b->version.counter();
  auto projected = workbook::project_remote_update(*b, std::move(trial).value(), std::nullopt);
  ASSERT_FALSE(projected.ok());
  EXPECT_EQ(engine_error::display(projected.error()),
            "invalid Crd v1 update: block parent <9#1> must be deleted or shared ref type. Type: Any");
  EXPECT_EQ(whole(*b), before);
  EXPECT_EQ(b->version.counter(), version);
  EXPECT_FALSE(b->collab.replica().document->read().find_map("m"));
  // The replica still works: the real update goes in.
  ASSERT_TRUE(workbook::apply_remote_update(*b, delta(*a, *b), std::nullopt).ok());
  EXPECT_TRUE(b->content.model().eq(a->content.model()));
}

// b gets A1 = 7 and B1 = 3, then A1 = 5 again, the second first: the first lets the second in
// on the short road and answers the cells that differ from before it, as a whole comparison.
TEST(RemoteUpdate, AnUpdateLettingAQueuedOneInAnswersWhatTheTwoChanged) {
  auto a = testing::open_edit_workbook(true, 41);
  auto b = testing::open_edit_workbook(true, 42);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{0, 0}, "5", std::nullopt).ok());
  ASSERT_TRUE(workbook::apply_remote_update(*b, delta(*a, *b), std::nullopt).ok());
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{0, 0}, "7", std::nullopt).ok());
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{0, 1}, "3", std::nullopt).ok());
  const std::vector<uint8_t> first = delta(*a, *b);
  const ydoc::StateVector sv = a->collab.replica().document->read().state_vector();
  ASSERT_TRUE(workbook::set_cell(*a, 0, CellRef{0, 0}, "5", std::nullopt).ok());
  const std::vector<uint8_t> second = a->collab.replica().document->read().encode_state_as_update(sv);

  bool short_road = false;
  auto queued = workbook::apply_remote_update(*b, second, std::nullopt, &short_road);
  ASSERT_TRUE(queued.ok()) << engine_error::display(queued.error());
  EXPECT_EQ(b->collab.pending_updates().size(), 1u);
  const WorkbookModel before = b->content.model().share();
  auto both = workbook::apply_remote_update(*b, first, std::nullopt, &short_road);
  ASSERT_TRUE(both.ok()) << engine_error::display(both.error());
  EXPECT_TRUE(short_road);
  EXPECT_TRUE(b->collab.pending_updates().empty());
  EXPECT_TRUE(b->content.model().eq(a->content.model()));
  const std::vector<CellAddress> expected = workbook::diff_sheet_cells(before, b->content.model());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(both->changed, expected);
}

// A peer's first update after opens that did not recalculate (values cached stale, a cycle, a
// volatile cell; a sample of the corpora), on a replica taking the short road and on one taking
// the long one: the same outcomes, models, documents, versions and calculations.
TEST(RemoteUpdate, FirstUpdateAfterAnOpenWithoutRecalculationAnswersAsTheLongRoad) {
  std::vector<std::string> books{testing::workbook_bytes(
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1*2</f><v>99</v></c><c r=\"D1\"><f>NOW()</f><v>1</v></c>"
      "<c r=\"F1\"><f>A7+G1</f><v>17</v></c><c r=\"G1\"><f>H1+A5</f><v>3</v></c><c r=\"H1\"><f>G1+1</f><v>4</v></c></row>",
      "<row r=\"1\"><c r=\"A1\"><f>S1!B1+1</f><v>5</v></c></row>")};
  for (const char* folder : {"excel", "calc", "poi"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(testing::kCorpusDir.parent_path() / folder))
      if (e.path().extension() == ".xlsx") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += 5) books.push_back(testing::slurp(files[i]));
  }
  size_t compared = 0;
  for (size_t k = 0; k < books.size(); ++k) {
    SCOPED_TRACE(k);
    auto peer = workbook::open_package(books[k], true, true, 31);
    if (!peer.ok() || (*peer)->content.model().sheets.empty() || !workbook::check_editable(**peer, 0).ok()) continue;
    auto short_one = workbook::open_package(books[k], true, true, 32);
    auto long_one = workbook::open_package(books[k], true, true, 32);
    ASSERT_TRUE(short_one.ok() && long_one.ok());
    WorkbookState& s = **short_one;
    WorkbookState& l = **long_one;
    l.set_incremental(false);
    for (const auto& [at, typed] : std::vector<std::pair<CellRef, std::string>>{
             {CellRef{0, 0}, "7"}, {CellRef{1, 1}, "x"}, {CellRef{2, 2}, ""}, {CellRef{4, 0}, "2.5"}})
      (void)workbook::set_cell(**peer, 0, at, typed, 45000.0);
    const std::vector<uint8_t> u = delta(**peer, s);
    auto x = workbook::apply_remote_update(s, u, 45000.0);
    auto y = workbook::apply_remote_update(l, u, 45000.0);
    ASSERT_EQ(x.ok(), y.ok());
    if (!x.ok()) {
      EXPECT_EQ(engine_error::display(x.error()), engine_error::display(y.error()));
      continue;
    }
    ++compared;
    EXPECT_TRUE(*x == *y);
    EXPECT_TRUE(s.content.model().eq(l.content.model()));
    EXPECT_EQ(whole(s), whole(l));
    EXPECT_EQ(s.version.counter(), l.version.counter());
    EXPECT_EQ(s.calc.last_calculation().changed, l.calc.last_calculation().changed);
    EXPECT_EQ(s.calc.last_calculation().cycles, l.calc.last_calculation().cycles);
    EXPECT_EQ(s.calc.last_calculation().limited, l.calc.last_calculation().limited);
  }
  EXPECT_GT(compared, 60u);
}

// A peer removes the sheet's size maps: b shows default sizes, leaves the removals out, and its
// own width and height changes make new maps, which a replica bootstrapped from it binds as b
// does; undoing them takes the maps away again.
TEST(RemoteUpdate, ALocalSizeChangeMakesTheSizeMapAPeerRemoved) {
  auto a = testing::open_edit_workbook(true, 51);
  auto b = testing::open_edit_workbook(true, 52);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(workbook::apply_sheet_ops(*a, {Op{Op::SetColumnWidth{0, 2, 30.0}}, Op{Op::SetRowHeight{0, 3, 20.5}}}, std::nullopt).ok());
  ASSERT_TRUE(workbook::apply_remote_update(*b, delta(*a, *b), std::nullopt).ok());
  ASSERT_EQ(b->content.model().sheets[0].column_widths.size(), 1u);

  ydoc::Doc peer(53);
  std::vector<uint8_t> removal;
  {
    auto t = peer.write();
    ASSERT_TRUE(t.apply_update(whole(*b)).ok());
    const ydoc::StateVector before = t.state_vector();
    auto sheet_map = t.map(authority::kRootSheets)->get(t, "sheet:0")->map();
    ASSERT_TRUE(sheet_map->remove(t, authority::kColWidthsKey) && sheet_map->remove(t, authority::kRowHeightsKey));
    t.commit();
    removal = peer.read().encode_state_as_update(before);
  }
  auto applied = workbook::apply_remote_update(*b, removal, std::nullopt);
  ASSERT_TRUE(applied.ok()) << engine_error::display(applied.error());
  EXPECT_TRUE(applied->applied);
  EXPECT_TRUE(b->content.model().sheets[0].column_widths.empty());
  EXPECT_TRUE(b->content.model().sheets[0].row_heights.empty());
  ASSERT_EQ(b->collab.dropped_updates().size(), 2u);
  EXPECT_EQ(b->collab.dropped_updates()[0].reason_text(),
            "sheet map entry colWidths of sheet sheet:0 left out: sheet is missing colWidths");

  auto bound_like_b = [&](const char* step) {
    SCOPED_TRACE(step);
    auto c = testing::open_edit_workbook(true, 54);
    ASSERT_TRUE(c);
    ASSERT_TRUE(workbook::apply_remote_update(*c, whole(*b), std::nullopt).ok());
    EXPECT_TRUE(c->content.model().eq(b->content.model()));
    EXPECT_EQ(c->content.model().sheets[0].column_widths, b->content.model().sheets[0].column_widths);
    EXPECT_EQ(c->content.model().sheets[0].row_heights, b->content.model().sheets[0].row_heights);
  };
  auto written = workbook::apply_sheet_ops(*b, {Op{Op::SetColumnWidth{0, 4, 12.0}}, Op{Op::SetRowHeight{0, 1, 15.0}}}, std::nullopt);
  ASSERT_TRUE(written.ok()) << engine_error::display(written.error());
  EXPECT_EQ(b->content.model().sheets[0].column_widths, (SizeMap{{4, 12.0}}));
  EXPECT_EQ(b->content.model().sheets[0].row_heights, (SizeMap{{1, 15.0}}));
  bound_like_b("written");
  ASSERT_TRUE(workbook::undo_redo_collaborative(*b, std::nullopt, false).ok());
  EXPECT_TRUE(b->content.model().sheets[0].column_widths.empty());
  EXPECT_TRUE(b->content.model().sheets[0].row_heights.empty());
  bound_like_b("undone");
  ASSERT_TRUE(workbook::undo_redo_collaborative(*b, std::nullopt, true).ok());
  EXPECT_EQ(b->content.model().sheets[0].column_widths, (SizeMap{{4, 12.0}}));
  bound_like_b("redone");
}

}  // namespace
}  // namespace qx
