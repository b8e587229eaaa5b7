// The logical, information, math, rounding, counting and conditional functions: their scalar
// routines (logical, information, math, random, counting, conditional, subtotal).
#pragma once

#include <cstdint>
#include <vector>

#include "functions/table.h"

namespace qx::functions {

// Logical.
Routine if_, ifs, switch_, iferror, ifna, and_, or_, xor_, not_, true_, false_;
// Lowers the limit-hit and name-error counts back to the given ones: a caught failure is forgotten
// (the limited flag stays, and nothing charged is given back).
void restore_counters(EvalContext& ctx, uint64_t limit_hits, uint64_t name_errors);

// Information.
Routine isblank, isnumber, istext, islogical, iserror, iserr, isna, iseven, isodd, na, n;

// Elementary math and rounding; a trailing "_" keeps a name apart from the C library's.
Routine abs_, sign, sqrt_, exp_, ln, log_, log10_, power, mod, quotient, pi, sin_, cos_, tan_, asin_, acos_, atan_,
    atan2_, sinh_, cosh_, tanh_, degrees, radians;
Routine round_, roundup, rounddown_or_trunc, int_, mround, ceiling, floor_;
Routine randbetween;

// Counting, averaging and extremes.
Routine count, counta, countblank, average, averagea, min, max, mina, maxa, median;
// The middle value, or the mean of the two middle ones; #NUM! for none. Sorts `values`.
CellValue median_of(std::vector<double>& values);

// Conditional aggregates; COUNTIF runs COUNTIFS' routine.
Routine sumif, sumifs, countifs, averageif, averageifs, maxifs, minifs;

Routine subtotal, aggregate;

}  // namespace qx::functions
