// The date and time worksheet functions: parts, differences, week numbers and working days.
#pragma once

#include <span>

#include "calc/eval.h"

namespace qx::functions {

using DateRoutine = void(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

DateRoutine date, time, year, month, day, hour, minute, second, days, edate, eomonth, weekday, weeknum, isoweeknum,
    datevalue, timevalue, datedif, yearfrac;
DateRoutine networkdays, networkdays_intl, workday, workday_intl;

struct DateEntry {
  FunctionId id;
  DateRoutine* routine;
};

// The family's dispatch entries, by registry id.
inline constexpr DateEntry kDateRoutines[] = {
    {102, date},      {103, year},       {104, month},     {105, day},         {106, weekday},
    {107, weeknum},   {108, isoweeknum}, {111, edate},     {112, eomonth},     {115, hour},
    {116, minute},    {117, second},     {118, time},      {119, datedif},     {120, datevalue},
    {121, days},      {122, timevalue},  {123, yearfrac},  {124, workday_intl}, {127, networkdays},
    {128, networkdays_intl}, {129, workday},
};

}  // namespace qx::functions
