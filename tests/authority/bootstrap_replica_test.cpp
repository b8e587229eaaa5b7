// Bootstrapping a fresh replica from the live document: the operations' update, the state they
// lead to, the figures the core checks, the failures, and the live replica left as it was.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "authority/bind.h"
#include "authority/bootstrap_replica.h"
#include "authority/checked_update.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "support/authority_error.h"
#include "support/corpus.h"
#include "ydoc/doc.h"

namespace qx::authority {

// GoogleTest finds this by argument-dependent lookup, which is why it stands outside the unnamed
// namespace below. Without it a failed comparison of errors would not show the readable message.
void PrintTo(const AuthorityError& e, std::ostream* os) {
  std::visit(
      [&](const auto& kind) {
        // The test is made at compile time for each alternative, because the one with a client_id
        // is printed by that id and the others through their error member.
        if constexpr (requires { kind.client_id; }) *os << "client id conflict " << kind.client_id;
        else *os << "kind " << e.v.index() << ": " << kind.error.message();
      },
      e.v);
}

namespace {

using Bytes = std::vector<uint8_t>;

// Two orders that differ in the first two sheets. The live replica has this in its history, so a
// bootstrap that wrongly copied the history would show it.
const SheetOrderEntry kLiveEntry{{"sheet:0", "sheet:1", "sheet:2"}, {"sheet:1", "sheet:0", "sheet:2"}};

// The live replica of a corpus workbook with three sheets and hyperlinks, under the largest client id.
Replica live_replica() {
  // Parses the workbook, derives its base, makes the bootstrap update from both and applies that
  // to an empty document. The EXPECT checks do not stop the helper, as ASSERT macros cannot be
  // used in a function that returns a value.
  auto entries = opc::read_entries(testing::slurp(testing::kCorpusDir / "hyperlink04.xlsx"));
  EXPECT_TRUE(entries.ok());
  auto parsed = read::read_workbook(*entries);
  EXPECT_TRUE(parsed.ok());
  auto base = build_workbook_base(parsed->model, parsed->source_dimensions, parsed->source_styles);
  EXPECT_TRUE(base.ok());
  auto update = bootstrap_update(parsed->model, base->fingerprint, base->bootstrap_id);
  EXPECT_TRUE(update.ok());
  Replica r;
  r.document = std::make_shared<ydoc::Doc>(ydoc::kMaxClientId);
  EXPECT_TRUE(apply_update_hydrating(*r.document, *update).ok());
  // The base is moved from only here, after its fingerprint and bootstrap_id went into the update.
  r.base = std::make_shared<const WorkbookBase>(std::move(base).value());
  // The counter and the history entry are set by hand to tell two rules apart: the fresh replica
  // takes over the serial 5 but starts with an empty history.
  r.next_sheet_serial = 5;
  record_sheet_order_step(r.sheet_order, {SheetOrderStepKind::NewChange, kLiveEntry});
  return r;
}

// Everything of the live replica that a bootstrap must leave alone.
struct Snapshot {
  // The document is held as encoded bytes, so a later change to the live document cannot reach the
  // snapshot and comparing it is a plain byte comparison.
  Bytes state;
  Bytes state_vector;
  SheetOrderHistory sheet_order;
  size_t undo = 0;
  size_t redo = 0;
  // Compared by address: the replica must keep the very same base object, not an equal one.
  const WorkbookBase* base = nullptr;
  uint64_t serial = 0;
  uint64_t client = 0;

  explicit Snapshot(const Replica& r)
      : state(state_as_update(*r.document)),
        state_vector(r.document->read().encode_state_vector()),
        sheet_order(r.sheet_order),
        undo(r.undo_stack.size()),
        redo(r.redo_stack.size()),
        base(r.base.get()),
        serial(r.next_sheet_serial),
        client(r.document->client_id()) {}

  // Takes a second snapshot of the replica and compares field by field, so a failure names the
  // part that changed. Of the undo and redo stacks only the lengths are compared.
  void expect_unchanged(const Replica& r, const std::string& where) const {
    const Snapshot now(r);
    EXPECT_EQ(now.state, state) << where;
    EXPECT_EQ(now.state_vector, state_vector) << where;
    EXPECT_EQ(now.sheet_order.undo, sheet_order.undo) << where;
    EXPECT_EQ(now.sheet_order.redo, sheet_order.redo) << where;
    EXPECT_EQ(now.undo, undo) << where;
    EXPECT_EQ(now.redo, redo) << where;
    EXPECT_EQ(now.base, base) << where;
    EXPECT_EQ(now.serial, serial) << where;
    EXPECT_EQ(now.client, client) << where;
  }
};

// Writes a number into "sheet:0" of the replica's document under its local origin.
Bytes write_cell(Replica& r, uint32_t row, uint32_t col, double number) {
  // The origin is built from the document's own client id, so the write counts as a local edit of
  // whichever replica is passed in.
  auto t = r.document->write(local_undo_origin(r.document->client_id()));
  auto sheet = t.map(kRootSheets)->get(t, "sheet:0")->map();
  auto contents = sheet->get(t, kContentsKey)->map();
  EXPECT_TRUE(contents->set(t, cell_key(row, col), *encode_cell_content(Cell{{}, CellValue::number(number), {}})).ok());
  // Ends the transaction and gives its update, which a step hands back as its result.
  return t.commit_update();
}

BoundState bind_or_fail(const ydoc::Doc& doc, const WorkbookBase& base) {
  auto bound = bind_authored_state(doc, base, false);
  EXPECT_TRUE(bound.ok()) << bound.error();
  return bound.ok() ? std::move(bound).value() : BoundState{};
}

// Runs each step through both entry points, one that encodes the live state itself and one that is
// given it, and expects the same outcome from both. The checks inside the step cover what the
// replica starts with, those after it the outcome and the untouched live replica.
TEST(BootstrapReplica, StepsRunOnAFreshReplicaAndTheOutcomeDescribesIt) {
  const Replica live = live_replica();
  const Snapshot before(live);
  const BoundState live_bound = bind_or_fail(*live.document, *live.base);
  // Differs from kLiveEntry, so the outcome shows which of the recorded entries was taken.
  const SheetOrderEntry moved{{"sheet:0", "sheet:1", "sheet:2"}, {"sheet:2", "sheet:0", "sheet:1"}};

  struct Case {
    const char* name;
    std::function<std::optional<Bytes>(Replica&)> step;
    // Whether the step changes the document. It decides between an empty update with the live
    // state's length and a real update that has to be replayed.
    bool writes;
    bool cell;  // the step wrote the number 42.5 into "sheet:0" at (40, 2)
    std::optional<SheetOrderEntry> entry;
    uint64_t serial;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Replica&) { return std::optional<Bytes>{}; }, false, false, std::nullopt, 5},
      {"a cell", [](Replica& r) { return std::optional<Bytes>{write_cell(r, 40, 2, 42.5)}; }, true, true,
       std::nullopt, 5},
      // Only the strict binding refuses a key the schema does not know.
      {"an unknown metadata key",
       [](Replica& r) {
         // The write makes an update and a longer state, yet the bound workbook must stay equal to
         // the live one.
         auto t = r.document->write(local_undo_origin(r.document->client_id()));
         EXPECT_TRUE(t.map(kRootMeta)->set(t, "note", ydoc::Any::bigint(1)).ok());
         return std::optional<Bytes>{t.commit_update()};
       },
       true, false, std::nullopt, 5},
      // The bootstrap hands back the newest entry the step recorded, and the raised counter.
      {"a sheet-order step",
       [&](Replica& r) {
         // Two entries are recorded so that returning the first instead of the newest would fail.
         record_sheet_order_step(r.sheet_order, {SheetOrderStepKind::NewChange, kLiveEntry});
         record_sheet_order_step(r.sheet_order, {SheetOrderStepKind::NewChange, moved});
         // Raises the counter from 5 to 6 without touching the document, so the update stays empty
         // although the outcome's serial changes.
         ++r.next_sheet_serial;
         return std::optional<Bytes>{};
       },
       false, false, moved, 6},
  };

  for (const Case& c : cases) {
    for (const bool encoded_here : {true, false}) {
      const std::string where = std::string(c.name) + (encoded_here ? " (encoded here)" : " (state given)");
      std::shared_ptr<ydoc::Doc> fresh;
      LocalOperation step = [&](Replica& r) -> Result<std::optional<Bytes>, AuthorityError> {
        // Keeps the fresh document alive after the call, so the figures in the outcome can be
        // checked against it.
        fresh = r.document;
        EXPECT_NE(r.document, live.document) << where;
        // The fresh document has the same client id as the live one while being a different
        // object.
        EXPECT_EQ(r.document->client_id(), ydoc::kMaxClientId) << where;
        EXPECT_EQ(state_as_update(*r.document), before.state) << where;
        EXPECT_EQ(r.base, live.base) << where;
        EXPECT_EQ(r.next_sheet_serial, 5u) << where;
        EXPECT_TRUE(r.sheet_order.undo.empty() && r.sheet_order.redo.empty()) << where;
        EXPECT_TRUE(r.undo_stack.empty() && r.redo_stack.empty()) << where;
        return c.step(r);
      };
      // before.state is the live document's own encoding, so both calls start from the same bytes.
      auto out = encoded_here ? encode_state_for_bootstrap(live, step) : bootstrap_replica(live, step, before.state);
      ASSERT_TRUE(out.ok()) << where;
      // Set only inside the step, so this also proves that the step ran.
      ASSERT_TRUE(fresh) << where;

      // The expected figures are taken from the document after the step, not from the state it
      // started with.
      EXPECT_EQ(out->state_length, state_as_update(*fresh).size()) << where;
      EXPECT_EQ(out->state_vector_entries, fresh->read().state_vector().size()) << where;
      // The live state has blocks of one client. A step that writes adds the fresh document's own
      // client id as a second entry; one that does not leaves it at 1.
      EXPECT_EQ(out->state_vector_entries, c.writes ? 2u : 1u) << where;
      EXPECT_EQ(out->sheet_order_step, c.entry) << where;
      EXPECT_EQ(out->next_sheet_serial, c.serial) << where;
      EXPECT_EQ(out->base, live.base) << where;
      before.expect_unchanged(live, where);

      if (!c.writes) {
        // Two zero bytes are an update with no blocks and no deletions, the same bytes the last
        // test uses as an empty document.
        EXPECT_EQ(out->update, (Bytes{0x00, 0x00})) << where;
        EXPECT_EQ(out->state_length, before.state.size()) << where;
        EXPECT_TRUE(out->bound.model.eq(live_bound.model)) << where;
        EXPECT_EQ(out->bound.authored, live_bound.authored) << where;
        continue;
      }
      // The update is the system's own: it decodes under its own limits, and taken onto a
      // copy of the live state it gives the workbook the outcome holds.
      ASSERT_TRUE(decode_update_checked(out->update, own_update_limits(out->update)).ok()) << where;
      // The copy makes no edits of its own, so its client id 99 does not enter the result.
      ydoc::Doc copy(99);
      ASSERT_TRUE(apply_update_hydrating(copy, before.state).ok());
      {
        // The inner scope ends this write transaction before the copy is bound below.
        auto t = copy.write(ydoc::Origin::text(kOriginRemote));
        ASSERT_TRUE(t.apply_update(out->update).ok()) << where;
      }
      const BoundState applied = bind_or_fail(copy, *live.base);
      EXPECT_TRUE(out->bound.model.eq(applied.model)) << where;
      EXPECT_EQ(out->bound.authored, applied.authored) << where;
      // A step's edit must not alter the authored part, even when it writes a cell.
      EXPECT_EQ(out->bound.authored, live_bound.authored) << where;
      EXPECT_GT(out->state_length, before.state.size()) << where;
      // Shows that the live workbook has no cell at (40, 2), so finding one in the outcome can
      // only come from the step.
      EXPECT_EQ(live_bound.model.sheets[0].cell(40, 2), nullptr) << where;
      if (c.cell) {
        const Cell* cell = out->bound.model.sheets[0].cell(40, 2);
        ASSERT_NE(cell, nullptr) << where;
        EXPECT_TRUE(cell->value.identical(CellValue::number(42.5))) << where;
      } else {
        EXPECT_TRUE(out->bound.model.eq(live_bound.model)) << where;
      }
    }
  }
}

// Feeds different kinds of error through the bootstrap and expects each back as an equal value,
// neither wrapped nor turned into another kind.
TEST(BootstrapReplica, AFailingStepIsPassedOnUnchanged) {
  const Replica live = live_replica();
  const Snapshot before(live);
  const std::vector<AuthorityError> failures = {
      {AuthorityError::ClientIdConflict{ydoc::kMaxClientId}},
      {AuthorityError::InvalidStateVector{Error(ydoc::Error::of(ydoc::ErrorKind::StateVectorTruncated))}},
      {AuthorityError::InvalidUpdate{Error(DecodeError(DecodeError::Kind::TooManyValues))}},
      {AuthorityError::State{Error(OpError{OpError::OnlySheet{}})}},
  };
  for (size_t i = 0; i < failures.size(); ++i) {
    // The step writes before it fails: none of it may reach the live document.
    auto out = encode_state_for_bootstrap(live, [&](Replica& r) -> Result<std::optional<Bytes>, AuthorityError> {
      write_cell(r, 0, 0, 1);
      // Raises the counter too, so the snapshot check covers the replica's plain fields as well as
      // its document.
      ++r.next_sheet_serial;
      return Err{failures[i]};
    });
    ASSERT_FALSE(out.ok()) << i;
    EXPECT_EQ(out.error(), failures[i]) << i;
    before.expect_unchanged(live, "failure " + std::to_string(i));
  }
}

// The text the plain binding gives for the live state after `mutate`.
std::string binding_text(const Bytes& state, const WorkbookBase& base, const std::function<void(Replica&)>& mutate) {
  // Only the document is filled in; the base goes to the binding separately. It is a Replica so
  // that the mutation used here can also serve as the bootstrap's step.
  Replica copy;
  copy.document = std::make_shared<ydoc::Doc>(5);
  EXPECT_TRUE(apply_update_hydrating(*copy.document, state).ok());
  mutate(copy);
  auto bound = bind_authored_state(*copy.document, base, false);
  EXPECT_FALSE(bound.ok());
  // An unexpected success gives an empty text, which the test below rejects.
  return bound.ok() ? "" : bound.error().message();
}

// The expected texts come from running the decoder or the binding directly, so the test asks that
// the bootstrap pass their message on and does not depend on the wording.
TEST(BootstrapReplica, AStateThatDoesNotDecodeOrBindIsAStateFailureWithItsText) {
  const Replica live = live_replica();
  const Snapshot before(live);
  // Half of a valid encoding, so the decoder runs out of input.
  const Bytes truncated(before.state.begin(), before.state.begin() + before.state.size() / 2);
  // A complete encoding with one byte too many, which the decoder must refuse instead of ignoring
  // the rest.
  const Bytes trailing = [&] {
    Bytes b = before.state;
    b.push_back(0x07);
    return b;
  }();
  auto decode_text = [](const Bytes& b) {
    // The limits are derived from the same bytes; other limits could give a different error text.
    auto d = decode_update_checked(b, own_update_limits(b));
    EXPECT_FALSE(d.ok());
    return d.ok() ? "" : d.error().message();
  };
  auto nothing = [](Replica&) {};
  // Leaves a document that decodes but names schema version 99, so the failure can only come from
  // the binding after the step.
  auto future_version = [](Replica& r) {
    auto t = r.document->write(ydoc::Origin::text(kOriginUntracked));
    EXPECT_TRUE(t.map(kRootMeta)->set(t, kSchemaVersionKey, ydoc::Any::bigint(99)).ok());
  };

  struct Case {
    const char* name;
    Bytes state;
    std::function<void(Replica&)> step;
    // Separates the two stages: a state that does not decode fails before the step is called, one
    // that does not bind fails after it. The empty document decodes, so its step runs.
    bool step_runs;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"truncated state", truncated, nothing, false, decode_text(truncated)},
      {"trailing byte", trailing, nothing, false, decode_text(trailing)},
      {"empty document", Bytes{0x00, 0x00}, nothing, true, binding_text({0x00, 0x00}, *live.base, nothing)},
      {"step leaves an unsupported version", before.state, future_version, true,
       binding_text(before.state, *live.base, future_version)},
  };
  for (const Case& c : cases) {
    bool ran = false;
    auto out = bootstrap_replica(
        live,
        [&](Replica& r) -> Result<std::optional<Bytes>, AuthorityError> {
          ran = true;
          c.step(r);
          return std::optional<Bytes>{};
        },
        c.state);
    ASSERT_FALSE(out.ok()) << c.name;
    // Guards the comparison below: an empty text would mean the helper found no error to compare
    // with.
    EXPECT_FALSE(c.text.empty()) << c.name;
    // get_if gives null for another kind of error, so the assertion has to come before the message
    // is read.
    const auto* state = std::get_if<AuthorityError::State>(&out.error().v);
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->error.message(), c.text) << c.name;
    EXPECT_EQ(ran, c.step_runs) << c.name;
    before.expect_unchanged(live, c.name);
  }
}

}  // namespace
}  // namespace qx::authority
