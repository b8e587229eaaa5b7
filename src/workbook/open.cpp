#include "workbook/open.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

#include "base/task.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "workbook/bootstrap.h"
#include "workbook/sheets.h"
#include "workbook/state.h"
#include "workbook/validate.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/inventory.h"
#include "read/workbook.h"
#include "ydoc/doc.h"

namespace qx {

EngineError spreadsheet_error(const PackageError& e) { return EngineError{EngineError::Spreadsheet{e}}; }

namespace workbook {

namespace {

std::map<std::string, ChartAnchor> pin_chart_anchors(const WorkbookModel& model) {
  std::map<std::string, ChartAnchor> pinned;
  for (const Sheet& sheet : model.sheets)
    for (const ChartFrame& frame : sheet.chart_frames)
      pinned.insert_or_assign(frame.drawing + "#" + std::to_string(frame.anchorIndex), frame.anchor);
  return pinned;
}

// A peer's updates find their cells by key: the tables of the sheets' cell and size maps are
// indexed here rather than by the first of them.
void index_sheet_maps(const ydoc::Doc& doc, const std::vector<std::string>& sheet_keys) {
  auto t = doc.read();
  const std::optional<ydoc::MapRef> sheets = t.find_map(authority::kRootSheets);
  if (!sheets) return;
  for (const std::string& key : sheet_keys) {
    const auto v = sheets->get(t, key);
    const auto sheet = v ? v->map() : std::nullopt;
    if (!sheet) continue;
    for (std::string_view nested : {authority::kContentsKey, authority::kStylesKey, authority::kColWidthsKey,
                                    authority::kRowHeightsKey})
      if (const auto m = sheet->get(t, nested); m && m->map()) m->map()->get(t, "0:0");
  }
}

// What the dependency graph reads of a model, sharing its cells.
WorkbookModel graph_inputs(const WorkbookModel& model) {
  WorkbookModel inputs;
  inputs.sheets.reserve(model.sheets.size());
  for (const Sheet& sheet : model.sheets) inputs.sheets.push_back(sheet.share());
  inputs.defined_names = model.defined_names;
  inputs.tables = model.tables;
  inputs.date1904 = model.date1904;
  return inputs;
}

// What the shared document refuses while a workbook that is not collaborative opens is the
// package's fault, reported as the reader's.
EngineError as_read_error(EngineError e) {
  auto* state = std::get_if<EngineError::CollaborativeState>(&e.v);
  if (!state || state->invalid_model) return e;
  return spreadsheet_error(PackageError::malformed(state->error.message()));
}

}  // namespace

Result<std::unique_ptr<WorkbookState>, EngineError> open_package(std::string_view bytes, bool build_graph,
                                                                 bool collaborative, uint64_t client_id) {
  return open_package(share_bytes(std::string(bytes)), build_graph, collaborative, client_id);
}

Result<std::unique_ptr<WorkbookState>, EngineError> open_package(SharedBytes bytes, bool build_graph, bool collaborative,
                                                                 uint64_t client_id) {
  auto entries = opc::read_entries(bytes);
  if (!entries) return Err{EngineError{EngineError::Package{std::move(entries).error()}}};

  auto parsed = read::read_workbook(*entries);
  if (!parsed) return Err{spreadsheet_error(parsed.error())};
  read::ParsedWorkbook& p = *parsed;

  auto state = std::make_unique<WorkbookState>();
  const WorkbookModel& opened = p.model;
  // The inventory, the fingerprint (collaborative) and the sheets' document entries only read the
  // model as read: they run beside the checks and each other, and their failures are still
  // reported in the open's order. Nothing reads the worksheet and shared-string parts after
  // the inventory. The worksheets' templates are cut first, without reading again the rows the
  // reader read in chunks: the inventory then lets the worksheets' bytes go.
  auto inventory = parallel::start([&p, entries = std::move(entries).value(),
                                                   cells = std::move(p.string_cells),
                                                   rich = std::move(p.rich_strings),
                                                   notes = std::move(p.source_notes)]() mutable {
    auto templates = package::scan_sheet_templates(entries, p.chunked_bodies);
    auto source = package::inventory_source_package(std::move(entries), p.model, p.active_tab, std::move(cells),
                                                    p.unread_chart_parts, std::move(rich), std::move(notes),
                                                    std::move(templates));
    if (source) package::release_read_parts(*source);
    return source;
  });
  // A workbook that is not collaborative leaves its fingerprint to the first call that reaches
  // its replica: reading needs none, and the current schema's always hashes. A collaborative one
  // may be refused for its bootstrap id.
  const bool stamp_later = !collaborative;
  parallel::Task<Result<authority::WorkbookBaseBuilder, EngineError>> base;
  if (!stamp_later)
    base = parallel::start([&] { return start_workbook_base(opened, p.source_dimensions, p.source_styles); });
  auto prepared = parallel::start([&] { return prepare_sheets(opened); });

  auto valid = validate_model(opened);
  const bool client_id_fits = !collaborative || client_id <= kClientIdMask;
  // The shared document is written while the inventory is still being made; only a model that
  // passed the checks before it is written.
  std::optional<Result<authority::WorkbookBaseBuilder, EngineError>> fingerprint;
  std::optional<Result<Bootstrap, EngineError>> boot;
  std::shared_ptr<authority::WorkbookBase> unstamped;
  if (valid && client_id_fits && stamp_later) {
    unstamped = std::make_shared<authority::WorkbookBase>(
        authority::WorkbookBaseBuilder::provisional(opened, p.source_dimensions, kStandInFingerprint));
    boot = bootstrap_unstamped(opened, unstamped, prepared.get());
  } else if (valid && client_id_fits) {
    fingerprint = base.get();
    if (*fingerprint) {
      // Binding the document needs the current fingerprint alone: the earlier schemas' are
      // hashed when a document of another base asks for them.
      const authority::Fingerprint current = (*fingerprint)->current();
      auto whole = std::make_shared<const authority::WorkbookBase>(std::move(**fingerprint).later());
      boot = bootstrap_shared_document(opened, current, std::move(whole), prepared.get(), collaborative, client_id);
    }
  }

  auto source = inventory.get();
  if (!source) return Err{spreadsheet_error(source.error())};
  state->content.mutable_source() = std::move(source).value();
  state->content.mutable_source().table_parts = std::move(p.table_parts);
  if (!valid) return Err{std::move(valid).error()};
  state->content.set_active_sheet(p.active_tab < opened.sheets.size() ? p.active_tab : 0);
  if (!client_id_fits) return Err{EngineError{EngineError::InvalidClientId{client_id, kClientIdMask}}};
  auto own = [&](EngineError e) { return collaborative ? std::move(e) : as_read_error(std::move(e)); };
  if (fingerprint && !*fingerprint) return Err{own(std::move(*fingerprint).error())};
  if (!*boot) return Err{own(std::move(*boot).error())};
  Bootstrap booted = std::move(*boot).value();
  state->collab.mutable_replica() = std::move(booted.replica);
  if (booted.state_length) {
    // The first collaborative change checks its size against the length measured here.
    auto t = state->collab.replica().document->read();
    state->collab.mutable_state_size() =
        WorkbookCollaboration::StateSizeBound{t.state_vector(), t.deleted_length(), *booted.state_length};
  }
  state->content.mutable_model() = std::move(booted.model);

  carry_spills(opened.sheets, state->content.mutable_model().sheets);
  // The document does not hold what the arrays spilled: the values as read stand for it.
  carry_spilled_values(opened.sheets, state->content.mutable_model().sheets, {});
  if (collaborative)
    for (Sheet& sheet : state->content.mutable_model().sheets) {
      sheet.formulas_dynamic = true;
      for (const auto& [anchor, range] : sheet.array_ranges)
        if (const Cell* c = sheet.cell(anchor.row, anchor.col); c && c->formula)
          sheet.declared_arrays.emplace(anchor, DeclaredArray{range, std::string(*c->formula), sheet.legacy_arrays.contains(anchor)});
    }
  // Both only read the bound model.
  auto valid_again = parallel::start([&] { return validate_model_beside(state->content.model(), opened); });
  if (collaborative) index_sheet_maps(*state->collab.replica().document, booted.authored.sheet_keys);
  if (auto v = valid_again.get(); !v) return Err{std::move(v).error()};
  state->content.pin_chart_anchors(pin_chart_anchors(state->content.model()));
  // Reading needs no graph: the first call that does builds it from the model as it is now.
  if (build_graph) state->calc.defer_graph(graph_inputs(state->content.model()));
  if (collaborative) state->collab.mutable_authored() = std::move(booted.authored);
  state->content.mutable_source().model = std::move(p.model);  // nothing reads the model as read any more

  // The origins share each sheet's cells with the source package rather than copying them.
  std::vector<SourceCellMap> record_cells;
  record_cells.reserve(state->content.source().sheets.size());
  for (const package::SourceSheet& s : state->content.source().sheets) record_cells.push_back(s.shared_string_cells);
  state->content.mutable_sheet_origins() =
      SheetOriginState::at_open(state->content.model().sheets.size(), std::move(record_cells));

  if (unstamped) {
    // Hashed by the first call that reaches the replica, on its own thread: work left running
    // past the open would not survive a fork. The model as read stays as it is.
    auto dims = std::make_shared<const std::vector<read::SourceDimensions>>(std::move(p.source_dimensions));
    auto styles = std::make_shared<const std::optional<Stylesheet>>(std::move(p.source_styles));
    const WorkbookModel* model = &state->content.source().model;
    state->collab.defer_stamp([base = std::move(unstamped), model, dims, styles](Replica& replica) {
      auto hashed = start_workbook_base(*model, *dims, *styles);
      // The current schema's fingerprint always hashes.
      if (!hashed) std::abort();
      stamp_bootstrap(replica, *base, std::move(hashed).value());
    });
  }
  state->version.set_identity(new_identity());
  state->content.set_package_bytes(std::move(bytes));
  return state;
}

}  // namespace workbook
}  // namespace qx
