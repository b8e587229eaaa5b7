// What a workbook opened from .xlsx bytes keeps of its package to save back into it: templates
// of the re-emitted parts, the sheets, relationships and content types as written, the located
// well-known parts, the part graph and the model as read.
//
// Beside it: parts decoded and parsed whole (decode, tree, query, area), templates cut from kept
// parts and written back (template, write, rewrite), part names and content types (paths), the
// questions asked of a kept package (source_queries) and the part graph (part_graph, pivot).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/entries.h"
#include "opc/error.h"
#include "package/part_graph.h"
#include "package/paths.h"
#include "package/template.h"
#include "read/rels.h"
#include "read/workbook.h"

namespace qx::package {

struct SourceSheet {
  std::string part_path;
  std::vector<RawAttribute> attributes;  // of the sheet element, in written order
  std::optional<std::string> relationship_id;
  std::optional<std::string> relationship_type;  // of the relationship the reader followed
  uint32_t sheet_id = 0;  // as read, else the position counted from 1
  // The worksheet part's template; read through sheet_template, which puts it back onto the
  // part's bytes once release_read_parts let them go.
  std::optional<PartTemplate> template_;
  // The local names of the template's root children, kept when the template is let go.
  std::vector<std::string> root_children;
  read::SharedStringCells shared_string_cells;
  read::CellSourceNotes notes;
};

struct SourcePackage {
  PartTemplate workbook_template;
  std::optional<std::vector<RawAttribute>> workbook_pr;
  std::vector<RawAttribute> sheets_attributes;
  std::optional<std::vector<RawAttribute>> calc_pr;
  std::vector<RelationshipEntry> workbook_relationships;
  std::vector<SourceSheet> sheets;
  std::optional<LocatedPart> shared_strings_part;
  std::optional<LocatedPart> styles_part;
  std::optional<LocatedPart> theme_part;
  std::optional<PartTemplate> shared_strings_template;  // see shared_strings_part_template
  // The si children of that template, counted before it was let go.
  std::optional<uint64_t> shared_string_items;
  std::vector<LocatedPart> calc_chain_parts;
  std::optional<PartTemplate> styles_template;
  ContentTypes content_types;
  std::vector<PartDependency> part_graph;
  std::vector<RelationshipEntry> root_relationships;
  WorkbookModel model;  // as read
  std::vector<std::string> table_parts;  // the part of each table of `model`
  std::vector<PackageEntry> parts;
  std::set<uint64_t> rich_strings;
  uint32_t active_tab = 0;
};

// Built once at open, right after the reader, from the same entries. `model` (the model as read)
// is only read, so others may read it meanwhile; the caller stores it in the package's `model`
// once done with it. Everything else but `unread_chart_parts` is taken over. `sheet_templates`,
// when given, are scan_sheet_templates of the same entries.
Result<SourcePackage, PackageError> inventory_source_package(
    std::vector<PackageEntry> entries, const WorkbookModel& model, uint32_t active_tab,
    std::vector<read::SharedStringCells> string_cells, std::span<const std::string> unread_chart_parts,
    std::set<uint64_t> rich_strings, std::vector<read::CellSourceNotes> source_notes,
    std::optional<std::vector<PartTemplate>> sheet_templates = std::nullopt);

// The template of each sheet's part, in sheet order, as the inventory cuts them; they read only
// the entries, so they can be cut beside the reader. None where the inventory would fail, which
// then reports it. `read` are what scan_shared_part_template may skip.
std::optional<std::vector<PartTemplate>> scan_sheet_templates(std::span<const PackageEntry> entries,
                                                              std::span<const std::string_view> read = {});

// The same with the model copied from `parsed` and stored, the shared-string cells shared with
// `string_cells`.
Result<SourcePackage, PackageError> inventory_source_package(std::vector<PackageEntry> entries,
                                                             const read::ParsedWorkbook& parsed, uint32_t active_tab,
                                                             std::span<const read::SharedStringCells> string_cells,
                                                             std::span<const std::string> unread_chart_parts,
                                                             std::set<uint64_t> rich_strings,
                                                             std::vector<read::CellSourceNotes> source_notes);

// Lets go of the worksheet and shared-string parts' bytes that can be inflated again from the
// archive, with the shared strings' template: most of a large package's memory, and needed again
// only to write the package. Nothing may hold a view of those bytes meanwhile but the sheets'
// templates, read through sheet_template.
void release_read_parts(SourcePackage& source);

// A sheet's part template, onto its part's bytes inflated again once those were let go.
Result<PartTemplate, PackageError> sheet_template(const SourcePackage& source, size_t sheet);
// The same onto a copy of the bytes inflated for this template alone, when they were let go: a
// save holds them no longer than it needs them.
Result<PartTemplate, PackageError> sheet_template_at_hand(const SourcePackage& source, size_t sheet);
// The shared-string part's template (none without that part), scanned again (on a copy of its
// own) once let go.
Result<std::optional<PartTemplate>, PackageError> shared_strings_part_template(const SourcePackage& source);

// Every Default and Override element, at any depth, in document order.
Result<ContentTypes, PackageError> read_content_types(std::string_view bytes);

std::vector<LocatedPart> collect_calc_chain_targets(std::span<const RelationshipEntry> workbook_relationships);

// (part key, content type) of every entry that has one, in entry order.
PartContentTypes collect_part_content_types(std::span<const PackageEntry> entries, const ContentTypes& content_types);

std::vector<std::string> source_sheet_part_paths(std::span<const SourceSheet> sheets);

}  // namespace qx::package
