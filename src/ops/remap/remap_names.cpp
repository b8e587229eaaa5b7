// Defined names and hyperlink locations following a structural edit.
#include "calc/lexer.h"
#include "calc/parser/printer.h"
#include "ops/remap/remap.h"
#include "ops/remap/rewrite.h"

namespace qx::remap {

namespace {

// Checked on rewritten formulas only; going over it makes the name refuse the edit, with no
// fallback.
constexpr size_t kMaxNameFormulaBytes = 32768;

// A qualified reference in a name moves when both ends name sheets around the edited one; an
// unqualified one when the name points into the edited sheet.
SheetPredicate name_predicate(const RemapContext& ctx, bool unqualified_target) {
  // The predicate holds `ctx` by reference, so it must not outlive it.
  return [&ctx, unqualified_target](Qualifier q) {
    if (!q) return unqualified_target;
    const size_t colon = q->find(':');
    // "Jan:Mar" gives first "Jan" and last "Mar"; without a colon both are the whole qualifier. If
    // either end is no sheet of the workbook, the reference stays.
    const std::string_view first = q->substr(0, colon);
    const std::string_view last = colon == std::string_view::npos ? first : q->substr(colon + 1);
    if (!ctx.find(first) || !ctx.find(last)) return false;
    return qualifier_touches_edited_sheet(ctx, first, last);
  };
}

// The new formula of one name; none when the name refuses the edit.
std::optional<std::string> remap_name(const DefinedName& n, const StructuralEdit& e, const RemapContext& ctx,
                                      bool single_sheet, const DefinedNameSet& names) {
  if (has_unresolved_qualifier_on_edited_sheet(n.formula, ctx)) return std::nullopt;
  const bool own_sheet = n.local_sheet && *n.local_sheet == ctx.edited;
  // A workbook-wide name's unqualified reference can be tied to the edited sheet only when that is
  // the sole sheet; with several sheets the name is hostless.
  const bool unqualified_target = own_sheet || (!n.local_sheet && single_sheet);
  const bool hostless = !n.local_sheet && !single_sheet;
  TextRewrite r = rewrite_reference_text(n.formula, e, name_predicate(ctx, unqualified_target), hostless, names);
  // Staying is reported by returning the old formula, since none means refusal.
  if (std::holds_alternative<Unchanged>(r)) return n.formula;
  if (auto* w = std::get_if<Rewritten>(&r)) {
    if (w->text.size() > kMaxNameFormulaBytes) return std::nullopt;
    return std::move(w->text);
  }
  // A formula the rewriter doesn't support may stay as it is only if the name isn't local to the
  // edited sheet and its text doesn't mention that sheet.
  if (std::holds_alternative<Unsupported>(r) && !own_sheet && !text_mentions_edited_sheet(n.formula, ctx))
    return n.formula;
  return std::nullopt;
}

}  // namespace

// Builds the full new list through remap_name, keeping order, scope and hidden flag, so the first
// refusal leaves the workbook's list as it was.
Result<std::optional<Op>, OpError> remap_defined_names(WorkbookModel& wb, const Op& op) {
  const auto edit = structural_edit(op);
  if (!edit || wb.defined_names.empty()) return std::optional<Op>();
  const RemapContext ctx = RemapContext::build(wb.sheets, *op.sheet());
  const bool single_sheet = wb.sheets.size() == 1 && ctx.edited == 0;
  const DefinedNameSet names = defined_name_set(wb.defined_names);
  std::vector<DefinedName> next;
  next.reserve(wb.defined_names.size());
  for (const DefinedName& n : wb.defined_names) {
    auto formula = remap_name(n, *edit, ctx, single_sheet, names);
    if (!formula) return Err{OpError{OpError::DefinedNameNotRewritable{n.name}}};
    next.push_back(DefinedName{n.name, std::move(*formula), n.local_sheet, n.hidden});
  }
  if (next == wb.defined_names) return std::optional<Op>();
  // The swap installs the new list and leaves the old one in `next`, which then becomes the
  // inverse.
  std::swap(next, wb.defined_names);
  return std::optional<Op>(Op{Op::SetDefinedNames{std::move(next)}});
}

// A location that doesn't parse as a formula is skipped rather than reported, which is why this
// pass cannot fail.
OpList remap_hyperlinks(std::vector<Sheet>& sheets, const Op& op) {
  const auto edit = structural_edit(op);
  if (!edit) return {};
  const RemapContext ctx = RemapContext::build(sheets, *op.sheet());
  OpList inverse;
  std::vector<std::pair<SheetId, std::vector<Hyperlink>>> pending;
  for (size_t h = 0; h < sheets.size(); ++h) {
    const SheetPredicate accepts = on_edited_sheet(static_cast<SheetId>(h), ctx);
    std::vector<Hyperlink> copy;
    bool changed = false;
    for (size_t i = 0; i < sheets[h].hyperlinks.size(); ++i) {
      const Hyperlink& link = sheets[h].hyperlinks[i];
      if (!link.location) continue;
      std::string_view taken = *link.location;
      const bool hash = !taken.empty() && taken[0] == '#';
      if (hash) taken.remove_prefix(1);
      std::string_view suffix;
      auto parsed = lexer::parse_formula(taken);
      if (!parsed) {
        // Only when the whole text fails to parse is the part from the last "#" set aside and
        // carried over unchanged. If "Data!A5#top" fails, "Data!A5" is shifted alone, and two rows
        // inserted above it give "Data!A7#top".
        const size_t last = taken.rfind('#');
        if (last == std::string_view::npos) continue;
        parsed = lexer::parse_formula(taken.substr(0, last));
        if (!parsed) continue;
        suffix = taken.substr(last);
      }
      auto moved = shift_expr_refs(*parsed, *edit, accepts);
      if (!moved) continue;
      std::string location = parser::print_formula(*moved);
      location += suffix;
      // The leading "#" taken off before parsing goes back on, unless the printed text already
      // begins with one.
      if (hash && location[0] != '#') location.insert(location.begin(), '#');
      // The list is copied at the first change only; `link` keeps reading the sheet's own list,
      // which stays intact until the last loop.
      if (!changed) copy = sheets[h].hyperlinks;
      changed = true;
      copy[i].location = std::move(location);
    }
    if (changed) {
      inverse.push_back(Op{Op::SetHyperlinks{static_cast<SheetId>(h), sheets[h].hyperlinks}});
      pending.emplace_back(static_cast<SheetId>(h), std::move(copy));
    }
  }
  for (auto& [h, list] : pending) sheets[h].hyperlinks = std::move(list);
  return inverse;
}

}  // namespace qx::remap
