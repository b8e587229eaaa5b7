// PackageError: the one failure type of the package layer, the part readers and the part
// writers. Its message is what the user sees, with no prefix added by the layers above.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

enum class PackageErrorKind : uint8_t {
  MissingPart,          // text: the part name
  Xml,                  // text: the XML reader's message
  Malformed,            // text
  DepthExceeded,
  TooManyCells,
  TooManyStrings,
  TooManyDefinedNames,
  TooManyHyperlinks,
  TooManyColumnStyles,
  TooManyStyles,
  TreeTooLarge,
  TooManyCharts,
  UnsupportedEdit,      // text
};

inline constexpr int kPackageErrorKinds = 13;

struct PackageError {
  PackageErrorKind kind;
  std::string text;  // the payload of MissingPart, Xml, Malformed and UnsupportedEdit

  static PackageError missing_part(std::string name) { return {PackageErrorKind::MissingPart, std::move(name)}; }
  static PackageError xml(std::string text) { return {PackageErrorKind::Xml, std::move(text)}; }
  static PackageError malformed(std::string text) { return {PackageErrorKind::Malformed, std::move(text)}; }
  // A message and the offending value as written, cut when long: "bad number " + value.
  static PackageError malformed(std::string_view message, std::string_view value);
  static PackageError unsupported_edit(std::string text) { return {PackageErrorKind::UnsupportedEdit, std::move(text)}; }
  static PackageError of(PackageErrorKind kind) { return {kind, {}}; }

  std::string message() const;
  bool operator==(const PackageError&) const = default;
};

// The variant's name: "MissingPart", "Xml", ...
std::string_view name(PackageErrorKind kind);

}  // namespace qx
