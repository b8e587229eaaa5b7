/*
 * Turns the raw bytes of a part into UTF-8 text and back. Decoding picks the encoding from the
 * leading bytes, validates or converts the body under a size cap, and only then looks at the
 * encoding named in an XML declaration; the first failure ends it. Encoding takes the text with
 * the encoding and byte-order mark flag that decoding recorded, so an unchanged part comes out
 * with the bytes it had.
 */
#include "tree/decode.h"

#include "base/text.h"
#include "opc/caps.h"

namespace qx::tree {

namespace {

// The even length checked first lets unit() read b[i + 1] without a bounds test.
Result<std::string, PackageError> from_utf16(std::string_view b, bool little) {
  if (b.size() % 2) return Err{PackageError::malformed("utf-16 part has an odd byte length")};
  auto unit = [&](size_t i) -> uint32_t {
    auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
    auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
    return static_cast<uint32_t>(hi) << 8 | lo;
  };
  std::string out;
  out.reserve(b.size() / 2 + b.size() / 8);
  for (size_t i = 0; i < b.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xDC00 && u <= 0xDFFF) return Err{PackageError::malformed("utf-16 part has an unpaired surrogate")};
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A missing second unit becomes 0, which fails the range test below, so a high surrogate at
      // the end gets the same error as one followed by an ordinary character.
      uint32_t v = i + 2 < b.size() ? unit(i + 2) : 0;
      if (v < 0xDC00 || v > 0xDFFF) return Err{PackageError::malformed("utf-16 part has an unpaired surrogate")};
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    }
    text::append_utf8(out, u);
    // Tested inside the loop because a two-byte unit can become three bytes of UTF-8, so output
    // may outgrow the input that passed the cap.
    if (out.size() > kMaxTreePartBytes) return Err{PackageError::of(PackageErrorKind::TreeTooLarge)};
  }
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Fails only on a label it can read and doesn't accept; an absent or incomplete declaration
// passes. The label isn't compared with the encoding detected from the bytes.
Result<void, PackageError> check_declaration(std::string_view text) {
  if (text.size() <= 4 || !text.starts_with("<?xml")) return {};
  size_t close = text.find("?>");
  if (close == std::string_view::npos) return {};
  std::string_view decl = text.substr(0, close);
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t i = at + 8;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return {};
  ++i;
  while (i < decl.size() && is_space(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return {};
  char quote = decl[i++];
  size_t end = decl.find(quote, i);
  // Without a closing quote, the label runs to the end of the declaration.
  std::string_view label = decl.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
  for (std::string_view ok : {"utf8", "utf-8", "utf16", "utf-16", "utf-16le", "utf-16be"})
    if (text::ascii_iequals(label, ok)) return {};
  return Err{PackageError::malformed("part declares the unsupported encoding " + text::shown(label))};
}

}  // namespace

Result<DecodedPart, PackageError> decode_part(std::string_view bytes) {
  if (bytes.size() > kMaxTreePartBytes) return Err{PackageError::of(PackageErrorKind::TreeTooLarge)};
  auto starts = [&](std::string_view p) { return bytes.starts_with(p); };
  using namespace std::string_view_literals;
  DecodedPart out;
  // Must come before the two-byte tests, as FF FE 00 00 also starts with the UTF-16 mark FF FE.
  // The sv suffix keeps the zero bytes, which would otherwise end the literal.
  if (bytes.size() >= 4 && (starts("\x00\x00\xFE\xFF"sv) || starts("\xFF\xFE\x00\x00"sv)))
    return Err{PackageError::malformed("part is not utf-8 or utf-16")};
  if (starts("\xFF\xFE"sv)) {
    out.encoding = PartEncoding::Utf16Le, out.had_bom = true, bytes.remove_prefix(2);
  } else if (starts("\xFE\xFF"sv)) {
    out.encoding = PartEncoding::Utf16Be, out.had_bom = true, bytes.remove_prefix(2);
  } else if (starts("\xEF\xBB\xBF"sv)) {
    out.had_bom = true, bytes.remove_prefix(3);
  } else if (starts("\x3C\x00"sv)) {
    // No mark, but "<" as a 16-bit unit shows the byte order. These bytes are text, so they aren't
    // removed.
    out.encoding = PartEncoding::Utf16Le;
  } else if (starts("\x00\x3C"sv)) {
    out.encoding = PartEncoding::Utf16Be;
  }
  if (out.encoding == PartEncoding::Utf8) {
    if (!text::valid_utf8(bytes)) return Err{PackageError::malformed("part is not valid utf-8")};
    out.text.assign(bytes);
  } else {
    out.text = QX_TRY(from_utf16(bytes, out.encoding == PartEncoding::Utf16Le));
  }
  if (out.text.size() > kMaxTreePartBytes) return Err{PackageError::of(PackageErrorKind::TreeTooLarge)};
  QX_CHECK(check_declaration(out.text));
  return out;
}

std::string encode_part(std::string_view text, PartEncoding encoding, bool bom) {
  std::string out;
  if (encoding == PartEncoding::Utf8) {
    out.reserve(text.size() + 3);
    if (bom) out += "\xEF\xBB\xBF";
    out += text;
    return out;
  }
  bool little = encoding == PartEncoding::Utf16Le;
  out.reserve(text.size() * 2 + 2);
  auto put = [&](uint32_t u) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? lo : hi;
    out += little ? hi : lo;
  };
  if (bom) put(0xFEFF);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    uint32_t cp;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > n - i) len = n - i;  // only for text that is not UTF-8; never for a decoded part
    // The mask strips the length bits of the lead byte: for E2 82 AC it is 0x0F, leaving 2, and
    // the loop then builds 0x82 and 0x20AC.
    cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) cp = cp << 6 | (p[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      // Reverses the pairing in from_utf16: 0x1F600 becomes 0xF600, which splits into D83D and
      // DE00.
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

}  // namespace qx::tree
