/*
 * Splices replacements into decoded UTF-8 text in one forward pass, copying the gaps between
 * spans, then restores the stored encoding. A bad span or a character XML cannot carry fails the
 * whole call, and the partly built output is dropped.
 */
#include "tree/rewrite.h"

#include <cstdio>

namespace qx::tree {

namespace {

// Refuses offsets past the end and offsets at a continuation byte (10xxxxxx): in the two bytes C3
// A9, offset 1 is refused.
bool on_boundary(std::string_view s, uint64_t at) {
  return at == 0 || at == s.size() || (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80);
}

PackageError split() { return PackageError::malformed("rewrite span split a character"); }

Result<void, PackageError> append_escaped(std::string& out, std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        // A raw CR would be read back as LF under XML line-end handling; the reference survives.
        case '\r': out += "&#13;"; continue;
        case '\t':
        case '\n': out += static_cast<char>(c); continue;
        default: break;
      }
      if (c < 0x20) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", c);
        return Err{PackageError::unsupported_edit(std::string("a rewrite carries U+") + hex +
                                                  ", which xml cannot express")};
      }
      out += static_cast<char>(c);
      continue;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) {
      return Err{PackageError::unsupported_edit(std::string("a rewrite carries U+") +
                                                (p[i + 2] == 0xBE ? "FFFE" : "FFFF") +
                                                ", which xml cannot express")};
    }
    out += static_cast<char>(c);
    ++i;
  }
  return {};
}

}  // namespace

Result<std::string, PackageError> escape_rewrite_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  QX_CHECK(append_escaped(out, text));
  return out;
}

Result<std::string, PackageError> apply_rewrites(const DecodedPart& part, std::span<const RewriteSpan> spans) {
  std::string_view text = part.text;
  std::string out;
  out.reserve(text.size());
  uint64_t pos = 0;
  for (const RewriteSpan& s : spans) {
    // Keeps s.start - pos from wrapping below zero. Touching spans pass, as start may equal the
    // previous end.
    if (s.start < pos || s.end > text.size() || s.end < s.start)
      return Err{PackageError::malformed("overlapping rewrite span")};
    // Checking pos here covers the previous span's end; the last span's end is checked after the
    // loop.
    if (!on_boundary(text, pos) || !on_boundary(text, s.start)) return Err{split()};
    out.append(text.substr(pos, s.start - pos));
    if (s.replacement.kind == Replacement::Kind::Markup) out += s.replacement.text;
    else QX_CHECK(append_escaped(out, s.replacement.text));
    pos = s.end;
  }
  if (!on_boundary(text, pos)) return Err{split()};
  out.append(text.substr(pos));
  // Such text already has its stored form, so no encoding step is needed.
  if (part.encoding == PartEncoding::Utf8 && !part.had_bom) return out;
  return encode_part(out, part.encoding, part.had_bom);
}

}  // namespace qx::tree
