// The namespace and relationship-type URIs the writer puts into the parts it generates.
#pragma once

#include <string>
#include <string_view>

namespace qx::write {

inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kOfficeRelsNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kDrawingNsStrict = "http://purl.oclc.org/ooxml/drawingml/main";
inline constexpr std::string_view kPackageRelsNs = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";

// The transitional relationship Type of a kind: "…/officeDocument/2006/relationships/" + kind.
inline std::string transitional_type(std::string_view kind) {
  std::string t(kOfficeRelsNs);
  t += '/';
  t += kind;
  return t;
}

}  // namespace qx::write
