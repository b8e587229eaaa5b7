/*
 * Plans a new sheet order for a batch of ops and writes it to the shared document. The order is a
 * list of sheet keys, so a sheet keeps its key while its index shifts. read_current_order supplies
 * the list that the planning functions replay the ops on, and check_sheet_maps tests both old and
 * planned keys against the sheet map. Planning leaves the document alone; only
 * raise_structure_generation and rewrite_sheet_order edit it, inside a transaction the caller
 * holds. Indices in ops refer to the order as left by the ops before them.
 */
#include "collab/sheet_order.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "collab/bind.h"
#include "collab/doc_edits.h"
#include "collab/schema.h"
#include "collab/sheet_state.h"
#include "ydoc/doc.h"

namespace qx::authority {

namespace {

// A sheet insertion, new or putting a removed sheet back: its position.
std::optional<uint64_t> inserted_sheet_index(const Op& op) {
  if (const auto* o = op.as<Op::InsertSheet>()) return o->index;
  if (const auto* o = op.as<Op::RestoreSheet>()) return o->index;
  return std::nullopt;
}

}  // namespace

Result<std::vector<SheetKey>, std::string> read_current_order(const ydoc::Doc& doc) {
  auto t = doc.read();
  std::optional<ydoc::ArrayRef> order = t.find_array(kRootSheetOrder);
  if (!order) return Err{std::string("missing sheet order")};
  return read_sheet_order(t, *order);
}

// Undo and redo take the order from the top history entry and ignore `ops`; other origins replay
// the ops on `current`. The stack is only read here: the returned record carries the step and a
// copy of its entry. `sheet_count` must equal the length of the resulting order.
Result<TargetOrder, std::string> plan_target_order(Replica& replica, const OpList& ops, LocalOrigin origin,
                                                   size_t sheet_count, const std::vector<SheetKey>& current) {
  SheetOrderHistory& history = replica.sheet_order;
  if (origin == LocalOrigin::Undo || origin == LocalOrigin::Redo) {
    const bool undo = origin == LocalOrigin::Undo;
    const char* side = undo ? "undo" : "redo";
    std::vector<SheetOrderEntry>& stack = undo ? history.undo : history.redo;
    if (stack.empty()) return Err{"sheet-order " + std::string(side) + " history is empty"};
    const SheetOrderEntry& top = stack.back();
    // An entry applies only from the state it led to. With before [A, B] and after [A], undo needs
    // the current order to be [A] and gives back [A, B]; redo needs [A, B] and gives [A].
    if (current != (undo ? top.after : top.before))
      return Err{"sheet-order " + std::string(side) + " history does not match current state"};
    const std::vector<SheetKey>& restored = undo ? top.before : top.after;
    if (restored.size() != sheet_count)
      return Err{"sheet-order " + std::string(side) + " result does not match workbook"};
    return TargetOrder{restored, SheetOrderRecord{undo ? SheetOrderStepKind::Undo : SheetOrderStepKind::Redo, top}};
  }
  std::vector<SheetKey> working = current;
  const uint64_t client = replica.document->client_id() & ydoc::kMaxClientId;
  for (const Op& op : ops) {
    if (const auto inserted = inserted_sheet_index(op)) {
      // An index equal to the size is allowed and appends, while a removal must name an existing
      // entry.
      if (*inserted > working.size()) return Err{"sheet insertion index " + std::to_string(*inserted) + " is out of range"};
      SheetKey key = "replica:" + std::to_string(client) + ":" + std::to_string(replica.next_sheet_serial);
      // The serial advances at once, so two insertions in one batch get different keys. A serial
      // stays spent even if a later op fails.
      ++replica.next_sheet_serial;
      working.insert(working.begin() + static_cast<long>(*inserted), std::move(key));
    } else if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index >= working.size())
        return Err{"sheet removal index " + std::to_string(remove->index) + " is out of range"};
      // Other kinds of op leave the order as it is and are passed over.
      working.erase(working.begin() + static_cast<long>(remove->index));
    }
  }
  if (working.size() != sheet_count) return Err{std::string("sheet order does not match workbook projection")};
  // The record copies `working` here, before the next line moves it away.
  SheetOrderRecord record{SheetOrderStepKind::NewChange, SheetOrderEntry{current, working}};
  return TargetOrder{std::move(working), std::move(record)};
}

// Each current key must have a map in the document. A target key may have no entry yet, as with a
// newly inserted sheet, but an entry that exists must be a map.
Result<void, std::string> check_sheet_maps(const ydoc::Doc& doc, const std::vector<SheetKey>& current,
                                           const std::vector<SheetKey>& target) {
  auto t = doc.read();
  std::optional<ydoc::MapRef> sheets = t.find_map(kRootSheets);
  if (!sheets) return Err{std::string("missing sheet map")};
  for (const SheetKey& key : current) {
    auto v = sheets->get(t, key);
    if (!v) return Err{"missing sheet " + text::shown(key)};
    if (!v->map()) return Err{"sheet " + text::shown(key) + " is not a map"};
  }
  for (const SheetKey& key : target) {
    auto v = sheets->get(t, key);
    if (v && !v->map()) return Err{"sheet " + text::shown(key) + " is not a map"};
  }
  return {};
}

// Returns one entry per op, in the same order, telling which sheet the op's index meant when it
// ran. From [A, B], removing index 0 and then editing sheet 0 yields a default entry and then
// Existing B. Ops that edit no single sheet get a default entry to keep the positions aligned.
Result<std::vector<SheetTarget>, std::string> plan_sheet_targets(const OpList& ops,
                                                                 const std::vector<SheetKey>& current,
                                                                 const std::vector<SheetKey>& target) {
  std::vector<SheetTarget> working;
  working.reserve(current.size());
  for (const SheetKey& key : current) working.push_back(SheetTarget{SheetTarget::Kind::Existing, key, 0});
  std::vector<SheetTarget> out;
  out.reserve(ops.size());
  size_t inserted = 0;
  for (const Op& op : ops) {
    if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index >= working.size())
        return Err{"sheet removal index " + std::to_string(remove->index) + " is out of range"};
      working.erase(working.begin() + static_cast<long>(remove->index));
      out.emplace_back();
    } else if (const auto index = inserted_sheet_index(op)) {
      if (*index > working.size()) return Err{"sheet insertion index " + std::to_string(*index) + " is out of range"};
      // A new sheet has no key here, so it is told apart by its ordinal among the batch's
      // insertions, counted from 0.
      working.insert(working.begin() + static_cast<long>(*index), SheetTarget{SheetTarget::Kind::New, {}, inserted++});
      out.emplace_back();
    } else if (op.kind() == Op::Kind::SetDefinedNames || op.kind() == Op::Kind::SetTables ||
               op.kind() == Op::Kind::SetStyleTail) {
      out.emplace_back();
    } else {
      // A new kind of op that names no sheet must join the branch above, because op.sheet() is
      // dereferenced here.
      const SheetId s = *op.sheet();
      if (s >= working.size()) return Err{"sheet " + std::to_string(s) + " is out of range"};
      out.push_back(working[s]);
    }
  }
  if (working.size() != target.size()) return Err{std::string("sheet operation plan does not match final order")};
  // Surviving sheets must stand where the target order has them. New entries carry no key to
  // compare, so only their count is checked, through the sizes.
  for (size_t m = 0; m < working.size(); ++m)
    if (working[m].kind == SheetTarget::Kind::Existing && working[m].key != target[m])
      return Err{std::string("sheet operation plan changed retained identity")};
  return out;
}

uint64_t generation_increment(const OpList& ops) {
  uint64_t n = 0;
  for (const Op& op : ops)
    if (op_reach(op.kind()) == OpReach::Structure) ++n;
  return n;
}

// A zero increment returns before the metadata is looked up, so such a batch succeeds even where
// the metadata is missing.
Result<void, std::string> raise_structure_generation(DocEdits& edits, uint64_t increment) {
  if (increment == 0) return {};
  std::optional<ydoc::MapRef> meta = edits.txn().find_map(kRootMeta);
  if (!meta) return Err{std::string("missing workbook metadata")};
  const uint64_t current = QX_TRY(read_structure_generation(edits.txn(), *meta));
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Testing `increment` first keeps `kMax - increment` from wrapping, and comparing by subtraction
  // keeps the sum from overflowing.
  if (increment > kMax || current > kMax - increment) return Err{std::string("structure generation overflow")};
  const uint64_t sum = current + increment;
  // Sums up to kMaxClientId are stored as a double and larger ones as a bigint, which the check
  // above keeps within int64_t.
  ydoc::Any value = sum <= ydoc::kMaxClientId ? ydoc::Any(static_cast<double>(sum))
                                              : ydoc::Any::bigint(static_cast<int64_t>(sum));
  return edits.set(*meta, kStructureGenerationKey, std::move(value));
}

// Edits the array in place, mirroring each edit in `working`, which must start equal to the
// array's contents. Everything before `j` already matches the target. From [A, B, C] to [A, C, D],
// B is removed at 1, C then matches, and D is appended.
Result<void, std::string> rewrite_sheet_order(ydoc::ArrayRef& order, ydoc::WriteTxn& t, std::vector<SheetKey> working,
                                              const std::vector<SheetKey>& target) {
  constexpr uint64_t kIndexLimit = uint64_t{1} << 32;
  // Array positions and lengths are 32-bit, so a larger value is refused instead of being cut
  // short by the cast.
  auto index = [&](size_t v) -> Result<uint32_t, std::string> {
    if (v >= kIndexLimit) return Err{std::string("sheet order exceeds Crd index range")};
    return static_cast<uint32_t>(v);
  };
  size_t j = 0;
  for (;;) {
    if (j >= target.size()) {
      // The whole target is matched, so whatever is left in `working` is surplus and goes in one
      // removal.
      if (working.size() > target.size()) {
        const uint32_t at = QX_TRY(index(target.size()));
        const uint32_t n = QX_TRY(index(working.size() - target.size()));
        QX_CHECK(ydoc::as_text(order.remove(t, at, n)));
        working.resize(target.size());
      }
      return {};
    }
    while (j < target.size() && j < working.size() && working[j] == target[j]) ++j;
    if (j >= target.size()) continue;
    const uint32_t at = QX_TRY(index(j));
    if (j == working.size()) {
      QX_CHECK(ydoc::as_text(order.insert(t, at, {ydoc::Any(target[j])})));
      working.push_back(target[j]);
      ++j;
      continue;
    }
    // If the wanted key stands further on, all entries before it are removed. One of them that the
    // target still needs is inserted again later: [A, B, C] to [C, A, B] removes A and B, then
    // appends both.
    auto found = std::find(working.begin() + static_cast<long>(j), working.end(), target[j]);
    if (found != working.end()) {
      const uint32_t n = QX_TRY(index(static_cast<size_t>(found - working.begin()) - j));
      QX_CHECK(ydoc::as_text(order.remove(t, at, n)));
      // `j` stays put, since the wanted key now stands at `j` and the next pass matches it.
      working.erase(working.begin() + static_cast<long>(j), found);
    } else {
      QX_CHECK(ydoc::as_text(order.insert(t, at, {ydoc::Any(target[j])})));
      working.insert(working.begin() + static_cast<long>(j), target[j]);
      ++j;
    }
  }
}

}  // namespace qx::authority
