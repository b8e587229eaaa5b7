// Helpers shared by templates and their writers.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "package/template.h"
#include "xml/namespaces.h"

namespace qx::package {

using text::lossy_utf8;

// The namespace key of an element name under `scopes`.
NamespaceKey namespace_key(const xml::Namespaces& scopes, std::string_view qname);

}  // namespace qx::package
