// The small operations the worksheet patchers re-emit source tags with: read the first element
// of a cut-out text, write a start or end tag, split a self-closing element so content can go
// in it; numbers of source attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "opc/error.h"
#include "read/stream.h"

namespace qx::patch {

using package::RawAttribute;

struct FragmentElement {
  std::string name;  // qualified, as written
  std::vector<RawAttribute> attributes;
};

// The first start or empty-element tag of `text`, which need not be closed.
Result<FragmentElement, PackageError> first_fragment_element(std::string_view text);

// <name a="v" …> or, `empty`, <name a="v" …/>; values escaped.
void write_start_tag(std::string& out, std::string_view name, std::span<const RawAttribute> attributes, bool empty);
void write_end_tag(std::string& out, std::string_view name);

struct SplitElement {
  std::string start_tag;
  std::string closing;  // the end tag and whatever of the text followed the element
};
// The self-closing tag `tag` of `text`, which ends at `after`, as a start tag and its closing.
Result<SplitElement, PackageError> split_empty_element(std::string_view text, const xml::Event& tag, size_t after);

// The local name of a qualified name.
inline std::string_view local_name(std::string_view qualified) {
  size_t colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Digits with an optional leading "+", at most 2^32 - 1; nothing else.
std::optional<uint32_t> parse_u32(std::string_view text);

}  // namespace qx::patch
