// The colour scheme of a theme part: the twelve slot colours as "#rrggbb" texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/styles.h"
#include "opc/error.h"
#include "xml/tokenizer.h"

namespace qx::read {

// Slots the part does not set keep the default theme's colours.
Result<Theme, PackageError> read_theme(std::string_view bytes);

// dk1, lt1, dk2, lt2, accent1..accent6, hlink, folHlink -> 0..11.
std::optional<size_t> theme_color_slot(std::string_view local_name);

// Unicode white space removed at both ends.
std::string_view trim_unicode_space(std::string_view text);

// Six or eight hex digits (the first two of eight dropped), whitespace trimmed, as "#rrggbb".
std::optional<std::string> normalize_hex_color(std::string_view text);

// The alpha byte of eight hex digits, whitespace trimmed; 0xFF for any other text.
uint8_t hex_color_alpha(std::string_view text);

// A sysClr element: its lastClr, else white for "window", else black.
Result<std::string, PackageError> system_color_last(const xml::Event& tag);

}  // namespace qx::read
