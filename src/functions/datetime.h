// Date serials of the 1900 system and the reader of date texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx::datetime {

struct Ymd {
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  bool operator==(const Ymd&) const = default;
};

// The serial of a date; months and days outside their ranges roll over. (1900, 2, 29) is 60.
int64_t serial_from_ymd(int64_t year, int64_t month, int64_t day);
// The date of a serial >= 0; 0 is (1900, 1, 0) and 60 the leap day 1900 never had.
Ymd date_from_serial(int64_t serial);
// A whole-day serial for a date text such as 2024-01-05, 5 Jan 2024 or Jan 5; `now` gives the
// year when the text has none.
std::optional<int64_t> parse_date_text(std::string_view text, std::optional<double> now);

std::optional<int64_t> month_from_name(std::string_view token);
std::optional<int64_t> expand_year(std::string_view token);
std::optional<int64_t> year_like(std::string_view token);

}  // namespace qx::datetime
