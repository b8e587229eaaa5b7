/*
 * Scans a theme part's XML once and overwrites slots of a default theme with the colours it finds,
 * and supplies the text helpers for that. The scan keeps two pieces of state, whether it is inside
 * clrScheme and which slot element is open, and a colour element counts when both are set. Colour
 * texts pass through trimming and hex normalisation before they are stored, so a malformed srgbClr
 * value leaves its slot as it was.
 */
#include "read/theme.h"

#include "read/stream.h"
#include "xml/text.h"

namespace qx::read {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Unicode white space at the ends of a UTF-8 text.
size_t space_len_at(std::string_view s, size_t i) {
  // Gives the byte length of the white space character starting at i, or 0 if there is none; i
  // must be below s.size().
  unsigned char c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  auto is = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80"))
    return 3;
  // U+2000 to U+200A share the lead bytes E2 80 and differ in the third. substr shortens at the
  // end of the text, so the third byte needs its own bounds check.
  if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size()) {
    unsigned char d = static_cast<unsigned char>(s[i + 2]);
    if (d >= 0x80 && d <= 0x8A) return 3;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  // Most texts start and end with a printable ASCII byte, which no white space does.
  auto printable = [](char c) { return c > 0x20 && c < 0x7F; };
  if (!s.empty() && printable(s.front()) && printable(s.back())) return s;
  while (!s.empty()) {
    size_t n = space_len_at(s, 0);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = 0;
    // UTF-8 is matched forwards, so the last character is found by trying starts one to three
    // bytes before the end and accepting a match that ends exactly there. For "A" followed by C2
    // A0, k = 1 sees a lone A0 and fails, and k = 2 matches and removes both bytes.
    for (size_t k = 1; k <= 3 && k <= s.size(); ++k)
      if (space_len_at(s, s.size() - k) == k) n = k;
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::optional<size_t> theme_color_slot(std::string_view name) {
  static constexpr std::string_view kSlots[] = {"dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
                                                "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};
  for (size_t i = 0; i < 12; ++i)
    if (kSlots[i] == name) return i;
  return std::nullopt;
}

std::optional<std::string> normalize_hex_color(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  if (s.size() != 6 && s.size() != 8) return std::nullopt;
  for (char c : s)
    if (!is_hex(c)) return std::nullopt;
  // The leading pair of eight digits is alpha: "FF1A2B3C" becomes "#1a2b3c".
  if (s.size() == 8) s.remove_prefix(2);
  std::string out = "#";
  for (char c : s) out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

uint8_t hex_color_alpha(std::string_view text) {
  std::string_view s = trim_unicode_space(text);
  // The normalising call serves as the hex check, so the digit arithmetic below meets hex digits
  // alone. "80FF0000" gives 8 << 4 | 0 = 128.
  if (s.size() != 8 || !normalize_hex_color(s)) return 0xFF;
  auto digit = [](char c) { return static_cast<uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
  return static_cast<uint8_t>(digit(s[0]) << 4 | digit(s[1]));
}

Result<std::string, PackageError> system_color_last(const xml::Event& tag) {
  // A lastClr that is present but malformed falls through to val, like a missing one.
  if (auto last = QX_TRY(attribute(tag, "lastClr")))
    if (auto c = normalize_hex_color(*last)) return std::move(*c);
  auto val = QX_TRY(attribute(tag, "val"));
  return std::string(val && *val == "window" ? "#ffffff" : "#000000");
}

Result<Theme, PackageError> read_theme(std::string_view bytes) {
  Theme theme = styles::default_theme();
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  bool in_scheme = false;
  int slot = -1;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return theme;
    std::string_view name = xml::local_name(ev.name);
    if (ev.kind == xml::EventKind::Start) {
      if (name == "clrScheme") {
        in_scheme = true;
      } else if (in_scheme && slot < 0) {
        // Slot names are matched while no slot is open, so an element nested in a slot cannot
        // switch to another.
        if (auto s = theme_color_slot(name)) slot = static_cast<int>(*s);
      } else if (in_scheme) {
        if (name == "srgbClr") {
          if (auto val = QX_TRY(attribute(ev, "val")))
            if (auto c = normalize_hex_color(*val)) theme.colors[static_cast<size_t>(slot)] = std::move(*c);
        } else if (name == "sysClr") {
          // Unlike srgbClr, this replaces the default even without a usable lastClr, because the
          // fallback yields white or black.
          theme.colors[static_cast<size_t>(slot)] = QX_TRY(system_color_last(ev));
        }
      }
    } else if (ev.kind == xml::EventKind::End) {
      if (name == "clrScheme") {
        in_scheme = false;
        slot = -1;
      } else if (theme_color_slot(name)) {
        slot = -1;
      }
    }
  }
}

}  // namespace qx::read
