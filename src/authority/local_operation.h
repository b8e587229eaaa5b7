// Local operations: a list of edit operations this process makes, carried into a replica of the
// shared document as one write transaction labelled with why it was made, and returned as the
// update that carries it to peers.
//
// The operations are applied to the authored state, the workbook as the document describes it:
// their style indexes translated from the caller's stylesheet into the authored one, then
// written as the difference. Binding the whole authored state costs as much as the document;
// operations that only touch entries (cells, sizes) read just the entries they touch, with the
// authored stylesheet kept while the catalogue stays as it is. Both roads give the same writes.
// They rely on what every road that changes a replica's document checks: the document binds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "authority/bootstrap_replica.h"
#include "authority/catalog.h"
#include "authority/error.h"
#include "authority/replica.h"
#include "authority/undo_manager.h"
#include "ops/op.h"

namespace qx::ydoc {
class Txn;
}

namespace qx::authority {

// Incremental: read only what the operations touch where that is enough. Bound: bind the whole
// authored state every time, as checking against it needs.
enum class LocalRoad : uint8_t { Incremental, Bound };

// Source cellXfs index -> translated index, for one call.
using StyleMemo = std::unordered_map<uint32_t, std::optional<uint32_t>>;

// An absent style stays absent; otherwise the target index of an equal format (the same index
// first, then the lowest), absent for the empty format without an equal entry, or a new entry.
// Fails with "cell style index {} is out of range" and "number format table is full".
Result<std::optional<uint32_t>, Error> translate_cell_style(StyleMemo& memo, const Stylesheet& source,
                                                            Stylesheet& target, std::optional<uint32_t> style);

// Writes the operations into the replica's document and records their sheet-order step. The
// update of the write, none when it is the empty update 00 00 (or, without `encode`, always:
// the update carries the whole delete set, so it is encoded only for someone who reads it).
// Only State failures arise here. `after`, when given, is the caller's model with the operations
// applied (its stylesheet is then `source_styles`): one format operation then reads its cells
// from there rather than from the document. With `before` too, the caller's model before them,
// operations that rewrite whole sheets are written from the two models without binding the
// document, where the document describes `before`.
Result<std::optional<std::vector<uint8_t>>, AuthorityError> apply_local_operation(
    Replica& replica, const OpList& ops, LocalOrigin origin, const Stylesheet& source_styles,
    LocalRoad road = LocalRoad::Incremental, bool encode = true, const WorkbookModel* after = nullptr,
    const WorkbookModel* before = nullptr);

struct TrialCatalog;

// What applying the operations on a trial replica made from the live one gives, worked out on
// the live replica without changing it: the update (00 00 when none) and the sheet-order step.
// None when the operations need the trial replica (anything but entries written one by one).
struct LocalTrial {
  std::vector<uint8_t> update;  // empty when not asked for
  std::vector<uint8_t> delta;   // its items and the deletions they add: what the live document lacks
  SheetOrderEntry sheet_order_step;
  uint64_t new_items = 0;  // items the update carries
  bool catalog_kept = false;  // the authored stylesheet and catalogue stay as they are
  // Moreover the caller's stylesheet is the authored one, entry for entry, and no two of its
  // cell formats share a catalogue key: formatting the caller's model gives the indexes that
  // binding the document would.
  bool styles_kept = false;
  // Where the trial added formats to the kept catalogue: what it takes in once the update entered
  // the live document, instead of reading the whole catalogue again.
  std::shared_ptr<TrialCatalog> catalog;
};
// Before the trial's update enters the live document: the kept catalogue is the one the trial
// grew, its map as the trial read it. Then, with the update in and the base installed, the kept
// catalogue takes in what the trial added (moved out of `grown`), as after the incremental
// road's own write.
bool trial_growth_holds(const Replica& live, const TrialCatalog& grown);
void keep_trial_growth(Replica& live, TrialCatalog& grown);

std::optional<LocalTrial> try_local_trial(Replica& live, const OpList& ops, LocalOrigin origin,
                                          const Stylesheet& source_styles, bool whole_update);

// One format operation (a range restyled) applied to the caller's model `after`, whose stylesheet
// holds the authored one's first `authored` cell formats and after them the formats the operation
// interned, none of them in the catalogue yet: the update writing the range's cells and those
// formats into the catalogue, worked out on the live replica without changing it, as the trial
// replica would write it. None when it needs the trial replica.
std::optional<LocalTrial> try_local_format_trial(Replica& live, const OpList& ops, LocalOrigin origin,
                                                 const WorkbookModel& after, size_t authored, bool whole_update);

// The replica's base with the tables and defined names the operations set (the document holds
// neither): the base itself when they set none.
std::shared_ptr<const WorkbookBase> base_after(const Replica& replica, const OpList& ops);

// The stylesheet and catalogue binding reads from the replica's document, kept between calls
// while the document, its base and its catalogue map stay the same; none when it does not read.
const CatalogRead* authored_catalog_read(Replica& replica, const ydoc::Txn& t);
// The kept catalogue where it is what binding reads of the replica's catalogue map in `t`, to
// bind without reading it again; none otherwise.
const CatalogRead* bindable_kept_catalog(const Replica& replica, const ydoc::Txn& t);
// Keeps `read`, what binding has just read of the replica's catalogue, so that the first
// operation does not read it again.
void keep_authored_catalog(Replica& replica, CatalogRead read);

// The kept catalogue lent while the caller writes `styles`, the stylesheet it holds, in place:
// it stops sharing it, so that interning copies nothing. False, with nothing changed, when it
// does not hold `styles` or cannot place formats in place (grow_cell_format_catalog).
// return_kept_styles once `styles` is as lent, or keep_catalog_growth. `styles` takes the
// lookup index the catalogue built over the list they share.
bool lend_kept_styles(Replica& replica, Stylesheet& styles);
void return_kept_styles(Replica& replica, const Stylesheet& styles);

// Catalogue entries grown into the replica's kept catalogue and into `styles`, the stylesheet it
// describes, lent meanwhile: none, with nothing changed, when the kept catalogue is held
// elsewhere too or the entries do not grow it (grow_cell_format_catalog). Once the document took
// the entries in, keep_catalog_growth (which takes `styles` back); otherwise drop_catalog_growth
// puts both back, or undo_kept_growth the catalogue and `styles` alone, still lent.
std::optional<CatalogGrowth> grow_kept_catalog(Replica& replica, Stylesheet& styles, std::vector<CatalogEntry> entries);
void keep_catalog_growth(Replica& replica, const Stylesheet& styles);
void drop_catalog_growth(Replica& replica, Stylesheet& styles, CatalogGrowth growth);
void undo_kept_growth(Replica& replica, Stylesheet& styles, CatalogGrowth growth);
// The kept catalogue shares `styles` where it holds the same stylesheet.
void share_kept_styles(Replica& replica, const Stylesheet& styles);

// The operations as bootstrap_replica applies them to its fresh replica.
LocalOperation local_operation_step(const OpList& ops, LocalOrigin origin, const Stylesheet& source_styles);

}  // namespace qx::authority
