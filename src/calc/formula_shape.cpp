/*
 * Reduces a formula's text to a key without its digit runs, and matches the runs to the references
 * in the parsed tree. pair_refs needs the text, tree and cut of the same formula, because it
 * compares byte offsets across them.
 */
#include "calc/formula_shape.h"

#include "calc/lexer.h"
#include "model/addr.h"

namespace qx::formula_shape {

bool Cut::cut(std::string_view text) {
  key.clear();
  runs.clear();
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // The marker byte in the text itself would look like a cut run in the key.
    if (c == '\x01') return false;
    if (c < '0' || c > '9') {
      key += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    if (runs.size() == kMaxRuns) return false;
    runs.emplace_back(static_cast<uint32_t>(i), static_cast<uint32_t>(j - i));
    key += '\x01';
    i = j;
  }
  return true;
}

std::optional<uint32_t> row_of(std::string_view digits) {
  // Seven digits at most keep the sum below within 32 bits. "12" gives row 11.
  if (digits.empty() || digits.size() > 7 || digits[0] == '0') return std::nullopt;
  uint32_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
  if (v == 0 || v > kMaxRows) return std::nullopt;
  return v - 1;
}

std::optional<std::vector<RefRuns>> pair_refs(std::string_view text, const Expr& tree, const Cut& cut) {
  std::vector<const Expr*> refs;
  if (!collect_refs(tree, refs)) return std::nullopt;
  auto tokens = lexer::tokenize(text);
  if (!tokens) return std::nullopt;
  std::vector<RefRuns> out;
  out.reserve(refs.size());
  const auto& list = tokens->tokens;
  for (size_t t = 0; t < list.size(); ++t) {
    const Token& tok = list[t];
    if (tok.kind == TokenKind::ColumnRange || tok.kind == TokenKind::RowRange || tok.kind == TokenKind::TableRef)
      return std::nullopt;
    if (tok.kind != TokenKind::Ref && tok.kind != TokenKind::Range) continue;
    // out.size() is also the index of the next reference to pair, so tokens and references advance
    // together.
    if (out.size() == refs.size()) return std::nullopt;
    const uint32_t to = t + 1 < list.size() ? list[t + 1].offset : static_cast<uint32_t>(text.size());
    const std::string_view extent = text.substr(tok.offset, to - tok.offset);
    const size_t bang = extent.rfind('!');
    // Skips digits in a sheet name: in "Sheet2!A5" own is 7, so the run at 5 is left out and the
    // run at 8 is kept.
    const uint32_t own = tok.offset + static_cast<uint32_t>(bang == std::string_view::npos ? 0 : bang + 1);
    std::vector<uint32_t> rows;
    for (uint32_t k = 0; k < cut.runs.size(); ++k)
      if (cut.runs[k].first >= own && cut.runs[k].first < to) rows.push_back(k);
    const Expr* node = refs[out.size()];
    if (node->get<expr::Ref>()) {
      if (tok.kind != TokenKind::Ref || rows.size() != 1) return std::nullopt;
      out.push_back(RefRuns{node, rows[0], rows[0]});
    } else {
      if (tok.kind != TokenKind::Range || rows.size() != 2) return std::nullopt;
      out.push_back(RefRuns{node, rows[0], rows[1]});
    }
  }
  if (out.size() != refs.size()) return std::nullopt;
  return out;
}

}  // namespace qx::formula_shape
