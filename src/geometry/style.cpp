/*
 * Turns declared text properties and colour texts into the values that chart text and shapes are
 * drawn with. A style passes through three steps: text_props reads it from the model, merge_props
 * lays an element's properties over the chart's, and text_style fills the gaps with defaults and
 * converts points to pixels. Until that last step typeface and colour are views into the model's
 * strings, so the model must outlive them. The colour helpers keep no state and can be called in
 * any order.
 */
#include "geometry/style.h"

#include <algorithm>
#include <cmath>

namespace qx::geometry {

std::optional<uint8_t> parse_hex_pair(char high, char low) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // A character that is no hexadecimal digit gives -1 and voids the pair; "7F" gives 7 * 16 + 15 =
  // 127.
  const int hi = digit(high), lo = digit(low);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

TextProps text_props(const std::optional<chart::ChartTextStyle>& style) {
  TextProps p;
  // No style leaves all properties unset, so merge_props then takes the chart's.
  if (!style) return p;
  p.size = style->size;
  p.spacing = style->spacing;
  if (style->typeface) p.typeface = *style->typeface;
  if (style->color) p.colour = *style->color;
  p.bold = style->bold;
  p.italic = style->italic;
  return p;
}

TextProps merge_props(const TextProps& element, const TextProps& chart) {
  TextProps out;
  // Being set is what counts, not being usable: an empty typeface on the element still hides the
  // chart's, and text_style then falls back to its default family.
  out.typeface = element.typeface ? element.typeface : chart.typeface;
  out.colour = element.colour ? element.colour : chart.colour;
  out.size = element.size ? element.size : chart.size;
  out.spacing = element.spacing ? element.spacing : chart.spacing;
  out.bold = element.bold != TriState::Unset ? element.bold : chart.bold;
  out.italic = element.italic != TriState::Unset ? element.italic : chart.italic;
  return out;
}

TextStyle text_style(const TextProps& props, double default_size, uint16_t default_weight) {
  TextStyle s;
  // An explicit False gives 400 even where the default weight is bold; only an unset flag takes
  // the default.
  s.weight = props.bold == TriState::False ? 400 : props.bold == TriState::True ? 700 : default_weight;
  // Points become pixels at 4/3, so 12 becomes 16. Zero, negative and non-finite sizes take
  // default_size, which is used unconverted and so must already be in pixels.
  if (props.size && *props.size > 0 && std::isfinite(*props.size))
    s.size = std::clamp(*props.size * 4 / 3, 1.0, 400.0);
  else
    s.size = default_size;
  s.family = props.typeface && !props.typeface->empty() ? std::string(*props.typeface) : "Calibri, sans-serif";
  s.spacing = props.spacing && std::isfinite(*props.spacing) ? std::clamp(*props.spacing * 4 / 3, -400.0, 400.0) : 0;
  s.italic = props.italic == TriState::True;
  s.colour = props.colour && !props.colour->empty() ? color_text(*props.colour) : "#222222";
  return s;
}

std::string color_text(std::string_view text) {
  if (text.starts_with('#')) return std::string(text);
  std::string out = "#";
  out += text;
  return out;
}

std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text) {
  // Accepts the text with or without the "#" that color_text adds; short forms of three digits
  // fail the length test.
  if (text.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  std::array<uint8_t, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    auto v = parse_hex_pair(text[2 * i], text[2 * i + 1]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// Wraps round the palette, so index 8 gets the first colour again.
std::string palette_color(uint64_t index) { return std::string(kPalette[index % kPalette.size()]); }

std::string series_color(std::optional<std::string_view> text, uint64_t index) {
  if (text && !text->empty()) return color_text(*text);
  return palette_color(index);
}

uint64_t channel_mean(std::span<const std::array<uint8_t, 4>> stops, unsigned channel, uint64_t count) {
  uint64_t sum = 0;
  for (const auto& s : stops) sum += s[channel];
  // The divisor is the caller's count, not the number of stops; a count of 0 gives 0 instead of a
  // division by zero.
  return count == 0 ? 0 : sum / count;
}

}  // namespace qx::geometry
