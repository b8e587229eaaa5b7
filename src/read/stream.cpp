#include "read/stream.h"

#include "opc/caps.h"
#include "xml/text.h"

namespace qx {

namespace {

// Length of the valid UTF-8 sequence at s[i]: positive when valid, otherwise minus the length
// of the invalid prefix (Unicode's maximal subpart), 0 when the text ends inside a sequence.
int utf8_at(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) len = 2;
  else if (c == 0xE0) len = 3, lo = 0xA0;
  else if (c >= 0xE1 && c <= 0xEC) len = 3;
  else if (c == 0xED) len = 3, hi = 0x9F;
  else if (c >= 0xEE && c <= 0xEF) len = 3;
  else if (c == 0xF0) len = 4, lo = 0x90;
  else if (c >= 0xF1 && c <= 0xF3) len = 4;
  else if (c == 0xF4) len = 4, hi = 0x8F;
  else return -1;
  for (int k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    unsigned char x = b(i + k);
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return -k;
  }
  return len;
}

// The decoding error of the first bad sequence, or empty when `s` is UTF-8.
std::string utf8_error(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int n = utf8_at(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    if (n == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(-n) + " bytes from index " + std::to_string(i);
  }
  return {};
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string lossy_utf8(std::string_view s) {
  if (is_ascii(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int n = utf8_at(s, i);
    if (n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += n == 0 ? s.size() - i : -n;
    }
  }
  return out;
}

PackageError xml_error(const xml::Error& e) { return PackageError::xml(e.message()); }

}  // namespace

namespace read {

Result<xml::Event, PackageError> next_event(xml::Tokenizer& reader, uint32_t& depth) {
  auto ev = reader.next();
  if (!ev.ok()) return Err{xml_error(ev.error())};
  if (ev->kind == xml::EventKind::Start) {
    if (++depth > kMaxXmlDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
  } else if (ev->kind == xml::EventKind::End && depth > 0) {
    --depth;
  }
  return std::move(ev).value();
}

Result<void, PackageError> append_utf8_text(std::string& out, std::string_view text) {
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
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return {};
}

Result<void, PackageError> append_reference(std::string& out, std::string_view name) {
  if (!xml::append_reference(name, out))
    return Err{PackageError::malformed("unresolvable entity &" + std::string(name) + ";")};
  return {};
}

Result<std::string, PackageError> element_text(xml::Tokenizer& reader, uint32_t& depth) {
  const uint32_t start = depth;
  std::string text;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    switch (ev.kind) {
      case xml::EventKind::Text:
      case xml::EventKind::CData: QX_CHECK(append_utf8_text(text, ev.body)); break;
      case xml::EventKind::Ref: QX_CHECK(append_reference(text, ev.name)); break;
      case xml::EventKind::End:
        if (depth < start) return text;
        break;
      case xml::EventKind::Eof: return Err{PackageError::malformed("unexpected eof in text")};
      default: break;
    }
  }
}

Result<std::optional<std::string>, PackageError> attribute(const xml::Event& tag, std::string_view local) {
  xml::AttributeReader attrs(tag);
  xml::Attribute a;
  for (;;) {
    auto more = attrs.next(a);
    if (!more.ok()) return Err{xml_error(more.error())};
    if (!*more) return std::optional<std::string>();
    if (xml::local_name(a.name) != local) continue;
    std::string value;
    auto r = xml::unescape(a.raw_value, value);
    if (!r.ok()) return Err{xml_error(r.error())};
    if (!is_ascii(value)) {
      std::string err = utf8_error(value);
      if (!err.empty()) return Err{PackageError::xml("cannot decode input using UTF-8: " + err)};
    }
    return std::optional<std::string>(std::move(value));
  }
}

std::string local_name(const xml::Event& tag) { return std::string(xml::local_name(tag.name)); }

std::optional<std::string_view> find_part(std::span<const PackageEntry> entries, std::string_view name) {
  auto strip = [](std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return s;
  };
  std::string_view want = strip(name);
  for (const PackageEntry& e : entries)
    if (strip(e.name) == want) return std::string_view(e.data);
  return std::nullopt;
}

std::string resolve_target(std::string_view base_dir, std::string_view target) {
  if (!target.empty() && target.front() == '/') return std::string(target.substr(1));
  std::vector<std::string_view> kept;
  auto split = [](std::string_view s, auto&& each) {
    size_t start = 0;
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

Result<std::vector<RawAttribute>, PackageError> collect_attributes(const xml::Event& tag) {
  std::vector<RawAttribute> out;
  xml::AttributeReader attrs(tag);
  xml::Attribute a;
  for (;;) {
    auto more = attrs.next(a);
    if (!more.ok()) return Err{xml_error(more.error())};
    if (!*more) return out;
    if (out.empty()) out.reserve(4);
    RawAttribute raw{lossy_utf8(a.name), {}};
    auto r = xml::unescape(a.raw_value, raw.value);
    if (!r.ok()) return Err{xml_error(r.error())};
    if (!is_ascii(raw.value)) {
      std::string err = utf8_error(raw.value);
      if (!err.empty()) return Err{PackageError::xml("cannot decode input using UTF-8: " + err)};
    }
    out.push_back(std::move(raw));
  }
}

}  // namespace package
}  // namespace qx
