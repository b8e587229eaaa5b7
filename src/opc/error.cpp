/*
 * Puts a package failure into words: the message shown to the user and the bare name of its kind.
 * Both are switches over the kind with no default, each followed by a fallback return, so a number
 * outside the enumerators still gives a string. `text` reaches the message only for the four kinds
 * that carry a payload; the cap kinds answer with a fixed sentence.
 */
#include "opc/error.h"

#include "base/text.h"

namespace qx {

PackageError PackageError::malformed(std::string_view message, std::string_view value) {
  // The value is passed through text::shown here, when the error is made, so `text` holds the
  // finished wording and message() only puts its prefix in front.
  return {PackageErrorKind::Malformed, std::string(message) + " " + text::shown(value)};
}

// The views are of string literals, so they stay valid for the whole run.
std::string_view name(PackageErrorKind kind) {
  switch (kind) {
    case PackageErrorKind::MissingPart: return "MissingPart";
    case PackageErrorKind::Xml: return "Xml";
    case PackageErrorKind::Malformed: return "Malformed";
    case PackageErrorKind::DepthExceeded: return "DepthExceeded";
    case PackageErrorKind::TooManyCells: return "TooManyCells";
    case PackageErrorKind::TooManyStrings: return "TooManyStrings";
    case PackageErrorKind::TooManyDefinedNames: return "TooManyDefinedNames";
    case PackageErrorKind::TooManyHyperlinks: return "TooManyHyperlinks";
    case PackageErrorKind::TooManyColumnStyles: return "TooManyColumnStyles";
    case PackageErrorKind::TooManyStyles: return "TooManyStyles";
    case PackageErrorKind::TreeTooLarge: return "TreeTooLarge";
    case PackageErrorKind::TooManyCharts: return "TooManyCharts";
    case PackageErrorKind::UnsupportedEdit: return "UnsupportedEdit";
  }
  return "PackageError";
}

std::string PackageError::message() const {
  switch (kind) {
    // missing_part keeps the name as given, so it is passed through text::shown only here.
    case PackageErrorKind::MissingPart: return "missing part: " + text::shown(text);
    case PackageErrorKind::Xml: return "xml error: " + text;
    case PackageErrorKind::Malformed: return "malformed spreadsheetml: " + text;
    case PackageErrorKind::DepthExceeded: return "xml nesting exceeded depth cap";
    case PackageErrorKind::TooManyCells: return "worksheet cell count exceeded cap";
    case PackageErrorKind::TooManyStrings: return "shared string count exceeded cap";
    case PackageErrorKind::TooManyDefinedNames: return "defined name count exceeded cap";
    case PackageErrorKind::TooManyHyperlinks: return "worksheet hyperlink count exceeded cap";
    case PackageErrorKind::TooManyColumnStyles: return "worksheet column style count exceeded cap";
    case PackageErrorKind::TooManyStyles: return "style pool count exceeded cap";
    case PackageErrorKind::TreeTooLarge: return "part exceeded the element tree cap";
    case PackageErrorKind::TooManyCharts: return "chart reference or anchor count exceeded cap";
    case PackageErrorKind::UnsupportedEdit: return "unsupported edit: " + text;
  }
  return "package error";
}

}  // namespace qx
