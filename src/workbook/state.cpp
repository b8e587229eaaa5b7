/*
 * Holds the work that the workbook state puts off until it is needed, along with the small lookups
 * and texts that describe a workbook. The dependency graph and the replica's stamp share one
 * pattern: a deferring call stores the input under a mutex and raises an atomic flag, and the
 * first reader does the work under that mutex and then lowers the flag. Readers are const and may
 * arrive together, so the flag is their cheap test and the mutex settles who works. The functions
 * at the end choose between local and collaborative answers by whether an authored state is
 * present.
 */
#include "workbook/state.h"

#include <random>

#include "authority/fingerprint.h"
#include "workbook/view_cache.h"
#include "recalc/graph/graph.h"
#include "ydoc/doc.h"

namespace qx {

bool RequestStaging::source_sheet_protected(uint64_t index, FunctionRef<bool()> read) {
  std::lock_guard lock(protection_mutex_);
  auto found = protected_sheets_.find(index);
  if (found != protected_sheets_.end()) return found->second;
  // Runs with the lock held, so callers asking at once work a sheet out a single time. `read` must
  // not come back into this method: the mutex is not recursive.
  const bool locked = read();
  protected_sheets_.emplace(index, locked);
  return locked;
}

StagedProposal* ProposalQueue::find(std::string_view id) {
  for (StagedProposal& p : staged_)
    if (p.id == id) return &p;
  return nullptr;
}

bool ProposalQueue::remove(std::string_view id) { return workbook::remove_proposal(staged_, id); }

void WorkbookCollaboration::defer_stamp(std::function<void(Replica&)> stamp) {
  std::lock_guard lock(stamp_mutex_);
  stamp_ = std::move(stamp);
  stamp_deferred_.store(true, std::memory_order_release);
}

void WorkbookCollaboration::stamp_now() const {
  std::lock_guard lock(stamp_mutex_);
  if (!stamp_) return;
  // Readers sharing the workbook may get here together: one stamps, the others wait for it.
  stamp_(const_cast<Replica&>(replica_));
  // The flag falls only after the stamp has run, so a reader that sees it lowered also sees the
  // stamped replica. The stamp has to work on its argument, since calling replica() from inside it
  // would lock this mutex again.
  stamp_ = nullptr;
  stamp_deferred_.store(false, std::memory_order_release);
}

WorkbookCalculation::WorkbookCalculation() = default;
WorkbookCalculation::~WorkbookCalculation() = default;

void WorkbookCalculation::build_deferred_graph() const {
  if (!graph_deferred_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(graph_mutex_);
  // A caller that waited for the lock finds the inputs already used up and the graph in place.
  if (!graph_inputs_) return;
  graph_ = std::make_unique<DependencyGraph>(graph::build_graph(*graph_inputs_));
  graph_inputs_.reset();
  graph_deferred_.store(false, std::memory_order_release);
}

const DependencyGraph* WorkbookCalculation::graph() const {
  build_deferred_graph();
  return graph_.get();
}

std::unique_ptr<DependencyGraph>& WorkbookCalculation::mutable_graph() {
  build_deferred_graph();
  return graph_;
}

void WorkbookCalculation::set_graph(std::unique_ptr<DependencyGraph> graph) {
  {
    std::lock_guard lock(graph_mutex_);
    // Left in place, the old inputs would be built by a later graph() and replace the graph
    // installed below.
    graph_inputs_.reset();
    graph_deferred_.store(false, std::memory_order_release);
  }
  graph_ = std::move(graph);
}

void WorkbookCalculation::defer_graph(WorkbookModel inputs) {
  std::lock_guard lock(graph_mutex_);
  graph_.reset();
  graph_inputs_ = std::move(inputs);
  graph_deferred_.store(true, std::memory_order_release);
}

WorkbookState::WorkbookState() = default;
WorkbookState::~WorkbookState() = default;

namespace workbook {

std::string new_identity() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  uint64_t hi = generator();
  uint64_t lo = generator();
  // Bits 12 to 15 land in out[12], so the thirteenth digit is 4.
  hi = (hi & ~uint64_t{0xf000}) | 0x4000;                     // version 4
  // The top two bits become 10, so out[16] is 8, 9, a or b: a random f turns into 3, then b.
  lo = (lo & ~(uint64_t{0xc} << 60)) | (uint64_t{0x8} << 60);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kHex[(hi >> (4 * i)) & 0xf];
    out[31 - i] = kHex[(lo >> (4 * i)) & 0xf];
  }
  return out;
}

std::string version_text(const WorkbookState& state) {
  return state.version.identity() + "-" + std::to_string(state.version.counter());
}

bool is_collaborative(const WorkbookState& state) { return state.collab.authored().has_value(); }

uint64_t client_id(const WorkbookState& state) {
  return state.collab.replica().document ? state.collab.replica().document->client_id() & kClientIdMask : 0;
}

std::vector<std::string> sheet_ids(const WorkbookState& state) {
  if (state.collab.authored()) return state.collab.authored()->sheet_keys;
  std::vector<std::string> ids;
  ids.reserve(state.content.model().sheets.size());
  for (size_t i = 0; i < state.content.model().sheets.size(); ++i) ids.push_back("sheet:" + std::to_string(i));
  return ids;
}

HistoryDepths history_depths(const WorkbookState& state) {
  if (!is_collaborative(state)) return {state.history.ops().undo.size(), state.history.ops().redo.size()};
  return {state.collab.replica().undo_stack.size(), state.collab.replica().redo_stack.size()};
}

}  // namespace workbook
}  // namespace qx
