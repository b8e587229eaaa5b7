// The replica every opened workbook starts from: the workbook written into a bootstrap document
// under its fingerprint's client id, which then serves as the replica's document under the
// replica's own client id, and the working model bound back from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "authority/fingerprint.h"
#include "workbook/engine_error.h"
#include "workbook/state.h"

namespace qx::read {
struct SourceDimensions;
}
namespace qx::authority {
struct PreparedSheet;
}

namespace qx::workbook {

inline constexpr uint64_t kMaxCollaborationBytes = 67108864;
inline constexpr uint64_t kMaxStateVectorEntries = 65536;

struct Bootstrap {
  Replica replica;
  WorkbookModel model;  // bound from the replica, before array ranges are carried over
  authority::AuthoredState authored;  // bound with it; a collaborative workbook keeps it
  std::optional<uint64_t> state_length;  // collaborative: the whole state's, measured for its limit
};

// The current fingerprint of the workbook as read, the first step of the bootstrap; the
// earlier schemas' fingerprints are left to the builder.
Result<authority::WorkbookBaseBuilder, EngineError> start_workbook_base(
    const WorkbookModel& opened, const std::vector<read::SourceDimensions>& source_dimensions,
    const std::optional<Stylesheet>& source_styles);

// The sheets' document entries, made without the document so that they can be made beside the
// fingerprint; none when a sheet fails, whose failure the bootstrap then reports in its order.
std::optional<std::vector<authority::PreparedSheet>> prepare_sheets(const WorkbookModel& opened);

// `opened` is the model as read and validated, `current` its fingerprint, `base` its base, which
// needs to accept no fingerprint but the current one (the replica keeps it), `prepared` what
// prepare_sheets made of it; `client_id` (at most 2^53 - 1) is read only when `collaborative`.
// The collaborative limits are checked here.
Result<Bootstrap, EngineError> bootstrap_shared_document(const WorkbookModel& opened,
                                                        const authority::Fingerprint& current,
                                                        std::shared_ptr<const authority::WorkbookBase> base,
                                                        std::optional<std::vector<authority::PreparedSheet>> prepared,
                                                        bool collaborative, uint64_t client_id);

// A workbook that is not collaborative is bootstrapped under this stand-in for its fingerprint,
// with `base` made by WorkbookBaseBuilder::provisional with it: no file's bootstrap id is 0, and
// the model bound back is the same. The document keeps the stand-in's id as its client's until
// stamp_bootstrap gives both the true fingerprint.
inline const authority::Fingerprint kStandInFingerprint{std::string(64, '0'), 0};
Result<Bootstrap, EngineError> bootstrap_unstamped(const WorkbookModel& opened,
                                                   std::shared_ptr<const authority::WorkbookBase> base,
                                                   std::optional<std::vector<authority::PreparedSheet>> prepared);
// Writes the fingerprint `hashed` holds (started on the workbook bootstrap_unstamped read, and
// its inputs, all unchanged since) into `base` (the replica's) and into the document, whose ids
// the stand-in's id gave become the bootstrap id, and gives the document a replica client id of
// its own: the replica is then the one bootstrap_shared_document makes. Nothing may have read or
// written the document before.
void stamp_bootstrap(Replica& replica, authority::WorkbookBase& base, authority::WorkbookBaseBuilder hashed);

}  // namespace qx::workbook
