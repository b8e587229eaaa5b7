/*
 * Turns the failure kinds of the decoder and of the whole layer into the sentences shown to
 * people. Each message() switches on its kind and fills in the figures or texts that kind uses; a
 * wrapped failure of the document, the decoder or an operation supplies its own wording through
 * the cause. Nothing is stored: the text is built anew from the fields at each call, so code that
 * must tell failures apart compares kinds or whole errors, not sentences. Neither switch has a
 * default, so a value outside the enumerators reaches the general sentence after it.
 */
#include "authority/error.h"

#include "base/text.h"
#include "authority/schema.h"
#include "model/quote.h"

namespace qx::authority {

// Only four kinds print a figure: EndOfInput, InvalidUtf8, IncompleteUtf8 and StateVectorTooLong.
// A value given to another kind still takes part in operator== but does not show here, so two
// unequal errors can read the same.
std::string DecodeError::message() const {
  using K = Kind;
  // Built before the switch whatever the kind. The field defaults to 0, so an EndOfInput made
  // without a figure reads "expected: 0 bytes".
  const std::string v = std::to_string(value);
  switch (kind) {
    case K::MalformedVarint: return "failed to decode variable length integer";
    case K::EndOfInput:
      return "while trying to read more data (expected: " + v + " bytes), an unexpected end of buffer was reached";
    case K::UnexpectedValue: return "while reading, an unexpected value was found";
    case K::OutOfMemory: return "failed to allocate memory: memory allocation failed";
    case K::CapacityOverflow: return "failed to allocate memory: capacity overflow";
    // The width is a uint8_t, which to_string takes as an integer and not as a character: width 2
    // and value 17 give "invalid utf-8 sequence of 2 bytes from index 17".
    case K::InvalidUtf8: return "invalid utf-8 sequence of " + std::to_string(width) + " bytes from index " + v;
    case K::IncompleteUtf8: return "incomplete utf-8 byte sequence from index " + v;
    case K::ClientIdTooLarge: return "client ID exceeds the 53-bit Yjs limit";
    case K::ClockOutOfRange: return "clock exceeds the supported i32 range";
    case K::UnexpectedFramingVarint: return "unexpected checked varint during update framing";
    case K::OverlappingVarints: return "overlapping update varints";
    case K::TooManyClients: return "update contains too many clients";
    case K::ClientMissingBlockCount: return "update client is missing its block count";
    case K::ClientCountUnderflow: return "update client count underflow";
    case K::EmptyClientBlockSet: return "update contains an empty client block set";
    case K::BlockCountOverflow: return "update block count overflow";
    case K::TooManyBlocks: return "update contains too many blocks";
    case K::MoreBlocksThanDeclared: return "update contains more blocks than declared";
    case K::BlockMissingInitialClock: return "update block is missing its initial clock";
    case K::BlockClockOverflow: return "update block clock overflows u32";
    case K::BlockMissingContentLength: return "update block is missing its content length";
    case K::UnsupportedBlockType: return "update contains an unsupported block type";
    case K::InvalidParentInfo: return "update contains invalid parent info";
    case K::UnexpectedSharedType: return "update contains an unexpected shared type";
    case K::UnsupportedSharedType: return "update contains an unsupported shared type";
    case K::TypeBlockLength: return "shared type block contains a length";
    case K::UnexpectedBlockLength: return "update contains an unexpected block length";
    case K::EmptyGcBlock: return "update contains an empty GC block";
    case K::EmptySkipBlock: return "update contains an empty skip block";
    case K::ValueCountOverflow: return "update value count overflow";
    case K::TooManyValues: return "update contains too many values";
    case K::UndeclaredValue: return "update contains an undeclared value";
    // The depth is part of the sentence and not a field of the error, so the text has to be edited
    // by hand if the decoder's depth limit changes.
    case K::NestingTooDeep: return "update value nesting exceeds 64 levels";
    case K::MapLengthExceedsPayload: return "update map length exceeds its payload";
    case K::ArrayLengthExceedsPayload: return "update array length exceeds its payload";
    case K::TooManyDeleteClients: return "update delete set contains too many clients";
    case K::DeleteClientCountUnderflow: return "update delete client count underflow";
    case K::DeleteRangeCountOverflow: return "update delete range count overflow";
    case K::TooManyDeleteRanges: return "update contains too many delete ranges";
    case K::UndeclaredDeleteRange: return "update contains an undeclared delete range";
    case K::EmptyDeleteRange: return "update contains an empty delete range";
    case K::DeleteRangeMissingClock: return "delete range is missing its clock";
    case K::DeleteRangeClockOverflow: return "delete range clock overflows u32";
    case K::EndedEarly: return "update ended before its declared content";
    case K::LengthMismatch: return "update decoder length mismatch";
    case K::TrailingBytes: return "update contains trailing bytes";
    case K::StateVectorEmpty: return "state vector is empty";
    case K::StateVectorBadCount: return "invalid state vector entry count";
    // Only the count comes from the error; the cap is fixed in the sentence. A value of 70000
    // gives "state vector contains 70000 entries, exceeds the 65536-entry limit".
    case K::StateVectorTooLong: return "state vector contains " + v + " entries, exceeds the 65536-entry limit";
    case K::StateVectorCountExceedsPayload: return "state vector entry count exceeds its payload";
    case K::StateVectorDuplicateClient: return "state vector contains a duplicate client";
    case K::StateVectorTrailingBytes: return "state vector contains trailing bytes";
  }
  return "update decoder error";
}

// A kind decides what the shared fields mean, so a new kind needs its case here to agree with the
// fields its maker fills. A field left unset shows as an empty text or as 0 and raises no
// complaint.
std::string Error::message() const {
  using K = ErrorKind;
  // Details that may come from a document, such as cell and sheet keys, are printed through this
  // form. Cases that print `text` itself use it as a label or a side's name and do not shorten it,
  // so their callers should pass short fixed words.
  const std::string key = text::shown(text);
  const std::string n = std::to_string(number);
  // Undoes the cast in signed_number(): -1 is stored as 18446744073709551615 and comes back here
  // as -1. Kinds whose figure can be negative must print this one, since `n` would show the huge
  // unsigned number.
  const std::string signed_n = std::to_string(static_cast<int64_t>(number));
  // Gives the JSON reader's account of the failure, or an empty string when the cause is of
  // another type. The sentence then simply ends after its colon, so kinds using this should be
  // made with read_failure().
  auto located = [&] {
    const auto* e = std::get_if<json::Error>(&cause);
    return e ? e->located() : std::string();
  };
  switch (kind) {
    case K::Document:
      // A default-constructed Error has this kind with an empty cause, so it gets the general
      // sentence below and not a failed variant access.
      if (const auto* e = std::get_if<ydoc::Error>(&cause)) return e->message();
      return "shared document error";
    case K::Decode:
      if (const auto* e = std::get_if<DecodeError>(&cause)) return e->message();
      return "update decoder error";
    case K::DecoderPanicked: return "update decoder panicked";
    case K::RootsMismatch: return "collaborative document roots do not match the schema";
    // The label starts the sentence as it stands: a text of "sheet" gives "sheet keys do not match
    // the schema".
    case K::KeysMismatch: return text + " keys do not match the schema";
    case K::MissingMetadata: return "missing workbook metadata";
    case K::MetadataKeysMismatch: return "workbook metadata keys do not match the schema";
    case K::MissingSchemaVersion: return "missing schema version";
    case K::UnsupportedSchemaVersion:
      // Both bounds are read from the schema's constants, so the sentence follows a change of the
      // supported range. The version is printed signed, as a document can hold a negative one.
      return "unsupported schema version " + signed_n + "; supported versions are " + std::to_string(kMinSchemaVersion) +
             " through " + std::to_string(kMaxSchemaVersion);
    case K::MissingBaseFingerprint: return "missing workbook base fingerprint";
    case K::BaseFingerprintMismatch: return "workbook base fingerprint does not match shared state";
    case K::MissingStructureGeneration: return "missing structure generation";
    case K::NegativeStructureGeneration: return "structure generation is negative";
    case K::StructureGenerationOverflow: return "structure generation overflow";
    case K::MissingCatalog: return "missing cell format catalog";
    case K::MissingSheetOrder: return "missing sheet order";
    case K::MissingSheetMap: return "missing sheet map";
    case K::SheetOrderIndexRange: return "sheet order exceeds Crd index range";
    case K::SheetOrderNonStringKey: return "sheet order contains a non-string key";
    case K::DuplicateSheetKey: return "duplicate sheet key " + key;
    case K::MissingSheet: return "missing sheet " + key;
    case K::SheetNotMap: return "sheet " + key + " is not a map";
    case K::FormatNotString: return "cell format " + key + " is not a string";
    case K::FormatTooLong: return "cell format " + key + " exceeds its size limit";
    case K::FormatInvalid: return "invalid cell format " + key + ": " + located();
    case K::FormatNotCanonical: return "cell format " + key + " is not canonical";
    case K::FormatTableTooLarge: return "cell format table is too large";
    case K::NumberFormatTableFull: return "number format table is full";
    // Here `number` is the limit and not the length that broke it: 512 gives "exceeds the 512-byte
    // limit". The font name is put in by quote_input and not by shown().
    case K::FontTooLong:
      return "the cell format with the font " + quote_input(text) + " exceeds the " + n + "-byte limit of a shared cell format";
    case K::NumberFormatTooLong:
      return "the cell format with the number format " + quote_input(text) + " exceeds the " + n +
             "-byte limit of a shared cell format";
    case K::StyleIndexOutOfRange: return "cell style index " + n + " is out of range";
    // The text names the side, so "undo" gives "sheet-order undo history is empty". The two
    // history kinds below are filled in the same way.
    case K::HistoryEmpty: return "sheet-order " + text + " history is empty";
    case K::HistoryMismatch: return "sheet-order " + text + " history does not match current state";
    case K::HistoryResultMismatch: return "sheet-order " + text + " result does not match workbook";
    case K::InsertionIndexOutOfRange: return "sheet insertion index " + n + " is out of range";
    case K::RemovalIndexOutOfRange: return "sheet removal index " + n + " is out of range";
    case K::SheetIndexOutOfRange: return "sheet " + n + " is out of range";
    case K::OrderProjectionMismatch: return "sheet order does not match workbook projection";
    case K::PlanOrderMismatch: return "sheet operation plan does not match final order";
    case K::PlanIdentityChanged: return "sheet operation plan changed retained identity";
    case K::SketchMakesNoMap: return "a sketch makes no map";
    case K::NeedsFullSync: return "semantic operation requires a full sync";
    case K::ContentNotAtomic: return "cell content " + key + " is not an atomic value";
    case K::SheetNotActive: return "sheet " + key + " is not active";
    case K::SheetMissingFromProjection: return "sheet " + key + " is missing from the projection";
    case K::OrderNeedsTransaction: return "the sheet order is rewritten in a transaction";
    case K::SheetsNeedTransaction: return "whole sheets are written in a transaction";
    case K::WriteNeedsTransaction: return "the write needs a transaction";
    case K::PreparedSheetsMismatch: return "prepared sheets do not match the workbook";
    // The braces confine `e` to this case; without them the later case labels would jump over its
    // initialisation, which C++ rejects. With no OpError as cause the sentence ends after its
    // colon.
    case K::OperationRefused: {
      const auto* e = std::get_if<OpError>(&cause);
      return "cannot apply local operation to authored state: " + (e ? e->message() : std::string());
    }
    case K::InvalidCellKey: return "invalid cell key " + key;
    case K::InvalidCellRow: return "invalid cell row in " + key;
    case K::InvalidCellColumn: return "invalid cell column in " + key;
    case K::NoncanonicalCellKey: return "noncanonical cell key " + key;
    case K::CellKeyOutOfBounds: return "cell key " + key + " is out of bounds";
    case K::UnsupportedCellError: return "unsupported cell error " + key;
    case K::CellValueNotArray: return "cell value is not an array";
    case K::CellValueEmpty: return "cell value is empty";
    case K::CellValueKindNotInteger: return "cell value kind is not an integer";
    // Printed signed because the kind is an integer read from the cell: a stored -3 shows as -3.
    // The content kind further down does the same.
    case K::UnsupportedCellValueKind: return "unsupported cell value kind " + signed_n;
    case K::CellValueWrongLength: return "cell value has the wrong payload length";
    case K::NumericCellNotNumber: return "numeric cell has a non-number value";
    case K::TextCellNotString: return "text cell has a non-string value";
    case K::BooleanCellNotBoolean: return "boolean cell has a non-boolean value";
    case K::ErrorCellNotString: return "error cell has a non-string value";
    case K::CellContentNotArray: return "cell content is not an array";
    case K::CellContentEmpty: return "cell content is empty";
    case K::CellContentKindNotInteger: return "cell content kind is not an integer";
    case K::CellContentWrongLength: return "cell content has the wrong payload length";
    case K::EmptyLiteralContent: return "empty literal cell content must be omitted";
    case K::FormulaTextMissing: return "formula cell content is missing formula text";
    case K::UnsupportedCellContentKind: return "unsupported cell content kind " + signed_n;
    case K::CellContentsInvalid: return "cell contents are invalid";
    case K::StyleNotString: return "cell style " + key + " is not a string";
    case K::StyleUnknownFormat: return "cell style " + key + " references an unknown format";
    case K::InvalidNumericKey: return "invalid numeric key " + key;
    case K::NoncanonicalNumericKey: return "noncanonical numeric key " + key;
    // From here some kinds carry two texts: `text` is the label of the map and `more` the key in
    // it, whereas the one-text kinds around them keep the key in `text`. Swapping the two when
    // making the error would still compile and give a misleading sentence.
    case K::NumericKeyOutOfBounds: return text + " key " + text::shown(more) + " is out of bounds";
    case K::InvalidNumericValue: return "invalid numeric value at " + key;
    case K::NonfiniteNumber: return "nonfinite " + key + " at " + text::shown(more);
    case K::SizeOutOfRange: return key + " at " + text::shown(more) + " is out of range";
    // The cap comes from the schema's constant and not from the error's `limit`, so a limit set by
    // the caller would not show. Mind the units: cell text is measured in characters, a formula in
    // bytes.
    case K::CellTextTooLong:
      return "cell text " + key + " is longer than " + std::to_string(kMaxCellTextChars) + " characters";
    case K::CellFormulaTooLong:
      return "cell formula " + key + " is longer than " + std::to_string(kMaxFormulaBytes) + " bytes";
    case K::FreezePaneNotArray: return "sheet freeze pane is not an array";
    // The count is written out in the sentence, as is the eight for a merge entry, so a change in
    // the stored layout of either must be repeated here.
    case K::FreezePaneWrongLength: return "sheet freeze pane must contain six values";
    case K::FreezeRowNotBoolean: return "freeze pane absolute row is not a boolean";
    case K::FreezeColumnNotBoolean: return "freeze pane absolute column is not a boolean";
    case K::FreezePaneOutOfBounds: return "sheet freeze pane is out of bounds";
    case K::MergesNotArray: return "sheet merges are not an array";
    case K::MergeNotArray: return "merge entry is not an array";
    case K::MergeWrongLength: return "merge entry must contain eight values";
    // Another raw label: "merge row" gives "merge row is not a u32".
    case K::NotU32: return text + " is not a u32";
    case K::NotBoolean: return text + " is not a boolean";
    case K::SheetMissingEntry: return "sheet is missing " + key;
    case K::SheetMissingName: return "sheet is missing its name";
    case K::SheetTooManyContents: return "sheet has too many cell contents";
    case K::SheetMissingFreezePane: return "sheet is missing freeze pane";
    case K::SheetMissingHyperlinks: return "sheet is missing hyperlinks";
    case K::SheetMissingMerges: return "sheet is missing merges";
    case K::HyperlinksNotString: return "sheet hyperlinks are not a string";
    case K::ChartsNotString: return "sheet charts are not a string";
    case K::HyperlinkStateTooLong: return "sheet hyperlink state exceeds its size limit";
    case K::HyperlinksInvalid: return "sheet hyperlinks are invalid: " + located();
    case K::ChartStateTooLong: return "sheet chart state exceeds its size limit";
    case K::ChartsInvalid: return "sheet charts are invalid: " + located();
    // Unlike the decoder's kind of the same name, this one takes its cap from the error: number
    // 70000 with limit 65536 gives "contains 70000 entries, exceeds the 65536-entry limit". Made
    // without a limit, it would claim a cap of 0.
    case K::StateVectorTooLong:
      return "state vector contains " + n + " entries, exceeds the " + std::to_string(limit) + "-entry limit";
    case K::StagedBatchNotIntegrated: return "a staged edit batch does not integrate into this replica";
    // Here `limit` is no cap but the clock that was refused: number 7 with limit 12 gives "update
    // depends on client 7 clock 12". The two must be passed to with() in that order.
    case K::RefusedDependency:
      return "update depends on client " + n + " clock " + std::to_string(limit) + ", which came in an update that was refused";
  }
  return "collaboration error";
}

}  // namespace qx::authority
