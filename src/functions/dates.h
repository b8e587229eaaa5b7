// The date and time worksheet functions: parts, differences, week numbers and working days.
#pragma once

#include "functions/table.h"

namespace qx::functions {

Routine date, time, year, month, day, hour, minute, second, days, edate, eomonth, weekday, weeknum, isoweeknum,
    datevalue, timevalue, datedif, yearfrac;
Routine networkdays, networkdays_intl, workday, workday_intl;
// The context's time, as a whole day for TODAY; #VALUE! without one.
Routine today, now;

}  // namespace qx::functions
