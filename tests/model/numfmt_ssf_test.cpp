// Differential test against ssf (SheetJS), an independent formatter. The codes and values are
// listed in numfmt_ssf.js; ssf's answers are computed there in one node process. Every
// difference must be one of the known divergences below, each explained.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <cstring>
#include <map>
#include <set>

#include "model/numfmt.h"
#include "numfmt_oracle.h"

namespace qx::numfmt {
namespace {

// One compared line of the script's output. The fields parsed, sec and general_code are filled
// only when the two texts differ, just before the divergences are tried. sec points into the
// sections held by parsed, so parsed must be set first and kept for as long as sec is used.
struct Case {
  std::string code;
  double value;
  bool date1904;
  std::string ssf, ours;
  SharedFormat parsed;
  const NumberFormatSection* sec;
  bool general_code;  // the whole code is General (the shortcut)
};

bool has_literal(const NumberFormatSection& s) { return s.has(TokenKind::Literal); }

std::string without(std::string s, std::string_view chars) {
  std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return s;
}

// The whole string has to be a number, otherwise the result is nullopt. "1.5E-05" is accepted,
// while "12%", "+5", a leading space and the empty string are not.
std::optional<double> as_number(const std::string& s) {
  double v;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Full names come before the short ones in the list. With "Sun" first, "Sunday" would leave "day"
// behind and equal dates would no longer compare equal.
std::string strip_day_names(std::string s) {
  for (const char* d : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sun", "Mon",
                        "Tue", "Wed", "Thu", "Fri", "Sat"}) {
    for (size_t p; (p = s.find(d)) != std::string::npos;) s.erase(p, strlen(d));
  }
  return s;
}

// Integer digit placeholders of the section, and fraction ones.
std::pair<std::string, std::string> placeholders(const NumberFormatSection& s) {
  std::string i, f;
  bool point = false;
  // "#,##0.0?" gives "###0" and "0?". The scan ends at the exponent, so the zeros in "E+00" are
  // not counted as decimal places.
  for (const auto& t : s.tokens) {
    if (t.kind == TokenKind::DecimalPoint) point = true;
    if (t.kind == TokenKind::Exponent) break;
    if (t.kind == TokenKind::Digit) (point ? f : i).push_back(t.ch);
  }
  return {i, f};
}

// Leading zeros of the integer part dropped, one kept before a non-digit.
std::string drop_leading_zeros(const std::string& s) {
  // A minus is set aside first and put back at the end. "-0012.5" becomes "-12.5", and "000.5"
  // becomes "0.5" because the last zero is followed by a point, not a digit.
  size_t start = (!s.empty() && s[0] == '-') ? 1 : 0, i = start;
  while (i + 1 < s.size() && s[i] == '0' && std::isdigit(static_cast<unsigned char>(s[i + 1]))) ++i;
  return s.substr(0, start) + s.substr(i);
}

// A known kind of difference. The applies function may use sec and parsed without checking them,
// so it must be called only for a case where they have been filled in.
struct Divergence {
  const char* name;
  const char* why;
  std::function<bool(const Case&)> applies;
};

const std::vector<Divergence>& divergences() {
  // Built once, on first use. The order matters for the counts, because the test credits a
  // difference to the first entry that applies and does not look further; a broad entry placed
  // early takes cases from the later ones. In the date limit, 1462 is the distance in days between
  // the two date systems, so serial 2957003 is the last one within 9999 when counting from 1904.
  static const std::vector<Divergence> list = {
      {"negative-date", "a negative number in a date or time section shows \"#######\"; ssf shows nothing",
       [](const Case& c) { return c.sec->has_date_time() && c.value < 0 && c.ours == "#######"; }},
      {"date-after-9999", "ssf stops at 9999-12-31 and shows nothing; the calendar here goes on",
       [](const Case& c) { return c.sec->has_date_time() && c.value + (c.date1904 ? 1462 : 0) > 2958465; }},
      {"carry-into-next-day",
       "a time that rounds up to midnight shows 0:00 of the next day; ssf shows 24:00 or truncates the seconds",
       [](const Case& c) {
         // Seconds since midnight, taken from the fraction of the day. From 86399.5 on, rounding
         // to whole seconds reaches 86400, the next midnight: 0.999995 gives 86399.568 and
         // applies, while 23:59:59 gives 86399 and does not. The small margin absorbs binary error
         // in the fraction.
         double secs = (c.value - std::floor(c.value)) * 86400;
         return c.sec->has_date_time() && secs >= 86399.5 - 1e-6;
       }},
      {"weekday-before-march-1900",
       "weekdays come from the proleptic calendar (serial 0 a Sunday, 1900-02-29 a Thursday); ssf counts the "
       "fictitious leap day, so its weekdays before 1900-03-01 are one day earlier",
       [](const Case& c) {
         // Serial 61 is 1900-03-01, where the two weekday counts meet again. Comparing without the
         // day names means that only the weekday may differ: at serial 1, "1900-01-01 Mon" and
         // "1900-01-01 Sun" are equal once stripped, but a different date would not be.
         return c.sec->has_date_time() && !c.date1904 && c.value < 61 &&
                strip_day_names(c.ours) == strip_day_names(c.ssf);
       }},
      {"elapsed-seconds-fraction",
       "[ss].0 counts whole seconds of x*86400 rounded to tenths; ssf is off by one second on some values",
       [](const Case& c) {
         // Both texts must be plain numbers. The limit of 1.0 allows the one-second slip and
         // nothing larger.
         auto a = as_number(c.ours), b = as_number(c.ssf);
         return c.code == "[ss].0" && a && b && std::fabs(*a - *b) <= 1.0;
       }},
      {"general-precision",
       "General fits 11 characters, the sign counted, with E notation below 1E-4; ssf does not count the sign and "
       "shows fixed notation down to 1E-9",
       [](const Case& c) {
         // The values are compared, not the layouts, so "1.234E-05" and "0.00001234" count as
         // equal. The tolerance is relative: -1234.56789 and -1234.567891 are 0.000001 apart
         // against about 0.0000012 allowed. Text with literals around the number does not parse,
         // and such a case moves on to the entries below.
         if (!c.general_code && !c.sec->has(TokenKind::General) && !c.sec->has(TokenKind::TextPlaceholder)) return false;
         auto a = as_number(c.ours), b = as_number(c.ssf);
         return a && b && std::fabs(*a - *b) <= 1e-9 * std::fabs(*a);
       }},
      {"general-with-literals", "literals around General are written, and the minus goes in front; ssf drops them or "
                                "puts the minus at the number",
       [](const Case& c) { return c.sec->has(TokenKind::General) && has_literal(*c.sec); }},
      {"text-placeholder-in-number",
       "\"@\" in the section chosen for a number writes the General text of its magnitude, with the section's "
       "literals; ssf formats the number as General",
       [](const Case& c) { return !c.sec->has_date_time() && c.sec->has(TokenKind::TextPlaceholder); }},
      {"minus-in-front", "the minus sign is put in front of the whole text (literals and padding included); ssf puts "
                         "it at the first digit",
       [](const Case& c) {
         // Only the place of the minus and the spacing may differ. "-$ 5" and "$ -5" both reduce
         // to "$5", while a different digit or literal keeps them apart.
         return c.ours.starts_with("-") && c.ssf.find('-') != std::string::npos &&
                without(c.ours, "- ") == without(c.ssf, "- ");
       }},
      {"minus-of-negative-zero",
       "a negative number that rounds to zero shows as its magnitude does, without a minus (\"0.00\"); ssf keeps "
       "the minus (\"-0.00\") and at times drops the zeros",
       [](const Case& c) {
         // No digit from 1 to 9 in ssf's text means that it rounded to zero. Ours must then equal
         // the text of the positive value: -0.001 under "0.00" has to show "0.00", exactly as
         // 0.001 does.
         return c.value < 0 && c.ssf.starts_with("-") && c.ssf.find_first_of("123456789") == std::string::npos &&
                c.ours == format_value(CellValue::number(-c.value), c.code, c.date1904).text;
       }},
      {"minus-in-conditional-sections",
       "with conditions, a section chosen without one gets a minus for a negative number; ssf adds none",
       [](const Case& c) {
         // Only the first three sections are searched for a condition. One condition among them is
         // enough, and the texts may differ by nothing but the leading minus.
         bool cond = false;
         for (size_t i = 0; i < c.parsed->size() && i < 3; ++i) cond |= c.parsed->sections[i].condition.has_value();
         return cond && c.value < 0 && c.ours == "-" + c.ssf;
       }},
      {"halves-on-decimal-form",
       "halves are decided on the fifteen-digit decimal form (1.005 shows 1.01); ssf rounds the binary value",
       [](const Case& c) {
         return c.ours == format_value(CellValue::number(c.value * (1 + 4e-16)), c.code, c.date1904).text;
       }},
      {"half-away-from-zero", "halves round away from zero (-2.5 shows -3); ssf rounds negative halves up",
       [](const Case& c) {
         auto [ip, fp] = placeholders(*c.sec);
         // Moves the last shown decimal place to the units, so that a half is a fraction of
         // exactly 0.5. -2.5 under "0" scales to 2.5, and -0.125 under "0.00" scales to 12.5; both
         // apply. The comparison is exact, so a product that is only close to a half does not
         // count.
         double scaled = std::fabs(c.value) * std::pow(10.0, static_cast<double>(fp.size()));
         return c.value < 0 && scaled - std::floor(scaled) == 0.5;
       }},
      {"literals-between-integer-placeholders",
       "with literals between integer placeholders, digits beyond the placeholders go before the first literal "
       "(\"123456-78-90-12\"); ssf drops them, and puts a minus inside the first placeholders",
       [](const Case& c) {
         const auto& t = c.sec->tokens;
         bool digit = false, lit_after_digit = false;
         // Looks for a digit, then a literal, then another digit, all before the decimal point.
         // "00-00" matches at its third placeholder. A literal ahead of the first digit does not
         // count, since nothing is split by it.
         for (const auto& k : t) {
           if (k.kind == TokenKind::DecimalPoint) break;
           if (k.kind == TokenKind::Digit && lit_after_digit) return true;
           if (k.kind == TokenKind::Digit) digit = true;
           if (k.kind == TokenKind::Literal && digit) lit_after_digit = true;
         }
         return false;
       }},
      {"leading-zero-placeholders", "every integer \"0\" placeholder shows a digit (\"0000.00\" shows 0001.00); ssf "
                                    "drops leading zeros",
       [](const Case& c) {
         auto [ip, fp] = placeholders(*c.sec);
         // A single "0" has no leading zero to drop, hence the minimum of two. For 1 under
         // "0000.00", "0001.00" shortens to "1.00", which must be exactly ssf's text.
         return std::count(ip.begin(), ip.end(), '0') >= 2 && drop_leading_zeros(c.ours) == c.ssf;
       }},
      {"question-mark-fraction", "a \"?\" fraction placeholder holds a digit, or a space when none is left; ssf "
                                 "neither counts it as a decimal place nor pads with it",
       [](const Case& c) {
         // Date and time sections are left out, and only placeholders after the point matter: a
         // "?" in the integer part does not apply.
         auto [ip, fp] = placeholders(*c.sec);
         return !c.sec->has_date_time() && fp.find('?') != std::string::npos;
       }},
      {"locale-bracket", "\"[$-409]\" names a locale and writes nothing; ssf writes \"$\"",
       [](const Case& c) { return c.code.starts_with("[$-409]") && without(c.ssf, "$") == c.ours; }},
      {"integer-part-without-zero",
       "without a \"0\" integer placeholder a value below 1 has an empty integer part (\".001\"); ssf writes \"0\"",
       [](const Case& c) {
         auto [ip, fp] = placeholders(*c.sec);
         std::string s = c.ours;
         auto p = s.find('.');
         // Applies only if the code has no integer "0" and our text has a point with no digit
         // before it. Inserting the zero at the point also works behind a minus: "-.5" becomes
         // "-0.5". The rest must then match ssf exactly.
         if (ip.find('0') != std::string::npos || p == std::string::npos) return false;
         if (p > 0 && std::isdigit(static_cast<unsigned char>(s[p - 1]))) return false;
         return s.insert(p, "0") == c.ssf;
       }},
      {"scientific-layout",
       "scientific codes follow their placeholders exactly: no point without fraction placeholders (\"0E+0\"), "
       "exponent width from the \"0\"s after E (\"E+000\"), exponents a multiple of the integer placeholder "
       "count, \"%\" scales but is not written; ssf differs on each (and misreads \"e+\")",
       [](const Case& c) {
         // Matched by exact code, so any difference under these codes is accepted. A scientific
         // code newly added to the script is not covered until it is listed here.
         static const std::vector<std::string> codes = {"0E+0",      "#E+0",       "0.0E+000",  "0.00e+00", "0.00E+00%",
                                                        "00.00E+00", "##0.00E+00", "###.0E+0", "#0.0E+0", "##0.0E+0"};
         return std::find(codes.begin(), codes.end(), c.code) != codes.end();
       }},
  };
  return list;
}

TEST(NumFmtSsf, AgreesWithSsfExceptKnownDivergences) {
  bool ok = false;
  std::string out = test::run_command(std::string("node '") + QX_SOURCE_DIR + "/tests/model/numfmt_ssf.js' '" +
                                          QX_SOURCE_DIR + "'",
                                      ok);
  ASSERT_TRUE(ok) << "node or ssf missing (run scripts/setup)";
  std::set<std::string> codes;
  std::set<double> values;
  size_t compared = 0, same = 0, unexplained = 0;
  std::map<std::string, size_t> per_divergence;
  for (auto line : test::split(out, '\n')) {
    // split returns an empty last part when the output ends in a newline.
    if (line.empty()) continue;
    // The fields are the code, the value, the 1904 flag and ssf's text. They are views into out,
    // which must stay unchanged during the loop. Code and text are decoded only after splitting,
    // so an encoded tab or newline inside them cannot break the line apart.
    auto f = test::split(line, '\t');
    ASSERT_EQ(f.size(), 4u) << line;
    if (f[3] == "!") continue;  // ssf refuses the code
    Case c;
    c.code = test::uri_decode(f[0]);
    c.value = 0;
    if (f[1] == "-0") c.value = -0.0;
    else std::from_chars(f[1].data(), f[1].data() + f[1].size(), c.value);
    c.date1904 = f[2] == "1";
    c.ssf = test::uri_decode(f[3]);
    c.ours = format_value(CellValue::number(c.value), c.code, c.date1904).text;
    codes.insert(c.code);
    // The set treats -0.0 and 0.0 as equal, so together they count as one value.
    values.insert(c.value);
    ++compared;
    if (c.ours == c.ssf) {
      ++same;
      continue;
    }
    c.parsed = parsed_format(c.code);
    // The section depends on the value as well as the code, so the divergences look at the one
    // chosen for this number and not simply at the first.
    c.sec = &c.parsed->sections[select_section(c.parsed->sections, c.value).index];
    std::string_view t = c.code;
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    // A blank code counts as General. The length test makes sure that nothing follows the seven
    // letters, so "General" with a suffix is left to its parsed section.
    c.general_code = t.empty() || (t.size() == 7 && starts_with_general(t));
    bool explained = false;
    for (const auto& d : divergences()) {
      if (d.applies(c)) {
        ++per_divergence[d.name];
        explained = true;
        break;
      }
    }
    if (!explained) {
      ++unexplained;
      // A non-fatal failure, so one run lists every unexplained difference. The value is printed
      // as the script sent it, which avoids a second rounding.
      ADD_FAILURE() << "code [" << c.code << "] value " << f[1] << (c.date1904 ? " (1904)" : "") << ": ssf ["
                    << c.ssf << "], ours [" << c.ours << "]";
    }
  }
  // Guards against a script that succeeds but prints little, which would otherwise pass with
  // nothing compared. Codes that ssf refuses do not count towards these minimums.
  EXPECT_GE(codes.size(), 200u);
  EXPECT_GE(values.size(), 50u);
  EXPECT_EQ(unexplained, 0u);
  std::string summary;
  for (const auto& [name, n] : per_divergence) summary += "  " + name + ": " + std::to_string(n) + "\n";
  RecordProperty("compared", static_cast<int>(compared));
  printf("compared %zu, identical %zu; known divergences:\n%s", compared, same, summary.c_str());
}

}  // namespace
}  // namespace qx::numfmt
