// Opening workbooks: the working model against the model as read over the whole corpus, the
// bootstrap replica and its client ids, and the version rules of the full recalculation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "authority/bind.h"
#include "base/function_ref.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "workbook/bootstrap.h"
#include "workbook/edit.h"
#include "workbook/save.h"
#include "workbook/open.h"
#include "workbook/recalc_entry.h"
#include "workbook/remote.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"
#include "support/authority_error.h"
#include "support/corpus.h"
#include "ydoc/doc.h"
#include "ydoc/update.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// A package of one workbook part and the given worksheet parts, in sheet order.
std::string package_of(const std::vector<std::string>& sheet_data, const std::string& views = "") {
  std::string sheets;
  std::vector<PackageEntry> entries;
  for (size_t i = 0; i < sheet_data.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\"/>";
    entries.push_back({"xl/worksheets/sheet" + n + ".xml",
                       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
                           sheet_data[i] + "</sheetData></worksheet>"});
  }
  entries.insert(entries.begin(),
                 {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                                         views + "<sheets>" + sheets + "</sheets></workbook>"});
  auto bytes = package::write_entries(entries);
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

std::unique_ptr<WorkbookState> open_ok(const std::string& bytes, bool build_graph = true, bool collaborative = false,
                                       uint64_t client_id = 0) {
  auto opened = workbook::open_package(bytes, build_graph, collaborative, client_id);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : engine_error::display(opened.error()));
  return opened.ok() ? std::move(opened).value() : nullptr;
}

std::string open_error(const std::string& bytes, bool collaborative, uint64_t client_id) {
  auto opened = workbook::open_package(bytes, true, collaborative, client_id);
  return opened.ok() ? "opened" : engine_error::display(opened.error());
}

// Every cell's formula and value, by sheet and position, blank cells left out.
using CellDump = std::vector<std::map<CellPos, std::pair<OptionalText, CellValue>>>;
CellDump dump(const WorkbookModel& m) {
  CellDump out(m.sheets.size());
  for (size_t i = 0; i < m.sheets.size(); ++i)
    for (const auto& [pos, cell] : m.sheets[i].cells)
      if (cell.formula || !cell.value.is_empty()) out[i].emplace(pos, std::make_pair(cell.formula, cell.value));
  return out;
}

std::vector<std::string> sheet_names(const WorkbookModel& m) {
  std::vector<std::string> out;
  for (const Sheet& s : m.sheets) out.push_back(s.name);
  return out;
}

// The model that comes back from the shared document holds what the reader read, for every
// workbook of the corpus that reads; those that do not read fail to open with the reader's message.
TEST(Open, WorkingModelEqualsTheModelAsReadOverTheCorpus) {
  size_t opened = 0;
  for (const fs::path& file : testing::corpus_files()) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::slurp(file);
    auto entries = opc::read_entries(bytes);
    auto state = workbook::open_package(bytes, true, false, 0);
    if (!entries) {
      ASSERT_FALSE(state.ok());
      EXPECT_EQ(engine_error::display(state.error()), entries.error().message());
      continue;
    }
    auto parsed = read::read_workbook(*entries);
    if (!parsed) {
      ASSERT_FALSE(state.ok());
      EXPECT_EQ(state.error().kind(), EngineErrorKind::Spreadsheet);
      EXPECT_EQ(engine_error::display(state.error()), parsed.error().message());
      continue;
    }
    ASSERT_TRUE(state.ok()) << engine_error::display(state.error());
    ++opened;
    const WorkbookState& s = **state;
    EXPECT_EQ(sheet_names(s.content.model()), sheet_names(parsed->model));
    EXPECT_TRUE(dump(s.content.model()) == dump(parsed->model));
    for (size_t i = 0; i < s.content.model().sheets.size(); ++i) {
      EXPECT_EQ(s.content.model().sheets[i].merges, parsed->model.sheets[i].merges);
      EXPECT_EQ(s.content.model().sheets[i].array_ranges, parsed->model.sheets[i].array_ranges);
    }
    EXPECT_EQ(s.content.model().defined_names, parsed->model.defined_names);
    EXPECT_TRUE(s.calc.graph());
    EXPECT_EQ(s.content.active_sheet(), parsed->active_tab < parsed->model.sheets.size() ? parsed->active_tab : 0);
    // Sheet i keeps source record i and its shared-string cells.
    ASSERT_EQ(s.content.sheet_origins().origins.size(), s.content.model().sheets.size());
    for (size_t i = 0; i < s.content.model().sheets.size(); ++i) {
      EXPECT_EQ(s.content.sheet_origins().origins[i].kind, i < s.content.source().sheets.size() ? 1u : 0u);
      if (i < parsed->string_cells.size()) {
        EXPECT_EQ(s.content.sheet_origins().source_cells[i], parsed->string_cells[i]);
      }
    }
    EXPECT_EQ(*s.content.package_bytes(), bytes);
    // The earlier schemas' fingerprints, hashed once asked for, are those of the whole base.
    auto base = authority::build_workbook_base(parsed->model, parsed->source_dimensions, parsed->source_styles);
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(s.collab.replica().base->accepted_fingerprints(), base->accepted_fingerprints());
  }
  EXPECT_GT(opened, 400u);
}

TEST(Open, ActiveSheetComesFromTheWorkbookViewWhenItNamesASheet) {
  const std::vector<std::string> three = {"", "", ""};
  EXPECT_EQ(
      open_ok(package_of(three, "<bookViews><workbookView activeTab=\"2\"/></bookViews>"))->content.active_sheet(), 2u);
  EXPECT_EQ(
      open_ok(package_of(three, "<bookViews><workbookView activeTab=\"7\"/></bookViews>"))->content.active_sheet(), 0u);
}

TEST(Open, BootstrapIdComesFromTheFingerprintAndOwnsTheDocument) {
  const std::string bytes = package_of({R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="inlineStr"><is><t>x</t></is></c></row>)", ""});
  auto a = open_ok(bytes);
  auto b = open_ok(bytes, false, true, 12345);
  ASSERT_TRUE(a && b);
  const authority::WorkbookBase& base = *a->collab.replica().base;
  // First 8 bytes of the digest, big-endian, low 53 bits (0 would become 1).
  uint64_t head = std::stoull(base.fingerprint.substr(0, 16), nullptr, 16) & workbook::kClientIdMask;
  EXPECT_EQ(base.bootstrap_id, head == 0 ? 1 : head);
  EXPECT_EQ(b->collab.replica().base->bootstrap_id, base.bootstrap_id);
  // Everything in the replica was written by the bootstrap client; the replica's own id wrote nothing.
  for (const WorkbookState* s : {a.get(), b.get()}) {
    const ydoc::StateVector sv = s->collab.replica().document->read().state_vector();
    ASSERT_EQ(sv.size(), 1u);
    EXPECT_EQ(sv.begin()->first, base.bootstrap_id);
    EXPECT_NE(workbook::client_id(*s), base.bootstrap_id);
  }
  EXPECT_EQ(workbook::client_id(*b), 12345u);
  EXPECT_FALSE(workbook::is_collaborative(*a));
  ASSERT_TRUE(workbook::is_collaborative(*b));
  EXPECT_EQ(b->collab.authored()->sheet_keys, (std::vector<std::string>{"sheet:0", "sheet:1"}));
  EXPECT_EQ(b->collab.authored()->sheet_names, (std::vector<std::string>{"S1", "S2"}));
  EXPECT_FALSE(b->calc.graph()) << "a collaborative open that recalculates leaves the graph to the recalculation";
}

// The replica holds what applying the bootstrap document's whole update to a fresh document gives,
// for every open of the same bytes, collaborative or not.
TEST(Open, ReplicaHoldsTheBootstrapUpdate) {
  for (const fs::path& file : testing::corpus_files()) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::slurp(file);
    auto plain = workbook::open_package(bytes, false, false, 0);
    if (!plain) continue;
    auto again = open_ok(bytes, false);
    auto collaborative = open_ok(bytes, false, true, 77);
    ASSERT_TRUE(again && collaborative);
    const WorkbookState& s = **plain;
    const authority::WorkbookBase& base = *s.collab.replica().base;
    auto update = authority::bootstrap_update(s.content.source().model, base.fingerprint, base.bootstrap_id);
    ASSERT_TRUE(update.ok()) << update.error();
    EXPECT_EQ(authority::state_as_update(*s.collab.replica().document), *update);
    EXPECT_EQ(authority::state_as_update(*again->collab.replica().document), *update);
    EXPECT_EQ(authority::state_as_update(*collaborative->collab.replica().document), *update);

    ydoc::Doc hydrated(99);
    ASSERT_TRUE(authority::apply_update_hydrating(hydrated, *update).ok());
    EXPECT_EQ(hydrated.read().encode_state_vector(), s.collab.replica().document->read().encode_state_vector());
    auto bound = authority::bind_authored_state(hydrated, base, false, &s.content.source().model);
    ASSERT_TRUE(bound.ok()) << bound.error();
    // What the arrays spilled the working model takes from the file, the document holding none.
    workbook::carry_spills(s.content.model().sheets, bound->model.sheets);
    workbook::carry_spilled_values(s.content.model().sheets, bound->model.sheets, {});
    EXPECT_TRUE(dump(bound->model) == dump(s.content.model()));
    EXPECT_TRUE(bound->authored == *collaborative->collab.authored());

    // Cell entries go into their sheet maps in byte order of their keys.
    auto t = s.collab.replica().document->read();
    auto sheets = t.find_map(authority::kRootSheets);
    ASSERT_TRUE(sheets);
    for (const std::string& key : sheets->keys(t)) {
      auto sheet = sheets->get(t, key)->map();
      ASSERT_TRUE(sheet);
      for (std::string_view branch : {authority::kContentsKey, authority::kStylesKey}) {
        auto map = sheet->get(t, branch)->map();
        ASSERT_TRUE(map);
        const std::vector<std::string> written = map->keys(t);
        EXPECT_TRUE(std::is_sorted(written.begin(), written.end())) << key << " " << branch;
      }
    }
  }
}

TEST(Open, CollaborativeClientIdsAreChecked) {
  const std::string bytes = package_of({R"(<row r="1"><c r="A1"><v>2</v></c></row>)"});
  auto plain = open_ok(bytes);
  ASSERT_TRUE(plain);
  const uint64_t bootstrap = plain->collab.replica().base->bootstrap_id;
  EXPECT_EQ(open_error(bytes, true, bootstrap),
            "collaboration client ID " + std::to_string(bootstrap) + " conflicts with the workbook bootstrap ID");
  EXPECT_EQ(open_error(bytes, true, 9007199254740992ull),
            "collaboration client ID 9007199254740992 exceeds 9007199254740991");
  EXPECT_EQ(open_error(bytes, true, ~0ull), "collaboration client ID 18446744073709551615 exceeds 9007199254740991");
  auto top = open_ok(bytes, true, true, 9007199254740991ull);
  ASSERT_TRUE(top);
  EXPECT_EQ(workbook::client_id(*top), 9007199254740991ull);
  // Without collaboration the id is not read, and a conflicting one is never drawn.
  EXPECT_EQ(open_error(bytes, false, 9007199254740992ull), "opened");
  EXPECT_EQ(open_error(bytes, false, bootstrap), "opened");
}

TEST(Open, VersionStartsAtZeroWithAFreshIdentity) {
  const std::string bytes = package_of({""});
  auto a = open_ok(bytes);
  auto b = open_ok(bytes);
  ASSERT_TRUE(a && b);
  const std::string va = workbook::version_text(*a);
  ASSERT_EQ(va.size(), 34u);
  EXPECT_EQ(va.substr(32), "-0");
  EXPECT_NE(a->version.identity(), b->version.identity());
  EXPECT_TRUE(a->calc.last_calculation().changed.empty() && a->calc.last_calculation().cycles.empty());
  EXPECT_FALSE(a->calc.recalculated());
}

TEST(Identity, IsAVersion4UuidInLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = workbook::new_identity();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

std::string counter(const WorkbookState& s) { return workbook::version_text(s).substr(33); }

TEST(Recalculate, VersionAdvancesOnlyForObservableChanges) {
  struct Case {
    const char* name;
    std::string sheet;
    const char* after_first;   // counter after the first recalculation
    const char* after_second;  // and after a second one
  };
  const Case cases[] = {
      {"cached results are current", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c></row>)", "0", "0"},
      {"a stale cached result", R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>5</v></c></row>)", "1", "1"},
      {"a formula on itself", R"(<row r="1"><c r="A1"><f>A1+1</f><v>0</v></c></row>)", "1", "1"},
      {"a formula stored without its result",
       R"(<row r="1"><c r="A1"><f>B1</f></c><c r="C1"><f>1+1</f><v>2</v></c></row>)", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open_ok(package_of({c.sheet}), false);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->calc.graph());
    const std::string identity = s->version.identity();
    RecalcReport first = workbook::recalculate(*s, 45000.0);
    EXPECT_EQ(counter(*s), c.after_first);
    EXPECT_TRUE(s->calc.graph());
    EXPECT_TRUE(s->calc.recalculated());
    EXPECT_EQ(s->calc.last_calculation(), (LastCalculation{first.changed, first.cycles, first.limited}));
    RecalcReport second = workbook::recalculate(*s, 45000.0);
    EXPECT_TRUE(second.changed.empty());
    EXPECT_EQ(second.cycles.size(), first.cycles.size());
    EXPECT_EQ(counter(*s), c.after_second);
    EXPECT_EQ(s->version.identity(), identity);
    EXPECT_EQ(s->calc.model_generation(), 2u);
  }
}

// The uncached-formula rule counts a first recalculation even when no cell is reported changed.
TEST(Recalculate, FirstRecalculationOverUncachedFormulasCountsWithoutChangedCells) {
  auto s = open_ok(package_of({R"(<row r="1"><c r="A1"><f>1+1</f></c></row>)"}));
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->content.source().sheets[0].notes.uncached_formulas.empty());
  // Give the cell the result it will compute, so the recalculation itself changes nothing.
  s->content.mutable_model().sheets[0].cells[{0, 0}].value = CellValue::number(2);
  RecalcReport report = workbook::recalculate(*s, std::nullopt);
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(counter(*s), "1");
  // Only the first recalculation takes the rule.
  workbook::recalculate(*s, std::nullopt);
  EXPECT_EQ(counter(*s), "1");
  // recalculate_all never counts a version.
  s->content.mutable_model().sheets[0].cells[{0, 0}].value = CellValue::number(5);
  EXPECT_EQ(workbook::recalculate_all(*s, std::nullopt).changed.size(), 1u);
  EXPECT_EQ(counter(*s), "1");
}

TEST(Recalculate, NotifiesListenersOfObservableChangesOnly) {
  auto s = open_ok(package_of({R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>5</v></c></row>)"}));
  ASSERT_TRUE(s);
  std::vector<ChangeEvent> seen;
  s->caches.listeners->callbacks[0] = [&](ChangeEvent e) { seen.push_back(std::move(e)); };
  workbook::recalculate(*s, std::nullopt);
  workbook::recalculate(*s, std::nullopt);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], (ChangeEvent{{}, ChangeEvent::kRecalculation}));
  EXPECT_EQ(s->content.model().sheets[0].cell(0, 1)->value, CellValue::number(4));
}

// The corpora's workbooks in name order, one in `every` of each folder.
std::vector<fs::path> corpus_sample(size_t every) {
  std::vector<fs::path> out;
  for (const char* folder : {"excel", "calc", "poi"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(testing::kCorpusDir.parent_path() / folder))
      if (e.path().extension() == ".xlsx") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i < files.size(); i += every) out.push_back(files[i]);
  }
  return out;
}

// What a graph tells of a model: its formula cells, volatile cells and table readers, and the
// readers of each of the first cells of every sheet.
std::vector<std::vector<CellKey>> graph_facts(const DependencyGraph& g, const WorkbookModel& m) {
  std::vector<std::vector<CellKey>> out(1);
  for (const auto& [key, entry] : g.formulas) out[0].push_back(key);
  out.emplace_back(g.volatile_cells.begin(), g.volatile_cells.end());
  std::map<std::string, std::set<CellKey>> tables(g.table_readers.begin(), g.table_readers.end());
  for (const auto& [name, readers] : tables) out.emplace_back(readers.begin(), readers.end());
  for (uint32_t s = 0; s < m.sheets.size(); ++s) {
    size_t n = 0;
    for (const auto& [pos, cell] : m.sheets[s].cells) {
      if (++n > 2000) break;
      std::vector<CellKey> readers;
      graph::dependents_of(g, s, pos.row, pos.col, readers);
      std::sort(readers.begin(), readers.end());
      readers.erase(std::unique(readers.begin(), readers.end()), readers.end());
      out.push_back(std::move(readers));
    }
  }
  return out;
}

// The first edits of a workbook given the graph of its whole working model as it opened, and of
// one whose graph is built when the first of them asks for it, after that edit changed the
// model: the same graphs, outcomes, values, documents, saved parts and errors. `edits` makes the
// list of edits from the workbook as it opened; each edit is made on both.
using FirstEdit = std::function<Result<EditOutcome, EngineError>(WorkbookState&)>;

void expect_graph_built_when_needed_acts_as_eager(
    FunctionRef<std::vector<FirstEdit>(const WorkbookModel&)> edits) {
  size_t compared = 0;
  for (const fs::path& file : corpus_sample(3)) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::slurp(file);
    for (const bool collaborative : {false, true}) {
      auto eager = workbook::open_package(bytes, true, collaborative, 5);
      auto lazy = workbook::open_package(bytes, true, collaborative, 5);
      ASSERT_EQ(eager.ok(), lazy.ok());
      if (!eager.ok()) {
        EXPECT_EQ(engine_error::display(eager.error()), engine_error::display(lazy.error()));
        continue;
      }
      WorkbookState& a = **eager;
      WorkbookState& b = **lazy;
      // As an open that builds the graph does.
      a.calc.set_graph(std::make_unique<DependencyGraph>(graph::build_graph(a.content.model())));
      if (a.content.model().sheets.empty() || !workbook::check_editable(a, 0).ok()) continue;
      ++compared;
      const WorkbookModel opened = a.content.model().share();
      for (const FirstEdit& edit : edits(opened)) {
        auto x = edit(a);
        auto y = edit(b);
        ASSERT_EQ(x.ok(), y.ok());
        if (x.ok()) EXPECT_TRUE(*x == *y);
        else EXPECT_EQ(engine_error::display(x.error()), engine_error::display(y.error()));
        EXPECT_EQ(a.version.counter(), b.version.counter());
      }
      ASSERT_EQ(a.calc.graph() != nullptr, b.calc.graph() != nullptr);
      if (a.calc.graph()) {
        EXPECT_TRUE(graph_facts(*a.calc.graph(), opened) == graph_facts(*b.calc.graph(), opened));
      }
      const RecalcReport x = workbook::recalculate(a, 45000.0);
      const RecalcReport y = workbook::recalculate(b, 45000.0);
      EXPECT_EQ(x.changed, y.changed);
      EXPECT_EQ(x.cycles, y.cycles);
      EXPECT_EQ(x.limited, y.limited);
      EXPECT_TRUE(dump(a.content.model()) == dump(b.content.model()));
      EXPECT_EQ(a.version.counter(), b.version.counter());
      if (collaborative) {
        EXPECT_EQ(authority::state_as_update(*a.collab.replica().document),
                  authority::state_as_update(*b.collab.replica().document));
      }
      auto saved_a = workbook::save_package(a);
      auto saved_b = workbook::save_package(b);
      ASSERT_EQ(saved_a.ok(), saved_b.ok());
      if (saved_a.ok()) EXPECT_EQ(*saved_a, *saved_b);
      else EXPECT_EQ(engine_error::display(saved_a.error()), engine_error::display(saved_b.error()));
    }
  }
  EXPECT_GT(compared, 100u);
}

FirstEdit set_cell_edit(CellRef at, std::string typed) {
  return [=](WorkbookState& s) { return workbook::set_cell(s, 0, at, typed, 45000.0); };
}

TEST(Open, GraphBuiltWhenFirstNeededActsAsOneBuiltAtTheOpen) {
  // A formula where none stood, a number over the first formula, and one over the first number
  // a formula may read.
  expect_graph_built_when_needed_acts_as_eager([](const WorkbookModel& opened) {
    const Sheet& sheet = opened.sheets[0];
    uint32_t below = 0;
    std::optional<CellRef> formula, number;
    for (const auto& [pos, cell] : sheet.cells) {
      below = std::max(below, pos.row + 1);
      if (cell.formula && !formula) formula = CellRef{pos.row, pos.col};
      if (!cell.formula && cell.value.is_number() && !number) number = CellRef{pos.row, pos.col};
    }
    std::vector<FirstEdit> edits{set_cell_edit(CellRef{std::min(below, 1048575u), 0}, "=SUM(A1:C3)+1")};
    if (formula) edits.push_back(set_cell_edit(*formula, "41"));
    if (number) edits.push_back(set_cell_edit(*number, "12.5"));
    return edits;
  });
}

// A format step first recalculates the whole workbook, over a graph of its own; undone, redone
// and followed by a cell write, it leaves what it leaves where the graph was built at the open.
TEST(Open, GraphLeftToBeBuiltActsAsOneBuiltAtTheOpenUnderFormatStepsFirst) {
  expect_graph_built_when_needed_acts_as_eager([](const WorkbookModel&) {
    const CellRange range{CellRef{0, 0}, CellRef{40, 6}};
    const auto format = [=](NumberFormatMutation::Kind kind) -> FirstEdit {
      return [=](WorkbookState& s) {
        return workbook::apply_sheet_ops(s, OpList{Op{Op::ChangeNumberFormat{0, range, {kind, ""}}}}, 45000.0);
      };
    };
    const FirstEdit undo = [](WorkbookState& s) {
      return workbook::is_collaborative(s) ? workbook::undo_redo_collaborative(s, 45000.0, false)
                                           : workbook::undo_local(s, 45000.0);
    };
    const FirstEdit redo = [](WorkbookState& s) {
      return workbook::is_collaborative(s) ? workbook::undo_redo_collaborative(s, 45000.0, true)
                                           : workbook::redo_local(s, 45000.0);
    };
    return std::vector<FirstEdit>{format(NumberFormatMutation::Kind::Percent), undo, redo,
                                  format(NumberFormatMutation::Kind::Currency), set_cell_edit(CellRef{2, 1}, "7")};
  });
}

// Readers on several threads at once ask for a graph left to be built: one is built, and all of
// them get it.
TEST(Open, GraphLeftToBeBuiltIsBuiltOnceForConcurrentReaders) {
  auto state = open_ok(package_of({"<row r=\"1\"><c r=\"A1\"><v>2</v></c><c r=\"B1\"><f>A1*2</f><v>4</v></c></row>"}));
  ASSERT_TRUE(state);
  std::vector<const DependencyGraph*> seen(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i)
    readers.emplace_back([&, i] { seen[i] = state->calc.graph(); });
  for (std::thread& t : readers) t.join();
  ASSERT_TRUE(seen[0]);
  for (const DependencyGraph* g : seen) EXPECT_EQ(g, seen[0]);
  std::vector<CellKey> readers_of_a1;
  graph::dependents_of(*seen[0], 0, 0, 0, readers_of_a1);
  EXPECT_FALSE(readers_of_a1.empty());
}

// The replica's whole state with its own client id as `as`: replicas that drew other ids for
// the same writes compare equal.
std::vector<uint8_t> state_with_replica_as(const WorkbookState& s, uint64_t as) {
  const ydoc::Doc& doc = *s.collab.replica().document;
  auto update = ydoc::decode_update(authority::state_as_update(doc));
  EXPECT_TRUE(update.ok());
  if (!update.ok()) return {};
  const uint64_t self = doc.client_id();
  auto id = [&](ydoc::Id& i) {
    if (i.client == self) i.client = as;
  };
  ydoc::Update out;
  for (auto& [client, blocks] : update->clients) {
    for (ydoc::Block& b : blocks) {
      id(b.id);
      if (b.origin) id(*b.origin);
      if (b.right_origin) id(*b.right_origin);
      if (auto* parent = std::get_if<ydoc::Id>(&b.parent)) id(*parent);
    }
    out.clients[client == self ? as : client] = std::move(blocks);
  }
  for (auto& [client, ranges] : update->ds.clients()) out.ds.clients()[client == self ? as : client] = ranges;
  return ydoc::encode_update(out);
}

// A workbook whose replica is stamped with its fingerprint at once, and one whose replica the
// first call that reaches it stamps, through the same edits, undo, redo, a peer's update and
// saves: the same outcomes, errors, fingerprints, documents and saved parts.
TEST(Open, FingerprintHashedWhenFirstNeededActsAsOneHashedAtTheOpen) {
  size_t compared = 0;
  for (const fs::path& file : corpus_sample(3)) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = testing::slurp(file);
    auto eager = workbook::open_package(bytes, true, false, 0);
    auto lazy = workbook::open_package(bytes, true, false, 0);
    ASSERT_EQ(eager.ok(), lazy.ok());
    if (!eager.ok()) {
      EXPECT_EQ(engine_error::display(eager.error()), engine_error::display(lazy.error()));
      continue;
    }
    WorkbookState& a = **eager;
    WorkbookState& b = **lazy;
    ASSERT_TRUE(b.collab.stamp_deferred());
    a.collab.replica();
    ASSERT_FALSE(a.collab.stamp_deferred());
    ++compared;

    auto same = [&](const auto& x, const auto& y) {
      ASSERT_EQ(x.ok(), y.ok());
      if (x.ok()) EXPECT_TRUE(*x == *y);
      else EXPECT_EQ(engine_error::display(x.error()), engine_error::display(y.error()));
    };
    // Saving first: whatever it reads, it must find the same replica.
    same(workbook::save_package(a), workbook::save_package(b));
    if (!a.content.model().sheets.empty() && workbook::check_editable(a, 0).ok()) {
      for (const auto& [at, typed] : std::vector<std::pair<CellRef, std::string>>{
               {CellRef{0, 0}, "=SUM(B1:C3)+1"}, {CellRef{2, 1}, "12.5"}, {CellRef{1048575, 16383}, "x"}})
        same(workbook::set_cell(a, 0, at, typed, 45000.0), workbook::set_cell(b, 0, at, typed, 45000.0));
      same(workbook::undo_local(a, 45000.0), workbook::undo_local(b, 45000.0));
      same(workbook::redo_local(a, 45000.0), workbook::redo_local(b, 45000.0));
    }
    const std::vector<uint8_t> peer = authority::state_as_update(ydoc::Doc(3));
    same(workbook::apply_remote_update(a, peer, 45000.0), workbook::apply_remote_update(b, peer, 45000.0));
    same(workbook::save_package(a), workbook::save_package(b));

    const authority::WorkbookBase& x = *a.collab.replica().base;
    const authority::WorkbookBase& y = *b.collab.replica().base;
    EXPECT_EQ(x.fingerprint, y.fingerprint);
    EXPECT_EQ(x.bootstrap_id, y.bootstrap_id);
    EXPECT_TRUE(x.accepted_fingerprints() == y.accepted_fingerprints());
    EXPECT_EQ(state_with_replica_as(a, 0), state_with_replica_as(b, 0));
    EXPECT_TRUE(dump(a.content.model()) == dump(b.content.model()));
    EXPECT_EQ(a.version.counter(), b.version.counter());
  }
  EXPECT_GT(compared, 100u);
}

// Readers on several threads at once reach a replica not yet stamped: it is stamped once, and
// all of them find the same fingerprint in it.
TEST(Open, ReplicaLeftToBeStampedIsStampedOnceForConcurrentReaders) {
  auto state = open_ok(package_of({"<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"}));
  ASSERT_TRUE(state && state->collab.stamp_deferred());
  std::vector<std::pair<std::string, uint64_t>> seen(8);
  std::vector<std::thread> readers;
  for (size_t i = 0; i < seen.size(); ++i)
    readers.emplace_back([&, i] {
      const authority::Replica& r = state->collab.replica();
      seen[i] = {r.base->fingerprint, r.document->client_id()};
    });
  for (std::thread& t : readers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_NE(seen[0].first, workbook::kStandInFingerprint.text);
  EXPECT_NE(seen[0].second, state->collab.replica().base->bootstrap_id);
}

}  // namespace
}  // namespace qx
