// Checked decoding of Yjs v1 updates and state vectors under limits, before the engine sees them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "authority/error.h"
#include "ydoc/update.h"

namespace qx::ydoc {
class HeldDeletionSieve;
}

namespace qx::authority {

struct UpdateDecodeLimits {
  uint64_t max_blocks = 0;
  uint64_t max_values = 0;
  uint64_t max_delete_ranges = 0;
  // The shared document holds maps, arrays and atomic values only: any other content (texts,
  // XML, binary, JSON, embeds, formats, sub-documents) is refused unless this is set.
  bool every_content_kind = false;
};

inline constexpr uint64_t kRemoteUpdateLimit = 1000000;
inline constexpr UpdateDecodeLimits kRemoteLimits{kRemoteUpdateLimit, kRemoteUpdateLimit, kRemoteUpdateLimit};
// The same limits, every content kind a Yjs peer writes accepted.
inline constexpr UpdateDecodeLimits kEveryKindLimits{kRemoteUpdateLimit, kRemoteUpdateLimit, kRemoteUpdateLimit, true};

// The limits for a peer's update: those above, raised in step with the update's length so that
// any replica's whole state catches a peer up. Each divisor is at most the fewest bytes the unit
// takes in a state this system writes (a block per cell takes about 50; a value as little as one,
// as in a merge's flags; a deleted range two), so the byte limit on updates is what bounds the
// decoded form (a block decodes to about 230 bytes, a value to 16).
inline UpdateDecodeLimits remote_update_limits(std::span<const uint8_t> bytes) {
  // Content of any kind a peer writes is taken in: the document keeps converging with every peer,
  // and binding leaves out of the workbook what the schema refuses.
  auto raised = [&](uint64_t bytes_per_unit) { return std::max<uint64_t>(kRemoteUpdateLimit, bytes.size() / bytes_per_unit); };
  return {raised(16), raised(1), raised(2), true};
}

// The limits for updates the system produced itself: each equal to the byte length. They may
// carry what peers wrote, of any kind.
inline UpdateDecodeLimits own_update_limits(std::span<const uint8_t> bytes) {
  return {bytes.size(), bytes.size(), bytes.size(), true};
}

// The decoded update, or why it is refused. Zero-length items are left out.
Result<ydoc::Update, Error> decode_update_checked(std::span<const uint8_t> bytes, const UpdateDecodeLimits& limits);

// The same, leaving out of the delete set what drop_held_deletions would take out of it against
// the sieve's document; the sieve is finished with the set.
Result<ydoc::Update, Error> decode_update_checked(std::span<const uint8_t> bytes, const UpdateDecodeLimits& limits,
                                                  ydoc::HeldDeletionSieve& held);

// Each payload under the remote limits, in order; the first failure ends the sequence.
Result<std::vector<ydoc::Update>, Error> decode_remote_update(std::span<const std::span<const uint8_t>> payloads);

Result<ydoc::StateVector, Error> decode_state_vector_checked(std::span<const uint8_t> bytes);

}  // namespace qx::authority
