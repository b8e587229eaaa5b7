// Conversions and orderings of cell values shared by the evaluator and the functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "model/value.h"

namespace qx::eval {

inline constexpr size_t kMaxTextChars = 32767;

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

Result<double, ErrorCode> value_to_number(const CellValue& v);
Result<std::string, ErrorCode> value_to_text(const CellValue& v);
Result<bool, ErrorCode> value_to_bool(const CellValue& v);
// A finite number, or none; reads decimals, percentages, mixed fractions and times of day.
std::optional<double> text_to_number(std::string_view text);
// A fraction of a day for a clock time such as 1:30 PM.
std::optional<double> parse_time_text(std::string_view text);
// A number as text, as the application writes it into a text: fifteen significant digits, in
// E notation from 1E+15 and below 1E-9.
std::string number_to_text(double x);
// The shortest decimal text that reads back as the number, without an exponent.
std::string shortest_number_text(double x);
// The text without white space (Unicode White_Space) at either end.
std::string_view trim_white_space(std::string_view text);
// Characters (not bytes) of a UTF-8 text.
size_t char_count(std::string_view text);
// Text of at most 32,767 characters, else #VALUE!.
CellValue capped_text_value(std::string text);
Ordering compare_values(const CellValue& a, const CellValue& b);
// Texts ordered character by character after case folding: other characters before numeric ones
// before alphabetic ones, by code point within a class; a prefix sorts first.
Ordering compare_text_ignore_case(std::string_view a, std::string_view b);
// Full Unicode lower-casing (the final-sigma rule included).
std::string lower_unicode(std::string_view text);
// Simple Unicode case folding, one code point for each, so character counts and positions stay:
// "Σ", "σ" and "ς" all fold to "σ" wherever they stand. Every comparison of texts without regard
// to letter case goes through it; bytes that are not UTF-8 are kept as they are.
std::string fold_case(std::string_view text);
// The case fold of one code point.
uint32_t fold_char(uint32_t c);
// The character at byte `i` of a text, case-folded, with `i` moved past it. A byte that starts no
// valid UTF-8 sequence stands for itself, as a value above every code point.
uint32_t next_folded_char(std::string_view text, size_t& i);
// Whether the texts' case folds are equal, without building them.
bool equal_ignore_case(std::string_view a, std::string_view b);
bool equal_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace qx::eval
