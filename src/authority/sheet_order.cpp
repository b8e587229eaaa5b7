/*
 * Works out how a list of local operations changes the sheets of a shared document, then writes
 * the new order. The current key order is read first, and plan_target_order turns it into the
 * order wanted afterwards. check_sheet_maps and plan_sheet_targets take both orders and compare
 * them with the stored maps and with the operations. Those steps leave the document unwritten; the
 * edits are made by raise_structure_generation and rewrite_sheet_order. Failures come back as
 * Error values, and the planners stop at the first one.
 */
#include "authority/sheet_order.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "authority/bind.h"
#include "authority/doc_edits.h"
#include "authority/schema.h"
#include "authority/sheet_state.h"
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

Result<std::vector<SheetKey>, Error> read_current_order(const ydoc::Doc& doc) {
  auto t = doc.read();
  std::optional<ydoc::ArrayRef> order = t.find_array(kRootSheetOrder);
  if (!order) return Err{Error::of(ErrorKind::MissingSheetOrder)};
  return read_sheet_order(t, *order);
}

Result<TargetOrder, Error> plan_target_order(Replica& replica, const OpList& ops, LocalOrigin origin,
                                             size_t sheet_count, const std::vector<SheetKey>& current) {
  SheetOrderHistory& history = replica.sheet_order;
  if (origin == LocalOrigin::Undo || origin == LocalOrigin::Redo) {
    const bool undo = origin == LocalOrigin::Undo;
    const char* side = undo ? "undo" : "redo";
    std::vector<SheetOrderEntry>& stack = undo ? history.undo : history.redo;
    if (stack.empty()) return Err{Error::with(ErrorKind::HistoryEmpty, std::string(side))};
    const SheetOrderEntry& top = stack.back();
    // The entry applies only if the document still has the order this step starts from: `after`
    // for an undo, `before` for a redo. Otherwise restoring the other side would discard a sheet
    // change made in between.
    if (current != (undo ? top.after : top.before))
      return Err{Error::with(ErrorKind::HistoryMismatch, std::string(side))};
    const std::vector<SheetKey>& restored = undo ? top.before : top.after;
    if (restored.size() != sheet_count)
      return Err{Error::with(ErrorKind::HistoryResultMismatch, std::string(side))};
    // The entry is copied and both stacks stay as they are; record_sheet_order_step moves it when
    // it is given this record.
    return TargetOrder{restored, SheetOrderRecord{undo ? SheetOrderStepKind::Undo : SheetOrderStepKind::Redo, top}};
  }
  std::vector<SheetKey> working = current;
  const uint64_t client = replica.document->client_id() & ydoc::kMaxClientId;
  for (const Op& op : ops) {
    if (const auto inserted = inserted_sheet_index(op)) {
      // An index equal to the size is valid and appends. Each index counts in the order left by
      // the operations before it, which is why `working` is edited step by step.
      if (*inserted > working.size()) return Err{Error::with(ErrorKind::InsertionIndexOutOfRange, uint64_t{*inserted})};
      // Client 7 with serial 3 gives "replica:7:3". The serial goes up with each insertion, so two
      // insertions in one list get different keys.
      SheetKey key = "replica:" + std::to_string(client) + ":" + std::to_string(replica.next_sheet_serial);
      ++replica.next_sheet_serial;
      working.insert(working.begin() + static_cast<long>(*inserted), std::move(key));
    } else if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index >= working.size())
        return Err{Error::with(ErrorKind::RemovalIndexOutOfRange, uint64_t{remove->index})};
      working.erase(working.begin() + static_cast<long>(remove->index));
    }
  }
  if (working.size() != sheet_count) return Err{Error::of(ErrorKind::OrderProjectionMismatch)};
  SheetOrderRecord record{SheetOrderStepKind::NewChange, SheetOrderEntry{current, working}};
  return TargetOrder{std::move(working), std::move(record)};
}

Result<void, Error> check_sheet_maps(const ydoc::Doc& doc, const std::vector<SheetKey>& current,
                                     const std::vector<SheetKey>& target) {
  auto t = doc.read();
  std::optional<ydoc::MapRef> sheets = t.find_map(kRootSheets);
  if (!sheets) return Err{Error::of(ErrorKind::MissingSheetMap)};
  for (const SheetKey& key : current) {
    auto v = sheets->get(t, key);
    if (!v) return Err{Error::with(ErrorKind::MissingSheet, key)};
    if (!v->map()) return Err{Error::with(ErrorKind::SheetNotMap, key)};
  }
  // A target key without an entry passes, because a sheet planned just now has no map yet. Only an
  // entry of another type is an error.
  for (const SheetKey& key : target) {
    auto v = sheets->get(t, key);
    if (v && !v->map()) return Err{Error::with(ErrorKind::SheetNotMap, key)};
  }
  return {};
}

Result<std::vector<SheetTarget>, Error> plan_sheet_targets(const OpList& ops,
                                                           const std::vector<SheetKey>& current,
                                                           const std::vector<SheetKey>& target) {
  // Replays the insertions and removals so that each operation finds its sheet by the index valid
  // at its own turn. With current [A, B], removing 0 and then editing sheet 0 gives the targets
  // None and Existing B.
  std::vector<SheetTarget> working;
  working.reserve(current.size());
  for (const SheetKey& key : current) working.push_back(SheetTarget{SheetTarget::Kind::Existing, key, 0});
  std::vector<SheetTarget> out;
  out.reserve(ops.size());
  size_t inserted = 0;
  for (const Op& op : ops) {
    if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index >= working.size())
        return Err{Error::with(ErrorKind::RemovalIndexOutOfRange, uint64_t{remove->index})};
      working.erase(working.begin() + static_cast<long>(remove->index));
      out.emplace_back();
    } else if (const auto index = inserted_sheet_index(op)) {
      if (*index > working.size()) return Err{Error::with(ErrorKind::InsertionIndexOutOfRange, uint64_t{*index})};
      // The key stays empty, since plan_target_order makes it; new_index counts insertions from 0
      // and survives later shifts in position.
      working.insert(working.begin() + static_cast<long>(*index), SheetTarget{SheetTarget::Kind::New, {}, inserted++});
      out.emplace_back();
    } else if (op.kind() == Op::Kind::SetDefinedNames || op.kind() == Op::Kind::SetTables ||
               op.kind() == Op::Kind::SetStyleTail) {
      out.emplace_back();
    } else {
      // An operation that gets here must carry a sheet, as the optional is dereferenced without a
      // test.
      const SheetId s = *op.sheet();
      if (s >= working.size()) return Err{Error::with(ErrorKind::SheetIndexOutOfRange, uint64_t{s})};
      out.push_back(working[s]);
    }
  }
  if (working.size() != target.size()) return Err{Error::of(ErrorKind::PlanOrderMismatch)};
  // New sheets have no key to compare, so only the sheets that existed before are checked against
  // the target, position by position.
  for (size_t m = 0; m < working.size(); ++m)
    if (working[m].kind == SheetTarget::Kind::Existing && working[m].key != target[m])
      return Err{Error::of(ErrorKind::PlanIdentityChanged)};
  return out;
}

uint64_t generation_increment(const OpList& ops) {
  uint64_t n = 0;
  for (const Op& op : ops)
    if (op_reach(op.kind()) == OpReach::Structure) ++n;
  return n;
}

Result<void, Error> raise_structure_generation(DocEdits& edits, uint64_t increment) {
  // Without a structural operation the metadata is not even looked up, so its absence is no error
  // here.
  if (increment == 0) return {};
  std::optional<ydoc::MapRef> meta = edits.txn().find_map(kRootMeta);
  if (!meta) return Err{Error::of(ErrorKind::MissingMetadata)};
  const uint64_t current = QX_TRY(read_structure_generation(edits.txn(), *meta));
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Testing the increment first keeps kMax - increment from wrapping below zero, and comparing
  // with the difference avoids overflowing the sum.
  if (increment > kMax || current > kMax - increment) return Err{Error::of(ErrorKind::StructureGenerationOverflow)};
  const uint64_t sum = current + increment;
  // The stored type depends on the size of the sum: a double up to kMaxClientId, a big integer
  // above it. The check against kMax makes the cast to int64_t fit.
  ydoc::Any value = sum <= ydoc::kMaxClientId ? ydoc::Any(static_cast<double>(sum))
                                              : ydoc::Any::bigint(static_cast<int64_t>(sum));
  return edits.set(*meta, kStructureGenerationKey, std::move(value));
}

Result<void, Error> rewrite_sheet_order(ydoc::ArrayRef& order, ydoc::WriteTxn& t, std::vector<SheetKey> working,
                                        const std::vector<SheetKey>& target) {
  constexpr uint64_t kIndexLimit = uint64_t{1} << 32;
  auto index = [&](size_t v) -> Result<uint32_t, Error> {
    if (v >= kIndexLimit) return Err{Error::of(ErrorKind::SheetOrderIndexRange)};
    return static_cast<uint32_t>(v);
  };
  // Everything before j already matches the target, and `working` repeats each edit of the array
  // so that indexes stay right. From [A, B, C] to [B, D, C]: A is removed, B matches, D is
  // inserted at 1, C matches.
  size_t j = 0;
  for (;;) {
    if (j >= target.size()) {
      if (working.size() > target.size()) {
        const uint32_t at = QX_TRY(index(target.size()));
        const uint32_t n = QX_TRY(index(working.size() - target.size()));
        QX_CHECK(typed(order.remove(t, at, n)));
        working.resize(target.size());
      }
      return {};
    }
    while (j < target.size() && j < working.size() && working[j] == target[j]) ++j;
    // Goes back to the top of the loop, where leftover items past the target's end are cut off in
    // one removal.
    if (j >= target.size()) continue;
    const uint32_t at = QX_TRY(index(j));
    if (j == working.size()) {
      QX_CHECK(typed(order.insert(t, at, {ydoc::Any(target[j])})));
      working.push_back(target[j]);
      ++j;
      continue;
    }
    // If the wanted key comes later, all items before it are removed. One of them that the target
    // needs further on is inserted again, so [A, B] to [B, A] removes A and adds it anew after B.
    auto found = std::find(working.begin() + static_cast<long>(j), working.end(), target[j]);
    if (found != working.end()) {
      const uint32_t n = QX_TRY(index(static_cast<size_t>(found - working.begin()) - j));
      QX_CHECK(typed(order.remove(t, at, n)));
      working.erase(working.begin() + static_cast<long>(j), found);
    } else {
      QX_CHECK(typed(order.insert(t, at, {ydoc::Any(target[j])})));
      working.insert(working.begin() + static_cast<long>(j), target[j]);
      ++j;
    }
  }
}

}  // namespace qx::authority
