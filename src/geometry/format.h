// Chart value formatting: numbers written with the number-format code of an axis or a data
// label by chart layout's own formatter, which reads the common subset of codes (sections,
// literals, digit placeholders, decimals, grouping, percent, currency and colour brackets) and
// gives no text for the rest (dates, times, exponents, conditions), and the plain fallbacks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qx::geometry {

struct PointLookup;

std::optional<std::string> format_with_code(double value, std::string_view code);
// No decimals when |value| >= 100 or it is within 0.01 of a whole number, else one.
std::string number_text(double value);
// The value under its code when the formatter reads the code, else as number_text writes it.
std::string formatted_number(double value, std::optional<std::string_view> code);
// The fraction as a percentage with the same decimals rule and "%".
std::string percent_text(double fraction);
// The literal text before the first placeholder and after it, quotes removed, escapes resolved.
std::pair<std::string, std::string> split_literals(std::string_view section);
std::string group_thousands(std::string_view number);
// The text of a rich data label's field: "VALUE", "CATEGORYNAME", "SERIESNAME" or "PERCENTAGE".
std::string label_field_text(std::string_view field, std::span<const PointLookup> lookups, const PointLookup& lookup,
                             uint64_t point, double total, std::optional<std::string_view> code);

}  // namespace qx::geometry
