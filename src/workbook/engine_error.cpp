/*
 * Turns an `EngineError` into the text a user reads, and builds its two commonest kinds. `display`
 * visits the variant with `Render`, which words most alternatives itself and hands refused
 * operations and malformed requests to the `message` overloads; those go on to `refusal_text` and
 * `RequestCause`. A nested error comes back through the same functions, so its text follows the
 * outer prefix. `kind_name` reads a table that has to keep the order of the enum and the variant.
 * The number functions at the end write floats without an exponent, and `display` uses them for a
 * refused scale. Nothing here keeps state between calls.
 */
#include "workbook/engine_error.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "base/text.h"
#include "model/quote.h"
#include "workbook/input.h"
#include "workbook/validate.h"

namespace qx::engine_error {
namespace {

using E = EngineError;

std::string num(uint64_t v) { return std::to_string(v); }

// Joins the cells' A1 names with ", ". The sheet of each address is left out, so the same cell on
// two sheets appears twice with the same name; an empty list gives an empty string.
std::string cell_list(const std::vector<CellAddress>& cells) {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ", ";
    // Rebuilt from row and column with both flags false, so the name depends on the position alone
    // and not on how the address was written.
    CellRef bare{cells[i].cell.row, cells[i].cell.col, false, false};
    out += bare.to_a1();
  }
  return out;
}

// The sentence for one refusal. What `detail` and `number` mean depends on `kind`, and a kind that
// needs neither ignores them; `within` is read for `RemoteUpdateRepins` alone.
std::string refusal_text(InvalidOperationKind kind, const std::string& detail, uint64_t number,
                         InvalidOperationKind within) {
  using K = InvalidOperationKind;
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // that has no text yet.
  switch (kind) {
    case K::TooManyCharts: return "sheet contains too many charts";
    case K::ChartUnnamed: return "chart must name its part and drawing";
    case K::ChartTooLarge: return "chart exceeds the supported size";
    case K::ChartPathNotPart: return "chart names " + text::shown(detail) + ", which is not a package part path";
    case K::ChartAnchorIndexOutOfRange: return "chart anchor index is out of range";
    case K::ChartAnchorClaimedTwice: return "two charts claim the same drawing anchor";
    case K::ChartOffGrid: return "chart anchor is off the sheet grid";
    case K::ChartRefTooLong: return "chart reference exceeds the supported length";
    case K::ChartRefNotXml: return "chart reference contains a character xml cannot carry";
    case K::NonfiniteCellNumber: return "workbook contains a non-finite cell number";
    case K::CellTextTooLong: return "workbook contains cell text above Excel's length limit";
    case K::CellFormulaTooLong: return "workbook contains a formula above the length limit";
    case K::CellStyleInvalid: return "workbook contains an invalid cell style index";
    case K::ColumnWidthInvalid:
      // `detail` is the sheet's name here and `number` a zero-based column, shown counted from
      // one: index 0 reads "column 1".
      return "workbook contains an invalid column width: column " + num(number + 1) + " of sheet " + quote_input(detail);
    case K::RowHeightInvalid:
      return "workbook contains an invalid row height: row " + num(number + 1) + " of sheet " + quote_input(detail);
    case K::MergesOverlap: return "workbook contains overlapping merged ranges";
    case K::TooManyHyperlinks: return "sheet contains too many hyperlinks";
    case K::HyperlinkWithoutDestination: return "hyperlink must have a destination";
    case K::HyperlinkFieldTooLong: return "hyperlink field exceeds its length limit";
    case K::NameScopeInvalid: return "defined name " + text::shown(detail) + " has an invalid sheet scope";
    case K::NameFormulaTooLong: return "defined name " + text::shown(detail) + " has a formula above the length limit";
    case K::FreezePaneInvalid: return "sheet " + text::shown(detail) + " has an invalid freeze pane";
    case K::SheetNameInvalid: return "invalid sheet name: " + quote_input(detail);
    case K::SheetNameDuplicate: return "duplicate sheet name: " + text::shown(detail);
    case K::RangeInverted: return "range start must be above and left of range end";
    case K::BandCountNotPositive: return text::shown(detail) + " operation count must be positive";
    case K::BandOutOfBounds: return text::shown(detail) + " operation exceeds sheet bounds";
    case K::InsertionPushesOffSheet: return text::shown(detail) + " insertion would push cells off the sheet";
    case K::ChartPinned: return "chart " + text::shown(detail) + " is pinned to the sheet and cannot be moved";
    case K::ChartAnchorKindChanged: return "chart " + text::shown(detail) + " cannot change its anchor kind";
    case K::ChartEditAsChanged: return "chart " + text::shown(detail) + " cannot change how it follows a grid edit";
    case K::ChartResized:
      return "chart " + text::shown(detail) + " cannot be resized: a one-cell extent is not written back";
    case K::AnchorOffsetOutOfRange: return "anchor offset is out of range";
    case K::AnchorCornersInverted: return "anchor corners are inverted or coincident";
    case K::AnchorExtentNotPositive: return "anchor extent is not positive";
    case K::InternalOperation: return "restore sheet operations are internal";
    case K::ColumnOutOfRange: return "column " + num(number + 1) + " is out of range";
    case K::ColumnWidthOutOfRange: return "column width must be between 0 and 255";
    case K::RowOutOfRange: return "row " + num(number + 1) + " is out of range";
    case K::RowHeightOutOfRange: return "row height must be between 0 and 409.5";
    case K::FreezePaneOutOfRange: return "freeze pane is out of range";
    case K::ChartFrameNotFound: return "no chart frame on this sheet is named " + text::shown(detail);
    // Printed as passed in, unlike the row and column messages, which add one: index 3 reads
    // "sheet index 3".
    case K::SheetIndexOutOfRange: return "sheet index " + num(number) + " out of range";
    case K::InputNumberNotFinite: return "cell number must be finite";
    case K::InputTextTooLong: return "cell text exceeds Excel's length limit";
    case K::InputFormulaTooLong: return "formula exceeds the " + num(workbook::kMaxFormulaBytes) + "-byte length limit";
    case K::InputFormulaHasNul: return "formula contains a NUL character";
    case K::SheetNotEditable: return "sheet " + num(number) + " is not an editable worksheet";
    case K::SharedAnchorDisagrees:
      return "anchor " + num(number) + " of " + text::shown(detail) +
             " is held by two sheets that disagree on where it sits";
    case K::RemoteUpdateRepins:
      // The inner refusal is worded with an empty detail and number 0, so it suits kinds whose
      // sentence is fixed: `AnchorOffsetOutOfRange` ends the text with "anchor offset is out of
      // range". A `within` equal to this same kind would call itself without end, hence the empty
      // string for it.
      return "remote update repins " + text::shown(detail) + ": " +
             (within == K::RemoteUpdateRepins ? std::string() : refusal_text(within, {}, 0, within));
    case K::ArrayPartChanged: return "cannot change part of an array: " + text::shown(detail);
    case K::ResultTooLarge: return "the result exceeds " + num(number) + " bytes";
  }
  // Reached only by a value that is none of the enumerators, such as one cast from an integer.
  return "invalid operation";
}

// One overload for each alternative of `InvalidRequest::cause`; `std::visit` does not compile if
// one is missing. The texts carry no prefix, since `Render` adds "malformed request: ".
struct RequestCause {
  std::string operator()(const json::Error& e) const { return e.located(); }
  std::string operator()(const E::InvalidRequest::TooLong& e) const {
    return "a request carries at most " + num(e.max) + " bytes";
  }
  std::string operator()(const E::InvalidRequest::ExportRefused& e) const { return e.message; }
};

// One overload for each alternative of `EngineError::Variant`, so a new kind of error does not
// compile until it has its text here.
struct Render {
  std::string operator()(const E::Package& e) const { return e.error.message(); }
  std::string operator()(const E::CollaborativeState& e) const {
    // A set `invalid_model` is a whole `EngineError`, so it goes through `display` again and may
    // be of any kind; `error` is read only when the pointer is null.
    return "invalid collaborative workbook state: " + (e.invalid_model ? display(*e.invalid_model) : e.error.message());
  }
  std::string operator()(const E::InvalidClientId& e) const {
    return "collaboration client ID " + num(e.client_id) + " exceeds " + num(e.max);
  }
  std::string operator()(const E::ClientIdConflict& e) const {
    return "collaboration client ID " + num(e.client_id) + " conflicts with the workbook bootstrap ID";
  }
  std::string operator()(const E::InvalidStateVector& e) const {
    return "invalid Crd v1 state vector: " + e.error.message();
  }
  std::string operator()(const E::InvalidUpdate& e) const { return "invalid Crd v1 update: " + e.error.message(); }
  std::string operator()(const E::CollaborationDataTooLarge& e) const {
    return "collaboration payload is " + num(e.bytes) + " bytes, exceeds the " + num(e.max) + "-byte limit";
  }
  std::string operator()(const E::CollaborationPendingUpdatesTooMany& e) const {
    return "collaboration has " + num(e.updates) + " unresolved updates, exceeds the " + num(e.max) +
           "-update limit";
  }
  std::string operator()(const E::NotCollaborative&) const { return "remote updates require a collaborative workbook"; }
  std::string operator()(const E::CollaborativeStructureOperation&) const {
    return "structural operations are unavailable in collaborative mode";
  }
  std::string operator()(const E::CollaborativeStructureChanged&) const {
    return "remote update changes the frozen workbook structure";
  }
  std::string operator()(const E::Spreadsheet& e) const { return e.error.message(); }
  std::string operator()(const E::Operation& e) const {
    return e.error ? e.error->message() : std::string(workbook::kFormatTooLarge);
  }
  std::string operator()(const E::NoSheets&) const { return "workbook has no sheets"; }
  std::string operator()(const E::DuplicatePart& e) const { return "duplicate package part: " + text::shown(e.part); }
  std::string operator()(const E::SheetOutOfRange& e) const { return "sheet " + num(e.sheet) + " out of range"; }
  std::string operator()(const E::CellOutOfRange& e) const {
    // Widened before one is added, so that an index at the top of a 32-bit type reads 4294967296
    // and does not wrap to 0.
    return "cell row " + num(uint64_t{e.cell.row} + 1) + ", column " + num(uint64_t{e.cell.col} + 1) +
           " is out of range";
  }
  std::string operator()(const E::InvalidOperation& e) const { return message(e); }
  std::string operator()(const E::InvalidRequest& e) const { return "malformed request: " + message(e); }
  std::string operator()(const E::ChartFrameShifted& e) const {
    return "chart frame " + text::shown(e.frame) +
           " does not hold the chart part and anchor this op was recorded against; its drawing has changed";
  }
  std::string operator()(const E::ProposalNotFound& e) const { return "no proposal " + text::shown(e.id); }
  std::string operator()(const E::StaleProposal& e) const { return "stale: " + cell_list(e.cells); }
  std::string operator()(const E::RangeTooLarge& e) const {
    return "range " + num(e.rows) + "x" + num(e.cols) + " exceeds the " + num(e.max) + "-cell copy cap";
  }
  std::string operator()(const E::InvalidViewport& e) const {
    return e.nothing_visible ? "the sheet has nothing visible to draw" : "viewport must have finite positive dimensions";
  }
  std::string operator()(const E::DisplayTooLarge& e) const {
    return "requested viewport spans " + num(e.cells) + " cells, exceeds the " + num(e.max) +
           "-cell display-list cap";
  }
  std::string operator()(const E::DisplayList& e) const { return render::message(e.error); }
  std::string operator()(const E::InvalidScale& e) const {
    return "scale must be a positive number, got " + scale_text(e.scale);
  }
  std::string operator()(const E::RenderTooLarge& e) const {
    return "requested render is " + num(e.width) + "x" + num(e.height) + "px, exceeds the " + num(e.max) +
           "px per-side cap; narrow the range or lower scale";
  }
  std::string operator()(const E::RenderAreaTooLarge& e) const {
    return "requested render is " + num(e.width) + "x" + num(e.height) + "px, exceeds the " + num(e.max_pixels) +
           "-pixel allocation cap; narrow the range or lower scale";
  }
  std::string operator()(const E::Raster& e) const { return e.error.message(); }
};

// Indexed by the value of `EngineErrorKind`, so the order must be the enum's. One name too many
// does not compile, but one too few leaves the last entry an empty view without any complaint.
constexpr std::string_view kKindNames[kEngineErrorKindCount] = {
    "Package", "CollaborativeState", "InvalidClientId", "ClientIdConflict", "InvalidStateVector",
    "InvalidUpdate", "CollaborationDataTooLarge", "CollaborationPendingUpdatesTooMany", "NotCollaborative",
    "CollaborativeStructureOperation", "CollaborativeStructureChanged", "Spreadsheet", "Operation",
    "NoSheets", "DuplicatePart", "SheetOutOfRange", "CellOutOfRange", "InvalidOperation", "InvalidRequest",
    "ChartFrameShifted", "ProposalNotFound", "StaleProposal", "RangeTooLarge", "InvalidViewport",
    "DisplayTooLarge", "DisplayList", "InvalidScale", "RenderTooLarge", "RenderAreaTooLarge", "Raster",
};

// Compares the counts only. `EngineError::kind()` casts the variant's index to the enum, so two
// alternatives swapped in one of the lists would pass this check and report each other's kind.
static_assert(std::variant_size_v<EngineError::Variant> == kEngineErrorKindCount);

}  // namespace

std::string display(const EngineError& e) { return std::visit(Render{}, e.v); }

// Leaves `within` at its default, `RangeInverted`, so a `RemoteUpdateRepins` refusal needs that
// field set separately.
EngineError invalid_operation(InvalidOperationKind k, std::string text, uint64_t number) {
  return EngineError{EngineError::InvalidOperation{k, std::move(text), number}};
}

std::string message(const EngineError::InvalidOperation& e) { return refusal_text(e.kind, e.text, e.number, e.within); }

// Covers the JSON reader's cause; the other two alternatives of `cause` have to be put into the
// struct directly.
EngineError invalid_request(json::Error e) { return EngineError{EngineError::InvalidRequest{std::move(e)}}; }

std::string message(const EngineError::InvalidRequest& e) { return std::visit(RequestCause{}, e.cause); }

// `k` must be one of the enumerators, as the index is not checked. The view points at a string
// literal and stays valid for the whole run.
std::string_view kind_name(EngineErrorKind k) { return kKindNames[static_cast<size_t>(k)]; }

namespace {

// Shortest round-trip digits of `f`, laid out without an exponent.
template <class F>
std::string shortest_text(F f) {
  // Handled first because the steps below look for an 'e' and digits, which neither a NaN nor an
  // infinity has. The sign of a NaN is dropped.
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  // The longest result for a double has 24 characters, as in -1.7976931348623157e+308, so the
  // conversion cannot run out of room and `r.ec` needs no test.
  char buf[64];
  // Without a precision, `to_chars` gives the fewest digits that read back as the same value. The
  // scientific form fixes their shape, one digit before the point and then a signed exponent:
  // 1234.5 becomes "1.2345e+03".
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  std::string out;
  // The sign goes to the output first, so the rest works on the magnitude. Negative zero keeps its
  // sign and reads "-0".
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  int exp = 0;
  // `from_chars` accepts a minus but not a plus, so a '+' is stepped over along with the 'e':
  // "e+03" gives 3 and "e-02" gives -2.
  std::from_chars(sci.data() + e_at + (sci[e_at + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    // Below one: 0.05 is "5e-02", so `exp` is -2, one zero follows the point and the result is
    // "0.05".
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp >= n - 1) {
    // A whole number, padded with zeros up to its units: 1500 is "1.5e+03", digits "15" with `exp`
    // 3, so two zeros are added. Zero itself comes here too, as "0" with no padding.
    out += digits;
    out.append(static_cast<size_t>(exp - (n - 1)), '0');
  } else {
    // The point falls inside the digits, after the first `exp + 1` of them: "12345" with `exp` 3
    // gives "1234.5".
    out += digits.substr(0, static_cast<size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp + 1));
  }
  return out;
}

}  // namespace

// Stays in float on purpose of the digits: 0.1f reads "0.1", while widened to double it would read
// "0.10000000149011612".
std::string float_text(float f) { return shortest_text(f); }

std::string scale_text(double d) {
  const float f = static_cast<float>(d);
  // A double that survives the trip through float gets the shorter float digits, so a scale that
  // began as 0.1f reads "0.1". The double 0.1 does not survive it and is written from its own
  // digits. A NaN compares unequal to itself, takes the double branch and still reads "NaN".
  return static_cast<double>(f) == d ? shortest_text(f) : shortest_text(d);
}

}  // namespace qx::engine_error
