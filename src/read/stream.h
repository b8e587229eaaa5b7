// The small functions every streaming part reader shares: events under the nesting cap,
// element text, attributes by local name, part lookup and relationship targets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx {
namespace read {

// A tokenizer set up as the streaming readers use it: an empty-element tag comes as a start and
// an end event. Events borrow from `bytes`.
inline xml::Tokenizer stream(std::string_view bytes) { return xml::Tokenizer(bytes, {xml::EmptyTags::Split, 0}); }

// The next event; `depth` counts the open elements of this pass and may not pass 64.
Result<xml::Event, PackageError> next_event(xml::Tokenizer& reader, uint32_t& depth);

// Called right after an element's start event: all text, CDATA and references below it up to its
// end event, nested elements' text included.
Result<std::string, PackageError> element_text(xml::Tokenizer& reader, uint32_t& depth);

// The value of the first attribute whose local name is `local`, references resolved; the walk
// checks syntax and duplicates up to the match.
Result<std::optional<std::string>, PackageError> attribute(const xml::Event& tag, std::string_view local);

// The tag's qualified name after its last ":".
std::string local_name(const xml::Event& tag);

// The bytes of the entry named `name`, leading "/" ignored on both sides, compared exactly.
std::optional<std::string_view> find_part(std::span<const PackageEntry> entries, std::string_view name);

// A relationship target resolved against the directory of the part that owns it.
std::string resolve_target(std::string_view base_dir, std::string_view target);

// A sheet with the given name and nothing else.
Sheet named_empty_sheet(std::string_view name);

// Appends `text` to `out` after checking it is UTF-8; the failure carries the decoding error.
Result<void, PackageError> append_utf8_text(std::string& out, std::string_view text);

// Resolves a reference event's name into `out`; unknown names fail as unresolvable entities.
Result<void, PackageError> append_reference(std::string& out, std::string_view name);

}  // namespace read

namespace package {

struct RawAttribute {
  std::string name;   // as written; bytes that are not UTF-8 become U+FFFD
  std::string value;  // references resolved

  bool operator==(const RawAttribute&) const = default;
};

// Every attribute of a start tag, in written order.
Result<std::vector<RawAttribute>, PackageError> collect_attributes(const xml::Event& tag);

}  // namespace package
}  // namespace qx
