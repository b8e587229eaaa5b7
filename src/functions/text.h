// The text worksheet functions and what they share: text arguments, character positions, the
// 32,767-character cap and case mapping. Positions and lengths count Unicode scalar values.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "functions/table.h"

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

Routine len, left, right, mid, code, char_of, lower, upper, proper, trim, clean, exact, t_value, rept;
Routine find, search, substitute, replace, textbefore, textafter;
Routine value, numbervalue, text_format;
Routine concat, textjoin;

}  // namespace qx::functions
