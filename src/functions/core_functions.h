// The logical, information, math, rounding, counting and conditional functions: their scalar
// routines (logical, information, math, random, counting, conditional, subtotal) and ids.
#pragma once

#include <span>
#include <vector>

#include "calc/eval.h"
#include "functions/registry.h"

namespace qx::functions {

// Logical.
void if_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void ifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void switch_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void iferror(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void ifna(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void and_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void or_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void xor_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void not_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
// Lowers the limit-hit and name-error counts back to the given ones: a caught failure is forgotten
// (the limited flag stays, and nothing charged is given back).
void restore_counters(EvalContext& ctx, uint64_t limit_hits, uint64_t name_errors);

// Information.
void isblank(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void isnumber(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void istext(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void islogical(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void iserror(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void iserr(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void isna(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void iseven(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void isodd(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void n(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// Elementary math and rounding; a trailing "_" keeps a name apart from the C library's.
void abs_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void sign(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void sqrt_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void exp_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void ln(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void log_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void log10_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void power(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void mod(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void quotient(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void sin_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void cos_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void tan_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void asin_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void acos_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void atan_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void atan2_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void sinh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void cosh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void tanh_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void degrees(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void radians(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void round_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void roundup(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void rounddown_or_trunc(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void int_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void mround(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void ceiling(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void floor_(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void randbetween(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// Counting, averaging and extremes.
void count(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void counta(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void countblank(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void average(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void averagea(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void min(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void max(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void mina(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void maxa(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void median(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
// The middle value, or the mean of the two middle ones; #NUM! for none. Sorts `values`.
CellValue median_of(std::vector<double>& values);

// Conditional aggregates.
void sumif(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void sumifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
// COUNTIF runs it too, once the dispatcher has checked its two arguments.
void countifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void averageif(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void averageifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void maxifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void minifs(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

void subtotal(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void aggregate(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

struct CoreEntry {
  FunctionId id;
  void (*routine)(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
};

// The dispatcher's entries for this family, by function id; COUNTIF (50) runs COUNTIFS' routine.
inline constexpr CoreEntry kCoreRoutines[] = {
    {1, sumif}, {2, sumifs}, {6, abs_}, {7, sign}, {8, round_}, {9, roundup}, {10, rounddown_or_trunc}, {11, mround},
    {12, quotient}, {14, ceiling}, {15, floor_}, {16, int_}, {17, rounddown_or_trunc}, {18, mod}, {19, power},
    {20, sqrt_}, {21, exp_}, {22, ln}, {23, log_}, {24, log10_}, {26, tanh_}, {27, sin_}, {28, cos_}, {29, tan_},
    {30, sinh_}, {31, cosh_}, {32, asin_}, {33, acos_}, {34, atan_}, {35, atan2_}, {36, degrees}, {37, radians},
    {45, randbetween}, {46, average}, {47, count}, {48, counta}, {49, countblank}, {51, countifs}, {52, averageif},
    {53, averageifs}, {54, maxifs}, {55, minifs}, {56, min}, {57, max}, {58, median}, {67, averagea}, {68, maxa},
    {69, mina}, {130, if_}, {131, iferror}, {132, ifna}, {133, ifs}, {134, switch_}, {135, and_}, {136, or_},
    {137, not_}, {138, xor_}, {148, subtotal}, {149, aggregate}, {156, isblank}, {157, isnumber}, {158, istext},
    {159, islogical}, {160, iserror}, {161, iserr}, {162, isna}, {163, iseven}, {164, isodd}, {166, n},
};

}  // namespace qx::functions
