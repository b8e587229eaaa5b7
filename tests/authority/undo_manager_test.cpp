/*
 * Runs the undo manager on real documents and checks what it captures, merges and restores.
 * sheets_doc builds a document, set_cell commits one transaction under a chosen origin, and a
 * manager attached in between turns it into an undo item or ignores it; sheet_json then shows the
 * sheet after an undo or redo. A manager sees only changes made while it is attached, and its
 * stacks have to be taken out before it is released. The sheet order history is tested apart, on
 * plain lists with no document.
 */
#include "authority/undo_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "authority/sheet_order_history.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"

using namespace qx;
using authority::UndoStack;

namespace {

// A document with the sheets root and one sheet map, written untracked.
std::shared_ptr<ydoc::Doc> sheets_doc(uint64_t client) {
  // The map "sheet:0" made here is what set_cell and sheet_json look up without checking, so they
  // work only on a document built this way.
  auto doc = std::make_shared<ydoc::Doc>(client);
  auto t = doc->write(ydoc::Origin::text("xlsx:bootstrap"));
  auto sheets = t.map("xlsx:sheets");
  sheets->set_map(t, "sheet:0");
  (void)t.array("xlsx:sheet-order");
  return doc;
}

// The transaction ends when t goes out of scope, so each call reaches the manager as one separate
// change.
void set_cell(ydoc::Doc& doc, const ydoc::Origin& origin, std::string_view key, double v) {
  auto t = doc.write(origin);
  auto sheet = t.find_map("xlsx:sheets")->get(t, "sheet:0")->map();
  (void)sheet->set(t, key, ydoc::Any(v));
}

// Gives "key=value;" pairs, not JSON. Copying into a std::map fixes the key order, and
// std::to_string writes six decimals, so a cell a holding 1 reads "a=1.000000;" and an empty sheet
// gives "". Every value in the sheet must be a number.
std::string sheet_json(const ydoc::Doc& doc) {
  auto t = doc.read();
  auto v = t.find_map("xlsx:sheets")->get(t, "sheet:0")->map()->to_json(t);
  std::map<std::string, double> sorted;
  for (auto& [k, x] : v.as_map()) sorted[k] = x.as_number();
  std::string out;
  for (auto& [k, x] : sorted) out += k + "=" + std::to_string(x) + ";";
  return out;
}

}  // namespace

TEST(UndoManager, LocalOriginAndLabels) {
  using B = std::array<uint8_t, 8>;
  // The client id is written as eight bytes, most significant first.
  EXPECT_EQ(authority::local_origin_bytes(5), (B{0, 0, 0, 0, 0, 0, 0, 5}));
  EXPECT_EQ(authority::local_origin_bytes((uint64_t{1} << 53) - 1), (B{0x00, 0x1f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  // Only the low 53 bits count: 2^53 + 0x0102 drops the top bit and leaves the bytes 1 and 2,
  // while 2^53 - 1 above is kept whole.
  EXPECT_EQ(authority::local_origin_bytes((uint64_t{1} << 53) + 0x0102), (B{0, 0, 0, 0, 0, 0, 1, 2}));
  EXPECT_EQ(authority::local_undo_origin(5), ydoc::Origin::bytes({0, 0, 0, 0, 0, 0, 0, 5}));
  using authority::LocalOrigin;
  EXPECT_EQ(authority::local_origin_label(LocalOrigin::User), "xlsx:user");
  EXPECT_EQ(authority::local_origin_label(LocalOrigin::Agent), "xlsx:agent");
  EXPECT_EQ(authority::local_origin_label(LocalOrigin::Undo), "xlsx:undo");
  EXPECT_EQ(authority::local_origin_label(LocalOrigin::Redo), "xlsx:redo");
}

TEST(UndoManager, Clock) {
  using std::chrono::milliseconds;
  using std::chrono::microseconds;
  std::chrono::system_clock::time_point epoch{};
  // A time before the epoch gives 0; a negative count turned into an unsigned number would be a
  // huge clock value.
  EXPECT_EQ(authority::undo_clock_at(epoch - std::chrono::hours(24 * 365)), 0u);
  EXPECT_EQ(authority::undo_clock_at(epoch - microseconds(300)), 0u);
  EXPECT_EQ(authority::undo_clock_at(epoch), 0u);
  // Part milliseconds are cut off, not rounded: 1,500,700 microseconds are 1500.7 ms and give
  // 1500.
  EXPECT_EQ(authority::undo_clock_at(epoch + microseconds(1500700)), 1500u);
  EXPECT_GT(authority::undo_clock_now(), uint64_t{1600000000000});  // after September 2020
}

TEST(UndoManager, MissingSheetMap) {
  auto doc = std::make_shared<ydoc::Doc>(3);
  {
    auto t = doc->write();
    (void)t.array("xlsx:sheet-order");
  }
  // The one-item stack shows that handing over a history does not get round the check for the
  // sheets root.
  UndoStack undo(1);
  auto m = authority::new_undo_manager(doc, std::move(undo), {});
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error(), "missing sheet map");
}

// Only the local origin is tracked, only the sheets root is in scope, and changes merge while they
// come less than 500 ms after the previous one.
TEST(UndoManager, Settings) {
  auto doc = sheets_doc(7);
  // The manager reads this variable through the lambda, so adding to now moves its clock without
  // waiting.
  uint64_t now = 1000;
  auto m = authority::new_undo_manager(doc, {}, {}, [&] { return now; });
  ASSERT_TRUE(m) << m.error();
  auto local = authority::local_undo_origin(7);
  // None of these labels is the tracked origin, not even "xlsx:user" or "xlsx:undo". Their write
  // of x must also survive both undos below.
  for (const char* label : {"xlsx:bootstrap", "xlsx:hydrate", "xlsx:remote", "xlsx:untracked", "xlsx:user", "xlsx:undo"})
    set_cell(*doc, ydoc::Origin::text(label), "x", 1);
  // The local origin carries the client id, so the one of client 8 is foreign to this document of
  // client 7.
  set_cell(*doc, authority::local_undo_origin(8), "x", 1);
  EXPECT_EQ((*m)->undo_stack().size(), 0u);
  {
    auto t = doc->write(local);  // outside the scope
    t.find_array("xlsx:sheet-order")->push(t, {ydoc::Any("sheet:0")});
  }
  EXPECT_EQ((*m)->undo_stack().size(), 0u);
  set_cell(*doc, local, "a", 1);
  // a is written at 1000 and b at 1499, a gap of 499 ms, so both land in one undo item.
  now += 499;
  set_cell(*doc, local, "b", 2);
  EXPECT_EQ((*m)->undo_stack().size(), 1u);
  // c comes at 1999, exactly 500 ms after b, and the limit itself no longer merges.
  now += 500;
  set_cell(*doc, local, "c", 3);
  EXPECT_EQ((*m)->undo_stack().size(), 2u);
  ASSERT_TRUE((*m)->undo());
  EXPECT_EQ(sheet_json(*doc), "a=1.000000;b=2.000000;x=1.000000;");
  // This item holds both a and b, so one undo removes the two cells.
  ASSERT_TRUE((*m)->undo());
  EXPECT_EQ(sheet_json(*doc), "x=1.000000;");
  EXPECT_EQ((*m)->redo_stack().size(), 2u);
  authority::release_undo_manager(*m);
}

// One manager per step, as the replica uses them: stacks taken out, cloned and handed to the next.
TEST(UndoManager, StacksHandedOverBetweenManagers) {
  auto doc = sheets_doc(9);
  auto local = authority::local_undo_origin(9);
  UndoStack undo, redo;
  // Each step attaches a new manager to the same document, runs f and saves the stacks for the
  // next step. A failed ASSERT_TRUE leaves only this lambda, not the whole test.
  auto step = [&](auto&& f) {
    // Clones go in, so undo and redo keep their items until the stacks taken out below replace
    // them.
    auto m = authority::new_undo_manager(doc, authority::clone_undo_stack(undo), authority::clone_undo_stack(redo));
    ASSERT_TRUE(m) << m.error();
    f(**m);
    // Both stacks must be taken before the release, which empties the handle.
    undo = (*m)->take_undo_stack();
    redo = (*m)->take_redo_stack();
    authority::release_undo_manager(*m);
    EXPECT_FALSE(*m);
  };
  step([&](ydoc::UndoManager&) { set_cell(*doc, local, "a", 1); });
  step([&](ydoc::UndoManager&) { set_cell(*doc, local, "a", 2); });
  EXPECT_EQ(undo.size(), 2u);  // a fresh manager has no previous change to merge with
  // This manager did not see the writes it undoes; the stacks alone carry what it needs to bring a
  // back from 2 to 1.
  step([&](ydoc::UndoManager& m) { EXPECT_TRUE(m.undo()); });
  EXPECT_EQ(sheet_json(*doc), "a=1.000000;");
  EXPECT_EQ(undo.size(), 1u);
  EXPECT_EQ(redo.size(), 1u);
  step([&](ydoc::UndoManager& m) { EXPECT_TRUE(m.redo()); });
  EXPECT_EQ(sheet_json(*doc), "a=2.000000;");
  step([&](ydoc::UndoManager& m) { EXPECT_TRUE(m.undo()); EXPECT_TRUE(m.undo()); });
  EXPECT_EQ(sheet_json(*doc), "");
  EXPECT_EQ(undo.size(), 0u);
  EXPECT_EQ(redo.size(), 2u);
}

TEST(UndoManager, CloneAndRelease) {
  UndoStack s(2);
  s[0].insertions.add(1, 0, 3);
  s[0].meta = ydoc::Any("m");
  s[1].deletions.add(2, 5, 1);
  UndoStack c = authority::clone_undo_stack(s);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].insertions, s[0].insertions);
  EXPECT_TRUE(c[0].deletions.empty());
  EXPECT_EQ(c[0].meta.as_string(), "m");
  EXPECT_EQ(c[1].deletions, s[1].deletions);
  // Changing the clone must leave the source with its single range {0, 3}, so the two share no
  // storage.
  c[0].insertions.add(1, 3, 1);
  EXPECT_EQ(s[0].insertions.clients().at(1), (std::vector<ydoc::Range>{{0, 3}}));

  // A released manager captures nothing more, even through another reference to it.
  auto doc = sheets_doc(4);
  auto m = authority::new_undo_manager(doc, {}, {});
  ASSERT_TRUE(m);
  // The release empties only the handle it is given, so a second one is needed to look at the
  // manager afterwards.
  authority::UndoManagerHandle other = *m;
  authority::release_undo_manager(*m);
  set_cell(*doc, authority::local_undo_origin(4), "a", 1);
  EXPECT_EQ(other->undo_stack().size(), 0u);
  // The handle keeps the document alive.
  std::weak_ptr<ydoc::Doc> weak = doc;
  // From here the document is held only through the manager, and other is the last handle to that.
  doc.reset();
  EXPECT_FALSE(weak.expired());
  other.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(SheetOrderHistory, Steps) {
  using authority::SheetOrderEntry;
  using authority::SheetOrderStepKind;
  // The tag is the last name in after, which is how tags() tells entries apart when it lists them
  // oldest first.
  auto entry = [](std::string tag) { return SheetOrderEntry{{"sheet:0"}, {"sheet:0", tag}}; };
  auto tags = [](const std::vector<SheetOrderEntry>& v) {
    std::string s;
    for (auto& e : v) s += e.after.back() + ",";
    return s;
  };
  // undo and redo are the lists expected once this step has been applied on top of all earlier
  // ones.
  struct Case {
    SheetOrderStepKind kind;
    const char* tag;
    const char* undo;
    const char* redo;
  };
  // Applied in order to one history.
  const std::vector<Case> steps = {
      {SheetOrderStepKind::Undo, "u0", "", "u0,"},  // an empty undo history: nothing removed, still pushed
      {SheetOrderStepKind::NewChange, "a", "a,", ""},  // a new change empties the redo history
      {SheetOrderStepKind::NewChange, "b", "a,b,", ""},
      {SheetOrderStepKind::Undo, "b", "a,", "b,"},
      {SheetOrderStepKind::Undo, "a", "", "b,a,"},
      {SheetOrderStepKind::Redo, "a", "a,", "b,"},
      {SheetOrderStepKind::Redo, "b", "a,b,", ""},
      {SheetOrderStepKind::Redo, "r", "a,b,r,", ""},  // an empty redo history
      {SheetOrderStepKind::Undo, "r", "a,b,", "r,"},
      {SheetOrderStepKind::NewChange, "c", "a,b,c,", ""},
  };
  authority::SheetOrderHistory h;
  for (const auto& s : steps) {
    // An undo takes the last entry off the undo list and appends the step's own entry to redo:
    // from "a,b," and "", undoing b leaves "a," and "b,". A redo does the reverse.
    authority::record_sheet_order_step(h, {s.kind, entry(s.tag)});
    EXPECT_EQ(tags(h.undo), s.undo) << s.tag;
    EXPECT_EQ(tags(h.redo), s.redo) << s.tag;
  }
  // Compares the whole entry, including the order before the change, which the tags do not show.
  EXPECT_EQ(h.undo.front(), entry("a"));
}
