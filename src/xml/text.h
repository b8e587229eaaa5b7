// Resolving references in character data and attribute values.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "xml/tokenizer.h"

namespace qx::xml {

// Appends the replacement of a reference name ("amp", "#65", "#x41") to `out`: the five
// predefined entities and character references to a valid XML character. False otherwise,
// with `out` unchanged.
bool append_reference(std::string_view name, std::string& out);

// Appends `raw` to `out` with its references resolved.
Result<void, Error> unescape(std::string_view raw, std::string& out);

// `raw` itself when it holds no "&", else its unescaped form in `scratch`.
Result<std::string_view, Error> unescaped(std::string_view raw, std::string& scratch);

// Text after the last ":" of a qualified name.
inline std::string_view local_name(std::string_view qname) {
  size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

}  // namespace qx::xml
