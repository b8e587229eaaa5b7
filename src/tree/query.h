// Read-only questions asked of an XmlTree: names in namespaces, attribute values, element text,
// first elements by name, markup-compatibility choices, name validity, pivot sources.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/addr.h"
#include "tree/tree.h"

namespace qx::tree {

inline constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kMainNsStrict = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kContentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline constexpr std::string_view kSpreadsheetNamespaces[] = {kMainNs, kMainNsStrict};
inline constexpr std::string_view kContentTypesNamespaces[] = {kContentTypesNs};
inline constexpr std::string_view kRelationshipNamespaces[] = {kRelationshipsNs};

// How a name's namespace resolved.
struct NameState {
  std::string_view ns;  // meaningful when has_ns
  bool has_ns = false;
  bool default_namespace_cleared = false;
};

// The local part of `qname` when it lies in one of `namespaces`, or (unprefixed, no namespace,
// none required, default not cleared) when it has none.
std::optional<std::string_view> local_name_in(std::string_view qname, NameState state,
                                              std::span<const std::string_view> namespaces, bool require_ns);

bool is_named(const XmlNode& element, std::span<const std::string_view> namespaces, std::string_view local);
bool attribute_is_named(const XmlAttribute& attr, std::span<const std::string_view> namespaces,
                        std::string_view local);

// By qualified name: "prefix:name" first when a prefix is given, then "name".
std::optional<std::string_view> attribute(std::span<const XmlAttribute> attrs, std::optional<std::string_view> prefix,
                                          std::string_view name);
// The first attribute whose name after its last ":" is `local`; namespaces ignored.
std::optional<std::string_view> attribute_by_local_name(std::span<const XmlAttribute> attrs, std::string_view local);
// The first attribute in namespace `ns` (required) with strict local name `local`.
std::optional<std::string_view> relationship_attribute(std::span<const XmlAttribute> attrs, std::string_view ns,
                                                       std::string_view local);
size_t count_attributes_named(std::span<const XmlAttribute> attrs, std::string_view local);

// All text below `element` in document order.
void append_text(const XmlNode& element, std::string& out);

// Depth-first, preorder, by loose local name; namespaces ignored; 65 levels at most.
const XmlNode* find_element(std::span<const XmlNode> nodes, std::string_view local);

// The first element inside the first Choice or Fallback child that has one.
const XmlNode* alternate_content_choice(std::span<const XmlNode> children);

// Every element and attribute name below and at `element` is a strict qualified name.
bool names_are_valid(const XmlNode& element);

struct WorksheetSource {
  std::string_view sheet;
  CellRange range;
};
std::optional<WorksheetSource> worksheet_source(std::span<const XmlAttribute> attrs);

}  // namespace qx::tree
