/*
 * Settles what a save into a source package will hold and what its new pieces are called. Source
 * parts enter a plan as kept entries, writers replace, append or remove them by part key, and
 * finishing moves the survivors out; the index has to agree with the entry positions throughout.
 * Beside the plan, a context seeded from the source hands out part names, sheetIds and
 * relationship ids. What it hands out joins its sets at once, so one context must serve the whole
 * save.
 */
#include "write/plan.h"

#include <limits>

#include "package/paths.h"
#include "xml/text.h"

namespace qx::write {

namespace {

// Held in 64 bits so that the counter and the loop below can step past the largest 32-bit id and
// stop; a 32-bit counter would wrap to 0 there.
constexpr uint64_t kMaxSheetId = std::numeric_limits<uint32_t>::max();

// The first relationship whose Id is exactly `id`.
const RelationshipEntry* relationship_with_id(std::span<const RelationshipEntry> rels, std::string_view id) {
  for (const RelationshipEntry& r : rels)
    if (const std::string* v = attribute_value(r, "Id"); v && *v == id) return &r;
  return nullptr;
}

// Ids go on above the largest one in the source, so gaps are left alone at first: with 1, 2 and 7
// taken the next is 8. A source sheet with id 4294967295 puts the counter past the end, and gaps
// are then filled from 1.
Result<uint32_t, PackageError> allocate_sheet_id(PlanContext& c) {
  while (c.next_sheet_id <= kMaxSheetId) {
    auto id = static_cast<uint32_t>(c.next_sheet_id++);
    if (c.used_sheet_ids.insert(id).second) return id;
  }
  // Past the largest id: the smallest free one, searched from 1 every time.
  for (uint64_t d = 1; d <= kMaxSheetId; ++d)
    if (c.used_sheet_ids.insert(static_cast<uint32_t>(d)).second) return static_cast<uint32_t>(d);
  return Err{PackageError::malformed("worksheet ids exhausted")};
}

}  // namespace

SavePlan new_save_plan(std::span<const PackageEntry> parts) {
  SavePlan plan;
  uint64_t total = 0;
  plan.entries.reserve(parts.size());
  for (const PackageEntry& p : parts) {
    total += p.data.size();
    // The size is read before the push_back, so it is the position the part is about to take. When
    // a key occurs twice, the first position stays in the index.
    plan.index.emplace(package::part_key(p.name), plan.entries.size());
    plan.entries.push_back({PlanEntry::Kind::Kept, p});
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  constexpr uint64_t kExtra = 67108864;
  // Compared by division because 2 * total + kExtra could itself overflow; a total that large gets
  // the highest budget instead. Parts of 10 MiB give 20 + 64 = 84 MiB.
  plan.budget = total > (kMax - kExtra) / 2 ? kMax : 2 * total + kExtra;
  return plan;
}

Result<void, PackageError> add_generated_part(SavePlan& plan, std::string name, std::string bytes) {
  return add_generated_bytes(plan, std::move(name), PartBytes(std::move(bytes)));
}

Result<void, PackageError> add_generated_bytes(SavePlan& plan, std::string name, PartBytes bytes) {
  // Tested before anything is touched, so a refused part leaves the plan as it was. Replacing a
  // part does not give back what its earlier version took: two versions of 3 MiB cost 6 MiB.
  if (plan.budget < bytes.size())
    return Err{PackageError::unsupported_edit("generated parts exceeded the save budget")};
  plan.budget -= bytes.size();
  std::string key = package::part_key(name);
  if (auto it = plan.index.find(key); it != plan.index.end()) {
    PlanEntry& e = plan.entries[it->second];
    e.kind = PlanEntry::Kind::Generated;
    e.part.data = std::move(bytes);
    return {};
  }
  // A part removed earlier has lost its index entry, so adding its name again ends up here and
  // puts it last, not in its old place.
  plan.index.emplace(std::move(key), plan.entries.size());
  plan.entries.push_back({PlanEntry::Kind::Generated, {std::move(name), std::move(bytes)}});
  return {};
}

void remove_planned_part(SavePlan& plan, std::string_view name) {
  auto it = plan.index.find(package::part_key(name));
  if (it == plan.index.end()) return;
  // The slot stays as an empty entry, since erasing it would shift the later ones and make their
  // positions in the index wrong.
  plan.entries[it->second] = {PlanEntry::Kind::Removed, {}};
  plan.index.erase(it);
}

std::vector<PackageEntry> finish_save_plan(SavePlan&& plan) {
  std::vector<PackageEntry> out;
  out.reserve(plan.entries.size());
  for (PlanEntry& e : plan.entries)
    if (e.kind != PlanEntry::Kind::Removed) out.push_back(std::move(e.part));
  plan = {};
  return out;
}

std::string next_relationship_id(std::unordered_set<std::string>& used) {
  // Counting restarts at 1 on each call, so gaps are filled: with rId1 and rId3 used, two calls
  // give rId2 and then rId4.
  for (uint64_t n = 1;; ++n) {
    std::string id = "rId" + std::to_string(n);
    if (used.insert(id).second) return id;
  }
}

std::string workbook_relative_target(std::string_view part_name) {
  while (part_name.starts_with('/')) part_name.remove_prefix(1);
  // "/xl/worksheets/sheet2.xml" becomes "worksheets/sheet2.xml", which resolves against the
  // workbook's own folder.
  if (part_name.starts_with("xl/")) part_name.remove_prefix(3);
  return std::string(part_name);
}

RelationshipEntry relationship_attributes(std::string id, std::string type, std::string target) {
  return {{"Id", std::move(id)}, {"Type", std::move(type)}, {"Target", std::move(target)}};
}

// The result points into `attrs`, so it is valid only while those attributes live unchanged; null
// when none matches.
const std::string* attribute_value(std::span<const RawAttribute> attrs, std::string_view local) {
  for (const RawAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return &a.value;
  return nullptr;
}

PlanContext::PlanContext(const package::SourcePackage& src, std::string type)
    : source(src), worksheet_type(std::move(type)) {
  for (const RelationshipEntry& r : src.workbook_relationships)
    if (const std::string* id = attribute_value(r, "Id")) used_ids.insert(*id);
  // Parts of every sort are counted, not just worksheets, so a new sheet cannot take a name the
  // source already uses for something else.
  for (const PackageEntry& p : src.parts) used_keys.insert(package::part_key(p.name));
  uint64_t largest = 0;
  for (const package::SourceSheet& s : src.sheets) {
    used_sheet_ids.insert(s.sheet_id);
    largest = std::max<uint64_t>(largest, s.sheet_id);
  }
  next_sheet_id = largest + 1;
}

Result<SheetPlan, PackageError> next_sheet_plan(std::optional<uint64_t> origin, PlanContext& c) {
  const auto& records = c.source.sheets;
  SheetPlan plan;
  // claimed.insert comes last so that only a valid record is claimed. The first model sheet from a
  // record keeps its part and sheetId; a second one with the same origin, such as a copy, or an
  // origin out of range, is planned as a new sheet.
  if (origin && *origin < records.size() && c.claimed.insert(*origin).second) {
    const package::SourceSheet& s = records[*origin];
    plan.source = *origin;
    plan.part_name = s.part_path;
    plan.sheet_attributes = s.attributes;
    plan.sheet_id = s.sheet_id;
    const RelationshipEntry* found =
        s.relationship_id ? relationship_with_id(c.source.workbook_relationships, *s.relationship_id) : nullptr;
    if (found) {
      plan.relationship = *found;
    } else {
      plan.relationship = relationship_attributes(next_relationship_id(c.used_ids),
                                                  s.relationship_type.value_or(c.worksheet_type),
                                                  workbook_relative_target(plan.part_name));
    }
    return plan;
  }
  // The insert both tests and reserves the name, so the next new sheet moves on: with sheet1.xml
  // and sheet2.xml in the source, two new sheets get sheet3.xml and sheet4.xml.
  for (uint64_t n = 1;; ++n) {
    std::string name = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    if (c.used_keys.insert(package::part_key(name)).second) {
      plan.part_name = std::move(name);
      break;
    }
  }
  plan.relationship = relationship_attributes(next_relationship_id(c.used_ids), c.worksheet_type,
                                              workbook_relative_target(plan.part_name));
  plan.sheet_id = QX_TRY(allocate_sheet_id(c));
  return plan;
}

Result<std::vector<SheetPlan>, PackageError> plan_sheets(std::span<const std::optional<uint64_t>> origins,
                                                         PlanContext& context) {
  std::vector<SheetPlan> plans;
  plans.reserve(origins.size());
  for (const std::optional<uint64_t>& o : origins) plans.push_back(QX_TRY(next_sheet_plan(o, context)));
  return plans;
}

WorkbookPartPlan plan_workbook_part(const std::optional<package::LocatedPart>& record,
                                    std::span<const RelationshipEntry> workbook_relationships, std::string_view kind,
                                    std::string_view type, std::string_view default_name,
                                    std::unordered_set<std::string>& used_ids) {
  WorkbookPartPlan plan;
  if (!record) {
    plan.part_name = std::string(default_name);
  } else {
    plan.part_name = record->path;
    const RelationshipEntry* found =
        record->relationship_id ? relationship_with_id(workbook_relationships, *record->relationship_id) : nullptr;
    // Runs only when the id led nowhere and stops at the first relationship of the kind. A found
    // one is kept whole, Id included, so no new id is spent.
    for (size_t i = 0; !found && i < workbook_relationships.size(); ++i)
      if (package::relationship_type_is(workbook_relationships[i], kind)) found = &workbook_relationships[i];
    if (found) {
      plan.relationship = *found;
      return plan;
    }
  }
  plan.relationship =
      relationship_attributes(next_relationship_id(used_ids), std::string(type), workbook_relative_target(plan.part_name));
  return plan;
}

}  // namespace qx::write
