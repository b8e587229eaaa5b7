// Chart text measurement: the cut of a text to its first 120 characters, the width estimates of
// label margins and legends, legend line breaking, and the measured width of a label with the
// embedded face. A character is a Unicode scalar value throughout.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qx::geometry {

constexpr size_t kTextCut = 120;

// The next scalar value; an invalid byte reads as U+FFFD and moves one byte.
uint32_t next_scalar(std::string_view s, size_t& i);
size_t char_count(std::string_view s);
bool is_white_space(uint32_t c);
std::string_view trim_white_space(std::string_view s);
// The first `n` characters.
std::string_view cut_text(std::string_view s, size_t n = kTextCut);
// The pieces between line feeds, at least one.
std::vector<std::string_view> split_lines(std::string_view s);

// (n - 1) × spacing + 0.5 × n × size, not below 0.
double uniform_width(std::string_view s, double size, double spacing);
// The same with each character's advance from a fixed table in place of 0.5.
double advance_width(std::string_view s, double size, double spacing);
// The uniform estimate with the embedded face's advances in place of 0.5 em a character: what the
// drawn text takes, so that labels sized and right-aligned by it are neither cut nor misplaced.
double label_width(std::string_view s, double size, double spacing);

// Legend line breaking by the uniform estimate; the lines are views of `text`, at least one.
std::vector<std::string_view> wrap_text(std::string_view text, double max_width, double size, double spacing);

}  // namespace qx::geometry
