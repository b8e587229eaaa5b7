// The small functions every streaming part reader shares: events under the nesting cap,
// element text, attributes by local name, part lookup and relationship targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/caps.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx {
namespace read {

// A tokenizer set up as the streaming readers use it: an empty-element tag comes as a start and
// an end event. Events borrow from `bytes`.
inline xml::Tokenizer stream(std::string_view bytes) { return xml::Tokenizer(bytes, {xml::EmptyTags::Split, 0}); }
// The same from `offset`, with `open` the elements open there.
inline xml::Tokenizer stream_from(std::string_view bytes, size_t offset, std::vector<std::string_view> open) {
  return xml::Tokenizer(bytes, offset, std::move(open), {xml::EmptyTags::Split, 0});
}

// A failure of the XML tokenizer as the readers report it.
PackageError xml_error(const xml::Error& e);

// The next event as it lies in the tokenizer, valid until the tokenizer moves on; `depth`
// counts the open elements of this pass and may not pass 64. Inline: every event of every
// part passes through it.
inline Result<const xml::Event*, PackageError> advance_event(xml::Tokenizer& reader, uint32_t& depth) {
  const xml::Event* ev = reader.advance();
  if (!ev) return Err{xml_error(reader.error())};
  if (ev->kind == xml::EventKind::Start) {
    if (++depth > kMaxXmlDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
  } else if (ev->kind == xml::EventKind::End && depth > 0) {
    --depth;
  }
  return ev;
}

// The same event as a copy.
inline Result<xml::Event, PackageError> next_event(xml::Tokenizer& reader, uint32_t& depth) {
  const xml::Event* ev = QX_TRY(advance_event(reader, depth));
  return *ev;
}

// Right after an element's start event: when its content is plain character data followed by
// its end tag, takes both as advance_event would and sets `text`, the data as written.
inline bool plain_content(xml::Tokenizer& reader, uint32_t& depth, std::string_view& text) {
  if (!reader.plain_content(text)) return false;
  if (depth > 0) --depth;
  return true;
}

// Called right after an element's start event: all text, CDATA and references below it up to its
// end event, nested elements' text included.
Result<std::string, PackageError> element_text(xml::Tokenizer& reader, uint32_t& depth);
// The same into `text`, cleared first, so that a reused buffer keeps its room.
Result<void, PackageError> element_text_into(xml::Tokenizer& reader, uint32_t& depth, std::string& text);

// The value of the first attribute whose local name is `local`, references resolved; the walk
// checks syntax and duplicates up to the match.
Result<std::optional<std::string>, PackageError> attribute(const xml::Event& tag, std::string_view local);

// Several attributes of one tag by local name, found in one walk that stops once each has been
// seen. value(i) answers exactly as attribute(tag, locals[i]) would, failures included, so the
// callers keep the order of their separate lookups.
class AttributeWalk {
 public:
  static constexpr size_t kMaxNames = 8;
  template <size_t N>
  AttributeWalk(const xml::Event& tag, const std::string_view (&locals)[N]) {
    static_assert(N <= kMaxNames);
    walk(tag, locals);
  }

  // The value with references resolved; a view of the raw text when it holds no reference,
  // else of `scratch`.
  Result<std::optional<std::string_view>, PackageError> view(size_t i, std::string& scratch) const;
  Result<std::optional<std::string>, PackageError> value(size_t i) const;

 private:
  void walk(const xml::Event& tag, std::span<const std::string_view> locals);

  // Values as pointer and length, set only for the names found: a walk is made for every
  // tag of a large part, and clearing room for eight views costs more than the walk.
  struct Raw {
    const char* data;
    size_t size;
  };
  Raw raw_[kMaxNames];
  uint32_t found_ = 0;  // bit i: locals[i] was seen
  std::optional<PackageError> failure_;  // what stopped the walk early, if anything did
};

// The tag's qualified name after its last ":".
std::string local_name(const xml::Event& tag);

// The entry named `name`, leading "/" ignored on both sides, compared exactly; its bytes.
const PackageEntry* find_entry(std::span<const PackageEntry> entries, std::string_view name);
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

// Walks the attributes of a start tag in written order, with the tokenizer's syntax and
// duplicate checks, handing each name as written and raw value to `each`, which answers
// Result<bool, PackageError>: true to go on. The first failure ends the walk. Every walk over
// the attributes of a streamed tag goes through here.
template <class Each>
Result<void, PackageError> walk_attributes(const xml::Event& tag, Each&& each) {
  xml::AttributeReader attrs(tag);
  xml::Attribute a;
  for (;;) {
    auto more = attrs.next(a);
    if (!more.ok()) return Err{read::xml_error(more.error())};
    if (!*more) return {};
    bool go_on = QX_TRY(each(a.name, a.raw_value));
    if (!go_on) return {};
  }
}

// An attribute's raw value with its references resolved, appended to `out`; a bad reference
// fails as an XML error. The text is not checked for UTF-8.
Result<void, PackageError> resolve_value(std::string_view raw, std::string& out);

// Every attribute of a start tag, in written order.
Result<std::vector<RawAttribute>, PackageError> collect_attributes(const xml::Event& tag);

}  // namespace package
}  // namespace qx
