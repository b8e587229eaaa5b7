// The registry's names with their ids, in id order; aliases follow the name they share an id with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qx::test {

// Ids run from 0 to 176 without a gap, but an entry's position is not its id: each alias pushes
// the later entries one place on. COVARIANCE.P repeats id 39, so COVARIANCE.S, id 40, stands at
// index 41. Read the id from the pair, and expect several names for one id when looking up the
// other way. A new alias belongs directly after the name whose id it shares, or the order breaks
// for callers that rely on it.
inline const std::vector<std::pair<std::string, int>>& function_names() {
  // Built on the first call, and only once even if threads race to it, as the language guarantees
  // for a local static. The vector is left on the heap on purpose of lifetime: no destructor runs
  // at exit, so code that still runs then can use the list. As the function is inline, the files
  // that include this header share one list.
  static const auto* t = new std::vector<std::pair<std::string, int>>{
      {"SUM", 0}, {"SUMIF", 1}, {"SUMIFS", 2}, {"SUMPRODUCT", 3}, {"MMULT", 4}, {"PRODUCT", 5}, {"ABS", 6},
      {"SIGN", 7}, {"ROUND", 8}, {"ROUNDUP", 9}, {"ROUNDDOWN", 10}, {"MROUND", 11}, {"QUOTIENT", 12},
      {"SERIESSUM", 13}, {"CEILING", 14}, {"FLOOR", 15}, {"INT", 16}, {"TRUNC", 17}, {"MOD", 18},
      {"POWER", 19}, {"SQRT", 20}, {"EXP", 21}, {"LN", 22}, {"LOG", 23}, {"LOG10", 24}, {"PI", 25},
      {"TANH", 26}, {"SIN", 27}, {"COS", 28}, {"TAN", 29}, {"SINH", 30}, {"COSH", 31}, {"ASIN", 32},
      {"ACOS", 33}, {"ATAN", 34}, {"ATAN2", 35}, {"DEGREES", 36}, {"RADIANS", 37}, {"CORREL", 38},
      {"COVAR", 39}, {"COVARIANCE.P", 39}, {"COVARIANCE.S", 40}, {"SLOPE", 41}, {"INTERCEPT", 42},
      {"PERCENTILE", 43}, {"PERCENTILE.INC", 43}, {"QUARTILE", 44}, {"QUARTILE.INC", 44},
      {"RANDBETWEEN", 45}, {"AVERAGE", 46}, {"COUNT", 47}, {"COUNTA", 48}, {"COUNTBLANK", 49},
      {"COUNTIF", 50}, {"COUNTIFS", 51}, {"AVERAGEIF", 52}, {"AVERAGEIFS", 53}, {"MAXIFS", 54},
      {"MINIFS", 55}, {"MIN", 56}, {"MAX", 57}, {"MEDIAN", 58}, {"MODE", 59}, {"MODE.SNGL", 59},
      {"STDEV", 60}, {"STDEV.S", 60}, {"STDEVP", 61}, {"STDEV.P", 61}, {"VAR", 62}, {"VAR.S", 62},
      {"VARP", 63}, {"VAR.P", 63}, {"LARGE", 64}, {"SMALL", 65}, {"RANK", 66}, {"RANK.EQ", 66},
      {"AVERAGEA", 67}, {"MAXA", 68}, {"MINA", 69}, {"STDEVA", 70}, {"GEOMEAN", 71}, {"HARMEAN", 72},
      {"AVEDEV", 73}, {"DEVSQ", 74}, {"SKEW", 75}, {"KURT", 76}, {"TRIMMEAN", 77}, {"SUMSQ", 78},
      {"LEN", 79}, {"LEFT", 80}, {"RIGHT", 81}, {"MID", 82}, {"FIND", 83}, {"SEARCH", 84},
      {"SUBSTITUTE", 85}, {"REPLACE", 86}, {"TRIM", 87}, {"UPPER", 88}, {"LOWER", 89}, {"PROPER", 90},
      {"CLEAN", 91}, {"REPT", 92}, {"EXACT", 93}, {"T", 94}, {"CHAR", 95}, {"CODE", 96}, {"VALUE", 97},
      {"NUMBERVALUE", 98}, {"TEXT", 99}, {"TEXTJOIN", 100}, {"CONCAT", 101}, {"CONCATENATE", 101},
      {"DATE", 102}, {"YEAR", 103}, {"MONTH", 104}, {"DAY", 105}, {"WEEKDAY", 106}, {"WEEKNUM", 107},
      {"ISOWEEKNUM", 108}, {"TEXTBEFORE", 109}, {"TEXTAFTER", 110}, {"EDATE", 111}, {"EOMONTH", 112},
      {"TODAY", 113}, {"NOW", 114}, {"HOUR", 115}, {"MINUTE", 116}, {"SECOND", 117}, {"TIME", 118},
      {"DATEDIF", 119}, {"DATEVALUE", 120}, {"DAYS", 121}, {"TIMEVALUE", 122}, {"YEARFRAC", 123},
      {"WORKDAY.INTL", 124}, {"CONVERT", 125}, {"FORMULATEXT", 126}, {"NETWORKDAYS", 127},
      {"NETWORKDAYS.INTL", 128}, {"WORKDAY", 129}, {"IF", 130}, {"IFERROR", 131}, {"IFNA", 132},
      {"IFS", 133}, {"SWITCH", 134}, {"AND", 135}, {"OR", 136}, {"NOT", 137}, {"XOR", 138},
      {"TRUE", 139}, {"FALSE", 140}, {"VLOOKUP", 141}, {"HLOOKUP", 142}, {"INDEX", 143},
      {"OFFSET", 144}, {"MATCH", 145}, {"XLOOKUP", 146}, {"XMATCH", 147}, {"SUBTOTAL", 148},
      {"AGGREGATE", 149}, {"CHOOSE", 150}, {"ROW", 151}, {"COLUMN", 152}, {"ROWS", 153},
      {"COLUMNS", 154}, {"TRANSPOSE", 155}, {"ISBLANK", 156}, {"ISNUMBER", 157}, {"ISTEXT", 158},
      {"ISLOGICAL", 159}, {"ISERROR", 160}, {"ISERR", 161}, {"ISNA", 162}, {"ISEVEN", 163},
      {"ISODD", 164}, {"NA", 165}, {"N", 166}, {"LOOKUP", 167}, {"INDIRECT", 168}, {"ADDRESS", 169},
      {"HYPERLINK", 170}, {"FV", 171}, {"PMT", 172}, {"PV", 173}, {"NPER", 174}, {"NPV", 175},
      {"NORMDIST", 176}, {"NORM.DIST", 176},
  };
  // The reference stays valid until the program ends, so callers may keep it or pointers into it
  // without a copy. It is const because they all see the same vector.
  return *t;
}

}  // namespace qx::test
