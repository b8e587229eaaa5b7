// Searching and replacing: FIND, SEARCH, SUBSTITUTE, REPLACE, TEXTBEFORE and TEXTAFTER.
#include <cmath>
#include <optional>
#include <vector>

#include "functions/args.h"
#include "functions/criteria.h"
#include "functions/text.h"

namespace qx::functions {
namespace {

bool char_start(std::string_view s, size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

// Where `needle` occurs in `hay` at or after byte `from`, starting on a character boundary.
std::optional<size_t> find_exact(std::string_view hay, std::string_view needle, size_t from) {
  for (size_t at = hay.find(needle, from); at != std::string_view::npos; at = hay.find(needle, at + 1))
    if (char_start(hay, at)) return at;
  return std::nullopt;
}

// Occurrences of `delimiter`, left to right and never overlapping: (start, end) byte offsets.
// Case folding maps each character to one character, so a match in the folded texts covers the
// same characters of the text.
std::vector<std::pair<size_t, size_t>> occurrences(std::string_view s, std::string_view delimiter, bool ignore_case) {
  std::vector<std::pair<size_t, size_t>> out;
  const std::string folded = ignore_case ? eval::fold_case(s) : std::string();
  const std::string key = ignore_case ? eval::fold_case(delimiter) : std::string();
  const std::string_view hay = ignore_case ? std::string_view(folded) : s;
  const std::string_view needle = ignore_case ? std::string_view(key) : delimiter;
  for (size_t at = 0; const auto hit = find_exact(hay, needle, at);) {
    out.emplace_back(*hit, *hit + needle.size());
    at = *hit + needle.size();
  }
  if (ignore_case && folded.size() != s.size()) {
    // Back from offsets in the folded text to offsets in the text, in one pass.
    size_t from = 0, to = 0;
    for (auto& [start, end] : out) {
      for (size_t* offset : {&start, &end}) {
        to = text::skip_chars(s, to, eval::char_count(hay.substr(from, *offset - from)));
        from = *offset;
        *offset = to;
      }
    }
  }
  return out;
}

CellResult find_or_search(std::span<const Expr> args, EvalContext& ctx, bool exact) {
  const auto needle = text::text_arg(args, ctx, 0);
  if (!needle) return Err{needle.error()};
  const auto within = text::text_arg(args, ctx, 1);
  if (!within) return Err{within.error()};
  int64_t start = 1;
  if (args.size() == 3) {
    const auto s = truncated_arg(args, ctx, 2);
    if (!s) return Err{s.error()};
    start = *s;
  }
  if (start <= 0 || static_cast<uint64_t>(start) > within->chars + 1) return Err{ErrorCode::Value};
  const std::string_view s = within->text;
  const size_t from = text::skip_chars(s, 0, static_cast<uint64_t>(start - 1));
  // SEARCH's "?" and "*" stand for one or any run of characters, "~" takes the next one as written.
  if (!exact && needle->text.find_first_of("?*~") != std::string::npos) {
    // A "~" ending the text stands for itself rather than taking the "*" added after it.
    std::string pattern = needle->text;
    const size_t last = pattern.find_last_not_of('~');
    if ((pattern.size() - (last == std::string::npos ? 0 : last + 1)) % 2 == 1) pattern += '~';
    pattern += '*';
    uint64_t position = static_cast<uint64_t>(start);
    for (size_t at = from; at <= s.size(); at = text::skip_chars(s, at, 1), ++position) {
      if (criteria::wildcard_match_ignore_case(pattern, s.substr(at)))
        return CellValue::number(static_cast<double>(position));
      if (at == s.size()) break;
    }
    return Err{ErrorCode::Value};
  }
  const std::string hay = exact ? std::string() : eval::fold_case(s.substr(from));
  const std::optional<size_t> at =
      exact ? find_exact(s.substr(from), needle->text, 0) : find_exact(hay, eval::fold_case(needle->text), 0);
  if (!at) return Err{ErrorCode::Value};
  const std::string_view before = (exact ? s.substr(from) : std::string_view(hay)).substr(0, *at);
  return CellValue::number(static_cast<double>(start) + static_cast<double>(eval::char_count(before)));
}

// As the application: the instance is floored and, when written, one beyond the text's length
// is #VALUE!, as is then a delimiter longer than the text; match_end (0 or 1) counts the end of the text as one more
// delimiter after the others, or for instances counted from the end its start before them; an
// if_not_found that is empty gives the empty text.
CellResult text_before_or_after(std::span<const Expr> args, EvalContext& ctx, bool before) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto delimiter = text::text_arg(args, ctx, 1);
  if (!delimiter) return Err{delimiter.error()};
  int64_t instance = 1, mode = 0, match_end = 0;
  if (!omitted(args, 2)) {
    const auto n = number_arg(args, ctx, 2);
    if (!n) return Err{n.error()};
    instance = truncate_saturating(std::floor(*n));
    if (instance == 0) return Err{ErrorCode::Value};
  }
  for (const auto& [index, slot] : {std::pair{size_t{3}, &mode}, std::pair{size_t{4}, &match_end}}) {
    if (omitted(args, index)) continue;
    const auto v = truncated_arg(args, ctx, index);
    if (!v) return Err{v.error()};
    *slot = *v;
  }
  if (match_end != 0 && match_end != 1) return Err{ErrorCode::Value};
  const std::string_view s = t->text;
  const uint64_t magnitude = instance > 0 ? static_cast<uint64_t>(instance) : 0 - static_cast<uint64_t>(instance);
  if (!omitted(args, 2) && (magnitude > t->chars || delimiter->chars > t->chars))
    return Err{ErrorCode::Value};
  if (delimiter->text.empty()) return text_result(ctx, before ? std::string() : t->text);
  auto found = occurrences(s, delimiter->text, mode != 0);
  if (match_end != 0) {
    if (instance > 0) found.emplace_back(s.size(), s.size());
    else found.insert(found.begin(), std::pair<size_t, size_t>{0, 0});
  }
  if (magnitude > found.size()) {
    if (args.size() < 6 || omitted(args, 5)) return Err{ErrorCode::NA};
    CellValue v = eval::eval_scalar(args[5], ctx);
    if (v.is_empty()) return CellValue::text("");
    return v;
  }
  const auto& [start, end] = found[static_cast<size_t>(instance > 0 ? magnitude - 1 : found.size() - magnitude)];
  return text_result(ctx, std::string(before ? s.substr(0, start) : s.substr(end)));
}

}  // namespace

CellResult find(std::span<const Expr> args, EvalContext& ctx) { return find_or_search(args, ctx, true); }
CellResult search(std::span<const Expr> args, EvalContext& ctx) { return find_or_search(args, ctx, false); }

CellResult substitute(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto old_text = text::text_arg(args, ctx, 1);
  if (!old_text) return Err{old_text.error()};
  const auto new_text = text::text_arg(args, ctx, 2);
  if (!new_text) return Err{new_text.error()};
  if (old_text->text.empty()) return text_result(ctx, t->text);
  std::optional<int64_t> instance;
  if (args.size() == 4) {
    const auto n = truncated_arg(args, ctx, 3);
    if (!n) return Err{n.error()};
    if (*n <= 0) return Err{ErrorCode::Value};
    instance = *n;
  }
  const std::string_view s = t->text;
  std::string result;
  size_t count = 0, rest = 0;
  int64_t k = 0;
  while (true) {
    const auto at = find_exact(s, old_text->text, rest);
    if (!at) {
      if (!text::push_capped(result, s.substr(rest), count)) return Err{ErrorCode::Value};
      return text_result(ctx, std::move(result));
    }
    ++k;
    const std::string_view piece = !instance || k == *instance ? std::string_view(new_text->text) : old_text->text;
    if (!text::push_capped(result, s.substr(rest, *at - rest), count) || !text::push_capped(result, piece, count))
      return Err{ErrorCode::Value};
    rest = *at + old_text->text.size();
  }
}

CellResult replace(std::span<const Expr> args, EvalContext& ctx) {
  const auto t = text::text_arg(args, ctx, 0);
  if (!t) return Err{t.error()};
  const auto start = truncated_arg(args, ctx, 1);
  if (!start) return Err{start.error()};
  const auto length = truncated_arg(args, ctx, 2);
  if (!length) return Err{length.error()};
  const auto new_text = text::text_arg(args, ctx, 3);
  if (!new_text) return Err{new_text.error()};
  if (*start < 1 || *length < 0) return Err{ErrorCode::Value};
  const std::string_view s = t->text;
  const size_t from = text::skip_chars(s, 0, static_cast<uint64_t>(*start - 1));
  const size_t to = text::skip_chars(s, from, static_cast<uint64_t>(*length));
  // The head is part of a text within the cap, so only the two appends can cross it.
  std::string result(s.substr(0, from));
  size_t count = eval::char_count(result);
  if (!text::push_capped(result, new_text->text, count) || !text::push_capped(result, s.substr(to), count))
    return Err{ErrorCode::Value};
  return text_result(ctx, std::move(result));
}

CellResult textbefore(std::span<const Expr> args, EvalContext& ctx) {
  return text_before_or_after(args, ctx, true);
}
CellResult textafter(std::span<const Expr> args, EvalContext& ctx) {
  return text_before_or_after(args, ctx, false);
}

}  // namespace qx::functions
