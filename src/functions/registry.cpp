// The table of worksheet functions, its index by name and the dispatcher of scalar calls.
#include "functions/registry.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "calc/eval/lambda.h"
#include "functions/args.h"
#include "functions/array/array_forms.h"
#include "functions/core_functions.h"
#include "functions/dates.h"
#include "functions/lookups.h"
#include "functions/array/regression.h"
#include "functions/stats.h"
#include "functions/table.h"
#include "functions/text.h"

namespace qx::functions {
namespace {

// Argument positions count from zero. SUMIF, COUNTIF, LARGE and PERCENTILE list position 1, their
// second argument, while VLOOKUP, HLOOKUP and RANK list position 0. A row that names positions
// here must not also carry kElementWise, which rows_are_sound enforces.
constexpr uint8_t kFirst[] = {0};
constexpr uint8_t kSecond[] = {1};
// In SUMIFS(values, range1, criterion1, range2, criterion2, ...) the values take position 0, so
// the criteria fall on the even positions from 2. The table lists five range and criterion pairs.
// AVERAGEIFS, MAXIFS and MINIFS share it because their arguments are laid out the same way.
constexpr uint8_t kIfsCriteria[] = {2, 4, 6, 8, 10};
// COUNTIFS has no leading values argument, so each criterion sits one position earlier than in
// SUMIFS: COUNTIFS(range1, criterion1, range2, criterion2) has them at 1 and 3. Using kIfsCriteria
// for it would pick out the ranges instead.
constexpr uint8_t kCountifsCriteria[] = {1, 3, 5, 7, 9};

// Short form for the flags column of kRows.
constexpr uint8_t kEach = kElementWise;

// The registry's functions in id order, then the names known only as special forms, then RAND,
// which is volatile by name though no routine serves it.
constexpr FunctionInfo kRows[] = {
    {.name = "SUM", .id = ids::kSum, .routine = sum, .form = array::form_sum},
    {.name = "SUMIF", .id = ids::kSumif, .routine = sumif, .least = 2, .most = 3, .lifted = kSecond},
    {.name = "SUMIFS", .id = ids::kSumifs, .routine = sumifs, .least = 3, .lifted = kIfsCriteria},
    {.name = "SUMPRODUCT", .id = ids::kSumproduct, .routine = sumproduct, .least = 1, .form = array::form_sumproduct},
    {.name = "MMULT", .id = ids::kMmult, .routine = mmult, .least = 2, .most = 2, .form = array::form_mmult},
    {.name = "PRODUCT", .id = ids::kProduct, .routine = product, .form = array::form_product},
    {.name = "ABS", .id = ids::kAbs, .routine = abs_, .least = 1, .most = 1, .flags = kEach},
    {.name = "SIGN", .id = ids::kSign, .routine = sign, .least = 1, .most = 1, .flags = kEach},
    {.name = "ROUND", .id = ids::kRound, .routine = round_, .least = 2, .most = 2, .flags = kEach},
    {.name = "ROUNDUP", .id = ids::kRoundup, .routine = roundup, .least = 1, .most = 2, .flags = kEach},
    {.name = "ROUNDDOWN", .id = ids::kRounddown, .routine = rounddown_or_trunc, .least = 1, .most = 2, .flags = kEach},
    {.name = "MROUND", .id = ids::kMround, .routine = mround, .least = 2, .most = 2, .flags = kEach},
    {.name = "QUOTIENT", .id = ids::kQuotient, .routine = quotient, .least = 2, .most = 2, .flags = kEach},
    {.name = "SERIESSUM", .id = ids::kSeriessum, .routine = seriessum, .least = 4, .most = 4},
    {.name = "CEILING", .id = ids::kCeiling, .routine = ceiling, .least = 2, .most = 2, .flags = kEach},
    {.name = "FLOOR", .id = ids::kFloor, .routine = floor_, .least = 2, .most = 2, .flags = kEach},
    {.name = "INT", .id = ids::kInt, .routine = int_, .least = 1, .most = 1, .flags = kEach},
    {.name = "TRUNC", .id = ids::kTrunc, .routine = rounddown_or_trunc, .least = 1, .most = 2, .flags = kEach},
    {.name = "MOD", .id = ids::kMod, .routine = mod, .least = 2, .most = 2, .flags = kEach},
    {.name = "POWER", .id = ids::kPower, .routine = power, .least = 2, .most = 2, .flags = kEach},
    {.name = "SQRT", .id = ids::kSqrt, .routine = sqrt_, .least = 1, .most = 1, .flags = kEach},
    {.name = "EXP", .id = ids::kExp, .routine = exp_, .least = 1, .most = 1, .flags = kEach},
    {.name = "LN", .id = ids::kLn, .routine = ln, .least = 1, .most = 1, .flags = kEach},
    {.name = "LOG", .id = ids::kLog, .routine = log_, .least = 1, .most = 2, .flags = kEach},
    {.name = "LOG10", .id = ids::kLog10, .routine = log10_, .least = 1, .most = 1, .flags = kEach},
    {.name = "PI", .id = ids::kPi, .routine = pi, .most = 0},
    {.name = "TANH", .id = ids::kTanh, .routine = tanh_, .least = 1, .most = 1, .flags = kEach},
    {.name = "SIN", .id = ids::kSin, .routine = sin_, .least = 1, .most = 1, .flags = kEach},
    {.name = "COS", .id = ids::kCos, .routine = cos_, .least = 1, .most = 1, .flags = kEach},
    {.name = "TAN", .id = ids::kTan, .routine = tan_, .least = 1, .most = 1, .flags = kEach},
    {.name = "SINH", .id = ids::kSinh, .routine = sinh_, .least = 1, .most = 1, .flags = kEach},
    {.name = "COSH", .id = ids::kCosh, .routine = cosh_, .least = 1, .most = 1, .flags = kEach},
    {.name = "ASIN", .id = ids::kAsin, .routine = asin_, .least = 1, .most = 1, .flags = kEach},
    {.name = "ACOS", .id = ids::kAcos, .routine = acos_, .least = 1, .most = 1, .flags = kEach},
    {.name = "ATAN", .id = ids::kAtan, .routine = atan_, .least = 1, .most = 1, .flags = kEach},
    {.name = "ATAN2", .id = ids::kAtan2, .routine = atan2_, .least = 2, .most = 2, .flags = kEach},
    {.name = "DEGREES", .id = ids::kDegrees, .routine = degrees, .least = 1, .most = 1, .flags = kEach},
    {.name = "RADIANS", .id = ids::kRadians, .routine = radians, .least = 1, .most = 1, .flags = kEach},

    {.name = "CORREL", .id = ids::kCorrel, .routine = correl, .least = 2, .most = 2},
    {.name = "COVAR", .alias = "COVARIANCE.P", .id = ids::kCovar, .routine = covar, .least = 2, .most = 2},
    {.name = "COVARIANCE.S", .id = ids::kCovarianceS, .routine = covariance_s, .least = 2, .most = 2},
    {.name = "SLOPE", .id = ids::kSlope, .routine = slope, .least = 2, .most = 2},
    {.name = "INTERCEPT", .id = ids::kIntercept, .routine = intercept, .least = 2, .most = 2},
    {.name = "PERCENTILE", .alias = "PERCENTILE.INC", .id = ids::kPercentile, .routine = percentile, .least = 2,
     .most = 2, .lifted = kSecond},
    {.name = "QUARTILE", .alias = "QUARTILE.INC", .id = ids::kQuartile, .routine = quartile, .least = 2, .most = 2,
     .lifted = kSecond},
    {.name = "RANDBETWEEN", .id = ids::kRandbetween, .routine = randbetween, .least = 2, .most = 2, .flags = kVolatile},
    {.name = "AVERAGE", .id = ids::kAverage, .routine = average, .form = array::form_average},
    {.name = "COUNT", .id = ids::kCount, .routine = count, .form = array::form_count},
    {.name = "COUNTA", .id = ids::kCounta, .routine = counta, .form = array::form_counta},
    {.name = "COUNTBLANK", .id = ids::kCountblank, .routine = countblank, .least = 1, .most = 1},
    {.name = "COUNTIF", .id = ids::kCountif, .routine = countifs, .least = 2, .most = 2, .lifted = kSecond},
    {.name = "COUNTIFS", .id = ids::kCountifs, .routine = countifs, .least = 2, .lifted = kCountifsCriteria},
    {.name = "AVERAGEIF", .id = ids::kAverageif, .routine = averageif, .least = 2, .most = 3, .lifted = kSecond},
    {.name = "AVERAGEIFS", .id = ids::kAverageifs, .routine = averageifs, .least = 3, .lifted = kIfsCriteria},
    {.name = "MAXIFS", .id = ids::kMaxifs, .routine = maxifs, .least = 3, .lifted = kIfsCriteria},
    {.name = "MINIFS", .id = ids::kMinifs, .routine = minifs, .least = 3, .lifted = kIfsCriteria},
    {.name = "MIN", .id = ids::kMin, .routine = min, .form = array::form_min},
    {.name = "MAX", .id = ids::kMax, .routine = max, .form = array::form_max},
    {.name = "MEDIAN", .id = ids::kMedian, .routine = median},
    {.name = "MODE", .alias = "MODE.SNGL", .id = ids::kMode, .routine = mode},
    {.name = "STDEV", .alias = "STDEV.S", .id = ids::kStdev, .routine = stdev},
    {.name = "STDEVP", .alias = "STDEV.P", .id = ids::kStdevp, .routine = stdevp},
    {.name = "VAR", .alias = "VAR.S", .id = ids::kVar, .routine = var},
    {.name = "VARP", .alias = "VAR.P", .id = ids::kVarp, .routine = varp},
    {.name = "LARGE", .id = ids::kLarge, .routine = large, .least = 2, .most = 2, .lifted = kSecond},
    {.name = "SMALL", .id = ids::kSmall, .routine = small, .least = 2, .most = 2, .lifted = kSecond},
    {.name = "RANK", .alias = "RANK.EQ", .id = ids::kRank, .routine = rank, .least = 2, .most = 3, .lifted = kFirst},
    {.name = "AVERAGEA", .id = ids::kAveragea, .routine = averagea},
    {.name = "MAXA", .id = ids::kMaxa, .routine = maxa},
    {.name = "MINA", .id = ids::kMina, .routine = mina},
    {.name = "STDEVA", .id = ids::kStdeva, .routine = stdeva},
    {.name = "GEOMEAN", .id = ids::kGeomean, .routine = geomean},
    {.name = "HARMEAN", .id = ids::kHarmean, .routine = harmean},
    {.name = "AVEDEV", .id = ids::kAvedev, .routine = avedev},
    {.name = "DEVSQ", .id = ids::kDevsq, .routine = devsq},
    {.name = "SKEW", .id = ids::kSkew, .routine = skew},
    {.name = "KURT", .id = ids::kKurt, .routine = kurt},
    {.name = "TRIMMEAN", .id = ids::kTrimmean, .routine = trimmean, .least = 2, .most = 2},
    {.name = "SUMSQ", .id = ids::kSumsq, .routine = sumsq},

    {.name = "LEN", .id = ids::kLen, .routine = len, .least = 1, .most = 1, .flags = kEach},
    {.name = "LEFT", .id = ids::kLeft, .routine = left, .least = 1, .most = 2, .flags = kEach},
    {.name = "RIGHT", .id = ids::kRight, .routine = right, .least = 1, .most = 2, .flags = kEach},
    {.name = "MID", .id = ids::kMid, .routine = mid, .least = 3, .most = 3, .flags = kEach},
    {.name = "FIND", .id = ids::kFind, .routine = find, .least = 2, .most = 3, .flags = kEach},
    {.name = "SEARCH", .id = ids::kSearch, .routine = search, .least = 2, .most = 3, .flags = kEach},
    {.name = "SUBSTITUTE", .id = ids::kSubstitute, .routine = substitute, .least = 3, .most = 4, .flags = kEach},
    {.name = "REPLACE", .id = ids::kReplace, .routine = replace, .least = 4, .most = 4, .flags = kEach},
    {.name = "TRIM", .id = ids::kTrim, .routine = trim, .least = 1, .most = 1, .flags = kEach},
    {.name = "UPPER", .id = ids::kUpper, .routine = upper, .least = 1, .most = 1, .flags = kEach},
    {.name = "LOWER", .id = ids::kLower, .routine = lower, .least = 1, .most = 1, .flags = kEach},
    {.name = "PROPER", .id = ids::kProper, .routine = proper, .least = 1, .most = 1, .flags = kEach},
    {.name = "CLEAN", .id = ids::kClean, .routine = clean, .least = 1, .most = 1, .flags = kEach},
    {.name = "REPT", .id = ids::kRept, .routine = rept, .least = 2, .most = 2, .flags = kEach},
    {.name = "EXACT", .id = ids::kExact, .routine = exact, .least = 2, .most = 2, .flags = kEach},
    {.name = "T", .id = ids::kT, .routine = t_value, .least = 1, .most = 1, .flags = kEach},
    {.name = "CHAR", .id = ids::kChar, .routine = char_of, .least = 1, .most = 1, .flags = kEach},
    {.name = "CODE", .id = ids::kCode, .routine = code, .least = 1, .most = 1, .flags = kEach},
    {.name = "VALUE", .id = ids::kValue, .routine = value, .least = 1, .most = 1, .flags = kEach},
    {.name = "NUMBERVALUE", .id = ids::kNumbervalue, .routine = numbervalue, .least = 1, .most = 3, .flags = kEach},
    {.name = "TEXT", .id = ids::kText, .routine = text_format, .least = 2, .most = 2, .flags = kEach},
    {.name = "TEXTJOIN", .id = ids::kTextjoin, .routine = textjoin, .least = 3, .form = array::form_textjoin},
    {.name = "CONCAT", .alias = "CONCATENATE", .id = ids::kConcat, .routine = concat, .form = array::form_concat},

    {.name = "DATE", .id = ids::kDate, .routine = date, .least = 3, .most = 3, .flags = kEach},
    {.name = "YEAR", .id = ids::kYear, .routine = year, .least = 1, .most = 1, .flags = kEach},
    {.name = "MONTH", .id = ids::kMonth, .routine = month, .least = 1, .most = 1, .flags = kEach},
    {.name = "DAY", .id = ids::kDay, .routine = day, .least = 1, .most = 1, .flags = kEach},
    {.name = "WEEKDAY", .id = ids::kWeekday, .routine = weekday, .least = 1, .most = 2, .flags = kEach},
    {.name = "WEEKNUM", .id = ids::kWeeknum, .routine = weeknum, .least = 1, .most = 2, .flags = kEach},
    // A second argument is refused once the first has been read: its error comes first.
    {.name = "ISOWEEKNUM", .id = ids::kIsoweeknum, .routine = isoweeknum, .least = 1, .flags = kEach},
    {.name = "TEXTBEFORE", .id = ids::kTextbefore, .routine = textbefore, .least = 2, .most = 6, .flags = kEach},
    {.name = "TEXTAFTER", .id = ids::kTextafter, .routine = textafter, .least = 2, .most = 6, .flags = kEach},
    {.name = "EDATE", .id = ids::kEdate, .routine = edate, .least = 2, .most = 2, .flags = kEach},
    {.name = "EOMONTH", .id = ids::kEomonth, .routine = eomonth, .least = 2, .most = 2, .flags = kEach},
    {.name = "TODAY", .id = ids::kToday, .routine = today, .most = 0, .flags = kVolatile},
    {.name = "NOW", .id = ids::kNow, .routine = now, .most = 0, .flags = kVolatile},
    {.name = "HOUR", .id = ids::kHour, .routine = hour, .least = 1, .most = 1, .flags = kEach},
    {.name = "MINUTE", .id = ids::kMinute, .routine = minute, .least = 1, .most = 1, .flags = kEach},
    {.name = "SECOND", .id = ids::kSecond, .routine = second, .least = 1, .most = 1, .flags = kEach},
    {.name = "TIME", .id = ids::kTime, .routine = time, .least = 3, .most = 3, .flags = kEach},
    {.name = "DATEDIF", .id = ids::kDatedif, .routine = datedif, .least = 3, .most = 3, .flags = kEach},
    {.name = "DATEVALUE", .id = ids::kDatevalue, .routine = datevalue, .least = 1, .most = 1},
    {.name = "DAYS", .id = ids::kDays, .routine = days, .least = 2, .most = 2},
    {.name = "TIMEVALUE", .id = ids::kTimevalue, .routine = timevalue, .least = 1, .most = 1},
    {.name = "YEARFRAC", .id = ids::kYearfrac, .routine = yearfrac, .least = 2, .most = 3},
    {.name = "WORKDAY.INTL", .id = ids::kWorkdayIntl, .routine = workday_intl, .least = 2, .most = 4},
    {.name = "CONVERT", .id = ids::kConvert, .routine = convert, .least = 3, .most = 3},
    {.name = "FORMULATEXT", .id = ids::kFormulatext, .routine = formulatext, .least = 1, .most = 1},
    {.name = "NETWORKDAYS", .id = ids::kNetworkdays, .routine = networkdays, .least = 2, .most = 3},
    {.name = "NETWORKDAYS.INTL", .id = ids::kNetworkdaysIntl, .routine = networkdays_intl, .least = 2, .most = 4},
    {.name = "WORKDAY", .id = ids::kWorkday, .routine = workday, .least = 2, .most = 3},

    {.name = "IF", .id = ids::kIf, .routine = if_, .least = 2, .most = 3, .form = array::form_if},
    {.name = "IFERROR", .id = ids::kIferror, .routine = iferror, .least = 2, .most = 2, .form = array::form_iferror},
    {.name = "IFNA", .id = ids::kIfna, .routine = ifna, .least = 2, .most = 2, .form = array::form_ifna},
    {.name = "IFS", .id = ids::kIfs, .routine = ifs, .least = 2, .flags = kEach},
    {.name = "SWITCH", .id = ids::kSwitch, .routine = switch_, .least = 3},
    {.name = "AND", .id = ids::kAnd, .routine = and_},
    {.name = "OR", .id = ids::kOr, .routine = or_},
    {.name = "NOT", .id = ids::kNot, .routine = not_, .least = 1, .most = 1, .flags = kEach},
    {.name = "XOR", .id = ids::kXor, .routine = xor_},
    {.name = "TRUE", .id = ids::kTrue, .routine = true_, .most = 0},
    {.name = "FALSE", .id = ids::kFalse, .routine = false_, .most = 0},

    {.name = "VLOOKUP", .id = ids::kVlookup, .routine = vlookup, .least = 3, .most = 4, .lifted = kFirst},
    {.name = "HLOOKUP", .id = ids::kHlookup, .routine = hlookup, .least = 3, .most = 4, .lifted = kFirst},
    {.name = "INDEX", .id = ids::kIndex, .routine = index, .least = 2, .most = 4, .form = array::form_index},
    {.name = "OFFSET", .id = ids::kOffset, .routine = offset, .least = 3, .most = 5, .flags = kVolatile},
    {.name = "MATCH", .id = ids::kMatch, .routine = match, .least = 2, .most = 3, .form = array::form_match},
    {.name = "XLOOKUP", .id = ids::kXlookup, .routine = xlookup, .least = 3, .most = 6, .form = array::form_xlookup},
    {.name = "XMATCH", .id = ids::kXmatch, .routine = xmatch, .least = 2, .most = 4, .form = array::form_xmatch},
    {.name = "SUBTOTAL", .id = ids::kSubtotal, .routine = subtotal, .least = 2},
    {.name = "AGGREGATE", .id = ids::kAggregate, .routine = aggregate, .least = 3},
    {.name = "CHOOSE", .id = ids::kChoose, .routine = choose, .least = 2},
    {.name = "ROW", .id = ids::kRow, .routine = row, .most = 1, .form = array::form_row},
    {.name = "COLUMN", .id = ids::kColumn, .routine = column, .most = 1, .form = array::form_column},
    {.name = "ROWS", .id = ids::kRows, .routine = rows, .least = 1, .most = 1, .form = array::form_rows},
    {.name = "COLUMNS", .id = ids::kColumns, .routine = columns, .least = 1, .most = 1, .form = array::form_columns},
    {.name = "TRANSPOSE", .id = ids::kTranspose, .routine = transpose, .least = 1, .most = 1,
     .form = array::form_transpose},

    {.name = "ISBLANK", .id = ids::kIsblank, .routine = isblank, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISNUMBER", .id = ids::kIsnumber, .routine = isnumber, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISTEXT", .id = ids::kIstext, .routine = istext, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISLOGICAL", .id = ids::kIslogical, .routine = islogical, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISERROR", .id = ids::kIserror, .routine = iserror, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISERR", .id = ids::kIserr, .routine = iserr, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISNA", .id = ids::kIsna, .routine = isna, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISEVEN", .id = ids::kIseven, .routine = iseven, .least = 1, .most = 1, .flags = kEach},
    {.name = "ISODD", .id = ids::kIsodd, .routine = isodd, .least = 1, .most = 1, .flags = kEach},
    {.name = "NA", .id = ids::kNa, .routine = na, .most = 0},
    {.name = "N", .id = ids::kN, .routine = n, .least = 1, .most = 1, .flags = kEach},

    {.name = "LOOKUP", .id = ids::kLookup, .routine = lookup, .least = 2, .most = 3},
    {.name = "INDIRECT", .id = ids::kIndirect, .routine = indirect, .least = 1, .most = 2, .flags = kVolatile},
    {.name = "ADDRESS", .id = ids::kAddress, .routine = address, .least = 2, .most = 5},
    {.name = "HYPERLINK", .id = ids::kHyperlink, .routine = hyperlink, .least = 1, .most = 2},

    {.name = "FV", .id = ids::kFv, .routine = fv, .least = 3, .most = 5},
    {.name = "PMT", .id = ids::kPmt, .routine = pmt, .least = 3, .most = 5},
    {.name = "PV", .id = ids::kPv, .routine = pv, .least = 3, .most = 5},
    {.name = "NPER", .id = ids::kNper, .routine = nper, .least = 3, .most = 5},
    {.name = "NPV", .id = ids::kNpv, .routine = npv, .least = 2},

    {.name = "NORMDIST", .alias = "NORM.DIST", .id = ids::kNormdist, .routine = normdist, .least = 4, .most = 4},

    {.name = "ANCHORARRAY", .form = array::form_anchorarray},
    {.name = "BYCOL", .form = eval::form_bycol},
    {.name = "BYROW", .form = eval::form_byrow},
    {.name = "CHOOSECOLS", .form = array::form_choosecols},
    {.name = "CHOOSEROWS", .form = array::form_chooserows},
    {.name = "DROP", .form = array::form_drop},
    {.name = "EXPAND", .form = array::form_expand},
    {.name = "FILTER", .form = array::form_filter},
    {.name = "FREQUENCY", .form = array::form_frequency},
    {.name = "HSTACK", .form = array::form_hstack},
    {.name = "LAMBDA", .form = eval::form_lambda},
    {.name = "LET", .form = eval::form_let},
    {.name = "LINEST", .form = array::form_linest},
    {.name = "LOGEST", .form = array::form_logest},
    {.name = "MAKEARRAY", .form = eval::form_makearray},
    {.name = "MAP", .form = eval::form_map},
    {.name = "REDUCE", .form = eval::form_reduce},
    {.name = "SCAN", .form = eval::form_scan},
    {.name = "SEQUENCE", .form = array::form_sequence},
    {.name = "SORT", .form = array::form_sort},
    {.name = "SORTBY", .form = array::form_sortby},
    {.name = "TAKE", .form = array::form_take},
    {.name = "TEXTSPLIT", .form = array::form_textsplit},
    {.name = "TOCOL", .form = array::form_tocol},
    {.name = "TOROW", .form = array::form_torow},
    {.name = "TREND", .form = array::form_trend},
    {.name = "UNIQUE", .form = array::form_unique},
    {.name = "VSTACK", .form = array::form_vstack},
    {.name = "WRAPCOLS", .form = array::form_wrapcols},
    {.name = "WRAPROWS", .form = array::form_wraprows},

    {.name = "RAND", .flags = kVolatile},
};

// Counts every row, including those without an id, so it exceeds kFunctionCount. The table holds
// 208 rows, of which the first 177 have an id and a routine. Code that indexes by FunctionId must
// compare against kFunctionCount, not this.
constexpr size_t kRowCount = std::size(kRows);
// The longest name is NETWORKDAYS.INTL with exactly 16 characters. This limit sizes both the
// upper-casing buffer and the table of lengths, so a longer name means raising it here; the
// assertion on kIndex.first stops the build until that is done.
constexpr size_t kMaxName = 16;

// Checks at compile time what the lookup and the dispatcher take for granted about kRows. It
// returns false at the first bad row, then compares the tallies with fixed totals, so a row that
// is dropped, added or given the wrong flag breaks the build instead of changing behaviour
// quietly.
constexpr bool rows_are_sound() {
  // The two form tallies count names rather than rows, so an aliased row with a form counts twice.
  size_t element_wise = 0, forms = 0, forms_with_id = 0;
  for (size_t i = 0; i < kRowCount; ++i) {
    const FunctionInfo& r = kRows[i];
    // Rows below kFunctionCount must sit at the index equal to their id, because function_info and
    // call_function use kRows[id] directly; swapping two rows would run the wrong routine. They
    // also need a routine and a satisfiable argument range. Later rows must have neither id nor
    // routine, since the dispatcher turns away ids from kFunctionCount up.
    if (i < kFunctionCount ? r.id != i || !r.routine || r.least > r.most : r.id != kUnknownFunction || r.routine)
      return false;
    // The two ways of describing array arguments exclude each other: a row is either marked
    // element-wise as a whole or names single positions in lifted.
    if (r.has(kElementWise) && !r.lifted.empty()) return false;
    if (r.has(kVolatile) && !r.alias.empty()) return false;  // the graph tells a prefix by the length
    element_wise += r.has(kElementWise) ? 1 : 0;
    // CONCAT is the one row with both a form and an alias, so it adds 2, for CONCAT and
    // CONCATENATE. The 53 rows with a form therefore give 54.
    forms += (r.form ? 1 : 0) + (r.form && !r.alias.empty() ? 1 : 0);
    // The 23 rows that have both an id and a form, plus CONCATENATE, give 24. The remaining 30 of
    // the 54 are the names known only as special forms.
    forms_with_id += (r.form && r.id != kUnknownFunction ? 1 : 0) + (r.form && !r.alias.empty() ? 1 : 0);
  }
  // These totals are exact, so they have to be updated together with the table. Giving one more
  // row the kEach flag, for example, makes the first tally 80 and fails the assertion until 79 is
  // changed as well.
  return element_wise == 79 && forms == 54 && forms_with_id == 24;
}
// gcc cannot fold a function's address against null where the null sanitizer instruments it.
#ifndef QX_SANITIZE
static_assert(rows_are_sound());
#endif

// One entry of the name index. The name views the string literal in kRows, so nothing is copied
// and it stays valid for the whole run.
struct Name {
  std::string_view name;
  // An index into kRows, not a FunctionId, since rows without an id are indexed too. Eight bits
  // hold rows 0 to 255, enough for the present 208. Past 256 rows the casts in make_index would
  // wrap without a diagnostic and names would resolve to the wrong row, so widen this type first.
  uint8_t row;
};

// Computed by a lambda called on the spot because the result is needed as an array extent. Each of
// the 208 rows contributes its name, and the 11 rows with an alias contribute one more, which
// gives 219.
constexpr size_t kNameCount = [] {
  size_t n = 0;
  for (const FunctionInfo& r : kRows) n += r.alias.empty() ? 1 : 2;
  return n;
}();

// Every name and alias sorted by (length, name), and the first index of each length.
struct Index {
  // Names of equal length form one contiguous run, ordered alphabetically within it.
  std::array<Name, kNameCount> sorted{};
  // Has a slot for each length from 0 to 17. The slot past kMaxName exists so that the run of
  // 16-character names also has an end: names of length n occupy the indices from first[n] up to,
  // but not including, first[n + 1].
  std::array<uint16_t, kMaxName + 2> first{};
};

// Builds the index in three steps that depend on their order: collect the names, sort them, then
// record where each length starts. The last step reads the sorted array in a single forward pass
// and would give meaningless bounds on an unsorted one.
constexpr Index make_index() {
  Index ix;
  size_t k = 0;
  // A name and its alias get separate entries with the same row, so looking up STDEV.S returns the
  // very same FunctionInfo as STDEV. This pushes exactly kNameCount entries, which fills the array
  // completely.
  for (size_t i = 0; i < kRowCount; ++i) {
    ix.sorted[k++] = Name{kRows[i].name, static_cast<uint8_t>(i)};
    if (!kRows[i].alias.empty()) ix.sorted[k++] = Name{kRows[i].alias, static_cast<uint8_t>(i)};
  }
  // Length decides first and the text only breaks ties. The order therefore begins N, T, then FV,
  // IF, LN, NA, OR, PI, PV, and then the names of three characters. find_upper_cased relies on
  // this same order for its binary search.
  std::sort(ix.sorted.begin(), ix.sorted.end(), [](const Name& a, const Name& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  // The position is deliberately not reset between lengths, since the names only grow longer along
  // the array.
  size_t i = 0;
  // After the inner loop, i is the number of names shorter than len. With two names of one
  // character and seven of two, first[1] is 0, first[2] is 2 and first[3] is 9. A length that no
  // name has gets the same start as the next length, which makes an empty run. The loop goes one
  // past kMaxName to fill the closing slot.
  for (size_t len = 0; len <= kMaxName + 1; ++len) {
    while (i < kNameCount && ix.sorted[i].name.size() < len) ++i;
    ix.first[len] = static_cast<uint16_t>(i);
  }
  // By now each slot from 0 to kMaxName + 1 has been written, so a lookup never reads a leftover
  // zero as a bound.
  return ix;
}

// A compile-time constant, so lookups need no start-up step, no lock and no care about the order
// in which static objects are initialised.
constexpr Index kIndex = make_index();

// With 219 names in all, 219 - 29 - 1 is 189. Adding or removing a name or an alias changes the
// count, and the figure here has to follow.
static_assert(kNameCount - 29 - 1 == 189, "the registry knows 189 names");
// first[17] is the number of names with at most 16 characters. A longer name would sort behind
// them and make this smaller than kNameCount. Such a name could never be found, because
// find_upper_cased rejects keys of that length before searching.
static_assert(kIndex.first[kMaxName + 1] == kNameCount, "every name fits 16 bytes");
// first[1] counts the names shorter than one character, so a row or alias left empty by mistake
// would make it 1 or more.
static_assert(kIndex.first[1] == 0, "no empty name");

// Equal names have equal length and text, so sorting leaves them side by side and comparing
// neighbours is enough. A duplicate, say an alias that repeats another row's name, would otherwise
// leave one of the two rows unreachable by that name.
constexpr bool names_are_unique() {
  for (size_t i = 1; i < kNameCount; ++i)
    if (kIndex.sorted[i - 1].name == kIndex.sorted[i].name) return false;
  return true;
}
static_assert(names_are_unique());

// The row of `name` upper-cased in ASCII, with no allocation.
const FunctionInfo* find_upper_cased(std::string_view name) {
  // This test protects everything below it: it keeps the copy inside buf and keeps name.size() + 1
  // at 17 or less, the last valid slot of first. It also answers the empty name that remains when
  // find_function is given nothing but a prefix.
  if (name.empty() || name.size() > kMaxName) return nullptr;
  // Holds the bytes without a terminator, so it may only be read through key, which carries the
  // length. Neither leaves this function; the result points into kRows instead.
  char buf[kMaxName];
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Only a to z change, regardless of the locale, and bytes of non-ASCII characters pass through
    // untouched. Names in kRows must be written in upper case, since the key is compared with them
    // byte for byte.
    buf[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  const std::string_view key(buf, name.size());
  // Narrows the search to names of exactly the key's length. For "sum" the key is SUM and the run
  // starts at index 9, after the nine names of one or two characters.
  const Name* lo = kIndex.sorted.data() + kIndex.first[name.size()];
  const Name* hi = kIndex.sorted.data() + kIndex.first[name.size() + 1];
  // Comparing by text alone matches the sort order here because all entries between lo and hi have
  // the same length. Over the whole array this comparison would disagree with the order by length,
  // and the search could miss names that exist.
  const Name* it = std::lower_bound(lo, hi, key, [](const Name& e, std::string_view k) { return e.name < k; });
  // lower_bound gives the first entry not less than the key, which may be a different name or hi
  // itself. The test against hi has to come first, because for the longest names hi lies one past
  // the end of the array. The pointer returned stays valid for the whole run.
  return it != hi && it->name == key ? &kRows[it->row] : nullptr;
}

}  // namespace

// A plain index without a range check. It works because rows_are_sound ties each id to its row
// number; the caller must rule out kUnknownFunction beforehand.
const FunctionInfo& function_info(FunctionId id) { return kRows[id]; }

// Accepts a name in any letter case, with or without the prefixes used in workbook files, and
// returns null if the table does not hold it. Names known only as special forms, and RAND, are
// found as well; their rows have no routine.
const FunctionInfo* find_function(std::string_view name) {
  // The prefixes come off in one fixed order and at most once each. "_xlfn._xlws.SORT" becomes
  // SORT, but "_xlws.SORT" on its own keeps its prefix and is not found, and neither is a name
  // with "_xlfn." twice.
  if (auto rest = strip_prefix_ignore_case(name, "_xlfn.")) {
    name = *rest;
    if (auto rest2 = strip_prefix_ignore_case(name, "_xlws.")) name = *rest2;
  }
  return find_upper_cased(name);
}

// Takes the name as it stands, so "_xlfn.CONCAT" gives null here while find_function resolves it.
// Letter case is still ignored and aliases still count.
const FunctionInfo* find_unprefixed_function(std::string_view name) { return find_upper_cased(name); }

// Distinguishes a missing prefix, which gives nullopt, from a name that consists of the prefix
// alone, which gives an empty view. The result is a view into the caller's characters, so it must
// not outlive them.
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view name, std::string_view prefix) {
  // The length is tested first so that the comparison always sees a full-length piece of the name.
  if (name.size() < prefix.size() || !text::ascii_iequals(name.substr(0, prefix.size()), prefix)) return std::nullopt;
  return name.substr(prefix.size());
}

// kUnknownFunction has two meanings here: the name is not in the table, or its row has no id, as
// with FILTER, LET or RAND. A caller that must tell these apart needs find_function and the row
// itself.
FunctionId lookup_function(std::string_view name) {
  const FunctionInfo* f = find_function(name);
  return f ? f->id : kUnknownFunction;
}

// Checks the id, then the number of arguments, then runs the routine, and each path assigns out
// exactly once. The row's form, flags and lifted positions are not consulted, so any treatment
// they call for has to happen before this scalar call.
void call_function(CellValue& out, FunctionId id, std::span<const Expr> args, EvalContext& ctx) {
  // Guards the index into kRows and also keeps out the rows at the table's end, which have no
  // routine to call.
  if (id >= kFunctionCount) {
    out = CellValue::error(ErrorCode::Name);
    return;
  }
  const FunctionInfo& f = kRows[id];
  // The count is checked before the routine sees any argument, so a wrong count takes precedence
  // over errors inside the arguments. ROUND with one argument and SUMIF with four both give a
  // Value error here. kAnyCount lifts only the upper limit: SUMIFS still needs three.
  if (args.size() < f.least || (f.most != kAnyCount && args.size() > f.most)) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  // The routine receives the argument expressions together with the context, not values computed
  // beforehand.
  CellResult r = f.routine(args, ctx);
  // A routine reports failure through its result, and the error code becomes an ordinary error
  // value in the cell. out is written only once the routine has returned.
  out = r ? std::move(*r) : CellValue::error(r.error());
}

}  // namespace qx::functions
