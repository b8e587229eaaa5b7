// Staging, validating and applying edit batches: every refusal with its code, message and step
// indexes leaves the workbook exactly as it was; applied batches are one edit.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "authority/local_operation.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/format.h"
#include "workbook/listeners.h"
#include "workbook/prepare.h"
#include "workbook/view_check.h"
#include "requests/fixture.h"
#include "requests/refusal.h"
#include "support/authority_error.h"
#include "ydoc/doc.h"

namespace qx::requests {
namespace {

using testing::at;
using testing::parse_answer;
using testing::text_at;

// The arguments of these helpers are pasted into the JSON as they are, so a quote inside a1 or
// sheet would have to arrive already escaped.
std::string target(const std::string& a1, const std::string& sheet = "sheet:0") {
  return R"("target":{"sheetId":")" + sheet + R"(","range":{"kind":"a1","a1":")" + a1 + R"("}})";
}
// The grid is JSON text too, an array of rows of strings with one string for each target cell.
std::string inputs(const std::string& a1, const std::string& grid, const std::string& sheet = "sheet:0") {
  return R"({"op":"setCellInputs",)" + target(a1, sheet) + R"(,"inputs":)" + grid + "}";
}
std::string formulas(const std::string& a1, const std::string& grid) {
  return R"({"op":"setFormulas",)" + target(a1) + R"(,"formulas":)" + grid + "}";
}
// The guard is a grid shaped like the target. Its cells hold the conditions that must be true of
// the workbook before the step may write.
std::string guarded(const std::string& a1, const std::string& grid, const std::string& guard) {
  return R"({"op":"setCellInputs",)" + target(a1) + R"(,"inputs":)" + grid + R"(,"expect":{"cells":)" + guard + "}}";
}
// The version comes first on purpose: its first character is at offset 18, and expect_refusals
// changes it there. A non-empty extra must end with a comma, as it goes straight before the steps.
std::string request(const WorkbookState& s, const std::string& steps, const std::string& extra = "") {
  return R"({"expectVersion":")" + workbook::version_text(s) + "\"," + extra + R"("steps":[)" + steps + "]}";
}

// Puts answers and engine errors into one string, so that two workbooks can be compared even when
// a request fails on both.
std::string text_of(const Result<std::string, EngineError>& r) {
  return r.ok() ? *r : "error: " + engine_error::display(r.error());
}

// Everything a refusal must leave as it was.
struct Snapshot {
  WorkbookModel model;
  std::string version;
  size_t undo = 0, redo = 0;
  // The whole replicated document in encoded form. It shows a write to the document even when the
  // model looks the same afterwards.
  std::vector<uint8_t> document;
  LastCalculation last;

  // The model, the document bytes and the last calculation are copied, so later edits to the
  // workbook cannot reach the snapshot.
  explicit Snapshot(const WorkbookState& s)
      : model(s.content.model()),
        version(workbook::version_text(s)),
        undo(workbook::history_depths(s).undo),
        redo(workbook::history_depths(s).redo),
        document(authority::state_as_update(*s.collab.replica().document)),
        last(s.calc.last_calculation()) {}
  // Uses EXPECT and not ASSERT, so one run reports each part that changed, with the case named in
  // what.
  void expect_same(const WorkbookState& s, const std::string& what) const {
    EXPECT_TRUE(model.eq(s.content.model())) << what;
    EXPECT_EQ(version, workbook::version_text(s)) << what;
    EXPECT_EQ(undo, workbook::history_depths(s).undo) << what;
    EXPECT_EQ(redo, workbook::history_depths(s).redo) << what;
    EXPECT_EQ(document, authority::state_as_update(*s.collab.replica().document)) << what;
    EXPECT_EQ(last, s.calc.last_calculation()) << what;
  }
};

// One refused batch and the answer it must get. The message is compared as a prefix, and -1 means
// that the answer must not carry that index at all.
struct Refusal {
  std::string steps;
  std::string code;
  std::string message;
  int step = -1;
  int conflicting = -1;
};

// Sends each refused batch to validate_edits and to apply_edits on one shared workbook. The cases
// can share it because a refusal changes nothing, which the snapshot taken for each case proves
// before the next one runs.
void expect_refusals(bool collaborative) {
  auto wb = testing::open_request_workbook(collaborative);
  WorkbookState& s = *wb;
  std::string many;
  // One step over the limit of 128. The steps also all write A1, so the answer shows that the
  // count is checked before overlaps, and no single step is blamed.
  for (int i = 0; i < 129; ++i) many += (i ? "," : "") + inputs("A1", R"([["1"]])");
  // One character more than the 1048576 that a batch may carry. It is also too long for a cell,
  // but the limit of the batch is the one reported.
  const std::string big(1048577, 'a');
  // Several cases sit just past a limit. A1:J10000 is exactly 100000 cells, so its guard tips it
  // over, and this is noticed before the empty grids are. Two ranges of 60000 pass one by one but
  // reach 120000 at step 1, which gets the blame. A1:B2 and B2:C3 share only B2, and that is
  // enough to overlap. The last input has 32768 characters, one more than a cell can hold.
  const Refusal cases[] = {
      {many, "limit-exceeded", "a batch has at most 128 steps"},
      {inputs("A1", R"([["1"]])", "sheet:3"), "missing-target", "no sheet has the id \"sheet:3\"", 0},
      {inputs("A1", R"([["1"]])", " sheet:0"), "missing-target", "no sheet has the id \" sheet:0\"", 0},
      {inputs("A1", R"([["1"]])") + "," + inputs("Sheet1!A1", R"([["1"]])"), "invalid-step",
       "\"Sheet1!A1\" is not a cell or rectangular range; sheet-qualified, union, whole-row, whole-column and named "
       "references are not accepted",
       1},
      {inputs("B2:A1", R"([["1"]])"), "invalid-step", "a range must run from its top-left to its bottom-right corner",
       0},
      {guarded("A1:J10000", "[]", "[]"), "limit-exceeded", "a batch addresses at most 100000 target and guard cells",
       0},
      {R"({"op":"setNumberFormat",)" + target("A1:A60000") + R"(,"format":"percent"},{"op":"setNumberFormat",)" +
           target("B1:B60000") + R"(,"format":"percent"})",
       "limit-exceeded",
       "a batch addresses at most 100000 target and guard cells", 1},
      {inputs("A1", R"([["1"]])", "sheet:1"), "locked-target", "sheet \"Locked\" is protected", 0},
      {R"({"op":"setNumberFormat",)" + target("A1") + R"(,"format":{"type":"custom","pattern":""}})", "invalid-step",
       "a custom number format needs a pattern", 0},
      {inputs("A1:C2", R"([["1","2","3"]])"), "invalid-step",
       "the values must be 2 rows of 3 cells, one per target cell", 0},
      {inputs("A1:C2", R"([["1","2","3"],["1","2"]])"), "invalid-step",
       "the values must be 2 rows of 3 cells, one per target cell", 0},
      {inputs("A1", "[[\"" + big + "\"]]"), "limit-exceeded", "a batch carries at most 1048576 UTF-16 units of text", 0},
      {guarded("A1:B1", R"([["1","2"]])", "[[{}]]"), "invalid-step",
       "the guard must be 1 rows of 2 cells, one per target cell", 0},
      {formulas("B2", R"([["=A1"]])"), "invalid-step",
       "the formula for B2 starts with `=`; pass the source without it", 0},
      {formulas("B2", R"([[""]])"), "invalid-step", "the formula for B2 is empty", 0},
      {formulas("A1:B1", R"([["1","SUM("]])"), "invalid-step", "the formula for B1 does not parse: formula error at", 0},
      {inputs("A1:B2", R"([["1","2"],["3","4"]])") + "," + formulas("B2:C3", R"([["1","2"],["3","4"]])"),
       "overlapping-steps", "step 1 writes what step 0 already writes in the same cells", 1, 0},
      {inputs("E1", R"([["1"]])"), "locked-target", "E1 follows a merged cell", 0},
      {inputs("D1:E1", R"([["1","2"]])"), "locked-target", "E1 follows a merged cell", 0},
      {inputs("B4:B5", R"([["1"],["2"]])"), "locked-target", "B5 is filled by an array formula", 0},
      {guarded("A1:B1", R"([["5","6"]])", R"([[{"value":{"kind":"number","value":1}},{"formula":null}]])"),
       "content-mismatch", "the formula of B1 does not match its guard", 0},
      {guarded("A1", R"([["5"]])", R"([[{"value":{"kind":"text","value":"1"},"formula":"x"}]])"), "content-mismatch",
       "the value of A1 does not match its guard", 0},
      {guarded("A3", R"([["5"]])", R"([[{"displayText":"1"}]])"), "content-mismatch",
       "the display text of A3 does not match its guard", 0},
      {inputs("A1", "[[\"" + std::string(32768, 'x') + "\"]]"), "invalid-step",
       "the input for A1: cell text exceeds Excel's length limit", 0},
  };
  for (const Refusal& c : cases) {
    const Snapshot before(s);
    // Validation goes first and must leave the version alone, or the request that follows for
    // apply would meet a different workbook from the snapshot.
    for (bool apply : {false, true}) {
      const std::string text = request(s, c.steps);
      json::Value a = parse_answer(apply ? apply_edits(s, text) : validate_edits(s, text));
      const std::string what = c.message + (apply ? " (apply)" : " (validate)");
      EXPECT_EQ(at(a, "ok")->as_bool(), false) << what;
      EXPECT_EQ(text_at(a, "failure.code"), c.code) << what;
      // A prefix is enough because some messages go on with details, such as the position after
      // "formula error at".
      EXPECT_TRUE(text_at(a, "failure.message").starts_with(c.message)) << text_at(a, "failure.message");
      EXPECT_EQ(text_at(a, "version"), before.version);
      const json::Value* step = at(a, "failure.stepIndex");
      // A path that is missing from the answer gives null, which is mapped to -1 to match the
      // default in Refusal.
      EXPECT_EQ(step ? static_cast<int>(step->as_number().u) : -1, c.step) << what;
      const json::Value* conflicting = at(a, "failure.conflictingStepIndex");
      EXPECT_EQ(conflicting ? static_cast<int>(conflicting->as_number().u) : -1, c.conflicting) << what;
      // The answer names a target exactly when it blames a step; the batch with too many steps has
      // neither.
      EXPECT_EQ(at(a, "failure.target") != nullptr, c.step >= 0) << what;
      before.expect_same(s, what);
    }
  }
  // The version is compared before anything else.
  const Snapshot before(s);
  // This request also has 129 steps, so getting stale-version instead of limit-exceeded proves the
  // order of the checks.
  std::string stale = request(s, many);
  // Offset 18 is the first character after {"expectVersion":" and so the start of the version.
  // Swapping in 1 for 0, or 0 for anything else, makes sure that it differs.
  stale[18] = stale[18] == '0' ? '1' : '0';
  json::Value a = parse_answer(apply_edits(s, stale));
  EXPECT_EQ(text_at(a, "failure.code"), "stale-version");
  EXPECT_EQ(text_at(a, "failure.message"), "the workbook changed since the expected version");
  EXPECT_EQ(at(a, "failure.stepIndex"), nullptr);
  before.expect_same(s, "stale");
}

TEST(EditBatch, RefusalsChangeNothing) { expect_refusals(false); }
TEST(EditBatch, RefusalsChangeNothingInACollaborativeWorkbook) { expect_refusals(true); }

TEST(EditBatch, MalformedRequestsChangeNothing) {
  auto wb = testing::open_request_workbook();
  const Snapshot before(*wb);
  // Empty text, JSON that is cut off, a version that is a number, an input that is a number, and a
  // text one byte over the size limit.
  for (std::string text : {std::string(""), std::string("{"), std::string(R"({"expectVersion":1,"steps":[]})"),
                           request(*wb, inputs("A1", "[[1]]")), std::string(kMaxRequestBytes + 1, '[')}) {
    auto r = apply_edits(*wb, text);
    // Only the oversized request gets a normal answer with a failure in it. Its text is nothing
    // but opening brackets, so the size must be checked before the parser sees it; the others come
    // back as an InvalidRequest error with no answer to parse.
    if (text.size() > kMaxRequestBytes) {
      json::Value a = parse_answer(r);
      EXPECT_EQ(text_at(a, "failure.message"), "a request carries at most 16777216 bytes");
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), EngineErrorKind::InvalidRequest);
    }
    // Cut to 40 characters, so a failure does not print more than 16 MiB of brackets.
    before.expect_same(*wb, text.substr(0, 40));
  }
}

TEST(EditBatch, AppliesAsOneEdit) {
  auto wb = testing::open_request_workbook();
  WorkbookState& s = *wb;
  const std::string base = workbook::version_text(s);
  // The second step reads what the first one writes: D3 on the third sheet becomes 5 + 1 = 6, so
  // the formula must see the new A1 and not the old 1.
  const std::string steps = inputs("A1", R"([["5"]])") + "," + inputs("C3:D3", R"([["x","=Data!A1+1"]])", "sheet:2");

  json::Value v1 = parse_answer(validate_edits(s, request(s, steps)));
  json::Value v2 = parse_answer(validate_edits(s, request(s, steps)));
  // Validating twice gives the same answer, and the version is still the base one below, so a
  // preview leaves no trace.
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(text_at(v1, "baseVersion"), base);
  EXPECT_EQ(at(v1, "wouldApply")->as_bool(), true);
  EXPECT_EQ(at(v1, "previews.1.changedCellCount")->as_number().u, 2u);
  EXPECT_EQ(workbook::version_text(s), base);

  const std::string text = request(s, steps, R"("source":"agent",)");
  json::Value a = parse_answer(apply_edits(s, text));
  EXPECT_EQ(at(a, "applied")->as_bool(), true);
  EXPECT_EQ(text_at(a, "source"), "agent");
  EXPECT_EQ(text_at(a, "version"), workbook::version_text(s));
  // The version is the workbook's identity, a dash and a counter. Two workbooks can therefore give
  // equal versions only if their identities are equal, which the comparison tests further down
  // arrange.
  EXPECT_EQ(text_at(a, "version"), s.version.identity() + "-" + std::to_string(s.version.counter()));
  EXPECT_NE(text_at(a, "version"), base);
  EXPECT_EQ(text_at(a, "receipts.0.changedCells.0.a1"), "A1");
  EXPECT_EQ(text_at(a, "receipts.1.changedCells.1.sheetId"), "sheet:2");
  EXPECT_EQ(text_at(a, "receipts.1.target.range.a1"), "C3:D3");
  // A1 and D3 are the batch's own; B1, B2 and the array formula at B5 follow A1.
  std::vector<std::string> changed;
  for (const json::Value& c : at(a, "calculation.changed")->as_array())
    changed.push_back(text_at(c, "sheetId") + "!" + text_at(c, "a1"));
  // The order matters here as well: the cells that were recalculated are listed by row within the
  // sheet.
  EXPECT_EQ(changed, (std::vector<std::string>{"sheet:0!B1", "sheet:0!B2", "sheet:0!B5"}));
  EXPECT_EQ(text_at(a, "changedSheets.0"), "sheet:0");
  EXPECT_EQ(text_at(a, "changedSheets.1"), "sheet:2");
  // B1 holds A1*2, so the new 5 in A1 makes it 10.
  EXPECT_EQ(s.content.model().sheets[0].cell(0, 1)->value.as_number(), 10);
  EXPECT_EQ(s.content.model().sheets[2].cell(2, 3)->value.as_number(), 6);
  // Two steps on two sheets add a single entry to the history.
  EXPECT_EQ(workbook::history_depths(s).undo, 1u);

  // The old expected version is stale now; one undo reverts the whole batch.
  EXPECT_EQ(text_at(parse_answer(apply_edits(s, text)), "failure.code"), "stale-version");
  ASSERT_TRUE(workbook::undo_local(s, std::nullopt).ok());
  EXPECT_EQ(s.content.model().sheets[0].cell(0, 0)->value.as_number(), 1);
  EXPECT_EQ(s.content.model().sheets[0].cell(0, 1)->value.as_number(), 2);
  // D3 did not exist before the batch, so undo must remove the cell and not leave an empty one
  // behind.
  EXPECT_EQ(s.content.model().sheets[2].cell(2, 3), nullptr);
}

TEST(EditBatch, WithoutHistoryAndWithoutChange) {
  auto wb = testing::open_request_workbook();
  WorkbookState& s = *wb;
  // Leaving the history out does not stop the edit: it is applied, but there is nothing to undo.
  json::Value a = parse_answer(apply_edits(s, request(s, inputs("A1", R"([["5"]])"), R"("history":"none",)")));
  EXPECT_EQ(at(a, "applied")->as_bool(), true);
  EXPECT_EQ(workbook::history_depths(s).undo, 0u);

  const Snapshot before(s);
  // A1 already holds 5 and B1 already has the formula A1*2, so both steps are valid and neither
  // changes anything.
  const std::string same = inputs("A1", R"([["5"]])") + "," + formulas("B1", R"([["A1*2"]])");
  json::Value v = parse_answer(validate_edits(s, request(s, same)));
  EXPECT_EQ(at(v, "wouldApply")->as_bool(), false);
  json::Value b = parse_answer(apply_edits(s, request(s, same)));
  EXPECT_EQ(at(b, "applied")->as_bool(), false);
  EXPECT_EQ(text_at(b, "version"), text_at(b, "baseVersion"));
  // Steps that change nothing still get a receipt each, marked as unchanged, so receipts keep
  // lining up with the steps of the request.
  EXPECT_EQ(at(b, "receipts")->as_array().size(), 2u);
  EXPECT_EQ(at(b, "receipts.1.changed")->as_bool(), false);
  EXPECT_TRUE(at(b, "changedSheets")->as_array().empty());
  before.expect_same(s, "unchanged");
}

TEST(EditBatch, GuardsThatMatch) {
  auto wb = testing::open_request_workbook();
  WorkbookState& s = *wb;
  // A guard tests only the fields it names, so {} accepts any cell. A null formula is a condition
  // of its own: the cell must have none. A value can be an object with a kind or a pair such as
  // ["text","Total"], and displayText is compared with the formatted text, which is "1.00" for A3.
  const std::string guard =
      R"([[{"value":{"kind":"number","value":1},"formula":null,"displayText":"1"},{"formula":"A1*2"},)"
      R"({"value":["text","Total"]}],[{"value":{"kind":"number","value":4.0}},{},{"value":{"kind":"empty"}}],)"
      R"([{"displayText":"1.00"},{"value":null},{"formula":null,"displayText":""}]])";
  json::Value a =
      parse_answer(apply_edits(s, request(s, guarded("A1:C3", R"([["2","3","4"],["5","6","7"],["8","9","10"]])", guard))));
  // The whole answer is printed on failure, since it tells which cell did not match its guard.
  EXPECT_EQ(at(a, "ok")->as_bool(), true) << json::to_string(a);
}

// Random batches applied incrementally and the long way give the same answers and models.
TEST(EditBatch, IncrementalRoadMatchesTheReference) {
  for (bool collaborative : {false, true}) {
    // Both workbooks are opened with the same arguments, so they begin with equal contents; only
    // the way they take in edits differs.
    auto fast = testing::open_request_workbook(collaborative, 11);
    auto slow = testing::open_request_workbook(collaborative, 11);
    slow->set_incremental(false);
    // Answers contain the version, and the version contains the identity. Without a shared
    // identity the texts compared below would differ in every round.
    slow->version.set_identity(fast->version.identity());
    // Fixed seeds, one for each kind of workbook, so a failing round comes up again on the next
    // run.
    std::mt19937 rng(collaborative ? 5 : 3);
    const char* texts[] = {"1", "2.5", "x", "=A1+1", "=SUM(A1:A4)", "=B1*2", "", "TRUE", "=C2&\"!\"", "=A9*A10"};
    for (int round = 0; round < 40; ++round) {
      std::string steps;
      const int n = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) {
        // Each step covers two rows, and its place in the batch sets where they can be: rows 7 to
        // 9 for the first step, 10 to 12 for the second and 13 to 15 for the third. They can't
        // meet, so no batch is refused for overlapping.
        const uint32_t row = 7 + static_cast<uint32_t>(k) * 3 + rng() % 2, col = rng() % 4;
        const std::string a1 = CellRef{row, col}.to_a1() + ":" + CellRef{row + 1, col}.to_a1();
        const std::string grid = std::string("[[\"") + texts[rng() % 10] + "\"],[\"" + texts[rng() % 10] + "\"]]";
        steps += (k ? "," : "") + (rng() % 2 ? inputs(a1, grid) : inputs(a1, grid, "sheet:2"));
      }
      const std::string extra = rng() % 4 == 0 ? R"("history":"none","calculation":{"nowSerial":45000},)" : "";
      // The view cache is filled before the batch, so that the edit has something to keep up to
      // date; stale_view then has to find nothing out of date in it.
      for (WorkbookState* s : {fast.get(), slow.get()}) ASSERT_TRUE(workbook::ensure_view_cache(*s));
      const std::string a = text_of(apply_edits(*fast, request(*fast, steps, extra)));
      const std::string b = text_of(apply_edits(*slow, request(*slow, steps, extra)));
      // ASSERT stops at the first difference. Once the two workbooks have drifted apart, later
      // rounds would only repeat the same failure.
      ASSERT_EQ(a, b) << steps;
      for (WorkbookState* s : {fast.get(), slow.get()}) ASSERT_EQ(::qx::testing::stale_view(*s), "") << steps;
      ASSERT_TRUE(fast->content.model().eq(slow->content.model())) << steps;
      ASSERT_EQ(fast->calc.last_calculation(), slow->calc.last_calculation());
      ASSERT_EQ(workbook::history_depths(*fast).undo, workbook::history_depths(*slow).undo);
      // Every third round also edits outside of batches, and the round after it takes a step back,
      // so batches meet a history that they did not make alone.
      if (round % 3 == 1) {
        // B9 is among the cells that the batches write, while A31 lies below all of them. Both
        // workbooks get the same list, drawn once.
        const std::vector<workbook::CellInput> edits{{CellRef{8, 1}, texts[rng() % 10]}, {CellRef{30, 0}, "long text"}};
        ASSERT_TRUE(workbook::set_many(*fast, 0, edits, std::nullopt).ok());
        ASSERT_TRUE(workbook::set_many(*slow, 0, edits, std::nullopt).ok());
        for (WorkbookState* s : {fast.get(), slow.get()})
          ASSERT_TRUE(workbook::set_cell(*s, 2, CellRef{40, 2}, texts[round % 10], std::nullopt).ok());
      } else if (round % 3 == 2) {
        for (WorkbookState* s : {fast.get(), slow.get()}) {
          auto undone = collaborative ? workbook::undo_redo_collaborative(*s, std::nullopt, false)
                                      : workbook::undo_local(*s, std::nullopt);
          ASSERT_TRUE(undone.ok());
        }
      }
      // The bound kept in place of the whole state's length moves on with a local workbook's
      // every change, and never falls short of it.
      const std::optional<uint64_t> bound = workbook::current_state_bound(*fast);
      ASSERT_TRUE(bound || collaborative) << round;
      // A collaborative workbook may have no bound, but when it has one, it is held to the same
      // rule.
      if (bound) {
        ASSERT_GE(*bound, authority::state_as_update(*fast->collab.replica().document).size()) << round;
      }
    }
  }
}

// Batches of format steps (one alone commits on a collaborative working model itself), now and
// then with cells, refused or without history, and undone and redone, each followed by a new
// format: against the long road, and against the incremental one whose replica reads the whole
// catalogue again before that format, the same answers, models, versions, documents, updates and
// undo steps.
void format_steps_match_the_reference(bool collaborative) {
  auto fast = testing::open_request_workbook(collaborative, 11);
  auto slow = testing::open_request_workbook(collaborative, 11);
  auto reread = testing::open_request_workbook(collaborative, 11);
  // The client id is part of the encoded document, and the documents are compared byte by byte
  // below. It has to be set before the first edit, or the same edits would be written under
  // different ids.
  for (WorkbookState* s : {slow.get(), reread.get()})  // a local workbook's replica takes a client id of its own
    s->collab.mutable_replica().document->set_client_id(fast->collab.replica().document->client_id());
  slow->set_incremental(false);
  slow->version.set_identity(fast->version.identity());
  reread->version.set_identity(fast->version.identity());
  // The events are collected over all rounds and not cleared, so each comparison covers everything
  // sent so far, in order.
  std::vector<ChangeEvent> fast_events, slow_events, reread_events;
  fast->caches.listeners->callbacks[1] = [&](ChangeEvent e) { fast_events.push_back(std::move(e)); };
  slow->caches.listeners->callbacks[1] = [&](ChangeEvent e) { slow_events.push_back(std::move(e)); };
  reread->caches.listeners->callbacks[1] = [&](ChangeEvent e) { reread_events.push_back(std::move(e)); };
  // Each reference is paired with its own list of events, so the loops below can compare both
  // against the fast workbook.
  std::vector<std::pair<WorkbookState*, std::vector<ChangeEvent>*>> references{{reread.get(), &reread_events}};
  references.emplace_back(slow.get(), &slow_events);
  // Drops the catalogue kept by the reread workbook only, so that its next format has to read the
  // catalogue from the document. The fast workbook keeps its own, and the two must still agree.
  auto forget_catalog = [&] { reread->collab.mutable_replica().authored_catalog.reset(); };
  const char* formats[] = {R"("percent")", R"("automatic")", R"({"type":"custom","pattern":"0.000"})",
                           R"({"type":"custom","pattern":"0.0\"k\""})", R"("date")", R"({"type":"custom","pattern":"0.00"})"};
  const char* patches[] = {R"({"bold":true})", R"({"italic":true,"fillColor":"#FF0000"})", R"({"fontSize":0.5})",
                           R"({"clear":["bold","fillColor"]})", R"({"horizontalAlignment":"center"})", R"({"textColor":"#123456"})"};
  std::mt19937 rng(9);
  for (int round = 0; round < 60; ++round) {
    std::string steps;
    // Two rounds in three have one step on average, which gives the path for a lone format step
    // most of the runs.
    const int n = rng() % 3 ? 1 : 2;
    for (int k = 0; k < n; ++k) {
      // The first step stays within rows 6 to 9 and the second within 10 to 13, even when a range
      // is two rows high, so the steps of a batch do not overlap.
      const uint32_t row = 6 + static_cast<uint32_t>(k) * 4 + rng() % 3, col = rng() % 4;
      const std::string a1 = CellRef{row, col}.to_a1() + ":" + CellRef{row + uint32_t(rng() % 2), col + uint32_t(rng() % 2)}.to_a1();
      const std::string sheet = rng() % 4 ? "sheet:0" : "sheet:2";
      const std::string t = R"("target":{"sheetId":")" + sheet + R"(","range":{"kind":"a1","a1":")" + a1 + R"("}})";
      // One draw in five writes a cell, two patch a style and two set a number format.
      switch (rng() % 5) {
        case 0: steps += (k ? "," : "") + inputs(CellRef{row, col}.to_a1(), R"([["7"]])", sheet); break;
        case 1:
        case 2: steps += std::string(k ? "," : "") + R"({"op":"patchStyle",)" + t + R"(,"patch":)" + patches[rng() % 6] + "}"; break;
        default: steps += std::string(k ? "," : "") + R"({"op":"setNumberFormat",)" + t + R"(,"format":)" + formats[rng() % 6] + "}";
      }
    }
    const std::string extra = rng() % 6 == 0 ? R"("history":"none",)" : "";
    ASSERT_TRUE(workbook::ensure_view_cache(*fast));
    const Snapshot before(*fast);
    // Kept only to compare addresses after the batch; it is not followed, because the batch may
    // have replaced the catalogue.
    const authority::AuthoredCatalog* kept = fast->collab.replica().authored_catalog.get();
    const std::string a = text_of(apply_edits(*fast, request(*fast, steps, extra)));
    for (auto [s, events] : references) ASSERT_EQ(text_of(apply_edits(*s, request(*s, steps, extra))), a) << steps;
    forget_catalog();
    if (a.find(R"("ok":false)") != std::string::npos) {
      // A refused batch must leave the workbook as the snapshot has it, although it may have been
      // refused only after some steps were staged.
      before.expect_same(*fast, steps);
    } else if (collaborative) {
      // The catalogue the batch's binding read is the replica's, up to date with its document.
      auto t = fast->collab.replica().document->read();
      // The read transaction t ends with this branch, before the undo or the format below writes
      // to the document.
      EXPECT_NE(authority::bindable_kept_catalog(fast->collab.replica(), t), nullptr) << steps;
    } else if (kept) {
      // The kept catalogue took in what the batch added rather than being read again.
      EXPECT_EQ(fast->collab.replica().authored_catalog.get(), kept) << steps;
    }
    if (round % 5 == 3 || round % 7 == 6) {
      for (WorkbookState* s : {fast.get(), slow.get(), reread.get()}) {
        // Redo wins when both conditions hold: round 13 leaves 3 when divided by 5 and 6 when
        // divided by 7, and it is a redo.
        const bool redo = round % 7 == 6;
        auto stepped = collaborative ? workbook::undo_redo_collaborative(*s, std::nullopt, redo)
                                     : redo ? workbook::redo_local(*s, std::nullopt) : workbook::undo_local(*s, std::nullopt);
        ASSERT_TRUE(stepped.ok());
      }
      // Dropped again, because the step just taken could have filled it, and the format below has
      // to begin with a fresh read.
      forget_catalog();
    }
    // A new format (now and then one the catalogue holds) straight after.
    const CellRange at{CellRef{6 + uint32_t(rng() % 6), uint32_t(rng() % 4)}, CellRef{13, 4}};
    // Most codes carry the round number, such as 0.0"n7", and are new to the catalogue. "0.000" is
    // also among the batch formats and comes back every fourth round, so it is often there
    // already.
    const std::string code = round % 4 == 2 ? "0.000" : "0.0\"n" + std::to_string(round) + "\"";
    // Returns the outcome or the error text, so a format that fails must fail with the same words
    // on all three workbooks.
    auto format = [&](WorkbookState& s) -> std::pair<std::optional<EditOutcome>, std::string> {
      auto r = workbook::set_number_format(s, 0, at, code, 45000.0);
      if (!r) return {std::nullopt, engine_error::display(r.error())};
      return {*r, ""};
    };
    const auto c = format(*fast);
    for (auto [s, events] : references) ASSERT_EQ(format(*s), c) << code;
    for (auto [s, events] : references) {
      ASSERT_TRUE(fast->content.model().eq(s->content.model())) << steps;
      ASSERT_EQ(workbook::version_text(*fast), workbook::version_text(*s));
      ASSERT_EQ(fast->calc.last_calculation(), s->calc.last_calculation());
      // Equal models are not enough: the documents must match byte for byte, which also shows that
      // the same operations were written in the same order.
      ASSERT_EQ(authority::state_as_update(*fast->collab.replica().document),
                authority::state_as_update(*s->collab.replica().document)) << steps;
      ASSERT_EQ(fast_events, *events) << steps;
      // The stacks of the replica and the depths reported for the workbook are compared
      // separately, since one could be right while the other is not.
      ASSERT_EQ(fast->collab.replica().undo_stack.size(), s->collab.replica().undo_stack.size()) << steps;
      ASSERT_EQ(fast->collab.replica().redo_stack.size(), s->collab.replica().redo_stack.size()) << steps;
      ASSERT_EQ(workbook::history_depths(*fast).undo, workbook::history_depths(*s).undo) << steps;
      ASSERT_EQ(workbook::history_depths(*fast).redo, workbook::history_depths(*s).redo) << steps;
    }
    ASSERT_EQ(::qx::testing::stale_view(*fast), "") << steps;
    // The code index the model carried (or took from the catalogue) answers as one built afresh.
    const Stylesheet& carried = fast->content.model().styles;
    // The index is dropped from a copy, so the check does not disturb the one that the next round
    // goes on with. Every format is then looked up in both.
    Stylesheet rebuilt = carried;
    rebuilt.codes.reset();
    for (uint32_t x = 0; x < carried.cell_xfs.size(); ++x)
      ASSERT_EQ(styles::number_format_code(carried, x), styles::number_format_code(rebuilt, x)) << steps;
  }
}

TEST(EditBatch, CollaborativeFormatStepsMatchTheReference) { format_steps_match_the_reference(true); }
TEST(EditBatch, FormatStepsMatchTheReferenceLocally) { format_steps_match_the_reference(false); }

}  // namespace
}  // namespace qx::requests
