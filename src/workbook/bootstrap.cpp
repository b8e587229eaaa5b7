#include "workbook/bootstrap.h"

#include <cstdlib>

#include "authority/bind.h"
#include "authority/fingerprint.h"
#include "authority/local_operation.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "workbook/change.h"
#include "read/worksheet.h"
#include "ydoc/doc.h"

namespace qx::workbook {

Result<authority::WorkbookBaseBuilder, EngineError> start_workbook_base(
    const WorkbookModel& opened, const std::vector<read::SourceDimensions>& source_dimensions,
    const std::optional<Stylesheet>& source_styles) {
  auto started = authority::WorkbookBaseBuilder::start(opened, source_dimensions, source_styles);
  if (!started) return Err{state_error(std::move(started).error())};
  return std::move(started).value();
}

// All or nothing: the first sheet that fails drops those already prepared, and the bootstrap then
// writes from the model alone. Entries stand in the order of `opened.sheets`.
std::optional<std::vector<authority::PreparedSheet>> prepare_sheets(const WorkbookModel& opened) {
  std::vector<authority::PreparedSheet> prepared;
  prepared.reserve(opened.sheets.size());
  for (const Sheet& sheet : opened.sheets) {
    auto one = authority::prepare_sheet(sheet, opened.styles);
    if (!one) return std::nullopt;
    prepared.push_back(std::move(one).value());
  }
  return prepared;
}

namespace {

// Each throwaway document brings a client id of its own. One that matches the bootstrap id under
// the mask is drawn again, because later edits would share an id with the entries the bootstrap
// wrote.
uint64_t replica_client_id(uint64_t bootstrap_id) {
  uint64_t id;
  do id = ydoc::Doc().client_id();
  while ((id & kClientIdMask) == bootstrap_id);
  return id;
}

Result<Bootstrap, EngineError> bootstrap(const WorkbookModel& opened, const authority::Fingerprint& current,
                                         std::shared_ptr<const authority::WorkbookBase> base,
                                         std::optional<std::vector<authority::PreparedSheet>> prepared,
                                         bool collaborative, uint64_t client_id, bool stamped) {
  const uint64_t bootstrap_id = current.bootstrap_id;
  if (collaborative && client_id == bootstrap_id) return Err{EngineError{EngineError::ClientIdConflict{client_id}}};

  // The bootstrap document becomes the replica's own: it holds exactly what applying its whole
  // update to a fresh document would, without encoding, decoding and integrating every cell again.
  auto doc = std::make_shared<ydoc::Doc>(bootstrap_id);
  // Copied out before `prepared` is moved into the write below; one flag per sheet in model order,
  // and empty when nothing was prepared.
  std::vector<bool> contents_as_opened;
  if (prepared)
    for (const authority::PreparedSheet& p : *prepared) contents_as_opened.push_back(p.contents_are_cells);
  Result<void, authority::Error> written;
  {
    auto t = doc->write(ydoc::Origin::text(authority::kOriginBootstrap));
    written = prepared ? authority::write_workbook_content(t, opened, current.text, std::move(*prepared))
                       : authority::write_workbook_content(t, opened, current.text);
  }
  if (!written) return Err{state_error(std::move(written).error())};
  // Changed only after the content is written, so that its entries carry the bootstrap id and
  // later edits the replica's.
  if (stamped) doc->set_client_id(collaborative ? client_id : replica_client_id(bootstrap_id));

  Bootstrap out;
  out.replica.document = std::move(doc);
  out.replica.base = std::move(base);

  // The strict binding only adds checks to the plain one, and nothing changes the document
  // before the workbook is assembled: its model and authored state are those of every later
  // binding of the open.
  auto bound = authority::bind_authored_state(*out.replica.document, *out.replica.base, true, &opened,
                                              contents_as_opened);
  if (!bound) return Err{state_error(std::move(bound).error())};

  if (collaborative) {
    const std::vector<uint8_t> whole = authority::state_as_update(*out.replica.document);
    // Exactly 67108864 bytes still pass and 67108865 are refused. The state is encoded for this
    // only when collaborative, so other workbooks leave `state_length` empty.
    if (whole.size() > kMaxCollaborationBytes)
      return Err{EngineError{EngineError::CollaborationDataTooLarge{whole.size(), kMaxCollaborationBytes}}};
    const size_t entries = out.replica.document->read().state_vector().size();
    if (entries > kMaxStateVectorEntries)
      return Err{state_error(authority::Error::with(authority::ErrorKind::StateVectorTooLong, entries, kMaxStateVectorEntries))};
    out.state_length = whole.size();
  }
  // The catalogue takes its styles out of `bound->model`, so this has to come before the model is
  // moved away.
  authority::keep_authored_catalog(out.replica, authority::CatalogRead{bound->model.styles, std::move(bound->catalog), std::move(bound->catalog_left_out)});
  out.model = std::move(bound->model);
  out.authored = std::move(bound->authored);
  return out;
}

}  // namespace

Result<Bootstrap, EngineError> bootstrap_shared_document(const WorkbookModel& opened,
                                                        const authority::Fingerprint& current,
                                                        std::shared_ptr<const authority::WorkbookBase> base,
                                                        std::optional<std::vector<authority::PreparedSheet>> prepared,
                                                        bool collaborative, uint64_t client_id) {
  return bootstrap(opened, current, std::move(base), std::move(prepared), collaborative, client_id, true);
}

Result<Bootstrap, EngineError> bootstrap_unstamped(const WorkbookModel& opened,
                                                   std::shared_ptr<const authority::WorkbookBase> base,
                                                   std::optional<std::vector<authority::PreparedSheet>> prepared) {
  // Not collaborative, so the 0 is never read as a client id and no limit is measured.
  return bootstrap(opened, kStandInFingerprint, std::move(base), std::move(prepared), false, 0, false);
}

void stamp_bootstrap(Replica& replica, authority::WorkbookBase& base, authority::WorkbookBaseBuilder hashed) {
  // Settled first: the restamp and the new client id below both read the ids this puts into
  // `base`.
  std::move(hashed).settle(base);
  if (!replica.document->restamp(kStandInFingerprint.bootstrap_id, base.bootstrap_id, authority::kRootMeta,
                                 authority::kBaseFingerprintKey, ydoc::Any(base.fingerprint)))
    std::abort();
  replica.document->set_client_id(replica_client_id(base.bootstrap_id));
}

}  // namespace qx::workbook
