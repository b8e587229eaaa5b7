// The structured export document: a workbook described for programs and agents, every record
// with an anchor that points back into the workbook. Records are plain values that own their
// texts and lists; fields stand in the order of their JSON keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/value.h"

namespace qx {

// The enumerators here and below have no explicit values, so each counts from 0 and doubles as the
// index of its text in the matching array. Inserting, removing or moving one needs the same edit
// in that array; a mismatch still compiles and yields the wrong text.
enum class XlsxAnchorScope : uint8_t { Session, Snapshot };
enum class XlsxDateSystem : uint8_t { D1900, D1904 };
enum class XlsxSheetKind : uint8_t { Worksheet, Chartsheet, Dialogsheet, Macrosheet, Other };
enum class XlsxSheetVisibility : uint8_t { Visible, Hidden, VeryHidden, Unknown };
enum class XlsxObjectKind : uint8_t {
  Chart,
  Picture,
  Shape,
  Group,
  Connector,
  Diagram,
  GraphicFrame,
  ContentPart,
  Unknown
};
enum class XlsxFormulaResult : uint8_t { Unverified, Missing, Uncertain, Cycle, Limited };
enum class XlsxDiagnosticSeverity : uint8_t { Info, Warning, Error };
enum class XlsxDiagnosticCode : uint8_t {
  HiddenContentExcluded,
  VisibilityUnknown,
  UnsupportedSheet,
  UnsupportedContent,
  ObjectPlaceholder,
  UnreadableObject,
  ProvenanceUnavailable,
  CommentsOmitted,
  RichTextOmitted,
  FormattingApproximate,
  FormulaCacheUnverified,
  FormulaResultMissing,
  CalculationFailure,
  ValueUnavailable,
  Truncated,
  MarkdownLossy
};

// Texts of each enumeration in variant order.
inline constexpr std::string_view kAnchorScopeTexts[] = {"session", "snapshot"};
inline constexpr std::string_view kDateSystemTexts[] = {"1900", "1904"};
// This array and the next have a single entry and no enumeration in this header.
// XlsxCalculationState has no field for either, so these constants are where the two texts come
// from.
inline constexpr std::string_view kPolicyTexts[] = {"asStored"};
inline constexpr std::string_view kFreshnessTexts[] = {"unverified"};
inline constexpr std::string_view kSheetKindTexts[] = {"worksheet", "chartsheet", "dialogsheet", "macrosheet", "other"};
inline constexpr std::string_view kVisibilityTexts[] = {"visible", "hidden", "veryHidden", "unknown"};
inline constexpr std::string_view kObjectKindTexts[] = {"chart",     "picture", "shape",        "group",  "connector",
                                                        "diagram",   "graphicFrame", "contentPart", "unknown"};
inline constexpr std::string_view kFormulaResultTexts[] = {"unverified", "missing", "uncertain", "cycle", "limited"};
inline constexpr std::string_view kSeverityTexts[] = {"info", "warning", "error"};
// ObjectPlaceholder is the fifth enumerator, value 4, and "object-placeholder" is the fifth text.
// These codes are hyphenated, while the multi-word texts of the other lists are in camel case.
inline constexpr std::string_view kDiagnosticCodeTexts[] = {
    "hidden-content-excluded", "visibility-unknown",       "unsupported-sheet",      "unsupported-content",
    "object-placeholder",      "unreadable-object",        "provenance-unavailable", "comments-omitted",
    "rich-text-omitted",       "formatting-approximate",   "formula-cache-unverified", "formula-result-missing",
    "calculation-failure",     "value-unavailable",        "truncated",              "markdown-lossy"};

// Uses the enumerator's number as an array index: D1904 has value 1, so with kDateSystemTexts it
// gives "1904". Nothing ties E to the array, so the caller must pass the list that belongs to the
// enumeration, and the value must be below N. The returned view refers to a string literal and
// stays valid after the record is gone.
template <class E, size_t N>
constexpr std::string_view enum_text(const std::string_view (&texts)[N], E e) {
  return texts[static_cast<size_t>(e)];
}

struct XlsxSheetIdentity {
  std::string sheetId;
  uint32_t index = 0;
  std::string name;
  // A defaulted comparison covers each member, so a field added later takes part in equality
  // without another edit. The same holds for the other records that default it.
  bool operator==(const XlsxSheetIdentity&) const = default;
};

struct XlsxSourcePart {
  std::string part;
  std::string partSha256;
  std::vector<uint32_t> path;
  bool operator==(const XlsxSourcePart&) const = default;
};

// Holds one of five alternatives, and which one is held is the only record of the anchor's kind.
// Cell and Range have the same members but are distinct types, so a cell anchor and a range anchor
// on the same A1 text are unequal.
struct XlsxAnchor {
  enum class Kind : uint8_t { Sheet, Cell, Range, DefinedName, SourcePart };
  struct Sheet {
    XlsxSheetIdentity sheet;
    bool operator==(const Sheet&) const = default;
  };
  struct Cell {
    XlsxSheetIdentity sheet;
    std::string a1;
    bool operator==(const Cell&) const = default;
  };
  struct Range {
    XlsxSheetIdentity sheet;
    std::string a1;
    bool operator==(const Range&) const = default;
  };
  struct DefinedName {
    std::string name;
    // Absent is a different state from an identity with empty fields. As sheet_identity() returns
    // null for this kind, code that needs this sheet has to take it from the alternative itself.
    std::optional<XlsxSheetIdentity> localSheet;
    uint32_t ordinal = 0;
    bool operator==(const DefinedName&) const = default;
  };
  using SourcePart = XlsxSourcePart;

  // The order of alternatives is shared with Kind and kAnchorKindTexts, so the three must change
  // together. A default-constructed anchor holds the first alternative, a Sheet with an empty
  // identity and index 0.
  std::variant<Sheet, Cell, Range, DefinedName, SourcePart> v;

  // The factories take their arguments by value and move them in, so a caller that is done with a
  // string can pass it with std::move and avoid a copy. Defined name and source part anchors have
  // no factory and are built through v.
  static XlsxAnchor sheet(XlsxSheetIdentity s) { return {Sheet{std::move(s)}}; }
  static XlsxAnchor cell(XlsxSheetIdentity s, std::string a1) { return {Cell{std::move(s), std::move(a1)}}; }
  static XlsxAnchor range(XlsxSheetIdentity s, std::string a1) { return {Range{std::move(s), std::move(a1)}}; }

  // Derived from the variant index, so it can't drift from the contents: a held DefinedName has
  // index 3, which is Kind::DefinedName.
  Kind kind() const { return static_cast<Kind>(v.index()); }
  // The identity of a sheet, cell or range anchor; null for the other kinds.
  const XlsxSheetIdentity* sheet_identity() const;
  // The A1 text of a cell or range anchor; null for the other kinds.
  const std::string* a1_text() const;
  bool operator==(const XlsxAnchor&) const = default;
};

inline constexpr std::string_view kAnchorKindTexts[] = {"sheet", "cell", "range", "definedName", "sourcePart"};

// A tagged record in which kind says which of the other fields carries meaning. The factories
// leave the unused ones at their defaults; code that fills the fields by hand has to set kind to
// match.
struct XlsxExportValue {
  enum class Kind : uint8_t { Empty, Number, Text, Bool, Error, Unavailable };
  Kind kind = Kind::Empty;
  double number = 0;
  bool boolean = false;
  // Div0 is only a filler unless kind is Error, so test kind before reading this field.
  ErrorCode error = ErrorCode::Div0;
  std::string text;  // Text: the text; Unavailable: the reason

  static XlsxExportValue empty() { return {}; }
  // These initialisers are positional, in the order kind, number, boolean, error, text.
  // of_number(2.5) gives Number, 2.5, false, Div0 and an empty text. Moving or inserting a field
  // means revising each factory that lists values.
  static XlsxExportValue of_number(double x) { return {Kind::Number, x, false, ErrorCode::Div0, {}}; }
  static XlsxExportValue of_text(std::string s) { return {Kind::Text, 0, false, ErrorCode::Div0, std::move(s)}; }
  static XlsxExportValue of_bool(bool b) { return {Kind::Bool, 0, b, ErrorCode::Div0, {}}; }
  static XlsxExportValue of_error(ErrorCode e) { return {Kind::Error, 0, false, e, {}}; }
  static XlsxExportValue unavailable(std::string reason) {
    return {Kind::Unavailable, 0, false, ErrorCode::Div0, std::move(reason)};
  }
  // Numbers compared bit for bit, so a value always equals itself.
  bool operator==(const XlsxExportValue& o) const;
};

inline constexpr std::string_view kValueKindTexts[] = {"empty", "number", "text", "bool", "error", "unavailable"};

struct XlsxCellMerge {
  std::string range;
  bool origin = false;
  bool operator==(const XlsxCellMerge&) const = default;
};

struct XlsxExportCell {
  std::string id;
  XlsxAnchor anchor;
  // Since numbers compare bit for bit, a cell holding a NaN equals its own copy, while 0.0 and
  // -0.0 make two cells differ.
  XlsxExportValue value;
  // No formula and an empty formula are different states, and they compare unequal.
  std::optional<std::string> formula;
  std::string displayText;
  std::string numberFormat;
  std::optional<XlsxFormulaResult> formulaResult;
  std::optional<XlsxCellMerge> merge;
  bool operator==(const XlsxExportCell&) const = default;
};

struct XlsxExportMerge {
  std::string id;
  XlsxAnchor anchor;
  bool clipped = false;
  bool operator==(const XlsxExportMerge&) const = default;
};

struct XlsxExportTable {
  std::string id;
  XlsxAnchor anchor;
  std::string name;
  uint32_t headerRows = 0;
  uint32_t totalsRows = 0;
  std::vector<std::string> columns;
  bool clipped = false;
  bool operator==(const XlsxExportTable&) const = default;
};

// The four optional texts are independent: the type neither requires one of them nor rules out a
// target together with a location.
struct XlsxExportHyperlink {
  std::string id;
  XlsxAnchor anchor;
  std::optional<std::string> externalTarget;
  std::optional<std::string> location;
  std::optional<std::string> tooltip;
  std::optional<std::string> display;
  bool clipped = false;
  bool operator==(const XlsxExportHyperlink&) const = default;
};

struct XlsxExportObject {
  std::string id;
  XlsxObjectKind kind = XlsxObjectKind::Unknown;
  // Optional here, unlike in the cell, merge and table records, so check it before use.
  std::optional<XlsxAnchor> anchor;
  std::optional<std::string> name;
  std::optional<std::string> altText;
  std::optional<std::string> title;
  bool hidden = false;
  std::optional<std::string> part;
  std::optional<XlsxSourcePart> source;
  bool operator==(const XlsxExportObject&) const = default;
};

struct XlsxExportDefinedName {
  std::string id;
  // The DefinedName alternative of the anchor has its own name and localSheet. The type doesn't
  // keep them in step with the fields below, so code that changes one copy must change the other.
  XlsxAnchor anchor;
  std::string name;
  std::string formula;
  bool hidden = false;
  std::optional<XlsxSheetIdentity> localSheet;
  bool operator==(const XlsxExportDefinedName&) const = default;
};

struct XlsxExportDiagnostic {
  // The default is just a starting value, not a sign that something was cut; whoever creates a
  // diagnostic sets both code and severity.
  XlsxDiagnosticCode code = XlsxDiagnosticCode::Truncated;
  XlsxDiagnosticSeverity severity = XlsxDiagnosticSeverity::Info;
  std::optional<XlsxAnchor> anchor;
  std::string message;
  bool operator==(const XlsxExportDiagnostic&) const = default;
};

// Owns its lists outright, so copying a sheet copies each cell and object in it. Equality is
// sensitive to order: the same cells in another sequence make a different sheet.
struct XlsxExportSheet {
  std::string id;
  // The type admits any alternative here, not just Sheet, so check kind() or the pointer from
  // sheet_identity() first.
  XlsxAnchor anchor;
  XlsxSheetKind kind = XlsxSheetKind::Worksheet;
  XlsxSheetVisibility visibility = XlsxSheetVisibility::Visible;
  std::optional<std::string> usedRange;
  std::optional<std::string> selectedRange;
  std::vector<std::string> hiddenRows;
  std::vector<std::string> hiddenColumns;
  std::vector<XlsxExportMerge> merges;
  std::vector<XlsxExportTable> tables;
  std::vector<XlsxExportHyperlink> hyperlinks;
  std::vector<XlsxExportObject> objects;
  std::vector<XlsxExportCell> cells;
  std::optional<XlsxSourcePart> source;
  bool truncated = false;
  bool operator==(const XlsxExportSheet&) const = default;
};

// Always policy "asStored" with freshness "unverified": each enumeration has one variant.
struct XlsxCalculationState {
  // With no members, two of these are equal whatever the document holds.
  bool operator==(const XlsxCalculationState&) const = default;
};

struct XlsxExportIncluded {
  bool hiddenSheets = false;
  bool hiddenRows = false;
  bool hiddenColumns = false;
  // The one switch that starts on; hiddenNames is separate and starts off.
  bool definedNames = true;
  bool hiddenNames = false;
  bool operator==(const XlsxExportIncluded&) const = default;
};

// The root record. Default-constructed, it is a document with snapshot scope, the 1900 date system
// and empty lists.
struct XlsxStructuredContent {
  // schemaVersion is always 1.
  XlsxAnchorScope anchorScope = XlsxAnchorScope::Snapshot;
  XlsxDateSystem dateSystem = XlsxDateSystem::D1900;
  XlsxCalculationState calculation;
  XlsxExportIncluded included;
  std::vector<XlsxExportSheet> sheets;
  std::vector<XlsxExportDefinedName> definedNames;
  std::vector<XlsxExportDiagnostic> diagnostics;
  // Separate from the flag on each sheet; setting one doesn't set the other.
  bool truncated = false;
  bool operator==(const XlsxStructuredContent&) const = default;
};

}  // namespace qx
