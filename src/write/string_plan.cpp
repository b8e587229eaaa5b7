/*
 * Matches the texts of the model's shared string list to the authored items they can keep. An
 * unchanged list is answered at once, position for position. Otherwise the cells show which
 * authored items are still in use, each distinct text gets a quota of new and kept items, and a
 * last pass over the list in order spends those quotas and fills the lookups. The working maps key
 * on views into the model's and the authored strings, so neither may change meanwhile.
 */
#include "write/string_plan.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace qx::write {

Result<SharedStringIdentityPlan, PackageError> plan_shared_string_identity(
    const WorkbookModel& model, std::span<const std::string> authored, const package::PartTemplate& items,
    std::span<const read::SharedStringCells> cells) {
  return plan_shared_string_identity(model, authored, package::collect_template_children(items, "si").size(), cells);
}

Result<SharedStringIdentityPlan, PackageError> plan_shared_string_identity(
    const WorkbookModel& model, std::span<const std::string> authored, uint64_t items,
    std::span<const read::SharedStringCells> cells) {
  // Only positions below n have both a text and an item; references to later ones are skipped
  // further down.
  const uint64_t n = std::min<uint64_t>(items, authored.size());
  const std::vector<std::string>& texts = model.shared_strings.list();

  // The list as read, every item still there: each text keeps the item at its own position.
  if (n == authored.size() && std::ranges::equal(texts, authored)) {
    SharedStringIdentityPlan plan;
    plan.identical = true;
    plan.assignments.reserve(n);
    for (uint64_t j = 0; j < n; ++j) plan.assignments.push_back({true, j});
    return plan;
  }

  std::unordered_map<std::string_view, std::vector<uint64_t>> positions;
  for (uint64_t o = 0; o < n; ++o) positions[authored[o]].push_back(o);

  std::unordered_set<uint64_t> retained;
  for (size_t k = 0; k < std::min(model.sheets.size(), cells.size()); ++k) {
    const CellMap& sheet_cells = model.sheets[k].cells;
    for (const auto& [pos, o] : cells[k]) {
      if (o >= n) continue;
      auto it = sheet_cells.find(pos);
      if (it == sheet_cells.end()) continue;
      const Cell& c = it->second;
      // An authored item is retained when a cell that used it still holds the same plain text at
      // its current place; a formula or another text there does not count.
      if (!c.formula && c.value.is_text() && c.value.as_text() == authored[o]) retained.insert(o);
    }
  }

  std::unordered_map<std::string_view, uint64_t> counts;
  for (const std::string& t : texts) ++counts[t];

  // Per text: how many of its first occurrences become new items, then the authored items that
  // its remaining occurrences carry, ascending.
  struct Carry {
    uint64_t fresh = 0;
    std::deque<uint64_t> kept;
  };
  std::unordered_map<std::string_view, Carry> carry;
  carry.reserve(counts.size());
  for (const auto& [text, count] : counts) {
    Carry& c = carry[text];
    auto found = positions.find(text);
    if (found == positions.end()) {
      c.fresh = count;
      continue;
    }
    const std::vector<uint64_t>& q = found->second;
    const uint64_t keep = std::min<uint64_t>(q.size(), count);
    uint64_t held = 0;
    for (uint64_t o : q) held += retained.contains(o);
    // With two retained copies but one occurrence left, keep is 1 and held is 2, so the plan
    // fails. Passing this test also keeps the unsigned subtraction below from wrapping.
    if (held > keep)
      return Err{PackageError::unsupported_edit("shared string duplicates cannot retain every authored entry")};
    // Retained items always stay; the lowest other copies fill the places left.
    uint64_t room = keep - held;
    // Say the text was authored at 1, 4 and 7, only 7 is retained and the list holds it twice:
    // room is 1, so 1 and 7 are kept and 4 is dropped. Walking q in order keeps the result
    // ascending.
    for (uint64_t o : q) {
      if (retained.contains(o)) c.kept.push_back(o);
      else if (room > 0) c.kept.push_back(o), --room;
    }
    c.fresh = count - c.kept.size();
  }

  SharedStringIdentityPlan plan;
  plan.assignments.reserve(texts.size());
  for (uint64_t j = 0; j < texts.size(); ++j) {
    Carry& c = carry[texts[j]];
    if (c.fresh > 0) {
      --c.fresh;
      plan.assignments.push_back({false, 0});
      // try_emplace leaves an earlier entry alone, so a repeated text maps to its first new
      // position.
      plan.by_text.try_emplace(texts[j], j);
    } else if (!c.kept.empty()) {
      plan.assignments.push_back({true, c.kept.front()});
      plan.by_source_index[c.kept.front()] = j;
      c.kept.pop_front();
    } else {
      plan.assignments.push_back({false, 0});
      plan.by_text.try_emplace(texts[j], j);
    }
  }
  return plan;
}

}  // namespace qx::write
