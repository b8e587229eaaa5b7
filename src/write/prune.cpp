/*
 * Finds which parts a package reaches by walking its relationships, drops the planned parts that a
 * save has cut off, and writes the content types to match. Pruning runs the same walk over the
 * source and over the plan and compares the two, so the plan must already hold its new
 * relationships parts. The keys it removes are then passed to content_types_part, which leaves out
 * their declarations. Parts are compared by part key throughout, not by the name as written.
 */
#include "write/prune.h"

#include <deque>
#include <map>
#include <unordered_map>

#include "base/text.h"
#include "package/part_graph.h"
#include "package/paths.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "write/namespaces.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

constexpr std::string_view kWorkbookType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr std::string_view kRelsType = "application/vnd.openxmlformats-package.relationships+xml";

struct Defaults {
  std::string_view worksheet, shared_strings, styles, theme;
};
constexpr Defaults kTransitional{"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml",
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml",
                                 "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml",
                                 "application/vnd.openxmlformats-officedocument.theme+xml"};
constexpr Defaults kStrict{"application/vnd.ms-excel.worksheet+xml", "application/vnd.ms-excel.sharedStrings+xml",
                           "application/vnd.ms-excel.styles+xml", kTransitional.theme};

// Gives the folder without its last slash, "xl" for "xl/workbook.xml", and an empty one for a name
// at the package root.
std::string_view directory_of(std::string_view name) {
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
}

// Appends the internal targets of relationships part `bytes`, resolved against `base`. A part
// that does not parse as a tree (the workbook opened with it, as its readers are more lenient)
// reaches nothing, before the save and after it alike, so nothing is pruned through it.
Result<void, PackageError> queue_targets(const PartBytes& bytes, std::string_view base, std::deque<std::string>& queue) {
  auto tree = tree::parse_part(bytes.view());
  if (!tree) return {};
  const tree::XmlTree& parsed = *tree;
  for (const package::Relationship& r : package::collect_relationships(parsed.root.children))
    queue.push_back(read::resolve_target(base, r.target));
  return {};
}

}  // namespace

// A breadth-first walk that starts at the root relationships; without them just the content types
// count as reached. The map points into the caller's entries, which must stay in place during the
// call. A target with no part behind it is still added to the result, so a key found here does not
// prove that the part exists.
Result<PartKeySet, PackageError> reachable_part_keys(std::span<const PackageEntry* const> parts) {
  std::unordered_map<std::string, const PartBytes*> by_key;
  for (const PackageEntry* p : parts) by_key[package::part_key(p->name)] = &p->data;
  PartKeySet reached{package::part_key("[Content_Types].xml")};
  auto root = by_key.find("_rels/.rels");
  if (root == by_key.end()) return reached;
  reached.insert(root->first);
  std::deque<std::string> queue;
  QX_CHECK(queue_targets(*root->second, "", queue));
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    // Marking a part on its first visit ends cycles, such as two parts that refer to each other,
    // and drops a target queued more than once.
    if (!reached.insert(package::part_key(name)).second) continue;
    std::string rels_key = package::part_key(package::rels_path_for(name));
    auto rels = by_key.find(rels_key);
    if (rels == by_key.end()) continue;
    // The relationships part counts as reached along with its owner, so the two are also pruned
    // together when the owner is cut off.
    reached.insert(rels_key);
    QX_CHECK(queue_targets(*rels->second, directory_of(name), queue));
  }
  return reached;
}

// A part has to be reached before and not after to be removed, so one the source itself never
// reached stays, and so does a newly generated one. When a sheet is dropped, its drawing goes too
// unless another sheet still leads to it.
Result<PartKeySet, PackageError> prune_unreachable_parts(SavePlan& plan, std::span<const PackageEntry> source_parts) {
  std::vector<const PackageEntry*> before, after;
  for (const PackageEntry& p : source_parts) before.push_back(&p);
  for (const PlanEntry& e : plan.entries)
    if (e.kind != PlanEntry::Kind::Removed) after.push_back(&e.part);
  const PartKeySet reached_before = QX_TRY(reachable_part_keys(before));
  const PartKeySet reached_after = QX_TRY(reachable_part_keys(after));
  PartKeySet removed;
  // Names are collected first and removed afterwards, because a removal empties the plan entry
  // that `after` points to.
  std::vector<std::string> names;
  for (const PackageEntry* p : after) {
    std::string key = package::part_key(p->name);
    if (reached_before.contains(key) && !reached_after.contains(key) && removed.insert(key).second)
      names.push_back(p->name);
  }
  for (const std::string& n : names) remove_planned_part(plan, n);
  return removed;
}

std::string content_types_part(const package::SourcePackage& source, std::span<const SheetPlan> sheets,
                               const std::optional<WorkbookPartPlan>& shared_strings,
                               const std::optional<WorkbookPartPlan>& styles,
                               const std::optional<WorkbookPartPlan>& theme, bool full_calc_on_load,
                               const PartKeySet& removed) {
  const auto& declared = source.content_types;
  auto source_type = [&](std::string_view part) { return package::content_type_for(declared, part); };
  const bool strict = source.workbook_template.root_namespace == std::optional<std::string>(std::string(kMainNsStrict));
  const Defaults& defaults = strict ? kStrict : kTransitional;

  // An ordered map, so that the overrides added at the end come out in the same order on every
  // save.
  std::map<std::string, std::string> planned;
  planned[package::part_key("xl/workbook.xml")] = std::string(source_type("xl/workbook.xml").value_or(kWorkbookType));
  // The type for new sheets, and for kept ones with no declared type. It is taken from the first
  // source record that is a worksheet, as the loop stops there even when that record has no type;
  // the built-in default then remains.
  std::string worksheet_fallback(defaults.worksheet);
  for (const package::SourceSheet& s : source.sheets)
    if (package::source_sheet_is_worksheet(s.relationship_type)) {
      if (auto t = source_type(s.part_path)) worksheet_fallback = std::string(*t);
      break;
    }
  for (const SheetPlan& p : sheets) {
    std::optional<std::string_view> t;
    if (p.source && *p.source < source.sheets.size()) t = source_type(source.sheets[*p.source].part_path);
    planned[package::part_key(p.part_name)] = t ? std::string(*t) : worksheet_fallback;
  }
  auto plan_part = [&](const std::optional<WorkbookPartPlan>& plan, const std::optional<package::LocatedPart>& from,
                       std::string_view fallback) {
    // A part with no plan gets no entry in `planned`, and its source Override is dropped further
    // down because its key is managed.
    if (!plan) return;
    std::optional<std::string_view> t = from ? source_type(from->path) : std::nullopt;
    planned[package::part_key(plan->part_name)] = std::string(t.value_or(fallback));
  };
  plan_part(shared_strings, source.shared_strings_part, defaults.shared_strings);
  plan_part(styles, source.styles_part, defaults.styles);
  plan_part(theme, source.theme_part, defaults.theme);

  // Keys whose Override depends on the plan. One of these that is not planned, such as the part of
  // a deleted sheet, loses its declaration, while overrides outside the set pass through unless
  // they are pruned or belong to a dropped calc chain.
  std::unordered_set<std::string> managed{package::part_key("xl/workbook.xml")};
  for (const package::SourceSheet& s : source.sheets) managed.insert(package::part_key(s.part_path));
  for (const auto* part : {&source.shared_strings_part, &source.styles_part, &source.theme_part})
    if (*part) managed.insert(package::part_key((*part)->path));
  std::unordered_set<std::string> calc_chain;
  for (const package::LocatedPart& p : source.calc_chain_parts) calc_chain.insert(package::part_key(p.path));

  std::vector<const package::ContentTypeEntry*> out;
  std::vector<package::ContentTypeEntry> added;
  // Pointers into `added` go to `out` only after its last push_back, since a reallocation would
  // leave them dangling.
  added.reserve(planned.size() + 2);
  std::unordered_set<std::string> written;
  std::unordered_map<std::string, std::string> by_extension;
  for (const package::ContentTypeEntry& e : declared) {
    if (e.element == "Default") {
      out.push_back(&e);
      if (const std::string* ext = attribute_value(e.attributes, "Extension")) {
        const std::string* type = attribute_value(e.attributes, "ContentType");
        by_extension[text::ascii_lowered(*ext)] = type ? *type : std::string();
      }
      continue;
    }
    const std::string* name = attribute_value(e.attributes, "PartName");
    if (!name) {
      out.push_back(&e);
      continue;
    }
    std::string key = package::part_key(*name);
    if ((full_calc_on_load && calc_chain.contains(key)) || removed.contains(key)) continue;
    if (managed.contains(key)) {
      // The first Override of a planned part is kept as the source wrote it; repeats are dropped
      // because an Override may name a part only once.
      if (planned.contains(key) && written.insert(key).second) out.push_back(&e);
      continue;
    }
    out.push_back(&e);
  }
  // What is left are planned parts without an Override. One is added unless the Default for the
  // extension already gives the same type: with xml as application/xml, a new sheet3.xml needs its
  // own, as its type is the worksheet one.
  for (const auto& [key, type] : planned) {
    if (!written.insert(key).second) continue;
    size_t dot = key.rfind('.');
    if (dot != std::string::npos) {
      auto d = by_extension.find(key.substr(dot + 1));
      if (d != by_extension.end() && d->second == type) continue;
    }
    added.push_back({"Override", {{"PartName", "/" + key}, {"ContentType", type}}});
  }
  for (const package::ContentTypeEntry& e : added) out.push_back(&e);
  const package::ContentTypeEntry rels_default{"Default", {{"Extension", "rels"}, {"ContentType", std::string(kRelsType)}}};
  const package::ContentTypeEntry xml_default{"Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}}};
  if (!by_extension.contains("rels")) out.insert(out.begin(), &rels_default);
  // Position 1 exists even for an empty source list: either the rels Default was just put in
  // front, or the source declared one and it is in `out`.
  if (!by_extension.contains("xml")) out.insert(out.begin() + 1, &xml_default);

  xml::Writer w;
  w.declaration();
  w.open("Types");
  w.attr("xmlns", kContentTypesNs);
  w.close();
  for (const package::ContentTypeEntry* e : out) {
    w.open(e->element == "Default" ? "Default" : "Override");
    for (const RawAttribute& a : e->attributes) w.attr(a.name, a.value);
    w.close_empty();
  }
  w.end("Types");
  return w.take();
}

}  // namespace qx::write
