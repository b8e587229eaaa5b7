// Number-format codes: the built-in table, the code parser with its per-thread cache, and the
// value formatter that turns a cell value and a code into display text and colour.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/value.h"

namespace qx::numfmt {

enum class TokenKind : uint8_t {
  Digit,
  DecimalPoint,
  Comma,
  Percent,
  Exponent,
  Slash,
  TextPlaceholder,
  General,
  Literal,
  Skip,
  Fill,
  Year,
  Month,
  Day,
  Hour,
  Second,
  Elapsed,
  AmPm,
};

// One token of a section. Payload by kind: Digit `ch` ('0', '#', '?'); Exponent `plus` and `ch` ('E' or 'e');
// Year..Second `count` (run length); Elapsed `ch` ('h', 'm', 's') and `count`;
// Literal `text`; AmPm `text` (morning) and `text2` (afternoon): "AM" and "PM", or the letters of "a/p" as written.
struct NumberFormatToken {
  TokenKind kind = TokenKind::Literal;
  char ch = 0;
  bool plus = false;
  uint8_t count = 0;
  std::string text;
  std::string text2;

  bool is_date_time() const { return kind >= TokenKind::Year; }
  bool operator==(const NumberFormatToken&) const = default;
};

enum class ConditionOp : uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal, NotEqual };

struct SectionCondition {
  ConditionOp op = ConditionOp::Less;
  double threshold = 0;
  bool holds(double x) const;
};

struct NumberFormatSection {
  std::vector<NumberFormatToken> tokens;
  std::optional<std::string> color;  // "#RRGGBB"
  std::optional<SectionCondition> condition;

  bool has(TokenKind k) const;
  bool has_date_time() const;
};

// One to four sections; immutable once built.
struct ParsedNumberFormat {
  std::vector<NumberFormatSection> sections;
  size_t size() const { return sections.size(); }
};

using SharedFormat = std::shared_ptr<const ParsedNumberFormat>;

// The code of a built-in id; "General" for ids without a code of their own.
std::string_view builtin_format_code(uint16_t id);

// Never fails; the result has one to four sections.
ParsedNumberFormat parse_format(std::string_view code);

// parse_format through the calling thread's cache (two generations of 128 codes; codes over
// 256 bytes are not cached).
SharedFormat parsed_format(std::string_view code);

// True when `s` begins with "general" in any ASCII letter case.
bool starts_with_general(std::string_view s);

struct FormattedValue {
  std::string text;
  std::optional<std::string> color;  // "#RRGGBB"
  bool operator==(const FormattedValue&) const = default;
};

struct SectionChoice {
  size_t index = 0;
  bool show_minus = false;
  bool operator==(const SectionChoice&) const = default;
};

// The section a number selects; `sections` must not be empty.
SectionChoice select_section(std::span<const NumberFormatSection> sections, double x);

std::string format_general(double x);

// The calendar date of a whole serial day, as the formatter writes it (the 1900 system's day 0 is
// 1900-01-00 and its day 60 the 29 February 1900 it counts), and the serial day of a date.
struct CalendarDate {
  int64_t year = 0;
  unsigned month = 1, day = 1;
};
CalendarDate calendar_date(int64_t serial_day, bool date1904);
int64_t serial_day(int64_t year, unsigned month, unsigned day, bool date1904);
FormattedValue format_number(double x, std::string_view code, bool date1904);
// Display text and colour of a value under a code; never fails.
FormattedValue format_value(const CellValue& v, std::string_view code, bool date1904);
// TEXT's text: a negative elapsed time keeps its sign; none for a code the application refuses
// ("mm###") and for a date it cannot show (negative, or past the year 9999).
std::optional<std::string> text_function(const CellValue& v, std::string_view code, bool date1904);

}  // namespace qx::numfmt
