// What a Workbook carries between calls: the working model, what it keeps of its package, the
// shared-document replica every workbook holds, the calculation record, the version identity and
// the caches. Created only by opening.
//
// The rest of the folder works on it, a file or two per road: opening (open, bootstrap), edits
// (edit, format, prepare, change, with input and headers), recalculation (recalc_entry), remote
// updates (remote, remote_in_place), saving (save), rendering (render_entry), proposals, queries
// and the cached view (view_cache). Each reports an EngineError (error).
#pragma once

#include <atomic>
#include <cstdint>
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
#include "collab/authored_state.h"
#include "collab/replica.h"
#include "core/error.h"
#include "core/format_cells.h"
#include "core/listeners.h"
#include "core/outcome.h"
#include "core/proposals.h"
#include "core/sheet_origins.h"
#include "model/workbook.h"
#include "ops/apply.h"
#include "package/inventory.h"
#include "render/charts.h"
#include "ydoc/update.h"

namespace qx {

struct DependencyGraph;
struct ViewCache;

// A queued remote update that a retry dropped because it no longer integrates, and why: a
// refusal of the shared document's checks, or the engine error its trial ended in.
struct DroppedUpdate {
  std::vector<uint8_t> update;
  std::variant<authority::Error, EngineError> reason;
  std::string reason_text() const;
};

using Replica = authority::Replica;

// The cached view of the active sheet (core/view_cache.h): none until asked for, and none after a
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
  std::vector<StagedProposal> staged;

  // Names the next proposal; the count never goes back.
  std::string next_id() { return "p" + std::to_string(++count_); }
  StagedProposal* find(std::string_view id);
  // Whether an entry with that id was removed.
  bool remove(std::string_view id);
  void clear() { staged.clear(); }

 private:
  uint64_t count_ = 0;
};

struct WorkbookState {
  WorkbookState();
  ~WorkbookState();
  WorkbookState(const WorkbookState&) = delete;
  WorkbookState& operator=(const WorkbookState&) = delete;

  // The workbook and its provenance
  WorkbookModel model;
  package::SourcePackage source;
  SharedBytes package_bytes;  // exactly the bytes opened
  SheetOriginState sheet_origins;
  std::vector<std::pair<SheetOriginState, SheetOriginState>> sheet_origin_undo;  // (before, after)
  std::vector<std::pair<SheetOriginState, SheetOriginState>> sheet_origin_redo;
  std::map<std::string, ChartAnchor> pinned_chart_anchors;  // "{drawing part}#{anchor index}"
  uint32_t active_sheet = 0;
  bool anchored_parts_moved = false;

  // Staging
  ProposalQueue proposals;
  RequestStaging staging;

  // Editing
  OpHistory history;  // a local workbook's undo history
  // False runs every change the long way: whole bindings, trial replicas rebuilt from the
  // document's whole state, full recalculations. The answers are the same; tests compare the two.
  bool incremental = true;

  // Calculation
  std::unique_ptr<DependencyGraph> graph;  // null: not built yet
  LastCalculation last_calculation;
  bool recalculated = false;
  uint64_t model_generation = 0;
  // Present while a full recalculation would change only what an edit's own recalculation
  // changes: every formula at rest but for the reach of the volatile ones, no cycle, nothing
  // limited, no array range, and at most this much of the budgets spent. It holds for the
  // model generation it names only, so a road that installs a model of its own drops it.
  struct Settled {
    uint64_t generation = 0;
    uint64_t cells_read = 0;
    uint64_t text_bytes = 0;
  };
  std::optional<Settled> settled;

  // Versioning
  std::string identity;  // 32 lower-case hexadecimal digits
  uint64_t version_counter = 0;

  // Collaboration
  Replica replica;
  std::optional<authority::AuthoredState> authored;  // present exactly when collaborative
  std::vector<PendingUpdate> pending_updates;
  std::vector<DroppedUpdate> dropped_updates;  // by the retries of the last remote update
  // Per client, the first clock the document lacks of an update that was refused or dropped: an
  // update that needs it can never integrate, unless that update comes again and is taken in.
  std::map<uint64_t, uint32_t> refused_clocks;
  // A bound on the byte length of the document's whole state, for the state it was taken at
  // (its state vector and how many ids it holds deleted): collaborative changes check their
  // trial's size against the limit without encoding the whole state each time.
  struct StateSizeBound {
    ydoc::StateVector state_vector;
    uint64_t deleted = 0;
    uint64_t bytes = 0;
  };
  std::optional<StateSizeBound> state_size;
  // Collaborative: the cells holding formats the catalogue took in since the open.
  FormatCells format_cells;

  // Caches and listeners
  WorkbookCaches caches;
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
