// Carrying a sheet's new name into every sheet prefix that names it: one text, the way a name is
// written in a prefix, and the passes over defined names, charts and hyperlink locations.
#include <cassert>

#include "base/text.h"
#include "ops/remap/remap.h"
#include "ops/remap/scan.h"

namespace qx::remap {

namespace {

// Sheet names are compared through lower_name, so a change of case alone still counts as the same
// sheet.
bool matches(std::string_view a, std::string_view b) { return lower_name(a) == lower_name(b); }

}  // namespace

// Whether a name may stand in a prefix without apostrophes. Only ASCII letters, digits and
// underscores can pass, so a space, a dot or any byte of a non-ASCII character means quoting. An
// empty name is refused first, which is what lets the code below read name[0].
bool is_plain_sheet_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  if (name[0] >= '0' && name[0] <= '9') return false;
  // A name that reads as a cell, such as ab12, would be taken for a reference once it stood bare.
  // It is uppercased first, so the lower-case spelling is caught as well.
  if (CellRef::parse_a1(text::ascii_uppered(name))) return false;
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  // R and C alone are the row and column shorthands of R1C1 notation.
  if (name.size() == 1) return up(name[0]) != 'R' && up(name[0]) != 'C';
  // R, optional digits, then C is refused whatever follows: R1C1, rc and R12Cost are all quoted,
  // while Rate is not, because the character after its R is neither a digit nor a C.
  if (up(name[0]) == 'R') {
    size_t i = 1;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    if (i < name.size() && up(name[i]) == 'C') return false;
  }
  return true;
}

// Doubles each apostrophe, since a single one would end the quoted name early: Q1's becomes Q1''s.
// The surrounding quotes are left to the caller.
std::string escape_apostrophes(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// One pair of quotes covers a whole span as soon as either end needs it: My Data and Q2 give 'My
// Data:Q2'. Ends that are the same sheet collapse to one name in the spelling of the first. The
// "!" is not part of the result.
std::string format_sheet_prefix(std::string_view first, std::string_view last) {
  if (matches(first, last)) {
    if (is_plain_sheet_name(first)) return std::string(first);
    return "'" + escape_apostrophes(first) + "'";
  }
  if (is_plain_sheet_name(first) && is_plain_sheet_name(last)) return std::string(first) + ":" + std::string(last);
  return "'" + escape_apostrophes(first) + ":" + escape_apostrophes(last) + "'";
}

RenamedText rename_sheet_in_text(std::string_view text, std::string_view old_name, std::string_view new_name) {
  RenamedText out;
  if (old_name == new_name || text.empty()) {
    out.text = std::string(text);
    return out;
  }
  const std::string old_lower = lower_name(old_name);
  auto is_old = [&](std::string_view n) { return lower_name(n) == old_lower; };
  std::string rebuilt;
  size_t copied = 0;
  bool replaced = false;
  for (const QualifierToken& q : scan_sheet_qualifiers(text)) {
    // A name straight after "]" belongs to another workbook, as in [1]Data!A1, so this workbook's
    // rename must not reach it.
    if (q.after_bracket) continue;
    if (!q.qualified) {
      // The name without a "!" is only reported to the caller, and the text there stays as it is.
      if (!q.function_call && is_old(q.first)) out.bare_mention = true;
      continue;
    }
    const bool first = is_old(q.first);
    const bool last = is_old(q.last);
    if (!first && !last) continue;
    rebuilt.append(text.substr(copied, q.start - copied));
    // Both ends are written afresh, so quotes can appear or vanish: Jan renamed to New Jan turns
    // Jan:Mar!A1 into 'New Jan:Mar'!A1. The token's end lies before the "!", which is therefore
    // copied with the text that follows.
    rebuilt += format_sheet_prefix(first ? new_name : std::string_view(q.first), last ? new_name : std::string_view(q.last));
    copied = q.end;
    replaced = true;
  }
  if (!replaced) {
    out.text = std::string(text);
    return out;
  }
  rebuilt.append(text.substr(copied));
  out.text = std::move(rebuilt);
  return out;
}

std::optional<Op> rename_sheet_in_defined_names(WorkbookModel& wb, std::string_view old_name,
                                                std::string_view new_name) {
  if (old_name == new_name || wb.defined_names.empty()) return std::nullopt;
  std::vector<DefinedName> next;
  next.reserve(wb.defined_names.size());
  for (const DefinedName& n : wb.defined_names)
    next.push_back(DefinedName{n.name, rename_sheet_in_text(n.formula, old_name, new_name).text, n.local_sheet, n.hidden});
  if (next == wb.defined_names) return std::nullopt;
  // After the swap the local list holds the old names, and these become the returned op that
  // restores them.
  std::swap(next, wb.defined_names);
  return Op{Op::SetDefinedNames{std::move(next)}};
}

OpList rename_sheet_in_charts(std::vector<Sheet>& sheets, std::string_view old_name, std::string_view new_name) {
  if (old_name == new_name) return {};
  OpList inverse;
  // New frames wait here until every sheet has been gone through, so no sheet is modified while
  // others are still being rewritten. The inverse ops hold copies of the old frames.
  std::vector<std::pair<SheetId, std::vector<ChartFrame>>> pending;
  for (size_t s = 0; s < sheets.size(); ++s) {
    if (sheets[s].chart_frames.empty()) continue;
    std::vector<ChartFrame> copy = sheets[s].chart_frames;
    for (ChartFrame& f : copy)
      for (ChartRef& r : f.refs) r.formula = rename_sheet_in_text(r.formula, old_name, new_name).text;
    if (copy == sheets[s].chart_frames) continue;
    inverse.push_back(Op{Op::SetChartFrames{static_cast<SheetId>(s), sheets[s].chart_frames}});
    pending.emplace_back(static_cast<SheetId>(s), std::move(copy));
  }
  for (auto& [s, frames] : pending) {
    assert(s < sheets.size() && "sheet exists during chart rename");
    sheets[s].chart_frames = std::move(frames);
  }
  return inverse;
}

OpList rename_sheet_in_hyperlinks(std::vector<Sheet>& sheets, std::string_view old_name, std::string_view new_name) {
  OpList inverse;
  for (size_t s = 0; s < sheets.size(); ++s) {
    std::vector<Hyperlink> copy;
    bool changed = false;
    for (size_t i = 0; i < sheets[s].hyperlinks.size(); ++i) {
      const auto& location = sheets[s].hyperlinks[i].location;
      if (!location) continue;
      std::string renamed;
      // A leading "#" is set aside because the scanner does not treat it as a delimiter: #Data!A1
      // would yield the name #Data and never match. It is put back in front of the result.
      if (!location->empty() && (*location)[0] == '#')
        renamed = "#" + rename_sheet_in_text(std::string_view(*location).substr(1), old_name, new_name).text;
      else
        renamed = rename_sheet_in_text(*location, old_name, new_name).text;
      if (renamed == *location) continue;
      // The list is copied at the first link that changes, and later changes go into the same
      // copy. The indexes agree because the whole list is copied.
      if (!changed) copy = sheets[s].hyperlinks;
      changed = true;
      copy[i].location = std::move(renamed);
    }
    if (!changed) continue;
    // The old list is moved into the inverse op before the new one takes its place, so these two
    // statements must keep their order.
    inverse.push_back(Op{Op::SetHyperlinks{static_cast<SheetId>(s), std::move(sheets[s].hyperlinks)}});
    sheets[s].hyperlinks = std::move(copy);
  }
  return inverse;
}

}  // namespace qx::remap
