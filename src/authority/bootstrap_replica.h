// The bootstrap of a replica: a fresh, private copy of the live document on which local
// operations are tried before anything is committed. It yields the operations' update, the
// workbook and authored state they lead to, and the figures the core checks against its limits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "authority/bind.h"
#include "authority/error.h"
#include "authority/error.h"
#include "authority/replica.h"
#include "authority/sheet_order_history.h"

namespace qx::authority {

// The failure of an operation on a replica; the core maps each kind onto its own.
// The first kind's member has no initializer: the variant must see it default-constructible
// while AuthorityError is still incomplete.
struct AuthorityError {
  struct ClientIdConflict {
    uint64_t client_id;
    bool operator==(const ClientIdConflict&) const = default;
  };
  struct InvalidStateVector {
    Error error;
    bool operator==(const InvalidStateVector&) const = default;
  };
  struct InvalidUpdate {
    Error error;
    bool operator==(const InvalidUpdate&) const = default;
  };
  // A document that does not decode, apply or bind, or a refused local operation.
  struct State {
    Error error;
    bool operator==(const State&) const = default;
  };

  std::variant<ClientIdConflict, InvalidStateVector, InvalidUpdate, State> v;
  bool operator==(const AuthorityError&) const = default;
};

inline AuthorityError state_failure(Error e) { return AuthorityError{AuthorityError::State{std::move(e)}}; }
inline AuthorityError update_failure(Error e) { return AuthorityError{AuthorityError::InvalidUpdate{std::move(e)}}; }

// The local operations, applied to the fresh replica in step with the live one: they write into
// its document and give that write's update (nothing when they wrote nothing), and record any
// sheet-structure change in its sheet-order history and counter. The edit operations, their
// source and their context are bound into the function by the caller, so that applying a list
// of operations to a replica stays the concern of the layer that owns the operations.
using LocalOperation = std::function<Result<std::optional<std::vector<uint8_t>>, AuthorityError>(Replica&)>;

struct BootstrapOutcome {
  BoundState bound;  // the fresh replica bound without the strict checks
  std::vector<uint8_t> update;  // the operations' update, or 00 00 when they wrote nothing
  std::optional<SheetOrderEntry> sheet_order_step;  // the last entry the operations recorded
  std::shared_ptr<const WorkbookBase> base;
  uint64_t next_sheet_serial = 0;
  uint64_t state_length = 0;  // bytes of the fresh document's whole state as one update
  uint64_t state_vector_entries = 0;
};

// `whole_state` is the live document's whole state as one update. The live replica (which must
// have its document and base) is only read; the fresh replica is dropped at the end whatever
// the outcome. A failure of `operations` is passed on unchanged; a state that does not decode,
// apply or bind is an `AuthorityError::State` carrying its error. `reference`, when given, is the
// workbook the live replica stands for, sheets by base position: a bound cell keeps its format
// index where its format is still the one of that index, as at the open.
Result<BootstrapOutcome, AuthorityError> bootstrap_replica(const Replica& live, const LocalOperation& operations,
                                                           std::span<const uint8_t> whole_state,
                                                           const WorkbookModel* reference = nullptr);
// The same over the live document's whole state, encoded here in a read transaction.
Result<BootstrapOutcome, AuthorityError> encode_state_for_bootstrap(const Replica& live,
                                                                    const LocalOperation& operations,
                                                                    const WorkbookModel* reference = nullptr);

}  // namespace qx::authority
