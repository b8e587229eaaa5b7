// The one table of worksheet functions. A row holds a name the evaluator treats as a function and
// its second name, if any; the registry id (kUnknownFunction for a name that has only a special
// form); the scalar routine and its least and most argument counts, which the dispatcher checks
// before the routine runs; how `eval::eval_value` lifts the function over arrays; whether a call
// makes its formula volatile; and the special form that `eval::eval_value` prefers.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "calc/eval/eval.h"

namespace qx::functions {

// A scalar routine's value, or the error that is its value.
using CellResult = Result<CellValue, ErrorCode>;
// Evaluates the arguments it needs, in its own order; the dispatcher has checked their count.
using Routine = CellResult(std::span<const Expr> args, EvalContext& ctx);

// The registry ids, in table order.
namespace ids {
enum : FunctionId {
  kSum, kSumif, kSumifs, kSumproduct, kMmult, kProduct, kAbs, kSign, kRound, kRoundup, kRounddown, kMround,
  kQuotient, kSeriessum, kCeiling, kFloor, kInt, kTrunc, kMod, kPower, kSqrt, kExp, kLn, kLog, kLog10, kPi,
  kTanh, kSin, kCos, kTan, kSinh, kCosh, kAsin, kAcos, kAtan, kAtan2, kDegrees, kRadians,
  kCorrel, kCovar, kCovarianceS, kSlope, kIntercept, kPercentile, kQuartile, kRandbetween, kAverage, kCount,
  kCounta, kCountblank, kCountif, kCountifs, kAverageif, kAverageifs, kMaxifs, kMinifs, kMin, kMax, kMedian,
  kMode, kStdev, kStdevp, kVar, kVarp, kLarge, kSmall, kRank, kAveragea, kMaxa, kMina, kStdeva, kGeomean,
  kHarmean, kAvedev, kDevsq, kSkew, kKurt, kTrimmean, kSumsq,
  kLen, kLeft, kRight, kMid, kFind, kSearch, kSubstitute, kReplace, kTrim, kUpper, kLower, kProper, kClean,
  kRept, kExact, kT, kChar, kCode, kValue, kNumbervalue, kText, kTextjoin, kConcat,
  kDate, kYear, kMonth, kDay, kWeekday, kWeeknum, kIsoweeknum, kTextbefore, kTextafter, kEdate, kEomonth,
  kToday, kNow, kHour, kMinute, kSecond, kTime, kDatedif, kDatevalue, kDays, kTimevalue, kYearfrac,
  kWorkdayIntl, kConvert, kFormulatext, kNetworkdays, kNetworkdaysIntl, kWorkday,
  kIf, kIferror, kIfna, kIfs, kSwitch, kAnd, kOr, kNot, kXor, kTrue, kFalse,
  kVlookup, kHlookup, kIndex, kOffset, kMatch, kXlookup, kXmatch, kSubtotal, kAggregate, kChoose, kRow,
  kColumn, kRows, kColumns, kTranspose,
  kIsblank, kIsnumber, kIstext, kIslogical, kIserror, kIserr, kIsna, kIseven, kIsodd, kNa, kN,
  kLookup, kIndirect, kAddress, kHyperlink,
  kFv, kPmt, kPv, kNper, kNpv,
  kNormdist,
};
}  // namespace ids

static_assert(ids::kNormdist + 1 == kFunctionCount);

// A most count of kAnyCount takes any number of arguments.
inline constexpr uint8_t kAnyCount = 0xFF;

enum FunctionFlag : uint8_t {
  kElementWise = 1,  // every argument lifted over arrays
  // Recomputed on every recalculation when called by this name as written, without a prefix;
  // OFFSET only when its area is not fixed by literals.
  kVolatile = 2,
};

struct FunctionInfo {
  std::string_view name;        // upper case, without a prefix
  std::string_view alias = {};  // the same function under a second name, or empty
  FunctionId id = kUnknownFunction;
  Routine* routine = nullptr;
  uint8_t least = 0, most = kAnyCount;
  uint8_t flags = 0;
  // The 0-based positions lifted over arrays of a function that is not element-wise.
  std::span<const uint8_t> lifted = {};
  SpecialForm form = nullptr;

  constexpr bool has(FunctionFlag f) const { return (flags & f) != 0; }
};

// The row of a known id (0 to kFunctionCount - 1).
const FunctionInfo& function_info(FunctionId id);
// The row of a function name as written: a leading "_xlfn." and, only after it, "_xlws." are
// dropped, then ASCII case is ignored. None for a name the table lacks.
const FunctionInfo* find_function(std::string_view name);
// The row of a name compared whole in any ASCII case, no prefix dropped.
const FunctionInfo* find_unprefixed_function(std::string_view name);

}  // namespace qx::functions
