/*
 * Works out the number format a cell gets from its current one and a requested change. Fixed
 * choices map straight to a built-in or custom format, while the two decimal steps edit the text
 * of the format code. A built-in format is first turned into its code, so an edited result is
 * always custom. The functions keep no state and leave their input unchanged.
 */
#include <string>
#include <string_view>

#include "model/numfmt.h"
#include "base/text.h"
#include "ops/apply/formats.h"

namespace qx::formatting {

namespace {

bool is_placeholder(char c) { return c == '0' || c == '#' || c == '?'; }

// A lone "m", "h" or "s" is not enough: "mm:ss" is recognised by its ":s" and "h:mm" by its "h:".
bool is_date_or_time(std::string_view code) {
  const std::string lower = text::ascii_lowered(code);
  return lower.find_first_of("yd") != std::string::npos || lower.find("h:") != std::string::npos ||
         lower.find(":m") != std::string::npos || lower.find(":s") != std::string::npos;
}

// A "/" between a digit placeholder and a denominator: a decimal place has no meaning there.
bool is_fraction(std::string_view section) {
  // Starts at 1 and stops one short of the end so that both neighbours of the slash exist. "# ?/?"
  // and "# ?/8" both match.
  for (size_t i = 1; i + 1 < section.size(); ++i) {
    const char next = section[i + 1];
    if (section[i] == '/' && is_placeholder(section[i - 1]) && (is_placeholder(next) || (next >= '1' && next <= '9')))
      return true;
  }
  return false;
}

bool is_general(std::string_view code) { return text::ascii_iequals(code, "general"); }

// Where a scientific code's exponent begins in the section ("E+" or "E-", either case), or its end.
size_t mantissa_end(std::string_view section) {
  for (size_t i = 0; i + 1 < section.size(); ++i)
    if ((section[i] == 'E' || section[i] == 'e') && (section[i + 1] == '+' || section[i + 1] == '-')) return i;
  return section.size();
}

}  // namespace

NumberFormat shift_decimals(const NumberFormat& f, int8_t step) {
  const bool up = step > 0;
  const auto* builtin = std::get_if<NumberFormat::Builtin>(&f.v);
  std::string code = builtin ? std::string(numfmt::builtin_format_code(builtin->id))
                             : std::get<NumberFormat::Custom>(f.v).pattern;
  // A view into `code`, so it must not be read once the text is edited; the steps below carry
  // plain offsets instead.
  const std::string_view first(code.data(), std::min(code.find(';'), code.size()));
  if (is_date_or_time(code) || is_fraction(first)) return f;
  // These codes have no digit placeholders to extend, so they start from a plain number.
  if (code == "@" || is_general(code)) return NumberFormat::custom(up ? "0.0" : "0");

  // Only the mantissa of the first section moves; the scan treats every character alike.
  const size_t end = mantissa_end(first);
  const size_t dot = std::string_view(first.data(), end).find('.');
  if (dot != std::string_view::npos) {
    if (up) {
      // The new digit goes after the decimals already there: "0.0%" becomes "0.00%".
      size_t at = dot + 1;
      while (at < end && is_placeholder(code[at])) ++at;
      code.insert(at, 1, '0');
    } else {
      // Drops the last placeholder after the point, and the point with it when no decimal is left:
      // "0.00" becomes "0.0", and "0.0" becomes "0".
      for (size_t j = end; j-- > dot + 1;) {
        if (!is_placeholder(code[j])) continue;
        code.erase(j, 1);
        if (j == dot + 1) code.erase(dot, 1);
        break;
      }
    }
  } else if (up) {
    // Without a point, one is added after the last placeholder, ahead of any suffix: "#,##0%"
    // becomes "#,##0.0%". With no placeholder it goes at the end of the mantissa.
    size_t at = end;
    for (size_t j = end; j-- > 0;)
      if (is_placeholder(code[j])) {
        at = j + 1;
        break;
      }
    code.insert(at, ".0");
  }
  return NumberFormat::custom(std::move(code));
}

NumberFormat mutated_number_format(const NumberFormat& current, const NumberFormatMutation& m) {
  using K = NumberFormatMutation::Kind;
  switch (m.kind) {
    case K::Automatic: return NumberFormat::builtin(0);
    case K::PlainText: return NumberFormat::builtin(49);
    case K::Number: return NumberFormat::builtin(4);
    case K::Percent: return NumberFormat::builtin(10);
    case K::Scientific: return NumberFormat::builtin(11);
    case K::Currency: return NumberFormat::custom("$#,##0.00");
    case K::Date: return NumberFormat::builtin(14);
    case K::Time: return NumberFormat::builtin(20);
    case K::Custom: return NumberFormat::custom(m.pattern);
    case K::IncreaseDecimal: return shift_decimals(current, 1);
    case K::DecreaseDecimal: return shift_decimals(current, -1);
  }
  // Reached only by a kind outside the list above, which leaves the format as it is.
  return current;
}

}  // namespace qx::formatting
