/*
 * Tries local operations on a private copy of a live replica and reports what they lead to. The
 * copy is rebuilt from the live document's encoded state, given the live base and sheet counter,
 * changed by the operations, then measured and bound, and its results are moved into the outcome.
 */
#include "authority/bootstrap_replica.h"

#include <utility>

#include "authority/fingerprint.h"
#include "authority/sheet_codec.h"
#include "ydoc/doc.h"

namespace qx::authority {

Result<BootstrapOutcome, AuthorityError> bootstrap_replica(const Replica& live, const LocalOperation& operations,
                                                           std::span<const uint8_t> whole_state,
                                                           const WorkbookModel* reference) {
  // The same client id, so that what the operations write continues the live replica's clocks.
  const uint64_t client_id = live.document->client_id() & ydoc::kMaxClientId;
  Replica fresh;
  // Takes over the garbage collection setting too, so that both documents treat deleted content
  // alike.
  fresh.document = std::make_shared<ydoc::Doc>(client_id, ydoc::DocOptions{live.document->gc_enabled()});
  if (auto applied = apply_update_hydrating(*fresh.document, whole_state); !applied)
    return Err{state_failure(std::move(applied).error())};
  // Set before the operations run, because they receive this replica and may use both.
  fresh.base = live.base;
  fresh.next_sheet_serial = live.next_sheet_serial;

  auto produced = operations(fresh);
  if (!produced) return Err{std::move(produced).error()};

  BootstrapOutcome out;
  out.update = produced->has_value() ? std::move(**produced) : std::vector<uint8_t>{0x00, 0x00};
  out.state_length = state_as_update(*fresh.document).size();
  out.state_vector_entries = fresh.document->read().state_vector().size();

  // Bound after the operations, so that the result contains their changes; the base is moved out
  // only after this use.
  auto bound = bind_authored_state(*fresh.document, *fresh.base, false, reference);
  if (!bound) return Err{state_failure(std::move(bound).error())};
  out.bound = std::move(bound).value();
  if (!fresh.sheet_order.undo.empty()) out.sheet_order_step = std::move(fresh.sheet_order.undo.back());
  out.base = std::move(fresh.base);
  out.next_sheet_serial = fresh.next_sheet_serial;
  return out;
}

Result<BootstrapOutcome, AuthorityError> encode_state_for_bootstrap(const Replica& live,
                                                                    const LocalOperation& operations,
                                                                    const WorkbookModel* reference) {
  const std::vector<uint8_t> whole_state = state_as_update(*live.document);
  return bootstrap_replica(live, operations, whole_state, reference);
}

}  // namespace qx::authority
