// EngineError: the failure of every Workbook operation and module function.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "authority/error.h"
#include "json/error.h"
#include "model/addr.h"
#include "opc/entry_error.h"
#include "opc/error.h"
#include "ops/op.h"
#include "raster/error.h"
#include "render/display_list.h"

namespace qx {

enum class EngineErrorKind : uint8_t {
  Package,
  CollaborativeState,
  InvalidClientId,
  ClientIdConflict,
  InvalidStateVector,
  InvalidUpdate,
  CollaborationDataTooLarge,
  CollaborationPendingUpdatesTooMany,
  NotCollaborative,
  CollaborativeStructureOperation,
  CollaborativeStructureChanged,
  Spreadsheet,
  Operation,
  NoSheets,
  DuplicatePart,
  SheetOutOfRange,
  CellOutOfRange,
  InvalidOperation,
  InvalidRequest,
  ChartFrameShifted,
  ProposalNotFound,
  StaleProposal,
  RangeTooLarge,
  InvalidViewport,
  DisplayTooLarge,
  DisplayList,
  InvalidScale,
  RenderTooLarge,
  RenderAreaTooLarge,
  Raster,
};

inline constexpr int kEngineErrorKindCount = 30;

// Why the workbook refuses an operation or a model as it stands. `text` and `number` hold the
// details named beside each kind; a text quoting input is shown cut when long.
enum class InvalidOperationKind : uint8_t {
  // A model's charts.
  TooManyCharts,
  ChartUnnamed,
  ChartTooLarge,
  ChartPathNotPart,            // text: the path
  ChartAnchorIndexOutOfRange,
  ChartAnchorClaimedTwice,
  ChartOffGrid,
  ChartRefTooLong,
  ChartRefNotXml,
  // A model's cells, sizes, merges, hyperlinks, names and sheets.
  NonfiniteCellNumber,
  CellTextTooLong,
  CellFormulaTooLong,
  CellStyleInvalid,
  ColumnWidthInvalid,
  RowHeightInvalid,
  MergesOverlap,
  TooManyHyperlinks,
  HyperlinkWithoutDestination,
  HyperlinkFieldTooLong,
  NameScopeInvalid,            // text: the name
  NameFormulaTooLong,          // text: the name
  FreezePaneInvalid,           // text: the sheet's name
  SheetNameInvalid,            // text: the name
  SheetNameDuplicate,          // text: the name
  RangeInverted,
  // Operations.
  BandCountNotPositive,        // text: "row" or "column"
  BandOutOfBounds,             // text: the same
  InsertionPushesOffSheet,     // text: the same
  ChartPinned,                 // text: the frame
  ChartAnchorKindChanged,      // text: the frame
  ChartEditAsChanged,          // text: the frame
  ChartResized,                // text: the frame
  AnchorOffsetOutOfRange,
  AnchorCornersInverted,
  AnchorExtentNotPositive,
  InternalOperation,
  ColumnOutOfRange,            // number: the column's index
  ColumnWidthOutOfRange,
  RowOutOfRange,               // number: the row's index
  RowHeightOutOfRange,
  FreezePaneOutOfRange,
  ChartFrameNotFound,          // text: the frame
  SheetIndexOutOfRange,        // number: the index
  // Cell input.
  InputNumberNotFinite,
  InputTextTooLong,
  InputFormulaTooLong,
  InputFormulaHasNul,
  // Edits and remote updates.
  SheetNotEditable,            // number: the sheet
  SharedAnchorDisagrees,       // text: the drawing part; number: the anchor's index
  RemoteUpdateRepins,          // text: the chart part; within: the anchor's refusal
  ArrayPartChanged,            // text: the array's range
  // The module's answers.
  ResultTooLarge,              // number: the byte limit
};
inline constexpr int kInvalidOperationKinds = static_cast<int>(InvalidOperationKind::ResultTooLarge) + 1;

struct EngineError {
  struct Package { opc::EntryError error; };
  // `invalid_model`, when set, is why the model a remote update leads to fails the workbook's
  // checks; `error` is then unused.
  struct CollaborativeState {
    authority::Error error;
    std::shared_ptr<const EngineError> invalid_model;
  };
  struct InvalidClientId { uint64_t client_id = 0; uint64_t max = 0; };
  struct ClientIdConflict { uint64_t client_id = 0; };
  struct InvalidStateVector { authority::Error error; };
  struct InvalidUpdate { authority::Error error; };
  struct CollaborationDataTooLarge { uint64_t bytes = 0; uint64_t max = 0; };
  struct CollaborationPendingUpdatesTooMany { uint64_t updates = 0; uint64_t max = 0; };
  struct NotCollaborative {};
  struct CollaborativeStructureOperation {};
  struct CollaborativeStructureChanged {};
  // The wrapped kinds carry their layer's error, rendered by display().
  struct Spreadsheet { PackageError error; };
  struct Operation { std::optional<OpError> error; };  // none: a resulting format too large to share
  struct NoSheets {};
  struct DuplicatePart { std::string part; };
  struct SheetOutOfRange { SheetId sheet = 0; };
  struct CellOutOfRange { CellRef cell; };
  struct InvalidOperation {
    InvalidOperationKind kind = InvalidOperationKind::RangeInverted;
    std::string text;
    uint64_t number = 0;
    InvalidOperationKind within = InvalidOperationKind::RangeInverted;
  };
  // A request that could not be read: the JSON reader's error, a text over the byte limit, or
  // the structured export's refusal of its options as that layer words it.
  struct InvalidRequest {
    struct TooLong { uint64_t max = 0; };
    struct ExportRefused { std::string message; };
    std::variant<json::Error, TooLong, ExportRefused> cause;
  };
  struct ChartFrameShifted { std::string frame; };
  struct ProposalNotFound { std::string id; };
  struct StaleProposal { std::vector<CellAddress> cells; };
  struct RangeTooLarge { uint64_t rows = 0; uint64_t cols = 0; uint64_t max = 0; };
  struct InvalidViewport { bool nothing_visible = false; };  // set when no range was given
  struct DisplayTooLarge { uint64_t cells = 0; uint64_t max = 0; };
  struct DisplayList { render::DisplayListError error; };
  struct InvalidScale { double scale = 0; };  // as the caller gave it
  struct RenderTooLarge { uint32_t width = 0; uint32_t height = 0; uint32_t max = 0; };
  struct RenderAreaTooLarge { uint32_t width = 0; uint32_t height = 0; uint64_t max_pixels = 0; };
  struct Raster { raster::Error error; };

  using Variant = std::variant<Package, CollaborativeState, InvalidClientId, ClientIdConflict,
                               InvalidStateVector, InvalidUpdate, CollaborationDataTooLarge,
                               CollaborationPendingUpdatesTooMany, NotCollaborative,
                               CollaborativeStructureOperation, CollaborativeStructureChanged,
                               Spreadsheet, Operation, NoSheets, DuplicatePart, SheetOutOfRange,
                               CellOutOfRange, InvalidOperation, InvalidRequest, ChartFrameShifted,
                               ProposalNotFound, StaleProposal, RangeTooLarge, InvalidViewport,
                               DisplayTooLarge, DisplayList, InvalidScale, RenderTooLarge,
                               RenderAreaTooLarge, Raster>;
  Variant v;

  EngineErrorKind kind() const { return static_cast<EngineErrorKind>(v.index()); }
};

namespace engine_error {

// The message of the error, by its kind's template.
std::string display(const EngineError& e);
// The refusal of kind `k` with its details, and its message alone.
EngineError invalid_operation(InvalidOperationKind k, std::string text = {}, uint64_t number = 0);
std::string message(const EngineError::InvalidOperation& e);
// A request the JSON reader could not take, and the message of a request's cause alone (without
// "malformed request: ").
EngineError invalid_request(json::Error e);
std::string message(const EngineError::InvalidRequest& e);
// "Package", "InvalidClientId", … in declaration order.
std::string_view kind_name(EngineErrorKind k);
// Shortest decimal text that reads back as the same float, never in exponent notation.
std::string float_text(float f);
// The same for a scale: as a float when it is one exactly, otherwise as the double it is.
std::string scale_text(double d);

}  // namespace engine_error
}  // namespace qx
