// authority::Error: the one failure type of the collaboration layer, from reading a shared
// document to writing local operations into it. A failure of the shared document, of the checked
// update decoder, of the JSON reader of a stored text or of an operation applied to the authored
// state is kept whole as its cause; details are kept beside the kind and shown (cut when long)
// only by message().
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include "json/error.h"
#include "ops/op.h"
#include "ydoc/error.h"

namespace qx::authority {

// The failure of the checked update and state-vector decoder: a kind and the one figure some
// kinds show.
struct DecodeError {
  enum class Kind : uint8_t {
    MalformedVarint,
    EndOfInput,                  // value: the bytes wanted
    UnexpectedValue,
    OutOfMemory,
    CapacityOverflow,
    InvalidUtf8,                 // width: the sequence's length; value: where it starts
    IncompleteUtf8,              // value: where the sequence starts
    ClientIdTooLarge,
    ClockOutOfRange,
    // The update's framing.
    UnexpectedFramingVarint,
    OverlappingVarints,
    TooManyClients,
    ClientMissingBlockCount,
    ClientCountUnderflow,
    EmptyClientBlockSet,
    BlockCountOverflow,
    TooManyBlocks,
    MoreBlocksThanDeclared,
    BlockMissingInitialClock,
    BlockClockOverflow,
    BlockMissingContentLength,
    UnsupportedBlockType,
    InvalidParentInfo,
    UnexpectedSharedType,
    UnsupportedSharedType,
    TypeBlockLength,
    UnexpectedBlockLength,
    EmptyGcBlock,
    EmptySkipBlock,
    // Values.
    ValueCountOverflow,
    TooManyValues,
    UndeclaredValue,
    NestingTooDeep,
    MapLengthExceedsPayload,
    ArrayLengthExceedsPayload,
    // The delete set.
    TooManyDeleteClients,
    DeleteClientCountUnderflow,
    DeleteRangeCountOverflow,
    TooManyDeleteRanges,
    UndeclaredDeleteRange,
    EmptyDeleteRange,
    DeleteRangeMissingClock,
    DeleteRangeClockOverflow,
    // The end.
    EndedEarly,
    LengthMismatch,
    TrailingBytes,
    // State vectors.
    StateVectorEmpty,
    StateVectorBadCount,
    StateVectorTooLong,          // value: the entries
    StateVectorCountExceedsPayload,
    StateVectorDuplicateClient,
    StateVectorTrailingBytes,
  };
  static constexpr int kKinds = static_cast<int>(Kind::StateVectorTrailingBytes) + 1;

  Kind kind = Kind::MalformedVarint;
  uint8_t width = 0;
  uint64_t value = 0;

  constexpr DecodeError() = default;
  constexpr DecodeError(Kind k, uint64_t v = 0, uint8_t w = 0) : kind(k), width(w), value(v) {}

  std::string message() const;
  bool operator==(const DecodeError&) const = default;
};

// `text` and `more` hold the details named beside each kind; `number` and `limit` its figures.
enum class ErrorKind : uint8_t {
  Document,                    // cause: the shared document's error
  Decode,                      // cause: the decoder's error
  DecoderPanicked,
  // The document's header and roots.
  RootsMismatch,
  KeysMismatch,                // text: what the keys belong to, as shown
  MissingMetadata,
  MetadataKeysMismatch,
  MissingSchemaVersion,
  UnsupportedSchemaVersion,    // number: the version, as a signed integer
  MissingBaseFingerprint,
  BaseFingerprintMismatch,
  MissingStructureGeneration,
  NegativeStructureGeneration,
  StructureGenerationOverflow,
  MissingCatalog,
  MissingSheetOrder,
  MissingSheetMap,
  SheetOrderIndexRange,
  SheetOrderNonStringKey,
  DuplicateSheetKey,           // text: the key
  MissingSheet,                // text: the key
  SheetNotMap,                 // text: the key
  // The cell format catalogue.
  FormatNotString,             // text: the key
  FormatTooLong,               // text: the key
  FormatInvalid,               // text: the key; cause: the JSON reader's error
  FormatNotCanonical,          // text: the key
  FormatTableTooLarge,
  NumberFormatTableFull,
  FontTooLong,                 // text: the font name; number: the limit
  NumberFormatTooLong,         // text: the number format code; number: the limit
  StyleIndexOutOfRange,        // number: the index
  // Sheet structure.
  HistoryEmpty,                // text: "undo" or "redo"
  HistoryMismatch,             // text: the side
  HistoryResultMismatch,       // text: the side
  InsertionIndexOutOfRange,    // number
  RemovalIndexOutOfRange,      // number
  SheetIndexOutOfRange,        // number
  OrderProjectionMismatch,
  PlanOrderMismatch,
  PlanIdentityChanged,
  // Local writes.
  SketchMakesNoMap,
  NeedsFullSync,
  ContentNotAtomic,            // text: the cell key
  SheetNotActive,              // text: the key
  SheetMissingFromProjection,  // text: the key
  OrderNeedsTransaction,
  SheetsNeedTransaction,
  WriteNeedsTransaction,
  PreparedSheetsMismatch,
  OperationRefused,            // cause: the operation's error
  // A sheet's content.
  InvalidCellKey,              // text: the key
  InvalidCellRow,              // text: the key
  InvalidCellColumn,           // text: the key
  NoncanonicalCellKey,         // text: the key
  CellKeyOutOfBounds,          // text: the key
  UnsupportedCellError,        // text: the error text
  CellValueNotArray,
  CellValueEmpty,
  CellValueKindNotInteger,
  UnsupportedCellValueKind,    // number: the kind, as a signed integer
  CellValueWrongLength,
  NumericCellNotNumber,
  TextCellNotString,
  BooleanCellNotBoolean,
  ErrorCellNotString,
  CellContentNotArray,
  CellContentEmpty,
  CellContentKindNotInteger,
  CellContentWrongLength,
  EmptyLiteralContent,
  FormulaTextMissing,
  UnsupportedCellContentKind,  // number: the kind, as a signed integer
  CellContentsInvalid,
  StyleNotString,              // text: the cell key
  StyleUnknownFormat,          // text: the cell key
  InvalidNumericKey,           // text: the key
  NoncanonicalNumericKey,      // text: the key
  NumericKeyOutOfBounds,       // text: the map's label; more: the key
  InvalidNumericValue,         // text: the key
  NonfiniteNumber,             // text: the map's label; more: the key
  SizeOutOfRange,              // text: the map's label; more: the key
  CellTextTooLong,             // text: the cell key
  CellFormulaTooLong,          // text: the cell key
  FreezePaneNotArray,
  FreezePaneWrongLength,
  FreezeRowNotBoolean,
  FreezeColumnNotBoolean,
  FreezePaneOutOfBounds,
  MergesNotArray,
  MergeNotArray,
  MergeWrongLength,
  NotU32,                      // text: the value's label
  NotBoolean,                  // text: the value's label
  SheetMissingEntry,           // text: the entry's key
  SheetMissingName,
  SheetTooManyContents,
  SheetMissingFreezePane,
  SheetMissingHyperlinks,
  SheetMissingMerges,
  HyperlinksNotString,
  ChartsNotString,
  HyperlinkStateTooLong,
  HyperlinksInvalid,           // cause: the JSON reader's error
  ChartStateTooLong,
  ChartsInvalid,               // cause: the JSON reader's error
  // The workbook core's checks of a replica.
  StateVectorTooLong,          // number: the entries; limit: the cap
  StagedBatchNotIntegrated,
  RefusedDependency,           // number: the client; limit: the refused clock
};

struct Error {
  ErrorKind kind = ErrorKind::Document;
  std::string text;
  std::string more;
  uint64_t number = 0;
  uint64_t limit = 0;
  std::variant<std::monostate, ydoc::Error, DecodeError, json::Error, OpError> cause;

  Error() = default;
  Error(ydoc::Error e) : kind(ErrorKind::Document), cause(std::move(e)) {}
  Error(DecodeError e) : kind(ErrorKind::Decode), cause(std::move(e)) {}
  Error(OpError e) : kind(ErrorKind::OperationRefused), cause(std::move(e)) {}

  static Error of(ErrorKind kind) {
    Error e;
    e.kind = kind;
    return e;
  }
  static Error with(ErrorKind kind, std::string text, std::string more = {}) {
    Error e = of(kind);
    e.text = std::move(text);
    e.more = std::move(more);
    return e;
  }
  static Error with(ErrorKind kind, uint64_t number, uint64_t limit = 0) {
    Error e = of(kind);
    e.number = number;
    e.limit = limit;
    return e;
  }
  static Error read_failure(ErrorKind kind, json::Error e, std::string text = {}) {
    Error out = with(kind, std::move(text));
    out.cause = std::move(e);
    return out;
  }
  Error with_number(uint64_t n) && {
    number = n;
    return std::move(*this);
  }
  static Error signed_number(ErrorKind kind, int64_t number) { return with(kind, static_cast<uint64_t>(number)); }

  std::string message() const;
  bool operator==(const Error&) const = default;
};

// The result with its error as this layer's error.
template <class T, class E>
Result<T, Error> typed(Result<T, E>&& r) {
  if (!r) return Err{Error(std::move(r).error())};
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(r).value();
}

}  // namespace qx::authority
