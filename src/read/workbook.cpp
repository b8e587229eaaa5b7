/*
 * Assembles a workbook from its package entries: workbook part first, then shared strings, styles
 * and theme, metadata, and finally the sheets in listed order. The order matters because reading a
 * worksheet takes the shared strings, the date system and the dynamic array marks gathered before
 * it. Sheets are walked twice, once to bound their total size and once to read them. Each listed
 * sheet adds one entry to the model and one to every side table, so the same index serves all of
 * them. Caps on names, strings, tables, columns and cells turn oversized input into errors.
 */
#include "read/workbook.h"

#include "chart/frames.h"
#include "opc/caps.h"
#include "read/attrs.h"
#include "read/metadata.h"
#include "read/rels.h"
#include "read/stream.h"
#include "read/styles.h"
#include "xml/text.h"

namespace qx::read {

namespace {

// One sheet element of the workbook part. Its position in the list is the sheet's index everywhere
// else, and relationship_id is empty when the element has no id attribute.
struct SheetListing {
  std::string name;
  std::optional<std::string> relationship_id;
};

// Relationship types are URIs; comparing the last segment makes types with different prefixes but
// the same ending equal. A text without a slash is returned whole.
std::string_view last_segment(std::string_view type) {
  size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// "xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels"; a part at the root gives
// "_rels/" plus its name.
std::string rels_part_name(std::string_view part) {
  size_t slash = part.rfind('/');
  if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
  return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

std::string directory_of(std::string_view part) {
  size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

Result<void, PackageError> read_workbook_part(std::string_view bytes, ParsedWorkbook& out,
                                              std::vector<SheetListing>& sheets) {
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  SheetListScope scope;
  bool view_seen = false;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return {};
    std::string_view name = xml::local_name(ev.name);
    if (ev.kind == xml::EventKind::End) {
      // Closing tags must reach the scope too, or it would stay inside the list for the rest of
      // the part.
      scope.end(name, depth);
      continue;
    }
    if (ev.kind != xml::EventKind::Start) continue;
    if (scope.start(name, depth)) {
      auto sheet_name = QX_TRY(attribute(ev, "name"));
      auto id = QX_TRY(attribute(ev, "id"));
      // A sheet without a name is still listed, with an empty one, since dropping it would shift
      // the index of the sheets after it.
      sheets.push_back({sheet_name ? std::move(*sheet_name) : std::string(), std::move(id)});
    } else if (name == "workbookPr") {
      if (auto d = QX_TRY(attribute(ev, "date1904")); d && parse_bool(*d)) out.model.date1904 = true;
    } else if (name == "definedName") {
      if (out.model.defined_names.size() >= kMaxDefinedNames)
        return Err{PackageError::of(PackageErrorKind::TooManyDefinedNames)};
      DefinedName dn;
      dn.name = QX_TRY(attribute(ev, "name")).value_or(std::string());
      if (auto local = QX_TRY(attribute(ev, "localSheetId"))) dn.local_sheet = parse_u32(*local);
      dn.hidden = take_bool(QX_TRY(attribute(ev, "hidden")));
      // This moves the reader on through the element's content, so the attributes are taken from
      // the start tag beforehand.
      dn.formula = QX_TRY(element_text(reader, depth));
      out.model.defined_names.push_back(std::move(dn));
    } else if (name == "workbookView" && !view_seen) {
      // The first workbookView decides the active tab; a missing or unparsable activeTab gives 0.
      // The value is not compared with the number of sheets here.
      view_seen = true;
      auto tab = QX_TRY(attribute(ev, "activeTab"));
      out.active_tab = (tab ? parse_u32(*tab) : std::nullopt).value_or(0);
    }
  }
}

Result<void, PackageError> read_shared_strings(std::string_view bytes, ParsedWorkbook& out) {
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return {};
    if (ev.kind != xml::EventKind::Start || xml::local_name(ev.name) != "si") continue;
    if (out.model.shared_strings.size() >= kMaxSharedStrings)
      return Err{PackageError::of(PackageErrorKind::TooManyStrings)};
    StringItem item = QX_TRY(string_item_text(reader, depth));
    // The size before the push is the index the string is about to get: with three strings stored,
    // a rich fourth one records 3.
    if (item.rich) out.rich_strings.insert(out.model.shared_strings.size());
    out.model.shared_strings.push_back(std::move(item.text));
  }
}

// A table part: at most one table, none when it has no usable range or name.
Result<void, PackageError> read_table(std::string_view bytes, uint32_t sheet, WorkbookModel& model) {
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  std::optional<Table> table;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) break;
    if (ev.kind != xml::EventKind::Start) continue;
    std::string_view name = xml::local_name(ev.name);
    if (name == "table" && !table) {
      auto ref = QX_TRY(attribute(ev, "ref"));
      // A table without a usable range or name is skipped without an error, so the rest of the
      // workbook still loads.
      if (!ref) return {};
      auto range = CellRange::parse_a1(*ref);
      if (!range.ok()) return {};
      auto display = QX_TRY(attribute(ev, "displayName"));
      auto plain = QX_TRY(attribute(ev, "name"));
      if (!display && !plain) return {};
      uint32_t header = QX_TRY(attribute_u32_or(ev, "headerRowCount", 1));
      uint32_t totals = QX_TRY(attribute_u32_or(ev, "totalsRowCount", 0));
      // Both end rows belong to the range, hence the + 1: rows 2 to 5 make 4.
      uint32_t rows = range->end.row - range->start.row + 1;
      header = std::min(header, rows);
      // The header is clamped first so that rows - header cannot wrap below zero. A range of 3
      // rows declaring 5 header rows and 1 totals row ends with 3 and 0.
      totals = std::min(totals, rows - header);
      // displayName wins over name when both exist. The column list starts empty and is filled by
      // the tableColumn elements that follow.
      table = Table{decode_escaped_text(display ? *display : *plain), {}, *range, sheet, header, totals};
    } else if (name == "filterColumn" && table) {
      table->filtered = true;
    } else if (name == "tableColumn" && table) {
      if (table->columns.size() >= kMaxTableColumns)
        return Err{PackageError::malformed("table column count exceeded cap")};
      auto col = QX_TRY(attribute(ev, "name"));
      // An unnamed column is kept as an empty text, so column positions still match the file.
      table->columns.push_back(decode_escaped_text(col ? *col : std::string()));
    }
  }
  // The table enters the model after the whole part has been read, so an XML error midway leaves
  // the model without a partial table.
  if (table) {
    if (model.tables.size() >= kMaxTables) return Err{PackageError::malformed("table count exceeded cap")};
    model.tables.push_back(std::move(*table));
  }
  return {};
}

// Called for sheets that are not worksheets, to keep the side tables the same length as the
// model's sheet list.
void push_empty_side_tables(ParsedWorkbook& out) {
  push_string_cells(out.string_cells, {});
  push_cell_source_notes(out.source_notes, {});
  push_source_dimensions(out.source_dimensions, {});
}

}  // namespace

// True for a sheet element directly inside the outermost open sheets element. A nested sheets
// element does not move the recorded depth, so sheet elements below it are not taken for listings.
bool SheetListScope::start(std::string_view name, uint32_t depth) {
  if (name == "sheets") {
    if (!inside_) {
      inside_ = true;
      sheets_depth_ = depth;
    }
    return false;
  }
  return inside_ && name == "sheet" && depth == sheets_depth_ + 1;
}

void SheetListScope::end(std::string_view name, uint32_t depth) {
  // The depth seen at a closing tag is compared with the one recorded at the opening tag. If the
  // list opened at depth 2, an inner sheets closing at depth 2 leaves it open, and the outer one
  // closing at depth 1 ends it.
  if (inside_ && name == "sheets" && depth < sheets_depth_) inside_ = false;
}

// A relationship without a type counts as a worksheet.
bool is_non_worksheet(const RelationshipTarget& rel) { return rel.type && last_segment(*rel.type) != "worksheet"; }

Result<std::string, PackageError> sheet_part_name(std::span<const PackageEntry> entries,
                                                  const RelationshipTarget* rel, size_t position) {
  // Without a relationship, or with an external one, the name comes from the position in the list:
  // position 0 gives "xl/worksheets/sheet1.xml". The position counts non-worksheets too.
  std::string name = rel && !rel->external ? resolve_target("xl", rel->target)
                                           : "xl/worksheets/sheet" + std::to_string(position + 1) + ".xml";
  // Success means the part exists in entries, which lets the callers dereference find_part on the
  // returned name without a further check.
  if (!find_part(entries, name)) return Err{PackageError::missing_part(std::move(name))};
  return name;
}

void push_string_cells(std::vector<SharedStringCells>& list, SharedStringCells cells) {
  list.push_back(std::move(cells));
}
void push_cell_source_notes(std::vector<CellSourceNotes>& list, CellSourceNotes notes) {
  list.push_back(std::move(notes));
}
void push_source_dimensions(std::vector<SourceDimensions>& list, SourceDimensions dims) {
  list.push_back(std::move(dims));
}

Result<ParsedWorkbook, PackageError> read_workbook(std::span<const PackageEntry> entries) {
  auto workbook = find_part(entries, "xl/workbook.xml");
  if (!workbook) return Err{PackageError::missing_part("xl/workbook.xml")};
  ParsedWorkbook out;
  std::vector<SheetListing> sheets;
  QX_CHECK(read_workbook_part(*workbook, out, sheets));

  auto workbook_rels_bytes = find_part(entries, "xl/_rels/workbook.xml.rels");
  RelationshipMap workbook_rels;
  // A package without this part is not refused; the map just stays empty.
  if (workbook_rels_bytes) workbook_rels = QX_TRY(read_relationship_map(*workbook_rels_bytes));

  // The same bytes are read in two forms: the map finds sheets by relationship id, and the entry
  // list finds the other parts by kind.
  std::vector<package::RelationshipEntry> workbook_rel_entries;
  if (workbook_rels_bytes) workbook_rel_entries = QX_TRY(package::read_relationship_entries(*workbook_rels_bytes));
  // The source-package inventory locates these parts by the same rule.
  auto workbook_part = [&](std::string_view kind, std::string_view default_name) -> std::optional<std::string_view> {
    auto located = package::locate_workbook_part(entries, workbook_rel_entries, kind, default_name);
    return located ? find_part(entries, located->path) : std::nullopt;
  };
  if (auto strings = workbook_part("sharedStrings", "xl/sharedStrings.xml")) QX_CHECK(read_shared_strings(*strings, out));

  auto styles_part = workbook_part("styles", "xl/styles.xml");
  auto theme_part = workbook_part("theme", "xl/theme/theme1.xml");
  ThemeAndStyles styles = QX_TRY(read_theme_and_styles(styles_part, theme_part));
  out.model.styles = std::move(styles.styles);
  out.source_styles = std::move(styles.source_styles);

  // Stays empty when there is no metadata part; each worksheet read gets a pointer to it.
  std::set<uint32_t> dynamic_marks;
  if (auto metadata = workbook_part("sheetMetadata", "xl/metadata.xml"))
    if (auto marks = dynamic_array_marks(*metadata)) dynamic_marks = std::move(*marks);  // damaged: no marks

  // A part listed many times would be read as many times: the listing as a whole is bounded
  // before any of it is read.
  uint64_t sheet_bytes = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const RelationshipTarget* rel = sheet_relationship(workbook_rels, sheets[i].relationship_id);
    if (rel && is_non_worksheet(*rel)) continue;
    auto part = sheet_part_name(entries, rel, i);
    if (!part) continue;  // refused below, in its turn
    // The size is added once per listing, not once per part: a 10 MB part listed five times counts
    // as 50 MB.
    sheet_bytes += find_part(entries, *part)->size();
    if (sheet_bytes > kMaxWorkbookSheetBytes) return Err{PackageError::malformed("workbook worksheet size exceeded cap")};
  }

  size_t cells = 0;
  for (size_t i = 0; i < sheets.size(); ++i) {
    const RelationshipTarget* rel = sheet_relationship(workbook_rels, sheets[i].relationship_id);
    if (rel && is_non_worksheet(*rel)) {
      // A chart sheet or similar keeps its place as an empty named sheet, so that sheet indexes,
      // such as the one given to tables, still match the listing.
      Sheet sheet = named_empty_sheet(sheets[i].name);
      if (!rel->external)
        sheet.chart_frames =
            QX_TRY(chart::read_sheet_drawings(entries, resolve_target("xl", rel->target), out.unread_chart_parts));
      out.model.sheets.push_back(std::move(sheet));
      push_empty_side_tables(out);
      continue;
    }
    std::string part = QX_TRY(sheet_part_name(entries, rel, i));
    RelationshipMap sheet_rels;
    if (auto bytes = find_part(entries, rels_part_name(part))) sheet_rels = QX_TRY(read_relationship_map(*bytes));
    SharedStringCells string_cells;
    CellSourceNotes notes;
    SourceDimensions dims;
    std::string_view body;
    // A sheet may use its own cap or what the workbook has left, whichever is smaller. With caps
    // of 100 per sheet and 150 per workbook, 120 cells already read leave a budget of 30. The
    // subtraction relies on cells staying within the workbook cap, which holds while each sheet
    // keeps to its budget.
    const size_t budget = std::min(kMaxCells, kMaxWorkbookCells - cells);
    size_t sheet_cells = 0;
    auto read_sheet = read_worksheet(sheets[i].name, *find_part(entries, part), out.model.shared_strings, sheet_rels,
                                     string_cells, notes, dims,
                                     ChunkedRead{.chunked_body = &body, .max_cells = budget, .cells = &sheet_cells,
                                                 .date1904 = out.model.date1904,
                                                 .dynamic_marks = &dynamic_marks});
    // Too many cells under a reduced budget means that the workbook total ran out, so the error
    // says so. Under the full budget the sheet broke its own cap, and its error is passed on by
    // the next line.
    if (!read_sheet && read_sheet.error().kind == PackageErrorKind::TooManyCells && budget < kMaxCells)
      return Err{PackageError::malformed("workbook cell count exceeded cap")};
    Sheet sheet = QX_TRY(std::move(read_sheet));
    cells += sheet_cells;
    // Sheets with an empty body add nothing, so positions in this list do not follow sheet
    // indexes.
    if (!body.empty()) out.chunked_bodies.push_back(body);
    sheet.chart_frames = QX_TRY(chart::read_sheet_drawings(entries, part, out.unread_chart_parts));
    std::string dir = directory_of(part);
    for (const auto& [id, target] : sheet_rels) {
      if (target.external || !target.type || last_segment(*target.type) != "table") continue;
      // Targets in a sheet's relationships are relative to the directory of the sheet part, not to
      // "xl" as the workbook's are.
      std::string table_part = resolve_target(dir, target.target);
      auto bytes = find_part(entries, table_part);
      // A table relationship whose part is absent is passed over, whereas a missing worksheet part
      // fails the read.
      if (!bytes) continue;
      const size_t tables = out.model.tables.size();
      QX_CHECK(read_table(*bytes, static_cast<uint32_t>(i), out.model));
      // read_table may succeed without adding a table. Comparing the counts records a part name
      // just when one was added, which keeps table_parts parallel to the model's tables.
      if (out.model.tables.size() > tables) out.table_parts.push_back(std::move(table_part));
    }
    // These four pushes belong together: leaving one out, or returning to the loop between them,
    // would misalign the lists for later sheets.
    out.model.sheets.push_back(std::move(sheet));
    push_string_cells(out.string_cells, std::move(string_cells));
    push_cell_source_notes(out.source_notes, std::move(notes));
    push_source_dimensions(out.source_dimensions, std::move(dims));
  }
  return out;
}

}  // namespace qx::read
