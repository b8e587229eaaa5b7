/*
 * Shifts the references in one text piece by piece and joins the pieces again only when all of
 * them could be followed. The first piece that fails ends the whole call with its outcome, so a
 * caller never receives a half-shifted text. A flag shared by the pieces records whether anything
 * moved, and without it the joined text is dropped and the caller is told that nothing changed.
 */
#include "ops/remap/rewrite.h"

#include "calc/lexer.h"
#include "calc/parser/printer.h"

namespace qx::remap {

namespace {

using PieceResult = std::variant<std::string, HostSheetNeeded, ReprintRejected, Unsupported>;

// A piece's replacement; `changed` is raised when something in it moved.
PieceResult rewrite_piece(std::string_view piece, const StructuralEdit& e, const SheetPredicate& accepts, bool hostless,
                          const DefinedNameSet& names, bool& changed) {
  if (auto rc = parse_row_column_range(piece)) {
    // Only an edit along the range's own axis can move it: B:D covers every row, so inserting rows
    // leaves it alone.
    const bool on_axis = rc->columns != edits_rows(e);
    // Off the axis the range cannot move, so a missing host sheet matters only here.
    if (hostless && !rc->sheet && on_axis) return HostSheetNeeded{};
    if (!on_axis || !accepts(rc->sheet ? Qualifier(*rc->sheet) : std::nullopt)) return std::string(piece);
    auto s = shift_row_column_range(rc->first, rc->last, rc->columns, e);
    if (s.unchanged()) return std::string(piece);
    changed = true;
    if (s.invalid()) return std::string("#REF!");
    return format_row_column_range(rc->prefix, s.value.first, s.value.last, rc->columns, rc->abs_first, rc->abs_last);
  }
  // Structured references stay as written: the tables they name follow the edit themselves.
  auto parsed = lexer::parse_formula(piece);
  // Whole-row or whole-column ranges and range operators inside a larger formula are left to the
  // token scan below.
  if (parsed && !has_row_column_range(*parsed) && !has_range_op(*parsed)) {
    if (hostless && has_unqualified_ref(*parsed)) return HostSheetNeeded{};
    auto moved = shift_expr_refs(*parsed, e, accepts);
    if (!moved) return std::string(piece);
    std::string printed = parser::print_formula(*moved);
    // The printed text must parse again before it may replace the original.
    if (!lexer::parse_formula(printed)) return ReprintRejected{};
    changed = true;
    return printed;
  }
  ScanOutcome scanned = scan_and_shift(piece, e, accepts, hostless, names);
  if (auto* r = std::get_if<Rewritten>(&scanned)) {
    changed = true;
    return std::move(r->text);
  }
  if (std::holds_alternative<Unchanged>(scanned)) return std::string(piece);
  if (std::holds_alternative<HostSheetNeeded>(scanned)) return HostSheetNeeded{};
  // The scan gave up, but if an unqualified reference is present the missing host sheet is the
  // outcome reported.
  if (hostless && find_unqualified_reference(piece)) return HostSheetNeeded{};
  return Unsupported{};
}

}  // namespace

std::optional<std::string_view> parenthesised_inner(std::string_view t) {
  if (t.size() < 2 || t.front() != '(' || t.back() != ')') return std::nullopt;
  int depth = 0;
  for (char c : t) {
    if (c == '(') ++depth;
    else if (c == ')' && --depth < 0) return std::nullopt;
  }
  if (depth != 0) return std::nullopt;
  return t.substr(1, t.size() - 2);
}

TextRewrite rewrite_reference_text(std::string_view text, const StructuralEdit& edit, const SheetPredicate& accepts,
                                   bool hostless, const DefinedNameSet& names) {
  const bool equals = !text.empty() && text[0] == '=';
  // The sign is removed so that the first piece reads like the others, and it returns only with a
  // rewritten text.
  if (equals) text.remove_prefix(1);
  auto pieces = split_top_level_commas(text);
  if (!pieces) return Unsupported{};
  std::string out;
  bool changed = false;
  for (size_t i = 0; i < pieces->size(); ++i) {
    PieceResult r = rewrite_piece((*pieces)[i], edit, accepts, hostless, names, changed);
    if (std::holds_alternative<HostSheetNeeded>(r)) return HostSheetNeeded{};
    if (std::holds_alternative<ReprintRejected>(r)) return ReprintRejected{};
    if (std::holds_alternative<Unsupported>(r)) return Unsupported{};
    // The split drops the separating commas, so each piece after the first gets its own back.
    if (i) out += ',';
    out += std::get<std::string>(r);
  }
  if (!changed) return Unchanged{};
  return Rewritten{(equals ? "=" : "") + out};
}

}  // namespace qx::remap
