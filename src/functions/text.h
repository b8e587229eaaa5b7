// The text worksheet functions and what they share: text arguments, character positions, the
// 32,767-character cap and case mapping. Positions and lengths count Unicode scalar values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "calc/eval.h"

namespace qx::text {

struct TextArg {
  std::string text;
  size_t chars = 0;
};

// Argument i as a text (a number in its display form, TRUE or FALSE, "" for Empty), its error,
// or #VALUE! for 32,768 characters or more.
Result<TextArg, ErrorCode> text_arg(std::span<const Expr> args, EvalContext& ctx, size_t i);
// Appends `piece` when the output's character count `count` stays at or below 32,767.
bool push_capped(std::string& out, std::string_view piece, size_t& count);

// The byte offset `n` characters after byte offset `from` (or the end of the text).
size_t skip_chars(std::string_view s, size_t from, uint64_t n);
// Unicode default upper-casing with full mappings ("ß" becomes "SS").
std::string upper_unicode(std::string_view s);

}  // namespace qx::text

namespace qx::functions {

using TextRoutine = void(CellValue& out, std::span<const Expr> args, EvalContext& ctx);

TextRoutine len, left, right, mid, code, char_of, lower, upper, proper, trim, clean, exact, t_value, rept;
TextRoutine find, search, substitute, replace, textbefore, textafter;
TextRoutine value, numbervalue, text_format;
TextRoutine concat, textjoin;

struct TextEntry {
  FunctionId id;
  TextRoutine* routine;
};

// The family's dispatch entries, by registry id.
inline constexpr TextEntry kTextRoutines[] = {
    {79, len},       {80, left},         {81, right},        {82, mid},       {83, find},       {84, search},
    {85, substitute}, {86, replace},     {87, trim},         {88, upper},     {89, lower},      {90, proper},
    {91, clean},     {92, rept},         {93, exact},        {94, t_value},   {95, char_of},    {96, code},
    {97, value},     {98, numbervalue},  {99, text_format},  {100, textjoin}, {101, concat},    {109, textbefore},
    {110, textafter},
};

}  // namespace qx::functions
