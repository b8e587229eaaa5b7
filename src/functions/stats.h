// Statistics, finance and unit conversion: dispersion and moments, order statistics, paired
// statistics, the normal distribution, the time-value-of-money functions and CONVERT.
#pragma once

#include "functions/table.h"

namespace qx::functions {

// Dispersion and moments.
Routine var, varp, stdev, stdevp, stdeva, devsq, avedev, kurt, skew, geomean, harmean;

// Order statistics.
Routine large, small, percentile, quartile, mode, rank, trimmean;

// Paired statistics.
Routine covar, covariance_s, correl, slope, intercept;

// The normal distribution, and W. J. Cody's rational approximation of erfc it rests on.
Routine normdist;
double erfc(double x);

// Time value of money.
Routine fv, pv, pmt, nper, npv;

Routine convert;

}  // namespace qx::functions
