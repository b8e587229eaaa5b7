// Escaping for Markdown and HTML, and the link-safety steps of hyperlink lines.
#include <cstdint>

#include "base/text.h"
#include "markdown/markdown.h"

namespace qx::markdown {
namespace {

// One scalar value of UTF-8 text at `i`: its code point and byte length. A byte that starts
// no valid sequence stands for itself.
struct Scalar {
  uint32_t cp;
  size_t len;
};

// Reads the length from the lead byte's high bits and checks each continuation byte against the
// end of the text. For C2 A0 the lead gives 2 << 6 = 0x80 and the second byte 0x20, together
// U+00A0. The length is at least 1, so loops that step by it end. `i` must be below s.size().
Scalar scalar_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  auto cont = [&](size_t k) { return i + k < s.size() && (b(i + k) & 0xC0) == 0x80; };
  if (c < 0x80) return {c, 1};
  if ((c & 0xE0) == 0xC0 && cont(1)) return {(uint32_t(c & 0x1F) << 6) | (b(i + 1) & 0x3F), 2};
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2))
    return {(uint32_t(c & 0x0F) << 12) | (uint32_t(b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F), 3};
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
    return {(uint32_t(c & 0x07) << 18) | (uint32_t(b(i + 1) & 0x3F) << 12) | (uint32_t(b(i + 2) & 0x3F) << 6) |
                (b(i + 3) & 0x3F),
            4};
  return {c, 1};
}

// Line breaks and controls: C0, DEL and C1, and the line and paragraph separators.
bool flattened(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029; }

// Hands `each` the scalar and its original bytes, so a callback can copy a scalar it leaves alone
// exactly, even a stray byte that is not UTF-8.
template <class F>
std::string map_scalars(std::string_view text, F&& each) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    Scalar s = scalar_at(text, i);
    each(out, s, text.substr(i, s.len));
    i += s.len;
  }
  return out;
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

// The unsigned parameter keeps b >> 4 within 0 to 15 for bytes above 0x7F; a space, 0x20, gives
// %20.
void percent(std::string& out, unsigned char b) {
  out += '%';
  out += kHexUpper[b >> 4];
  out += kHexUpper[b & 15];
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

struct NamedReference {
  std::string_view name;
  uint32_t cp;
};

// Names match whole and with their letter case; a name not in the table leaves its reference as
// plain text.
constexpr NamedReference kNamedReferences[] = {
    {"lt", 0x3C},   {"gt", 0x3E},     {"amp", 0x26},     {"Tab", 0x09},    {"sol", 0x2F},
    {"quot", 0x22}, {"apos", 0x27},   {"plus", 0x2B},    {"dash", 0x2D},   {"nbsp", 0xA0},
    {"colon", 0x3A}, {"period", 0x2E}, {"percnt", 0x25}, {"hyphen", 0x2D}, {"NewLine", 0x0A}};

bool white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string escape_text(std::string_view text) {
  return map_scalars(text, [](std::string& out, Scalar s, std::string_view bytes) {
    // Tested first, since the default branch below would copy a newline as it is and break the
    // line.
    if (flattened(s.cp)) {
      out += ' ';
      return;
    }
    switch (s.cp) {
      // The pipe is listed because escaped texts go into table cells, where a bare one would start
      // a new column.
      case '!': case '#': case '$': case '(': case ')': case '*': case '[': case '\\': case ']': case '_': case '`':
      case '{': case '|': case '}': case '~':
        out += '\\';
        out += static_cast<char>(s.cp);
        return;
      case '&': out += "&amp;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      default: out += bytes;
    }
  });
}

std::string escape_html(std::string_view text) {
  return map_scalars(text, [](std::string& out, Scalar s, std::string_view bytes) {
    if (flattened(s.cp)) {
      out += ' ';
      return;
    }
    switch (s.cp) {
      // Both quotation marks are replaced because the result also goes into quoted attributes such
      // as data-merge.
      case '"': out += "&quot;"; return;
      case '&': out += "&amp;"; return;
      case '\'': out += "&#39;"; return;
      case '<': out += "&lt;"; return;
      case '>': out += "&gt;"; return;
      default: out += bytes;
    }
  });
}

// Makes one pass and does not read its own output again, so &amp;lt; gives &lt; and not <. A
// reference it cannot read keeps its & as text, and scanning goes on at the next character. The
// closing semicolon is optional for numbers and names alike.
std::string decode_character_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    size_t j = i + 1;
    if (j < text.size() && text[j] == '#') {
      ++j;
      const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
      if (hex) ++j;
      const size_t digits = j;
      uint64_t n = 0;
      bool overflow = false;
      while (j < text.size() && (hex ? hex_digit(text[j]) >= 0 : (text[j] >= '0' && text[j] <= '9'))) {
        n = n * (hex ? 16 : 10) + static_cast<uint64_t>(hex_digit(text[j]));
        // Pinned at the 32-bit maximum, so the next step times 16 stays well inside 64 bits
        // however many digits follow.
        if (n > UINT32_MAX) overflow = true, n = UINT32_MAX;
        ++j;
      }
      if (j > digits) {
        const bool bad = overflow || (n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF;
        text::append_utf8(out, bad ? 0xFFFD : static_cast<uint32_t>(n));
        if (j < text.size() && text[j] == ';') ++j;
        i = j;
        continue;
      }
    } else {
      while (j < text.size() && ascii_alnum(text[j])) ++j;
      // The longest run of letters and digits is the name, so &ltx is looked up as ltx, is not
      // found and stays text.
      const std::string_view run = text.substr(i + 1, j - i - 1);
      const NamedReference* found = nullptr;
      for (const NamedReference& r : kNamedReferences)
        if (r.name == run) found = &r;
      if (found) {
        text::append_utf8(out, found->cp);
        if (j < text.size() && text[j] == ';') ++j;
        i = j;
        continue;
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

bool link_scheme_is_safe(std::string_view target) {
  std::string decoded = decode_character_references(target);
  std::string compact;
  for (size_t i = 0; i < decoded.size();) {
    Scalar s = scalar_at(decoded, i);
    if (!flattened(s.cp) && s.cp != ' ') compact.append(decoded, i, s.len);
    i += s.len;
  }
  const size_t colon = compact.find(':');
  // Without a colon there is no scheme, so a relative target is not linked.
  if (colon == std::string::npos) return false;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    if (compact[i] == '%' && i + 2 < colon && hex_digit(compact[i + 1]) >= 0 && hex_digit(compact[i + 2]) >= 0) {
      scheme += static_cast<char>(hex_digit(compact[i + 1]) * 16 + hex_digit(compact[i + 2]));
      i += 2;
    } else {
      scheme += compact[i];
    }
  }
  if (!text::valid_utf8(scheme)) return false;
  scheme = text::ascii_lowered(scheme);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// Trims white space at both ends, then encodes the characters that could end or split the link. A
// % is kept, so an existing %20 is not encoded twice; "a b&c" becomes a%20b&amp;c.
std::string encode_link_destination(std::string_view target) {
  size_t begin = 0, end = target.size();
  while (begin < end) {
    Scalar s = scalar_at(target, begin);
    if (!white_space(s.cp)) break;
    begin += s.len;
  }
  // Trailing white space: step back over whole scalars.
  while (end > begin) {
    size_t k = end - 1;
    while (k > begin && (static_cast<unsigned char>(target[k]) & 0xC0) == 0x80) --k;
    Scalar s = scalar_at(target, k);
    // A scalar that does not reach exactly to `end` is followed by stray continuation bytes;
    // trimming stops there.
    if (k + s.len != end || !white_space(s.cp)) break;
    end = k;
  }
  return map_scalars(target.substr(begin, end - begin), [](std::string& out, Scalar s, std::string_view bytes) {
    switch (s.cp) {
      case ' ': case '"': case '\'': case '(': case ')': case '<': case '>': case '[': case '\\': case ']': case '`':
        percent(out, static_cast<unsigned char>(s.cp));
        return;
      case '&': out += "&amp;"; return;
      default: break;
    }
    if (flattened(s.cp)) {
      // Works on the bytes and not the code point, so U+0085 gives %C2%85.
      for (char b : bytes) percent(out, static_cast<unsigned char>(b));
      return;
    }
    out += bytes;
  });
}

}  // namespace qx::markdown
