// Chart text styles and colours: the text properties a chart part declares, resolved into the
// family, pixel size, spacing, weight, slant and colour every chart text is drawn with, and the
// colour helpers chart layout shares. Nothing here fails; missing values take defaults.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chart/model.h"

namespace qx::geometry {

using chart::TriState;

// Declared text properties: sizes and spacing in points, texts borrowed from the chart model.
struct TextProps {
  std::optional<double> size;
  std::optional<double> spacing;
  std::optional<std::string_view> typeface;
  std::optional<std::string_view> colour;
  TriState bold = TriState::Unset;
  TriState italic = TriState::Unset;
};

// A resolved style: size and spacing in pixels.
struct TextStyle {
  std::string family;
  double size = 10;
  double spacing = 0;
  uint16_t weight = 400;
  bool italic = false;
  std::string colour;
};

constexpr std::array<std::string_view, 8> kPalette = {"#4472C4", "#ED7D31", "#A5A5A5", "#FFC000",
                                                      "#5B9BD5", "#70AD47", "#264478", "#9E480E"};

TextProps text_props(const std::optional<chart::ChartTextStyle>& style);
// The element's properties laid over the chart's, field by field.
TextProps merge_props(const TextProps& element, const TextProps& chart);
TextStyle text_style(const TextProps& props, double default_size, uint16_t default_weight);

// A copy of the text with a "#" in front when it has none; not validated otherwise.
std::string color_text(std::string_view text);
// Two hexadecimal digits, either case, as a byte.
std::optional<uint8_t> parse_hex_pair(char high, char low);
// "#RRGGBB" or "RRGGBB" into red, green and blue.
std::optional<std::array<uint8_t, 3>> parse_hex_color(std::string_view text);
std::string series_color(std::optional<std::string_view> text, uint64_t index);
std::string palette_color(uint64_t index);
// The sum of one channel (0 red … 3 alpha) over the stops, divided by count, truncated.
uint64_t channel_mean(std::span<const std::array<uint8_t, 4>> stops, unsigned channel, uint64_t count);

}  // namespace qx::geometry
