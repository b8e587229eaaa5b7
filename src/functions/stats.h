// Statistics, finance and unit conversion: dispersion and moments, order statistics, paired
// statistics, the normal distribution, the time-value-of-money functions and CONVERT.
#pragma once

#include <span>

#include "calc/eval.h"
#include "functions/registry.h"

namespace qx::functions {

using StatsRoutine = void (*)(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// Dispersion and moments.
void var(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void varp(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void stdev(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void stdevp(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void stdeva(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void devsq(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void avedev(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void kurt(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void skew(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void geomean(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void harmean(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// Order statistics.
void large(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void small(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void percentile(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void quartile(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void mode(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void rank(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void trimmean(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// Paired statistics.
void covar(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void covariance_s(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void correl(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void slope(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void intercept(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

// The normal distribution, and W. J. Cody's rational approximation of erfc it rests on.
void normdist(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
double erfc(double x);

// Time value of money.
void fv(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void pv(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void pmt(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void nper(CellValue& out, std::span<const Expr> args, EvalContext& ctx);
void npv(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

void convert(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

struct StatsEntry {
  FunctionId id;
  StatsRoutine routine;
};

// The dispatcher's entries for this family, by function id.
inline constexpr StatsEntry kStatsRoutines[] = {
    {38, correl},   {39, covar},      {40, covariance_s}, {41, slope},    {42, intercept}, {43, percentile},
    {44, quartile}, {59, mode},       {60, stdev},        {61, stdevp},   {62, var},       {63, varp},
    {64, large},    {65, small},      {66, rank},         {70, stdeva},   {71, geomean},   {72, harmean},
    {73, avedev},   {74, devsq},      {75, skew},         {76, kurt},     {77, trimmean},  {125, convert},
    {171, fv},      {172, pmt},       {173, pv},          {174, nper},    {175, npv},      {176, normdist},
};

}  // namespace qx::functions
