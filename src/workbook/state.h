// What a Workbook carries between calls, in parts that each keep their own fields behind methods:
// the working model and what it keeps of its package (WorkbookContent), the local undo history
// (WorkbookHistory), the calculation record (WorkbookCalculation), the version identity
// (WorkbookVersion), the shared-document replica every workbook holds and its queues
// (WorkbookCollaboration), the staged proposals, the request staging and the caches. Created only
// by opening. The const accessors are for every reader; the mutable_ ones and the setters are for
// this folder's roads alone, which change the state inside the commit sequence (workbook/commit.h).
//
// The rest of the folder works on it, a file or two per road: opening (open, bootstrap), edits
// (edit, format, prepare, change, with input and headers), recalculation (recalc_entry), remote
// updates (remote, remote_in_place), saving (save), rendering (render_entry), proposals, queries
// and the cached view (view_cache). Each reports an EngineError (engine_error).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "base/shared_bytes.h"
#include "authority/authored_state.h"
#include "authority/bind.h"
#include "authority/replica.h"
#include "workbook/engine_error.h"
#include "workbook/format_cells.h"
#include "workbook/listeners.h"
#include "workbook/outcome.h"
#include "workbook/proposals.h"
#include "workbook/sheet_origins.h"
#include "model/workbook.h"
#include "ops/apply/apply.h"
#include "package/inventory.h"
#include "render/charts.h"
#include "ydoc/update.h"

namespace qx {

struct DependencyGraph;
struct ViewCache;

// A queued remote update that a retry dropped because it no longer integrates, and why: a
// refusal of the shared document's checks, or the engine error its trial ended in. Or content a
// peer's update brought that the workbook leaves out (`left_out`: the document took it in, the
// schema refuses it), with the id of its item.
struct DroppedUpdate {
  std::vector<uint8_t> update;
  std::variant<authority::Error, EngineError> reason;
  std::optional<authority::LeftOutEntry> left_out;
  std::string reason_text() const;
};

using Replica = authority::Replica;

// The cached view of the active sheet (workbook/view_cache.h): none until asked for, and none after a
// change it could not follow. Reached under the mutex; `held` tells without it whether there is
// one, so that a change costs nothing while there is none.
struct ViewCacheSlot {
  std::mutex mutex;
  std::unique_ptr<ViewCache> view;
  std::atomic<bool> held{false};
};

// A remote update queued while it cannot integrate, with per client the first clock whose arrival
// may let more of it go in (its missing dependencies and the items its waiting deletions name).
struct PendingUpdate {
  std::vector<uint8_t> update;
  ydoc::StateVector waits;
  bool operator==(const PendingUpdate&) const = default;
};

// The caches rendering and the exports fill and the listeners a change reaches. Shared-borrow
// calls fill them side by side, so each is reached under its own lock.
struct WorkbookCaches {
  ViewCacheSlot view;
  mutable render::RenderCache render;  // parsed charts of renders; emptied by every change
  std::shared_ptr<ChangeListeners> listeners = std::make_shared<ChangeListeners>();

  // Part name -> lower-case hex SHA-256 of its bytes, filled by the exports and never stale,
  // since the source package never changes; with the lock that guards it.
  struct PartDigests {
    std::mutex& mutex;
    std::map<std::string, std::string>& digests;
  };
  PartDigests part_digests() { return {digests_mutex_, digests_}; }

 private:
  std::mutex digests_mutex_;
  std::map<std::string, std::string> digests_;
};

// What validating edit requests shares: they stage side by side under shared borrows and take
// lock() for what staging touches of the state's caches; a source sheet's protection is read
// from its retained part once, under a lock of its own since reads take it too.
class RequestStaging {
 public:
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  // Whether source sheet `index` is protected; `read` works it out the first time only.
  bool source_sheet_protected(uint64_t index, FunctionRef<bool()> read);

 private:
  std::mutex mutex_;
  std::mutex protection_mutex_;
  std::map<uint64_t, bool> protected_sheets_;
};

// The staged proposals in staging order, and the count that names them ("p1" first).
class ProposalQueue {
 public:
  const std::vector<StagedProposal>& staged() const { return staged_; }
  // Names the next proposal; the count never goes back.
  std::string next_id() { return "p" + std::to_string(++count_); }
  void stage(StagedProposal p) { staged_.push_back(std::move(p)); }
  StagedProposal* find(std::string_view id);
  // Whether an entry with that id was removed.
  bool remove(std::string_view id);
  void clear() { staged_.clear(); }

 private:
  std::vector<StagedProposal> staged_;
  uint64_t count_ = 0;
};

struct WorkbookState;

namespace workbook {
void replace_model(WorkbookState& state, WorkbookModel model);
}

// The working model and what it keeps of its package. The model is replaced only by
// workbook::replace_model, which the commit sequence and the open call; the roads write into it
// in place only inside the commit sequence's write and recalculation steps.
class WorkbookContent {
 public:
  const WorkbookModel& model() const { return model_; }
  WorkbookModel& mutable_model() { return model_; }
  // Set at the open; the source package never changes after it.
  const package::SourcePackage& source() const { return source_; }
  package::SourcePackage& mutable_source() { return source_; }
  const SharedBytes& package_bytes() const { return package_bytes_; }  // exactly the bytes opened
  void set_package_bytes(SharedBytes bytes) { package_bytes_ = std::move(bytes); }
  const SheetOriginState& sheet_origins() const { return sheet_origins_; }
  SheetOriginState& mutable_sheet_origins() { return sheet_origins_; }
  // "{drawing part}#{anchor index}" -> the anchor the chart had at the open.
  const std::map<std::string, ChartAnchor>& pinned_chart_anchors() const { return pinned_chart_anchors_; }
  void pin_chart_anchors(std::map<std::string, ChartAnchor> pinned) { pinned_chart_anchors_ = std::move(pinned); }
  uint32_t active_sheet() const { return active_sheet_; }
  void set_active_sheet(uint32_t sheet) { active_sheet_ = sheet; }
  // Whether a structural edit moved a part anchored to the sheets (pivot tables); never unset.
  bool anchored_parts_moved() const { return anchored_parts_moved_; }
  void mark_anchored_parts_moved() { anchored_parts_moved_ = true; }

 private:
  friend void workbook::replace_model(WorkbookState& state, WorkbookModel model);

  WorkbookModel model_;
  package::SourcePackage source_;
  SharedBytes package_bytes_;
  SheetOriginState sheet_origins_;
  std::map<std::string, ChartAnchor> pinned_chart_anchors_;
  uint32_t active_sheet_ = 0;
  bool anchored_parts_moved_ = false;
};

// A local workbook's undo history: the inverse operation lists, and beside the steps that move
// sheets' source records the records before and after them. A change records through record()
// and record_sheet_origins(); an adopted document forgets them all at once (clear()).
class WorkbookHistory {
 public:
  // Records are kept as snapshots, shared by the steps that leave them as they were.
  using Origins = std::shared_ptr<const SheetOriginState>;
  using OriginPair = std::pair<Origins, Origins>;  // (before, after)

  const OpHistory& ops() const { return ops_; }
  OpHistory& mutable_ops() { return ops_; }
  // Pushes onto undo and empties redo.
  void record(OpList inverse) { ops_.record(std::move(inverse)); }
  // The side the spills a recalculation moves are kept on, for an edit that records on undo.
  std::vector<OpList>* spills_side() { return &ops_.undo; }
  // The stacks an undo (or a redo) steps from and to.
  std::vector<OpList>& steps_from(bool redo) { return redo ? ops_.redo : ops_.undo; }
  std::vector<OpList>& steps_to(bool redo) { return redo ? ops_.undo : ops_.redo; }
  const std::vector<OriginPair>& sheet_origin_undo() const { return origin_undo_; }
  // Their source records' stacks.
  std::vector<OriginPair>& origins_from(bool redo) { return redo ? origin_redo_ : origin_undo_; }
  std::vector<OriginPair>& origins_to(bool redo) { return redo ? origin_undo_ : origin_redo_; }
  // A snapshot of `now`: the last one recorded while it still holds the same records, else a copy.
  Origins origins_snapshot(const SheetOriginState& now) const {
    if (!origin_undo_.empty() && *origin_undo_.back().second == now) return origin_undo_.back().second;
    return std::make_shared<const SheetOriginState>(now);
  }
  void record_sheet_origins(Origins before, Origins after) {
    origin_undo_.emplace_back(std::move(before), std::move(after));
    origin_redo_.clear();
  }
  void clear_redo() {
    ops_.redo.clear();
    origin_redo_.clear();
  }
  void clear() {
    ops_.clear();
    origin_undo_.clear();
    origin_redo_.clear();
  }

 private:
  OpHistory ops_;
  std::vector<OriginPair> origin_undo_;
  std::vector<OriginPair> origin_redo_;
};

// The calculation record: the dependency graph (workbook/recalc_entry.h builds and installs it),
// what the last recalculation found, and the model generation the caches and the settled
// record are keyed on.
class WorkbookCalculation {
 public:
  // Present while a full recalculation would change only what an edit's own recalculation
  // changes: every formula at rest but for the reach of the volatile ones, no cycle, nothing
  // limited, no array range, and at most this much of the budgets spent. It holds for the
  // model generation it names only, so a road that installs a model of its own drops it.
  struct Settled {
    uint64_t generation = 0;
    uint64_t cells_read = 0;
    uint64_t text_bytes = 0;
  };

  WorkbookCalculation();
  ~WorkbookCalculation();

  // null: not built yet. A graph left to be built is built here, from the inputs it was left
  // with, by the first caller; shared-borrow callers may ask at once.
  const DependencyGraph* graph() const;
  std::unique_ptr<DependencyGraph>& mutable_graph();
  // The graph if it is built, none else (a graph left to be built stays so).
  const DependencyGraph* built_graph() const { return graph_.get(); }
  // Whether graph() gives one, without building it.
  bool has_graph() const { return graph_ != nullptr || graph_deferred_.load(std::memory_order_acquire); }
  // Installs `graph`, or none; a graph left to be built is forgotten unbuilt.
  void set_graph(std::unique_ptr<DependencyGraph> graph);
  // The graph of `inputs` (a share of the model it is to describe, whose later edits it does
  // not see), built when first asked for: an open followed only by reads never builds it.
  void defer_graph(WorkbookModel inputs);
  const LastCalculation& last_calculation() const { return last_calculation_; }
  LastCalculation& mutable_last_calculation() { return last_calculation_; }
  // Whether the model was recalculated, or changed, since the open.
  bool recalculated() const { return recalculated_; }
  void mark_recalculated() { recalculated_ = true; }
  uint64_t model_generation() const { return model_generation_; }
  void count_model_change() { ++model_generation_; }
  const std::optional<Settled>& settled() const { return settled_; }
  std::optional<Settled>& mutable_settled() { return settled_; }

 private:
  void build_deferred_graph() const;

  mutable std::unique_ptr<DependencyGraph> graph_;
  mutable std::atomic<bool> graph_deferred_{false};
  mutable std::mutex graph_mutex_;  // guards graph_inputs_ and the build
  mutable std::optional<WorkbookModel> graph_inputs_;
  LastCalculation last_calculation_;
  bool recalculated_ = false;
  uint64_t model_generation_ = 0;
  std::optional<Settled> settled_;
};

// The version identity: "{identity}-{counter}".
class WorkbookVersion {
 public:
  const std::string& identity() const { return identity_; }  // 32 lower-case hexadecimal digits
  uint64_t counter() const { return counter_; }
  void set_identity(std::string identity) { identity_ = std::move(identity); }
  void count() { ++counter_; }

 private:
  std::string identity_;
  uint64_t counter_ = 0;
};

// The shared-document replica every workbook holds and what collaboration keeps beside it: the
// authored state (present exactly when collaborative), the remote updates queued or dropped, the
// clocks refused, the bound on the document's size and the format cells. The replica's document
// is written only inside its write transactions (ydoc/doc.h), by collab's functions.
class WorkbookCollaboration {
 public:
  // A bound on the byte length of the document's whole state, for the state it was taken at
  // (its state vector and how many ids it holds deleted): collaborative changes check their
  // trial's size against the limit without encoding the whole state each time.
  struct StateSizeBound {
    ydoc::StateVector state_vector;
    uint64_t deleted = 0;
    uint64_t bytes = 0;
    // Taken by a peer's update applied in place, which found the document at the schema version
    // and wrote nothing of its header.
    bool schema_checked = false;
  };

  // The revisions of the document's sheet maps when the authored state last took their
  // identities: the root's, and each sheet map's in the order of its sheet_branches.
  struct SheetMapsSeen {
    std::weak_ptr<const ydoc::Doc> doc;
    uint64_t root = 0;
    std::vector<uint64_t> sheets;
  };

  SheetMapsSeen& sheet_maps_seen() { return sheet_maps_seen_; }
  // A workbook that is not collaborative opens with its replica not yet stamped with its
  // fingerprint (workbook/bootstrap.h): the first call that reaches the replica runs `stamp` on it
  // first, and so finds what an open that hashed the fingerprint at once leaves.
  void defer_stamp(std::function<void(Replica&)> stamp);
  bool stamp_deferred() const { return stamp_deferred_.load(std::memory_order_acquire); }
  const Replica& replica() const {
    stamp();
    return replica_;
  }
  Replica& mutable_replica() {
    stamp();
    return replica_;
  }
  const std::optional<authority::AuthoredState>& authored() const { return authored_; }
  std::optional<authority::AuthoredState>& mutable_authored() { return authored_; }
  const std::vector<PendingUpdate>& pending_updates() const { return pending_updates_; }
  std::vector<PendingUpdate>& mutable_pending_updates() { return pending_updates_; }
  void remove_pending(size_t i) { pending_updates_.erase(pending_updates_.begin() + static_cast<long>(i)); }
  // By the retries of the last remote update.
  const std::vector<DroppedUpdate>& dropped_updates() const { return dropped_updates_; }
  std::vector<DroppedUpdate>& mutable_dropped_updates() { return dropped_updates_; }
  // Per client, the first clock the document lacks of an update that was refused or dropped: an
  // update that needs it can never integrate, unless that update comes again and is taken in.
  const std::map<uint64_t, uint32_t>& refused_clocks() const { return refused_clocks_; }
  std::map<uint64_t, uint32_t>& mutable_refused_clocks() { return refused_clocks_; }
  const std::optional<StateSizeBound>& state_size() const { return state_size_; }
  std::optional<StateSizeBound>& mutable_state_size() { return state_size_; }
  // The entries of the document the model leaves out as the schema refuses them, as the last
  // whole binding found them (BoundState::left_out).
  const std::vector<authority::LeftOutEntry>& left_out() const { return left_out_; }
  std::vector<authority::LeftOutEntry>& mutable_left_out() { return left_out_; }
  // Collaborative: the cells holding formats the catalogue took in since the open.
  const FormatCells& format_cells() const { return format_cells_; }
  FormatCells& mutable_format_cells() { return format_cells_; }

 private:
  void stamp() const {
    if (stamp_deferred_.load(std::memory_order_acquire)) stamp_now();
  }
  void stamp_now() const;

  Replica replica_;
  mutable std::mutex stamp_mutex_;
  mutable std::function<void(Replica&)> stamp_;
  mutable std::atomic<bool> stamp_deferred_ = false;
  std::optional<authority::AuthoredState> authored_;
  std::vector<PendingUpdate> pending_updates_;
  std::vector<DroppedUpdate> dropped_updates_;
  std::map<uint64_t, uint32_t> refused_clocks_;
  std::optional<StateSizeBound> state_size_;
  std::vector<authority::LeftOutEntry> left_out_;
  FormatCells format_cells_;
  SheetMapsSeen sheet_maps_seen_;
};

struct WorkbookState {
  WorkbookState();
  ~WorkbookState();
  WorkbookState(const WorkbookState&) = delete;
  WorkbookState& operator=(const WorkbookState&) = delete;

  WorkbookContent content;  // the model and its provenance
  WorkbookHistory history;  // a local workbook's undo history
  WorkbookCalculation calc;
  WorkbookVersion version;
  WorkbookCollaboration collab;
  ProposalQueue proposals;
  RequestStaging staging;
  WorkbookCaches caches;

  // False runs every change the long way: whole bindings, trial replicas rebuilt from the
  // document's whole state, full recalculations. The answers are the same; tests compare the two
  // and alone set it.
  bool incremental() const { return incremental_; }
  void set_incremental(bool on) { incremental_ = on; }

 private:
  bool incremental_ = true;
};

namespace workbook {

inline constexpr uint64_t kClientIdMask = 9007199254740991;  // 2^53 - 1

// A random version-4 UUID as 32 lower-case hexadecimal digits, from this thread's generator.
std::string new_identity();

// "{identity}-{counter}".
std::string version_text(const WorkbookState& state);
bool is_collaborative(const WorkbookState& state);
// The replica document's client id, low 53 bits.
uint64_t client_id(const WorkbookState& state);
// One per sheet: "sheet:{position}" for a local workbook, the shared document's sheet keys for a
// collaborative one.
std::vector<std::string> sheet_ids(const WorkbookState& state);

struct HistoryDepths {
  size_t undo = 0;
  size_t redo = 0;
};
// A collaborative workbook's depths are its replica's undo-manager stacks, a local one's its
// operation history's.
HistoryDepths history_depths(const WorkbookState& state);

}  // namespace workbook
}  // namespace qx
