/*
 * Turns source tags into a name and attribute list and back into text. Patchers parse a cut-out
 * tag, edit its attributes and pass the list to the tag writers. Splitting an empty element uses
 * the same writers, so new content fits between the two strings.
 */
#include "write/patch/fragments.h"

#include <algorithm>

#include "xml/tokenizer.h"
#include "xml/writer.h"

namespace qx::patch {

Result<FragmentElement, PackageError> first_fragment_element(std::string_view text) {
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{read::xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) return Err{PackageError::malformed("xml fragment has no element")};
    // Text and comments before the tag are skipped; returning at the first tag means a missing end
    // tag is never reached.
    if (ev->kind != xml::EventKind::Start && ev->kind != xml::EventKind::Empty) continue;
    FragmentElement out;
    out.name = std::string(ev->name);
    out.attributes = QX_TRY(package::collect_attributes(*ev));
    return out;
  }
}

void write_start_tag(std::string& out, std::string_view name, std::span<const RawAttribute> attributes, bool empty) {
  out += '<';
  out += name;
  for (const RawAttribute& a : attributes) {
    out += ' ';
    out += a.name;
    out += "=\"";
    xml::append_attribute(out, a.value);
    out += '"';
  }
  out += empty ? "/>" : ">";
}

void write_end_tag(std::string& out, std::string_view name) {
  out += "</";
  out += name;
  out += '>';
}

Result<SplitElement, PackageError> split_empty_element(std::string_view text, const xml::Event& tag, size_t after) {
  std::vector<RawAttribute> attributes = QX_TRY(package::collect_attributes(tag));
  SplitElement out;
  write_start_tag(out.start_tag, tag.name, attributes, false);
  write_end_tag(out.closing, tag.name);
  // Clamped because substr throws when its start lies past the end.
  out.closing += text.substr(std::min(after, text.size()));
  return out;
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Catches a lone "+" as well as empty input.
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the next multiplication within 64 bits; 4294967296 fails on
    // its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace qx::patch
