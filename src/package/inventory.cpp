/*
 * Turns the entries of a workbook package into a SourcePackage: the templates of its main parts,
 * its sheets in workbook order, its relationships, content types and part graph.
 * inventory_source_package starts from xl/workbook.xml, follows the relationships to the other
 * parts, and takes over the entries last, since every step before reads them. Sheet templates may
 * be cut beforehand by scan_sheet_templates and handed in. Once the parts have been read,
 * release_read_parts lets go of bytes that templates point into, and the template getters at the
 * end work from what is still there or scan the part again.
 */
#include "package/inventory.h"

#include <unordered_map>

#include "base/text.h"
#include "package/pivot.h"
#include "read/stream.h"
#include "read/worksheet.h"
#include "xml/text.h"

namespace qx::package {

namespace {

// One sheet element of the workbook part. The optional fields tell an absent attribute from a
// present one, and inventory_source_package fills in a missing sheet id from the position.
struct SheetEntry {
  std::vector<RawAttribute> attributes;
  std::optional<std::string> relationship_id;
  std::optional<uint32_t> sheet_id;
};

// Returns one entry per accepted sheet element, in document order. That order is the sheet index
// used throughout: templates, string cells and source notes are all paired with the sheets by it.
Result<std::vector<SheetEntry>, PackageError> collect_sheet_entries(std::string_view workbook) {
  std::vector<SheetEntry> out;
  xml::Tokenizer reader = read::stream(workbook);
  uint32_t depth = 0;
  read::SheetListScope scope;
  for (;;) {
    xml::Event ev = QX_TRY(read::next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return out;
    std::string_view name = xml::local_name(ev.name);
    // The scope must hear of each end tag before the next start tag is tested, since it decides by
    // the elements now open whether a start tag is a sheet of the list.
    if (ev.kind == xml::EventKind::End) scope.end(name, depth);
    if (ev.kind != xml::EventKind::Start || !scope.start(name, depth)) continue;
    SheetEntry entry;
    entry.relationship_id = QX_TRY(read::attribute(ev, "id"));
    if (auto id = QX_TRY(read::attribute(ev, "sheetId"))) entry.sheet_id = read::parse_u32(*id);
    entry.attributes = QX_TRY(collect_attributes(ev));
    out.push_back(std::move(entry));
  }
}

// Gives nothing when the template has no such child, which differs from an empty list for a child
// that is there without attributes.
Result<std::optional<std::vector<RawAttribute>>, PackageError> child_attributes(const PartTemplate& t,
                                                                               std::string_view local) {
  const TemplateChild* child = find_template_child(t, local);
  if (!child) return std::optional<std::vector<RawAttribute>>();
  return std::optional<std::vector<RawAttribute>>(QX_TRY(fragment_attributes(child->raw)));
}

// A missing relationships part is not an error and gives an empty list, while one that cannot be
// read fails.
Result<std::vector<RelationshipEntry>, PackageError> relationships_of(std::span<const PackageEntry> entries,
                                                                      std::string_view rels_path) {
  auto bytes = read::find_part(entries, rels_path);
  if (!bytes) return std::vector<RelationshipEntry>();
  return read_relationship_entries(*bytes);
}

// The bytes of the entry that read::find_part finds, so that a template shares them.
const PartBytes* find_part_bytes(std::span<const PackageEntry> entries, std::string_view name) {
  // The pointer leads into `entries` and is good only as long as they are; null means that no
  // entry has the name.
  const PackageEntry* e = read::find_entry(entries, name);
  return e ? &e->data : nullptr;
}

// Gives nothing both when no part was located and when the located path has no entry. Only a
// failed scan is an error, so optional parts such as the styles may be absent.
Result<std::optional<PartTemplate>, PackageError> template_of(std::span<const PackageEntry> entries,
                                                              const std::optional<LocatedPart>& part) {
  if (!part) return std::optional<PartTemplate>();
  const PartBytes* bytes = find_part_bytes(entries, part->path);
  if (!bytes) return std::optional<PartTemplate>();
  return std::optional<PartTemplate>(QX_TRY(scan_shared_part_template(bytes->at_hand())));
}

// The sheets follow the relationships exactly as the reader does.
Result<read::RelationshipMap, PackageError> workbook_relationship_map(std::span<const PackageEntry> entries) {
  auto rels = read::find_part(entries, "xl/_rels/workbook.xml.rels");
  if (!rels) return read::RelationshipMap();
  return read::read_relationship_map(*rels);
}

// Compares local names, so a prefix on the attribute makes no difference, and the first match
// wins.
const RawAttribute* first_named(std::span<const RawAttribute> attrs, std::string_view local) {
  for (const RawAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return &a;
  return nullptr;
}

}  // namespace

// Keeps the Default and Override elements in document order and skips all others. The order
// matters to collect_part_content_types, where the first usable declaration of a part or an
// extension wins.
Result<ContentTypes, PackageError> read_content_types(std::string_view bytes) {
  ContentTypes out;
  xml::Tokenizer reader = read::stream(bytes);
  uint32_t depth = 0;
  for (;;) {
    xml::Event ev = QX_TRY(read::next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return out;
    if (ev.kind != xml::EventKind::Start) continue;
    std::string_view name = xml::local_name(ev.name);
    if (name != "Default" && name != "Override") continue;
    ContentTypeEntry entry{std::string(name), {}};
    entry.attributes = QX_TRY(collect_attributes(ev));
    out.push_back(std::move(entry));
  }
}

// Relationships whose target does not resolve to a part are passed over. Two that name the same
// part give two results.
std::vector<LocatedPart> collect_calc_chain_targets(std::span<const RelationshipEntry> workbook_relationships) {
  std::vector<LocatedPart> out;
  for (const RelationshipEntry& rel : workbook_relationships) {
    if (!relationship_type_is(rel, "calcChain")) continue;
    if (auto target = relationship_target_part(rel)) out.push_back({std::move(target->part), std::move(target->id)});
  }
  return out;
}

// The same answers as content_type_entry for each entry, with the Overrides and Defaults indexed
// once instead of scanned per entry.
PartContentTypes collect_part_content_types(std::span<const PackageEntry> entries, const ContentTypes& content_types) {
  std::unordered_map<std::string, std::string_view> overrides;  // part key -> first usable type
  std::unordered_map<std::string, std::string_view> defaults;   // lower-cased extension -> first usable type
  for (const ContentTypeEntry& e : content_types) {
    if (e.attributes.empty()) continue;
    const RawAttribute* type = first_named(e.attributes, "ContentType");
    // An entry without a ContentType is dropped before it reaches the maps, so it cannot block a
    // later usable one for the same part or extension: try_emplace keeps the first value stored.
    if (!type) continue;
    if (e.element == "Override") {
      if (const RawAttribute* name = first_named(e.attributes, "PartName"))
        overrides.try_emplace(part_key(name->value), type->value);
    } else if (e.element == "Default") {
      if (const RawAttribute* ext = first_named(e.attributes, "Extension"))
        defaults.try_emplace(text::ascii_lowered(ext->value), type->value);
    }
  }
  PartContentTypes out;
  for (const PackageEntry& entry : entries) {
    std::string key = part_key(entry.name);
    if (auto it = overrides.find(key); it != overrides.end()) {
      out.emplace_back(std::move(key), std::string(it->second));
      continue;
    }
    // Without an Override the text after the last dot decides: "xl/_rels/workbook.xml.rels" looks
    // up "rels", not "xml". A name with no dot, or with an extension that has no Default, is left
    // out of the result rather than listed with an empty type.
    size_t dot = entry.name.rfind('.');
    if (dot == std::string::npos || content_types.empty()) continue;
    auto it = defaults.find(text::ascii_lowered(std::string_view(entry.name).substr(dot + 1)));
    if (it != defaults.end()) out.emplace_back(std::move(key), std::string(it->second));
  }
  return out;
}

std::vector<std::string> source_sheet_part_paths(std::span<const SourceSheet> sheets) {
  std::vector<std::string> out;
  out.reserve(sheets.size());
  for (const SourceSheet& s : sheets) out.push_back(s.part_path);
  return out;
}

// Any failing step ends the inventory with its error, and nothing partial is returned. `model` is
// used for the part graph only; the overload taking a ParsedWorkbook is the one that also stores
// the model in the result.
Result<SourcePackage, PackageError> inventory_source_package(std::vector<PackageEntry> entries,
                                                             const WorkbookModel& model,
                                                             uint32_t active_tab,
                                                             std::vector<read::SharedStringCells> string_cells,
                                                             std::span<const std::string> unread_chart_parts,
                                                             std::set<uint64_t> rich_strings,
                                                             std::vector<read::CellSourceNotes> source_notes,
                                                             std::optional<std::vector<PartTemplate>> sheet_templates) {
  const PartBytes* workbook = find_part_bytes(entries, "xl/workbook.xml");
  if (!workbook) return Err{PackageError::missing_part("xl/workbook.xml")};
  SourcePackage out;
  out.workbook_template = QX_TRY(scan_shared_part_template(*workbook));
  out.workbook_pr = QX_TRY(child_attributes(out.workbook_template, "workbookPr"));
  auto sheets_attributes = QX_TRY(child_attributes(out.workbook_template, "sheets"));
  if (sheets_attributes) out.sheets_attributes = std::move(*sheets_attributes);
  out.calc_pr = QX_TRY(child_attributes(out.workbook_template, "calcPr"));

  auto workbook_rels = read::find_part(entries, "xl/_rels/workbook.xml.rels");
  if (workbook_rels) out.workbook_relationships = QX_TRY(read_relationship_entries(*workbook_rels));
  read::RelationshipMap relationship_map = QX_TRY(workbook_relationship_map(entries));

  std::vector<SheetEntry> sheet_entries = QX_TRY(collect_sheet_entries(*workbook));
  // Templates handed in are paired with the sheets by index, so they are used only when the counts
  // agree. With 3 templates for 4 sheets all of them are ignored and each sheet is scanned here.
  const bool scanned = sheet_templates && sheet_templates->size() == sheet_entries.size();
  out.sheets.reserve(sheet_entries.size());
  for (size_t i = 0; i < sheet_entries.size(); ++i) {
    SheetEntry& entry = sheet_entries[i];
    const read::RelationshipTarget* rel = read::sheet_relationship(relationship_map, entry.relationship_id);
    SourceSheet sheet;
    sheet.part_path = QX_TRY(read::sheet_part_name(entries, rel, i));
    if (rel) sheet.relationship_type = rel->type;
    // A sheet without an id takes its position counted from 1, so the third sheet gets 3. This is
    // not compared with the ids other sheets state.
    sheet.sheet_id = entry.sheet_id.value_or(static_cast<uint32_t>(i + 1));
    if (scanned) sheet.template_ = std::move((*sheet_templates)[i]);
    else sheet.template_ = QX_TRY(scan_shared_part_template(*find_part_bytes(entries, sheet.part_path)));
    for (const TemplateChild& c : sheet.template_->children) sheet.root_children.emplace_back(c.local_name);
    // Either list may be shorter than the sheets; the sheets beyond its end keep their default
    // values.
    if (i < string_cells.size()) sheet.shared_string_cells = std::move(string_cells[i]);
    if (i < source_notes.size()) sheet.notes = std::move(source_notes[i]);
    // The entry is emptied only now, because the relationship lookup above still needed its id.
    sheet.relationship_id = std::move(entry.relationship_id);
    sheet.attributes = std::move(entry.attributes);
    out.sheets.push_back(std::move(sheet));
  }

  out.shared_strings_part = locate_workbook_part(entries, out.workbook_relationships, "sharedStrings", "xl/sharedStrings.xml");
  out.styles_part = locate_workbook_part(entries, out.workbook_relationships, "styles", "xl/styles.xml");
  if (scanned) {
    // Templates cut beside the reader were all the inventory reads of the worksheets: they go
    // now rather than after it, unless another part's template reads them too.
    for (const SourceSheet& sheet : out.sheets) {
      // The styles and shared strings parts had to be located before this loop: their templates
      // are cut further down, and a worksheet path that coincides with one of them must keep its
      // bytes until then.
      const PartBytes* bytes = find_part_bytes(entries, sheet.part_path);
      if (!bytes) continue;
      const bool shared = template_views(out.workbook_template, *bytes) ||
                          (out.styles_part && out.styles_part->path == sheet.part_path) ||
                          (out.shared_strings_part && out.shared_strings_part->path == sheet.part_path);
      if (!shared && template_views(*sheet.template_, *bytes)) (void)bytes->release();
    }
  }
  out.theme_part = locate_workbook_part(entries, out.workbook_relationships, "theme", "xl/theme/theme1.xml");
  out.shared_strings_template = QX_TRY(template_of(entries, out.shared_strings_part));
  if (out.shared_strings_template)
    out.shared_string_items = collect_template_children(*out.shared_strings_template, "si").size();
  out.calc_chain_parts = collect_calc_chain_targets(out.workbook_relationships);
  // The usual path is tried only when no relationship leads to a calculation chain. The part then
  // has no relationship id.
  if (out.calc_chain_parts.empty() && read::find_part(entries, "xl/calcChain.xml"))
    out.calc_chain_parts.push_back({"xl/calcChain.xml", std::nullopt});
  out.styles_template = QX_TRY(template_of(entries, out.styles_part));
  if (auto types = read::find_part(entries, "[Content_Types].xml")) out.content_types = QX_TRY(read_content_types(*types));

  {
    // Needs the content types and sheet paths gathered above, and must run while `entries` still
    // holds the parts.
    PartContentTypes part_types = collect_part_content_types(entries, out.content_types);
    std::vector<std::string> sheet_paths = source_sheet_part_paths(out.sheets);
    out.part_graph = QX_TRY(inventory_part_graph(entries, part_types, model, sheet_paths, unread_chart_parts));
  }
  out.root_relationships = QX_TRY(relationships_of(entries, "_rels/.rels"));
  // `workbook` and the other pointers found so far lead into `entries`, so the move comes after
  // their last use.
  out.parts = std::move(entries);
  out.rich_strings = std::move(rich_strings);
  out.active_tab = active_tab;
  return out;
}

// A failure gives nothing and its error is dropped. inventory_source_package, given no templates,
// does the same lookups and scans itself and reports the error from there.
std::optional<std::vector<PartTemplate>> scan_sheet_templates(std::span<const PackageEntry> entries,
                                                              std::span<const std::string_view> read) {
  auto scan = [&]() -> Result<std::vector<PartTemplate>, PackageError> {
    const PartBytes* workbook = find_part_bytes(entries, "xl/workbook.xml");
    if (!workbook) return Err{PackageError::missing_part("xl/workbook.xml")};
    read::RelationshipMap relationship_map = QX_TRY(workbook_relationship_map(entries));
    std::vector<SheetEntry> sheet_entries = QX_TRY(collect_sheet_entries(*workbook));
    std::vector<PartTemplate> out;
    for (size_t i = 0; i < sheet_entries.size(); ++i) {
      // The parameter `read` does not hide the namespace here: a name before `::` is looked up
      // among namespaces and types only.
      const read::RelationshipTarget* rel = read::sheet_relationship(relationship_map, sheet_entries[i].relationship_id);
      const std::string path = QX_TRY(read::sheet_part_name(entries, rel, i));
      out.push_back(QX_TRY(scan_shared_part_template(*find_part_bytes(entries, path), read)));
    }
    return out;
  };
  auto scanned = scan();
  if (!scanned) return std::nullopt;
  return std::move(scanned).value();
}

void release_read_parts(SourcePackage& source) {
  // A part that the workbook's or the styles' template points into stays.
  auto kept = [&](const PartBytes& bytes) {
    return template_views(source.workbook_template, bytes) ||
           (source.styles_template && template_views(*source.styles_template, bytes));
  };
  // Bytes go only when the part's own template points into them and neither the workbook's nor the
  // styles' template does. A part without a template is left alone.
  auto release = [&](const std::optional<PartTemplate>& t, std::string_view path) {
    const PartBytes* bytes = find_part_bytes(source.parts, path);
    if (bytes && t && template_views(*t, *bytes) && !kept(*bytes)) (void)bytes->release();
  };
  for (const SourceSheet& sheet : source.sheets) release(sheet.template_, sheet.part_path);
  if (source.shared_strings_part) release(source.shared_strings_template, source.shared_strings_part->path);
  // A sheet's template is a few records and stays, put back onto its part when the part is
  // inflated again; the shared strings' has one per string and goes with its part.
  if (source.shared_strings_part) {
    const PartBytes* bytes = find_part_bytes(source.parts, source.shared_strings_part->path);
    // Asks whether the bytes are really gone, since release passes over a part that is kept. A
    // template whose bytes stayed is still usable and is not dropped; after a reset,
    // shared_strings_part_template scans anew.
    if (source.shared_strings_template && bytes && !bytes->held()) source.shared_strings_template.reset();
  }
}

// An index past the last sheet throws std::out_of_range from at(), while a missing part comes back
// as an error. The stored template is not changed, as the source is const.
Result<PartTemplate, PackageError> sheet_template(const SourcePackage& source, size_t sheet) {
  const SourceSheet& s = source.sheets.at(sheet);
  if (s.template_) return template_on_held_bytes(*s.template_);
  const PartBytes* bytes = find_part_bytes(source.parts, s.part_path);
  if (!bytes) return Err{PackageError::missing_part(s.part_path)};
  return scan_shared_part_template(*bytes);
}

// Takes the same steps as sheet_template, but through template_at_hand and at_hand() instead of
// the held bytes. A change to the fallback in one belongs in the other too.
Result<PartTemplate, PackageError> sheet_template_at_hand(const SourcePackage& source, size_t sheet) {
  const SourceSheet& s = source.sheets.at(sheet);
  if (s.template_) return template_at_hand(*s.template_);
  const PartBytes* bytes = find_part_bytes(source.parts, s.part_path);
  if (!bytes) return Err{PackageError::missing_part(s.part_path)};
  return scan_shared_part_template(bytes->at_hand());
}

// After release_read_parts has dropped the template, each call scans the whole part again and
// stores nothing, so a caller needing it repeatedly should keep the result. Nothing is returned
// when the workbook has no shared strings part.
Result<std::optional<PartTemplate>, PackageError> shared_strings_part_template(const SourcePackage& source) {
  if (source.shared_strings_template) return source.shared_strings_template;
  return template_of(source.parts, source.shared_strings_part);
}

Result<SourcePackage, PackageError> inventory_source_package(std::vector<PackageEntry> entries,
                                                             const read::ParsedWorkbook& parsed, uint32_t active_tab,
                                                             std::span<const read::SharedStringCells> string_cells,
                                                             std::span<const std::string> unread_chart_parts,
                                                             std::set<uint64_t> rich_strings,
                                                             std::vector<read::CellSourceNotes> source_notes) {
  // The string cells are copied because the span is read-only and the other overload takes
  // ownership of its lists.
  auto out = inventory_source_package(std::move(entries), parsed.model, active_tab,
                                      std::vector<read::SharedStringCells>(string_cells.begin(), string_cells.end()),
                                      unread_chart_parts, std::move(rich_strings), std::move(source_notes));
  // Copied only on success; a failed inventory passes its error through unchanged.
  if (out) out->model = parsed.model;
  return out;
}

}  // namespace qx::package
