/*
 * Turns stylesheet references into concrete values: a colour reference into text, a cell format
 * index into a whole format. Theme colours go from hex text to bytes, through a tint step in hue,
 * saturation and lightness, and back to hex; RGB colours pass through as written, and indexed ones
 * come from a palette. A format starts as the default, and a font, fill or border whose index is
 * present and in range then replaces its own part, so a bad index costs only that part.
 */
#include "model/resolve.h"

#include <array>
#include <cmath>
#include <string_view>

namespace qx {

namespace {

// The legacy SpreadsheetML indexed palette, entries 0 to 63.
constexpr std::array<std::string_view, 64> kIndexed = {
    "#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff",  //
    "#000000", "#ffffff", "#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff", "#00ffff",  //
    "#800000", "#008000", "#000080", "#808000", "#800080", "#008080", "#c0c0c0", "#808080",  //
    "#9999ff", "#993366", "#ffffcc", "#ccffff", "#660066", "#ff8080", "#0066cc", "#ccccff",  //
    "#000080", "#ff00ff", "#ffff00", "#00ffff", "#800080", "#800000", "#008080", "#0000ff",  //
    "#00ccff", "#ccffff", "#ccffcc", "#ffff99", "#99ccff", "#ff99cc", "#cc99ff", "#ffcc99",  //
    "#3366ff", "#33cccc", "#99cc00", "#ffcc00", "#ff9900", "#ff6600", "#666699", "#969696",  //
    "#003366", "#339966", "#003300", "#333300", "#993300", "#993366", "#333399", "#333333",  //
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_color(const uint8_t rgb[3]) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "#";
  for (int i = 0; i < 3; ++i) {
    out.push_back(kHex[rgb[i] >> 4]);
    out.push_back(kHex[rgb[i] & 15]);
  }
  return out;
}

// Keeps NaN, like a plain min/max clamp that never compares it.
double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// Rounds to the nearest byte: 0.5 gives 127.5 and so 128. The negated test also sends NaN to 0, so
// the cast sees only values that fit.
uint8_t to_byte(double v) {
  double r = std::round(v * 255);
  if (!(r > 0)) return 0;
  return r >= 255 ? 255 : static_cast<uint8_t>(r);
}

// Changes lightness only; hue and saturation carry over. Pure red with tint 0.5 goes from
// lightness 0.5 to 0.75, which makes c 0.5 and m 0.5 and gives #ff8080.
void apply_tint(uint8_t rgb[3], double tint) {
  const double r = rgb[0] / 255.0, g = rgb[1] / 255.0, b = rgb[2] / 255.0;
  const double mx = std::fmax(r, std::fmax(g, b)), mn = std::fmin(r, std::fmin(g, b));
  const double l = (mx + mn) * 0.5, d = mx - mn;
  double h = 0, s = 0;
  // Greys have no hue, and skipping them also avoids a division by zero at black and white.
  if (d != 0) {
    s = d / (1 - std::fabs(2 * l - 1));
    double sixths;
    if (mx == r) {
      sixths = std::fmod((g - b) / d, 6.0);
      // Hues between magenta and red come out negative: for #ff00ff, -1 becomes 5, or 300 degrees.
      if (sixths < 0) sixths += 6;
    } else if (mx == g) {
      sixths = (b - r) / d + 2;
    } else {
      sixths = (r - g) / d + 4;
    }
    h = sixths * 60;
  }
  // A negative tint scales lightness towards 0 and a positive one moves it towards 1: -0.5 takes 1
  // to 0.5, and 0.5 takes 0 to 0.5.
  const double l2 = clamp01(tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint);
  const double c = s * (1 - std::fabs(2 * l2 - 1));
  const double hh = h / 60;
  double h2 = std::fmod(hh, 2.0);
  if (h2 < 0) h2 += 2;
  const double x = c * (1 - std::fabs(h2 - 1));
  const double t = std::trunc(hh);
  const int sector = std::isnan(t) ? 0 : static_cast<int>(std::fmax(-1, std::fmin(t, 6)));
  double ch[3];
  switch (sector) {
    case 0: ch[0] = c, ch[1] = x, ch[2] = 0; break;
    case 1: ch[0] = x, ch[1] = c, ch[2] = 0; break;
    case 2: ch[0] = 0, ch[1] = c, ch[2] = x; break;
    case 3: ch[0] = 0, ch[1] = x, ch[2] = c; break;
    case 4: ch[0] = x, ch[1] = 0, ch[2] = c; break;
    default: ch[0] = c, ch[1] = 0, ch[2] = x; break;
  }
  // Lifts the three channels equally, so that the largest and smallest average to l2.
  const double m = l2 - c / 2;
  for (int i = 0; i < 3; ++i) rgb[i] = to_byte(ch[i] + m);
}

std::optional<std::string> theme_color(const Stylesheet& s, uint8_t idx, double tint) {
  if (idx > 11) return std::nullopt;
  // Indices 0 to 3 read the theme slots in swapped pairs, 0 from slot 1 and 1 from slot 0; 4 to 11
  // are used directly.
  static constexpr uint8_t kSlot[4] = {1, 0, 3, 2};
  const std::string& text = s.theme.colors[idx < 4 ? kSlot[idx] : idx];
  std::string_view hex = text;
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  // Text that is not six hex digits after an optional # is returned untouched, with the tint
  // ignored.
  if (hex.size() != 6) return text;
  uint8_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return text;
    rgb[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  // Without a tint the trip through lightness is skipped and the text is only normalised, so
  // 4472C4 gives #4472c4.
  if (tint != 0) apply_tint(rgb, tint);
  return hex_color(rgb);
}

}  // namespace

bool NumberFormat::eq(const NumberFormat& o) const {
  // Must come first, because std::get throws on the wrong alternative. A built-in and a custom
  // format are thus unequal whatever pattern they stand for.
  if (v.index() != o.v.index()) return false;
  if (is_builtin()) return std::get<Builtin>(v).id == std::get<Builtin>(o.v).id;
  return std::get<Custom>(v).pattern == std::get<Custom>(o.v).pattern;
}

bool CapturedFormat::eq(const CapturedFormat& o) const {
  // Fills match when both are absent, or when both are present and equal.
  bool fill_eq = fill ? (o.fill && fill->eq(*o.fill)) : !o.fill;
  return font.eq(o.font) && fill_eq && border.eq(o.border) && numberFormat.eq(o.numberFormat) &&
         alignment.eq(o.alignment) && fill_extra.eq(o.fill_extra) && extra.eq(o.extra);
}

bool CapturedFormat::is_default() const {
  // The mere presence of a fill makes the format non-default, whereas a border counts only by its
  // edges and extras.
  return font.is_default() && !fill && !border.has_edges() && border.extra.empty() &&
         numberFormat.eq(NumberFormat::builtin(0)) && alignment.is_default() && fill_extra.empty() && extra.empty();
}

namespace styles {

std::optional<std::string> resolve_color(const Stylesheet& s, const Color& c) {
  switch (c.kind()) {
    case Color::Kind::Rgb: return std::get<Color::Rgb>(c.v).text;
    case Color::Kind::Auto: return std::nullopt;
    case Color::Kind::Indexed: {
      uint8_t i = std::get<Color::Indexed>(c.v).index;
      if (i >= 64) return std::nullopt;
      // A non-empty entry in the stylesheet's own palette overrides the built-in one; numbers from
      // 64 on are refused before either is consulted.
      if (i < s.indexed_colors.size() && !s.indexed_colors[i].empty()) return s.indexed_colors[i];
      return std::string(kIndexed[i]);
    }
    case Color::Kind::Theme: {
      const auto& t = std::get<Color::Theme>(c.v);
      return theme_color(s, t.idx, t.tint);
    }
  }
  return std::nullopt;
}

CapturedFormat resolve_cell_format(const Stylesheet& s, std::optional<uint32_t> index) {
  CapturedFormat out;
  if (!index || *index >= s.cell_xfs.size()) return out;
  const CellFormat& f = s.cell_xfs[*index];
  if (f.font && *f.font < s.fonts.size()) out.font = s.fonts[*f.font];
  if (f.fill && *f.fill < s.fills.size()) {
    out.fill = s.fills[*f.fill].solid;
    out.fill_extra = s.fills[*f.fill].extra;
  }
  if (f.border && *f.border < s.borders.size()) out.border = s.borders[*f.border].clone();
  if (f.num_fmt_id) {
    uint16_t id = *f.num_fmt_id;
    // Set first as the fallback: an id from 164 on becomes custom only if the stylesheet holds a
    // code for it, and lower ids stay built-in without a lookup.
    out.numberFormat = NumberFormat::builtin(id);
    if (id >= 164)
      if (const std::string* code = s.codes.find(s.num_fmts, id)) out.numberFormat = NumberFormat::custom(*code);
  }
  if (f.alignment) out.alignment = *f.alignment;
  out.extra = f.extra;
  return out;
}

}  // namespace styles
}  // namespace qx
