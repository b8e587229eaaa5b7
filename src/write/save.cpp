/*
 * Turns an edited workbook model into the entry list of the package it was read from. Checks on
 * the inputs and on moved sheets come first, before anything is planned. Then part names and
 * relationship ids are settled, worksheets are patched, written fresh or left alone, and the parts
 * that depend on those choices follow. A SavePlan seeded with the source parts collects additions
 * and removals throughout, while PlanContext carries the claimed sheets and the ids in use through
 * the planning steps.
 */
#include "write/save.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/task.h"
#include "base/text.h"
#include "package/paths.h"
#include "write/charts.h"
#include "read/metadata.h"
#include "write/fresh.h"
#include "write/metadata.h"
#include "write/namespaces.h"
#include "write/patched_worksheet.h"
#include "write/plan.h"
#include "write/prune.h"
#include "write/relationships.h"
#include "write/shared_strings.h"
#include "write/tables.h"
#include "write/string_plan.h"
#include "write/styles.h"
#include "write/theme.h"
#include "write/workbook_part.h"
#include "write/worksheet.h"

namespace qx::write {

namespace {

std::string moved_refusal(std::string_view part) {
  return text::shown(part) + " references sheets or cells this save would move, and it cannot be rewritten";
}

bool nothing_to_write(const SourceSave& in) {
  if (in.full_calc_on_load || in.origins.size() != in.source.sheets.size()) return false;
  for (size_t k = 0; k < in.origins.size(); ++k)
    if (in.origins[k] != std::optional<uint64_t>(k)) return false;
  return in.active_sheet == in.source.active_tab;
}

// The names of the source sheets deleted, renamed or moved among the kept ones.
std::vector<std::string_view> moved_source_sheets(const SourceSave& in) {
  std::vector<uint64_t> kept;
  for (const auto& o : in.origins)
    if (o) kept.push_back(*o);
  // A kept sheet stays when its rank among the kept ones is the same in current and in source
  // order. With origins {0, 2} sheet 1 is gone, yet 2 is second in both lists and stays; with {1,
  // 0, 2} sheets 0 and 1 count as moved and 2 does not.
  std::vector<uint64_t> sorted = kept;
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string_view> moved;
  const auto& read_sheets = in.source.model.sheets;
  for (uint64_t i = 0; i < read_sheets.size(); ++i) {
    auto at = std::find(kept.begin(), kept.end(), i);
    bool stays = at != kept.end() && sorted[static_cast<size_t>(at - kept.begin())] == i;
    // A sheet that stays in place is still reported when the model sheet made from it bears
    // another name, because other parts refer to sheets by name.
    bool named = false;
    for (size_t k = 0; stays && !named && k < in.origins.size(); ++k)
      named = in.origins[k] == std::optional<uint64_t>(i) && k < in.model.sheets.size() &&
              in.model.sheets[k].name == read_sheets[i].name;
    if (!stays || !named) moved.push_back(read_sheets[i].name);
  }
  return moved;
}

// Refuses the save when a part of the dependency graph refers to something that moves. Moved
// anchored cells refuse on the first such part, whatever sheet it names; moved sheets are matched
// by name, ignoring ASCII case.
Result<void, PackageError> check_moves(const SourceSave& in) {
  const auto& graph = in.source.part_graph;
  if (in.anchored_cells_moved && !graph.empty()) return Err{PackageError::unsupported_edit(moved_refusal(graph[0].part))};
  for (std::string_view name : moved_source_sheets(in))
    for (const package::PartDependency& d : graph) {
      // A part whose anchors are unknown counts as a hit for any moved sheet; testing this first
      // also keeps the loop from dereferencing an absent list.
      bool hit = !d.anchors;
      for (size_t a = 0; !hit && a < d.anchors->size(); ++a) hit = text::ascii_iequals((*d.anchors)[a].sheet, name);
      if (hit) return Err{PackageError::unsupported_edit(moved_refusal(d.part))};
    }
  return {};
}

void remove_with_relationships(SavePlan& plan, std::string_view part) {
  remove_planned_part(plan, part);
  remove_planned_part(plan, package::rels_path_for(part));
}

// Sizes are compared first because std::equal is given no end for b and would read past it if b
// were shorter.
template <class Map>
bool maps_equal(const Map& a, const Map& b, auto same) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](const auto& x, const auto& y) {
           return x.first == y.first && same(x.second, y.second);
         });
}

// NaN differs from itself under ==, so two NaN sizes are matched explicitly; otherwise a sheet
// holding one would look changed on each save.
bool same_size(double a, double b) { return a == b || (a != a && b != b); }

// Cells both maps hold in the very same block are the same cells: only the others are compared.
bool same_cells(const CellMap& a, const CellMap& b) {
  if (a.size() != b.size()) return false;
  // Only x is tested against its end: the sizes are equal and both iterators step by the same
  // amount, so y runs out together with x.
  for (auto x = a.begin(), y = b.begin(); x != a.end();) {
    if (const size_t n = CellMap::shared_stretch(x, y)) {
      std::advance(x, n);
      std::advance(y, n);
      continue;
    }
    if (x->first != y->first || !x->second.identical(y->second)) return false;
    ++x;
    ++y;
  }
  return true;
}

// The cm value of the package's dynamic-array mark, given to the dynamic arrays written; 0 when
// its cell metadata has none.
uint32_t dynamic_mark_of(const package::SourcePackage& source) {
  const auto part = std::ranges::find(source.parts, std::string_view("xl/metadata.xml"),
                                      [](const PackageEntry& e) { return std::string_view(e.name); });
  if (part == source.parts.end()) return 0;
  const auto marks = read::dynamic_array_marks(part->data.view());
  return marks && !marks->empty() ? *marks->begin() : 0;
}

bool has_part(const package::SourcePackage& source, std::string_view name) {
  return std::ranges::any_of(source.parts, [&](const PackageEntry& e) { return e.name == name; });
}

// `xml` with `element` put before its closing tag `close`.
std::string inserted_before(std::string xml, std::string_view close, std::string_view element) {
  const size_t at = xml.rfind(close);
  if (at != std::string::npos) xml.insert(at, element);
  return xml;
}

}  // namespace

// The chain stops at the first difference, so the cells are walked only when everything before
// them agrees. A field not compared here can change without its worksheet being patched, so a new
// Sheet field that is stored in the worksheet part has to be added to the chain.
bool sheet_unchanged(const Sheet& current, const Sheet& as_read) {
  return current.freeze_pane == as_read.freeze_pane && current.hyperlinks == as_read.hyperlinks &&
         current.merges == as_read.merges && maps_equal(current.column_widths, as_read.column_widths, same_size) &&
         maps_equal(current.row_heights, as_read.row_heights, same_size) &&
         current.row_styles == as_read.row_styles && current.array_ranges == as_read.array_ranges &&
         same_cells(current.cells, as_read.cells);
}

Result<std::vector<PackageEntry>, PackageError> save_into_source_package(const SourceSave& in) {
  const WorkbookModel& model = in.model;
  const package::SourcePackage& source = in.source;
  QX_CHECK(check_indexed_palette(model.styles.indexed_colors));
  // Both spans are indexed by model sheet number further down, so their lengths have to match.
  // position_maps may be shorter and is bounds-checked where it is used.
  if (in.origins.size() != model.sheets.size() || in.shared_string_cells.size() != model.sheets.size())
    return Err{PackageError::malformed("sheet origin count does not match workbook")};
  if (nothing_to_write(in)) return source.parts;
  QX_CHECK(check_moves(in));
  QX_CHECK(check_chart_frames(in));

  const package::NamespaceKey& declared = source.workbook_template.root_namespace;
  // The key may be absent or start with a NUL byte, which no namespace URI can contain; both cases
  // fall back to kMainNs.
  const std::string main_ns = declared && !declared->starts_with('\0') ? *declared : std::string(kMainNs);
  const std::string rels_ns = QX_TRY(relationship_namespace(source));
  auto type_of = [&](std::string_view kind) {
    return relationship_type_uri(source.workbook_relationships, kind, transitional_type(kind));
  };

  // plan_sheets settles in context.claimed which source sheets live on, and context.used_ids is
  // passed to each plan_workbook_part call below, so this has to run before both the removals and
  // the other plans.
  PlanContext context(source, type_of("worksheet"));
  const std::vector<SheetPlan> sheets = QX_TRY(plan_sheets(in.origins, context));

  // Which sheets go through the patcher; the first one's part is read (inflated again where it
  // was let go) beside the shared strings' planning.
  const bool strings_unchanged = std::ranges::equal(model.shared_strings.list(), source.model.shared_strings.list());
  std::vector<bool> patched(model.sheets.size());
  for (size_t k = 0; k < model.sheets.size(); ++k) {
    const std::optional<uint64_t> i = sheets[k].source;
    if (!i || *i >= source.sheets.size() || !package::source_sheet_is_worksheet(source.sheets[*i].relationship_type))
      continue;
    const Sheet* as_read = *i < source.model.sheets.size() ? &source.model.sheets[*i] : nullptr;
    // Worksheet cells refer to shared strings by index, so once the list changes even an untouched
    // sheet is patched: its stored indexes may point at other items. A sheet with no as-read model
    // to compare with is patched too.
    patched[k] = !(strings_unchanged && as_read && sheet_unchanged(model.sheets[k], *as_read));
  }
  std::optional<size_t> first_patched;
  parallel::Task<Result<WorksheetText, PackageError>> first_text;
  if (auto at = std::ranges::find(patched, true); at != patched.end()) {
    first_patched = static_cast<size_t>(at - patched.begin());
    // The task holds source by reference and the index by value; its result is taken once, when
    // the loop below reaches first_patched.
    first_text = parallel::start([&source, i = *sheets[*first_patched].source] {
      return read_worksheet_text(source, static_cast<size_t>(i));
    });
  }
  std::optional<WorkbookPartPlan> strings_plan, styles_plan, theme_plan;
  if (!model.shared_strings.empty())
    strings_plan = plan_workbook_part(source.shared_strings_part, source.workbook_relationships, "sharedStrings",
                                      type_of("sharedStrings"), "xl/sharedStrings.xml", context.used_ids);
  // Strings kept as read are kept in their part: its items need not be read again, only counted.
  const bool strings_kept = strings_unchanged && strings_plan && source.shared_strings_part &&
                            strings_plan->part_name == source.shared_strings_part->path;
  std::optional<package::PartTemplate> strings_template;
  std::optional<SharedStringIdentityPlan> identity;
  // This shortcut leaves strings_template empty, which works only because strings_kept means the
  // same part name and equal texts, the very case in which write_shared_strings_part returns
  // before it looks at the template.
  if (strings_kept && !source.shared_strings_template && source.shared_string_items) {
    identity = QX_TRY(plan_shared_string_identity(model, source.model.shared_strings.list(), *source.shared_string_items,
                                                  in.shared_string_cells));
  } else {
    strings_template = QX_TRY(package::shared_strings_part_template(source));
    if (strings_template)
      identity = QX_TRY(plan_shared_string_identity(model, source.model.shared_strings.list(), *strings_template,
                                                    in.shared_string_cells));
  }
  const bool default_styles = model.styles.is_default();
  if (!(default_styles && !source.styles_part))
    styles_plan = plan_workbook_part(source.styles_part, source.workbook_relationships, "styles", type_of("styles"),
                                     "xl/styles.xml", context.used_ids);
  if (source.theme_part || (!source.styles_part && !default_styles))
    theme_plan = plan_workbook_part(source.theme_part, source.workbook_relationships, "theme", type_of("theme"),
                                    "xl/theme/theme1.xml", context.used_ids);

  SavePlan plan = new_save_plan(source.parts);
  for (uint64_t i = 0; i < source.sheets.size(); ++i)
    if (!context.claimed.contains(i)) remove_with_relationships(plan, source.sheets[i].part_path);
  // The calculation chain lists the formula cells in calculation order; with a full recalculation
  // requested it is dropped, and the application builds it again.
  if (in.full_calc_on_load)
    for (const package::LocatedPart& p : source.calc_chain_parts) remove_with_relationships(plan, p.path);

  // A package without metadata gets the application's, once a dynamic array needs its mark.
  const bool add_metadata = !has_part(source, "xl/metadata.xml") && holds_dynamic_arrays(model);
  // The cm attribute counts from one, so 1 names the first cell metadata record of the part added
  // below.
  const uint32_t dynamic_mark = add_metadata ? 1 : dynamic_mark_of(source);
  // Searches upwards from the count of used ids: with rId1 and rId3 in use it tries rId3, then
  // settles on rId4. It runs after the planning steps so that the ids they use are known.
  std::string metadata_id;
  if (add_metadata)
    for (size_t n = context.used_ids.size() + 1; metadata_id.empty(); ++n)
      if (!context.used_ids.contains("rId" + std::to_string(n))) metadata_id = "rId" + std::to_string(n);
  const TextIndex no_index;
  // Cells are given either the identity plan or a text index, not both, so the index is built only
  // when there is no plan.
  const TextIndex index = identity ? TextIndex() : build_text_index(model.shared_strings.list());
  const read::SharedStringCells no_cells;
  for (size_t k = 0; k < model.sheets.size(); ++k) {
    const Sheet& sheet = model.sheets[k];
    const SheetPlan& sp = sheets[k];
    const read::SharedStringCells& cells = k < in.shared_string_cells.size() ? in.shared_string_cells[k] : no_cells;
    PartBytes bytes;
    // Three states: absent leaves the relationships part as it is, empty removes it, and entries
    // replace it.
    std::optional<std::vector<RelationshipEntry>> rels;
    if (sp.source && *sp.source < source.sheets.size()) {
      const uint64_t i = *sp.source;
      const package::SourceSheet& record = source.sheets[i];
      const Sheet* as_read = i < source.model.sheets.size() ? &source.model.sheets[i] : nullptr;
      if (!package::source_sheet_is_worksheet(record.relationship_type)) {
        // Its part is kept as it is: an edit made to it would be lost without a word.
        if (as_read && !sheet_unchanged(sheet, *as_read))
          return Err{PackageError::unsupported_edit("sheet " + sheet.name +
                                                    " is not a worksheet, and the cells written into it cannot be saved")};
        continue;
      }
      if (!patched[k]) continue;
      const PositionMaps* maps = k < in.position_maps.size() && in.position_maps[k] ? &*in.position_maps[k] : nullptr;
      const WorksheetText text =
          QX_TRY(k == first_patched ? first_text.get() : read_worksheet_text(source, static_cast<size_t>(i)));
      PatchedWorksheet written = QX_TRY(write_patched_worksheet(
          {sheet, model, as_read, record, static_cast<size_t>(i), source, cells, identity ? &*identity : nullptr, maps},
          StringContext{model.shared_strings.list(), identity ? no_index : index, cells,
                        identity ? &*identity : nullptr, dynamic_mark, &model.tables, static_cast<SheetId>(k), as_read},
          text));
      bytes = std::move(written.bytes);
      rels = std::move(written.relationships);
    } else {
      // The same links object supplies the hyperlink ids used in the sheet and the entries of its
      // relationships part, so its entries are moved out only after the worksheet is written.
      HyperlinkRelationships links =
          hyperlink_relationships(sheet.hyperlinks, {}, type_of("hyperlink"));
      const StringContext strings{model.shared_strings.list(), identity ? no_index : index, no_cells,
                                  identity ? &*identity : nullptr, dynamic_mark, &model.tables,
                                  static_cast<SheetId>(k)};
      bytes = PartBytes(write_fresh_worksheet(sheet, strings, {main_ns, rels_ns}, links));
      rels = std::move(links.entries);
    }
    QX_CHECK(add_generated_bytes(plan, sp.part_name, std::move(bytes)));
    if (!rels) continue;
    const std::string rels_name = package::rels_path_for(sp.part_name);
    if (rels->empty()) remove_planned_part(plan, rels_name);
    else QX_CHECK(add_generated_part(plan, rels_name, write_relationships_part(*rels)));
  }

  QX_CHECK(rewrite_chart_parts(in, plan));
  QX_CHECK(rewrite_table_parts(model, source, plan));
  QX_CHECK(add_generated_part(plan, "xl/workbook.xml",
                              QX_TRY(write_workbook_part(model, source, sheets, in.full_calc_on_load, in.active_sheet))));
  std::string workbook_rels =
      workbook_relationships(source, sheets, strings_plan, styles_plan, theme_plan, in.full_calc_on_load);
  // The metadata relationship and content type are spliced in as text, since neither
  // workbook_relationships nor content_types_part is told about this part.
  if (add_metadata) {
    QX_CHECK(add_generated_part(plan, "xl/metadata.xml", std::string(kDynamicArrayMetadata)));
    workbook_rels = inserted_before(std::move(workbook_rels), "</Relationships>",
                                    "<Relationship Id=\"" + metadata_id + "\" Type=\"" +
                                        std::string(kMetadataRelationshipType) + "\" Target=\"metadata.xml\"/>");
  }
  QX_CHECK(add_generated_part(plan, "xl/_rels/workbook.xml.rels", std::move(workbook_rels)));
  QX_CHECK(add_generated_part(plan, "_rels/.rels", root_relationships(source.root_relationships)));
  // Pruning depends on what relationships reach, so the worksheet, workbook and root relationships
  // have to be in the plan already. Its result feeds content_types_part, which is why the content
  // types come after it.
  const PartKeySet removed = QX_TRY(prune_unreachable_parts(plan, source.parts));
  std::string content_types =
      content_types_part(source, sheets, strings_plan, styles_plan, theme_plan, in.full_calc_on_load, removed);
  if (add_metadata)
    content_types = inserted_before(std::move(content_types), "</Types>",
                                    "<Override PartName=\"/xl/metadata.xml\" ContentType=\"" +
                                        std::string(kMetadataContentType) + "\"/>");
  QX_CHECK(add_generated_part(plan, "[Content_Types].xml", std::move(content_types)));

  const SharedStringsSource strings_source{
      source.shared_strings_part ? std::optional<std::string>(source.shared_strings_part->path) : std::nullopt,
      source.model.shared_strings.list(), strings_template ? &*strings_template : nullptr};
  QX_CHECK(write_shared_strings_part(plan, model.shared_strings.list(), strings_source, strings_plan, main_ns,
                                     identity ? &*identity : nullptr));

  const std::optional<std::string> styles_source =
      source.styles_part ? std::optional<std::string>(source.styles_part->path) : std::nullopt;
  const bool styles_kept = styles_source && styles_plan && styles_plan->part_name == *styles_source &&
                           model.styles.eq(source.model.styles);
  if (!styles_kept)
    QX_CHECK(write_styles_part(plan, styles_source,
                               styles_plan ? std::optional<std::string>(styles_plan->part_name) : std::nullopt, source,
                               model.styles, main_ns));

  // The theme is DrawingML, whose namespace has to be of the same flavour as the workbook's:
  // strict with strict, transitional otherwise.
  const std::string_view drawing_ns = main_ns == kMainNsStrict ? kDrawingNsStrict : kDrawingNs;
  if (source.theme_part && !theme_plan) {
    remove_planned_part(plan, source.theme_part->path);
  } else if (theme_plan) {
    // An unchanged theme under its old name stays as authored. Under a new name the old part is
    // removed and the theme is written again even if it is equal.
    const bool same_name = source.theme_part && source.theme_part->path == theme_plan->part_name;
    if (source.theme_part && !same_name) remove_planned_part(plan, source.theme_part->path);
    if (!same_name || model.styles.theme != source.model.styles.theme)
      QX_CHECK(add_generated_part(plan, theme_plan->part_name, write_theme_part(model.styles, drawing_ns)));
  }
  return finish_save_plan(std::move(plan));
}

}  // namespace qx::write
