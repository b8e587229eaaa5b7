/*
 * Turns tokenizer events into checked text and attribute values for the part readers, and finds
 * parts and targets by name. Attribute reads pass through package::walk_attributes, where the
 * first failure ends the walk, and the values handed out have their references resolved before the
 * UTF-8 check. Element text is gathered under the caller's depth counter, which must already
 * include the element's start event. Failures come back as PackageError results, so a tokenizer
 * error is first converted by xml_error.
 */
#include "read/stream.h"

#include "base/text.h"
#include "opc/caps.h"
#include "xml/text.h"

namespace qx {

namespace {

// The decoding error of the first bad sequence, or empty when `s` is UTF-8.
std::string utf8_error(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // A positive result is the length of a good sequence, 0 means the text ends inside one, and a
    // negative result counts the bad bytes.
    int n = text::utf8_sequence_at(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    if (n == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(-n) + " bytes from index " + std::to_string(i);
  }
  return {};
}

using text::is_ascii;
using text::lossy_utf8;

// Attribute names are a few bytes long: a loop beats a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The value of an attribute as the readers take it: references resolved, UTF-8 checked.
Result<void, PackageError> decode_value(std::string_view raw, std::string& out) {
  // Resolving appends, and the check below covers the whole of `out`, so callers hand in an empty
  // buffer. Checking afterwards also makes the reported index count in the resolved text, not in
  // the raw value.
  QX_CHECK(package::resolve_value(raw, out));
  if (!is_ascii(out)) {
    std::string err = utf8_error(out);
    if (!err.empty()) return Err{PackageError::xml("cannot decode input using UTF-8: " + err)};
  }
  return {};
}

}  // namespace

namespace read {

PackageError xml_error(const xml::Error& e) { return PackageError::xml(e.message()); }

Result<void, PackageError> append_utf8_text(std::string& out, std::string_view text) {
  // The check comes before the first append, so a decoding failure leaves `out` as it was.
  if (!is_ascii(text)) {
    std::string err = utf8_error(text);
    if (!err.empty()) return Err{PackageError::xml("cannot decode input using UTF-8: " + err)};
  }
  // XML line-end handling: CR LF and a lone CR read as LF (a character reference keeps its CR).
  size_t cr = text.find('\r');
  if (cr == std::string_view::npos) {
    out.append(text);
    return {};
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    // The LF of a pair is skipped because the CR has already produced one: "a\r\nb\rc" becomes
    // "a\nb\nc".
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return {};
}

Result<void, PackageError> append_reference(std::string& out, std::string_view name) {
  if (!xml::append_reference(name, out))
    return Err{PackageError::malformed("unresolvable entity &" + text::shown(name) + ";")};
  return {};
}

Result<void, PackageError> element_text_into(xml::Tokenizer& reader, uint32_t& depth, std::string& text) {
  // The element itself is already counted here. With start at 3, a nested child goes to 4 and its
  // end returns to 3, which goes on; the element's own end gives 2 and finishes.
  const uint32_t start = depth;
  text.clear();
  // The usual case, one run of text and the end tag, without an event for each.
  if (std::string_view plain; plain_content(reader, depth, plain)) return append_utf8_text(text, plain);
  for (;;) {
    const xml::Event& ev = *QX_TRY(advance_event(reader, depth));
    switch (ev.kind) {
      case xml::EventKind::Text:
      case xml::EventKind::CData: QX_CHECK(append_utf8_text(text, ev.body)); break;
      case xml::EventKind::Ref: QX_CHECK(append_reference(text, ev.name)); break;
      case xml::EventKind::End:
        if (depth < start) return {};
        break;
      // The end tag has to come first; text cut off by the end of the part is a failure, not a
      // short result.
      case xml::EventKind::Eof: return Err{PackageError::malformed("unexpected eof in text")};
      default: break;
    }
  }
}

Result<std::string, PackageError> element_text(xml::Tokenizer& reader, uint32_t& depth) {
  std::string text;
  QX_CHECK(element_text_into(reader, depth, text));
  return text;
}

Result<std::optional<std::string>, PackageError> attribute(const xml::Event& tag, std::string_view local) {
  std::optional<std::string> value;
  QX_CHECK(package::walk_attributes(tag, [&](std::string_view name, std::string_view raw) -> Result<bool, PackageError> {
    if (xml::local_name(name) != local) return true;
    // Set before decoding, so that an attribute written with an empty value gives an empty string
    // and only a missing one gives nullopt.
    value.emplace();
    QX_CHECK(decode_value(raw, *value));
    return false;
  }));
  return value;
}

void AttributeWalk::walk(const xml::Event& tag, std::span<const std::string_view> locals) {
  size_t missing = locals.size();
  auto walked = package::walk_attributes(tag, [&](std::string_view name, std::string_view raw) -> Result<bool, PackageError> {
    std::string_view local = xml::local_name(name);
    for (size_t i = 0; i < locals.size(); ++i) {
      // A name already found is passed over, so of two attributes with the same local name under
      // different prefixes the first wins, as in attribute().
      if ((found_ >> i & 1) || !same_name(locals[i], local)) continue;
      found_ |= uint32_t{1} << i;
      raw_[i] = {raw.data(), raw.size()};
      --missing;
      break;
    }
    return missing > 0;
  });
  // A constructor cannot return the failure, so it is stored; view() still answers for names found
  // before it and reports it only for the others.
  if (!walked.ok()) failure_ = std::move(walked).error();
}

Result<std::optional<std::string_view>, PackageError> AttributeWalk::view(size_t i, std::string& scratch) const {
  if (!(found_ >> i & 1)) {
    // A separate lookup would have walked on into the failure.
    if (failure_) return Err{*failure_};
    return std::optional<std::string_view>();
  }
  // raw_ is uninitialised for names not seen, which is why the bit is tested first.
  std::string_view raw(raw_[i].data, raw_[i].size);
  // This view points into the tag's own bytes. The other one points into `scratch`, so a caller
  // that shares one buffer between lookups must use each value before the next call.
  if (raw.find('&') == std::string_view::npos && is_ascii(raw)) return std::optional<std::string_view>(raw);
  scratch.clear();
  QX_CHECK(decode_value(raw, scratch));
  return std::optional<std::string_view>(scratch);
}

Result<std::optional<std::string>, PackageError> AttributeWalk::value(size_t i) const {
  std::string scratch;
  auto v = QX_TRY(view(i, scratch));
  if (!v) return std::optional<std::string>();
  // Copied, since `scratch` ends with this call.
  return std::optional<std::string>(std::string(*v));
}

std::string local_name(const xml::Event& tag) { return std::string(xml::local_name(tag.name)); }

const PackageEntry* find_entry(std::span<const PackageEntry> entries, std::string_view name) {
  auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return s;
  };
  // Part names compare without regard to ASCII case; a part spelt exactly as asked wins.
  std::string_view want = strip(name);
  const PackageEntry* folded = nullptr;
  for (const PackageEntry& e : entries) {
    const std::string_view have = strip(e.name);
    if (have == want) return &e;
    // Only the first match that differs in case is remembered, and it is returned once the whole
    // list has shown no exact match.
    if (!folded && text::ascii_iequals(have, want)) folded = &e;
  }
  return folded;
}

std::optional<std::string_view> find_part(std::span<const PackageEntry> entries, std::string_view name) {
  if (const PackageEntry* e = find_entry(entries, name)) return std::string_view(e->data);
  return std::nullopt;
}

// Joins the two paths segment by segment: "xl/worksheets" with "../media/a.png" gives
// "xl/media/a.png". A target with a leading slash ignores base_dir.
std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string_view> kept;
  auto split = [](std::string_view s, auto&& each) {
    size_t start = 0;
    // An empty string or a trailing slash still yields an empty segment, which both callbacks
    // drop.
    while (start <= s.size()) {
      size_t slash = s.find('/', start);
      if (slash == std::string_view::npos) slash = s.size();
      each(s.substr(start, slash - start));
      start = slash + 1;
    }
  };
  split(base_dir, [&](std::string_view seg) {
    if (!seg.empty()) kept.push_back(seg);
  });
  split(target, [&](std::string_view seg) {
    if (seg.empty() || seg == ".") return;
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result cannot climb above the
      // package root.
      if (!kept.empty()) kept.pop_back();
      return;
    }
    kept.push_back(seg);
  });
  std::string out;
  for (std::string_view seg : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(seg);
  }
  return out;
}

Sheet named_empty_sheet(std::string_view name) { return Sheet::empty(std::string(name)); }

}  // namespace read

namespace package {

Result<void, PackageError> resolve_value(std::string_view raw, std::string& out) {
  auto r = xml::unescape(raw, out);
  if (!r.ok()) return Err{read::xml_error(r.error())};
  return {};
}

Result<std::vector<RawAttribute>, PackageError> collect_attributes(const xml::Event& tag) {
  std::vector<RawAttribute> out;
  QX_CHECK(walk_attributes(tag, [&](std::string_view name, std::string_view raw) -> Result<bool, PackageError> {
    if (out.empty()) out.reserve(4);
    // Bad bytes in a name are replaced, while bad bytes in a value fail the whole call.
    RawAttribute a{lossy_utf8(name), {}};
    QX_CHECK(decode_value(raw, a.value));
    out.push_back(std::move(a));
    return true;
  }));
  return out;
}

}  // namespace package
}  // namespace qx
