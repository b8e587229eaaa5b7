/*
 * Sends a worksheet function call, by its function id, to the routine that computes it or to an
 * answer given in place. make_table fills kTable at compile time, and nothing changes it
 * afterwards. has_routine and call_function both look ids up there and treat kCountif as
 * kCountifs, so the two agree on what can be called. The result, errors included, is written to
 * out.
 */
#include <array>
#include <cmath>

#include "functions/args.h"
#include "functions/dates.h"
#include "functions/core_functions.h"
#include "functions/lookups.h"
#include "functions/stats.h"
#include "functions/text.h"

namespace qx::functions {
namespace {

using Routine = void (*)(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

enum class Inline : uint8_t { None, Pi, True, False, Na, Today, Now };

// One table slot. Where both members are set, call_function uses the inline answer; where neither
// is, the function counts as not available.
struct Entry {
  Routine routine = nullptr;
  Inline inline_answer = Inline::None;
};

constexpr FunctionId kSum = 0, kSumproduct = 3, kMmult = 4, kProduct = 5, kSeriessum = 13, kPi = 25,
                     kCountif = 50, kCountifs = 51, kSumsq = 78, kToday = 113, kNow = 114, kTrue = 139,
                     kFalse = 140, kIndex = 143, kOffset = 144, kNa = 165, kIndirect = 168;

constexpr std::array<Entry, kFunctionCount> make_table() {
  std::array<Entry, kFunctionCount> t{};
  t[kSum].routine = sum;
  t[kSumproduct].routine = sumproduct;
  t[kMmult].routine = mmult;
  t[kProduct].routine = product;
  t[kSeriessum].routine = seriessum;
  t[kSumsq].routine = sumsq;
  t[kIndex].routine = index;
  t[kOffset].routine = offset;
  t[kIndirect].routine = indirect;
  // Later assignments overwrite earlier ones, so an id found in more than one list keeps the
  // routine set last.
  for (const StatsEntry& e : kStatsRoutines) t[e.id].routine = e.routine;
  for (const TextEntry& e : kTextRoutines) t[e.id].routine = e.routine;
  for (const DateEntry& e : kDateRoutines) t[e.id].routine = e.routine;
  for (const CoreEntry& e : kCoreRoutines) t[e.id].routine = e.routine;
  t[ids::kMatch].routine = match;
  t[ids::kXmatch].routine = xmatch;
  t[ids::kVlookup].routine = vlookup;
  t[ids::kHlookup].routine = hlookup;
  t[ids::kXlookup].routine = xlookup;
  t[ids::kLookup].routine = lookup;
  t[ids::kRow].routine = row;
  t[ids::kColumn].routine = column;
  t[ids::kRows].routine = rows;
  t[ids::kColumns].routine = columns;
  t[ids::kAddress].routine = address;
  t[ids::kFormulatext].routine = formulatext;
  t[ids::kHyperlink].routine = hyperlink;
  t[ids::kChoose].routine = choose;
  t[ids::kTranspose].routine = transpose;
  t[kPi].inline_answer = Inline::Pi;
  t[kTrue].inline_answer = Inline::True;
  t[kFalse].inline_answer = Inline::False;
  t[kNa].inline_answer = Inline::Na;
  t[kToday].inline_answer = Inline::Today;
  t[kNow].inline_answer = Inline::Now;
  return t;
}

constexpr std::array<Entry, kFunctionCount> kTable = make_table();

CellValue answer(Inline which, size_t count, const EvalContext& ctx) {
  // None of the inline functions takes an argument, so any argument makes #VALUE!.
  if (count != 0) return CellValue::error(ErrorCode::Value);
  switch (which) {
    case Inline::Pi: return CellValue::number(3.141592653589793);
    case Inline::True: return CellValue::boolean(true);
    case Inline::False: return CellValue::boolean(false);
    case Inline::Na: return CellValue::error(ErrorCode::NA);
    case Inline::Today:
      if (!ctx.now_serial) return CellValue::error(ErrorCode::Value);
      return number_result(std::floor(*ctx.now_serial));
    case Inline::Now:
      if (!ctx.now_serial) return CellValue::error(ErrorCode::Value);
      return number_result(*ctx.now_serial);
    case Inline::None: break;
  }
  return CellValue::error(ErrorCode::Value);
}

}  // namespace

bool has_routine(FunctionId id) {
  if (id >= kFunctionCount) return false;
  // The id has been checked against kFunctionCount, as the array access itself is unchecked.
  // kCountif is answered from the slot of kCountifs, the one that call_function uses.
  const Entry& e = kTable[id == kCountif ? kCountifs : id];
  return e.routine != nullptr || e.inline_answer != Inline::None;
}

void call_function(CellValue& out, FunctionId id, std::span<const Expr> args, EvalContext& ctx) {
  if (id >= kFunctionCount) {
    out = CellValue::error(ErrorCode::Name);
    return;
  }
  // Has to come before the redirection: COUNTIFS accepts further pairs of range and criterion, so
  // its routine could not refuse them for COUNTIF.
  if (id == kCountif && args.size() != 2) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  const FunctionId target = id == kCountif ? kCountifs : id;
  const Entry& e = kTable[target];
  // Inline answers are tested first and return without touching the routine, so the arguments are
  // only counted and never evaluated.
  if (e.inline_answer != Inline::None) {
    out = answer(e.inline_answer, args.size(), ctx);
    return;
  }
  if (e.routine == nullptr) {
    // A function whose routine is not built yet: the cell keeps its stored value.
    ctx.note_name_error();
    out = CellValue::error(ErrorCode::Name);
    return;
  }
  e.routine(out, args, ctx);
}

}  // namespace qx::functions
