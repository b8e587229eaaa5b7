/*
 * Builds a whole package from the workbook model alone, with the checks first because the writing
 * after them reports no refusal. Three facts taken from the model once (shared strings present,
 * styles not default, dynamic arrays held) decide the optional parts, and the same answers go to
 * the content types and the workbook relationships so that all of them agree. Sheets are numbered
 * by position: part name, sheetId and relationship id come from the index plus one. The parts go
 * to a sink that collects them as entries or feeds an archive.
 */
#include "write/fresh.h"

#include "write/formula_prefixes.h"
#include "write/metadata.h"
#include "write/namespaces.h"
#include "write/relationships.h"
#include "write/shared_strings.h"
#include "write/styles.h"
#include "write/theme.h"
#include "write/worksheet.h"

namespace qx::write {

namespace {

constexpr std::string_view kSheetType = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

std::string sheet_number(size_t i) { return std::to_string(i + 1); }

void override_type(xml::Writer& w, std::string_view part, std::string_view type) {
  w.open("Override");
  w.attr("PartName", part);
  w.attr("ContentType", type);
  w.close_empty();
}

// Must declare what write_fresh_parts writes, so it takes the same flags; the .rels parts are
// covered by the "rels" default. Part names here start with "/", unlike the names given to the
// sink.
std::string content_types(const WorkbookModel& model, bool strings, bool styles, bool metadata) {
  xml::Writer w;
  w.declaration();
  w.open("Types");
  w.attr("xmlns", kContentTypesNs);
  w.close();
  for (auto [ext, type] : {std::pair<std::string_view, std::string_view>{
                               "rels", "application/vnd.openxmlformats-package.relationships+xml"},
                           {"xml", "application/xml"}}) {
    w.open("Default");
    w.attr("Extension", ext);
    w.attr("ContentType", type);
    w.close_empty();
  }
  if (metadata) override_type(w, "/xl/metadata.xml", kMetadataContentType);
  override_type(w, "/xl/workbook.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  if (strings)
    override_type(w, "/xl/sharedStrings.xml",
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml");
  if (styles) {
    override_type(w, "/xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    override_type(w, "/xl/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml");
  }
  for (size_t i = 0; i < model.sheets.size(); ++i)
    override_type(w, "/xl/worksheets/sheet" + sheet_number(i) + ".xml", kSheetType);
  w.end("Types");
  return w.take();
}

// The children follow the order the schema fixes: workbookPr, bookViews, sheets, definedNames. The
// 1904 flag and the active tab are written only when they differ from the format's defaults, and
// an empty definedNames is left out.
std::string workbook_part(const WorkbookModel& model, uint32_t active_sheet) {
  xml::Writer w;
  w.declaration();
  w.open("workbook");
  w.attr("xmlns", kMainNs);
  w.attr("xmlns:r", kOfficeRelsNs);
  w.close();
  if (model.date1904) {
    w.open("workbookPr");
    w.attr("date1904", "1");
    w.close_empty();
  }
  if (active_sheet != 0) {
    w.start("bookViews");
    w.open("workbookView");
    w.attr("activeTab", uint64_t{active_sheet});
    w.close_empty();
    w.end("bookViews");
  }
  w.start("sheets");
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    w.open("sheet");
    w.attr("name", model.sheets[i].name);
    w.attr("sheetId", uint64_t{i + 1});
    // Has to match workbook_relationships, which adds the sheets first: the sheet at index 2 is
    // rId3 in both.
    w.attr("r:id", "rId" + sheet_number(i));
    w.close_empty();
  }
  w.end("sheets");
  if (!model.defined_names.empty()) {
    w.start("definedNames");
    for (const DefinedName& n : model.defined_names) write_defined_name(w, n);
    w.end("definedNames");
  }
  w.end("workbook");
  return w.take();
}

std::string workbook_relationships(const WorkbookModel& model, bool strings, bool styles, bool metadata) {
  std::vector<RelationshipEntry> rels;
  // Ids count up with the list, so the sheets must be added before the optional parts. With two
  // sheets and shared strings, the strings take rId3. Targets are relative to the xl folder.
  auto add = [&](std::string_view kind, std::string target) {
    rels.push_back(relationship_attributes("rId" + std::to_string(rels.size() + 1), transitional_type(kind),
                                           std::move(target)));
  };
  for (size_t i = 0; i < model.sheets.size(); ++i) add("worksheet", "worksheets/sheet" + sheet_number(i) + ".xml");
  if (strings) add("sharedStrings", "sharedStrings.xml");
  if (styles) {
    add("styles", "styles.xml");
    add("theme", "theme/theme1.xml");
  }
  if (metadata) add("sheetMetadata", "metadata.xml");
  return write_relationships_part(rels);
}

}  // namespace

Result<void, PackageError> check_indexed_palette(std::span<const std::string> palette) {
  for (size_t i = 0; i < palette.size(); ++i) {
    std::string_view t = palette[i];
    // An empty text passes. Otherwise "#FF8800" and "ff8800" pass, while a lone "#" or eight
    // digits fail on the length.
    if (t.empty()) continue;
    if (t.starts_with('#')) t.remove_prefix(1);
    bool hex = t.size() == 6;
    for (char c : t) hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'));
    if (!hex)
      return Err{PackageError::malformed("indexed palette color at index " + std::to_string(i) +
                                         " must be empty or six hexadecimal RGB digits with an optional '#'")};
  }
  return {};
}

Result<void, PackageError> check_fresh_package(const WorkbookModel& model) {
  QX_CHECK(check_indexed_palette(model.styles.indexed_colors));
  for (const Sheet& s : model.sheets)
    if (!s.chart_frames.empty())
      return Err{PackageError::unsupported_edit("a chart can only be written back into the package it was read from")};
  return {};
}

void write_defined_name(xml::Writer& w, const DefinedName& name) {
  w.open("definedName");
  w.attr("name", name.name);
  // Tests for presence, not for a nonzero value: 0 is the first sheet, which is not the same as a
  // name for the whole workbook.
  if (name.local_sheet) w.attr("localSheetId", uint64_t{*name.local_sheet});
  if (name.hidden) w.attr("hidden", "1");
  w.close();
  // None means that the formula lacks no prefix, so the model's own text is written.
  std::optional<std::string> prefixed = with_file_prefixes(name.formula);
  w.text(prefixed ? *prefixed : name.formula);
  w.end("definedName");
}

void write_fresh_parts(const WorkbookModel& model, uint32_t active_sheet, package::PartSink& sink) {
  const bool strings = !model.shared_strings.empty();
  const bool styles = !model.styles.is_default();
  const bool metadata = holds_dynamic_arrays(model);
  sink.whole_part("[Content_Types].xml", content_types(model, strings, styles, metadata));
  const RelationshipEntry document =
      relationship_attributes("rId1", transitional_type("officeDocument"), "xl/workbook.xml");
  sink.whole_part("_rels/.rels", write_relationships_part(std::span(&document, 1)));
  sink.whole_part("xl/workbook.xml", workbook_part(model, active_sheet));
  sink.whole_part("xl/_rels/workbook.xml.rels", workbook_relationships(model, strings, styles, metadata));
  if (metadata) sink.whole_part("xl/metadata.xml", std::string(kDynamicArrayMetadata));
  if (strings) write_shared_strings(sink, "xl/sharedStrings.xml", model.shared_strings.list(), kMainNs);
  if (styles) {
    sink.whole_part("xl/styles.xml", write_fresh_stylesheet(model.styles, kMainNs));
    sink.whole_part("xl/theme/theme1.xml", write_theme_part(model.styles, kDrawingNs));
  }
  const TextIndex index = build_text_index(model.shared_strings.list());
  const read::SharedStringCells no_cells;
  // One context serves all sheets; only `sheet` changes between them. The 1 is the cm index of the
  // single cell record in kDynamicArrayMetadata, and 0 goes with a package that has no metadata
  // part.
  StringContext context{model.shared_strings.list(), index, no_cells, nullptr, metadata ? 1u : 0u, &model.tables};
  const std::string hyperlink_type = transitional_type("hyperlink");
  for (size_t i = 0; i < model.sheets.size(); ++i) {
    const Sheet& sheet = model.sheets[i];
    context.sheet = static_cast<SheetId>(i);
    // Made before the worksheet, because the worksheet and its .rels part both take their
    // relationships from `links`. Without entries there is no .rels part.
    HyperlinkRelationships links = hyperlink_relationships(sheet.hyperlinks, {}, hyperlink_type);
    std::string name = "xl/worksheets/sheet" + sheet_number(i) + ".xml";
    write_fresh_worksheet(sink, name, sheet, context, {kMainNs, kOfficeRelsNs}, links);
    if (!links.entries.empty())
      sink.whole_part("xl/worksheets/_rels/sheet" + sheet_number(i) + ".xml.rels",
                      write_relationships_part(links.entries));
  }
}

Result<std::vector<PackageEntry>, PackageError> write_fresh_package(const WorkbookModel& model,
                                                                    uint32_t active_sheet) {
  QX_CHECK(check_fresh_package(model));
  package::EntrySink sink;
  write_fresh_parts(model, active_sheet, sink);
  return sink.take();
}

Result<void, PackageError> write_fresh_archive(const WorkbookModel& model, uint32_t active_sheet,
                                               package::ArchiveSink& sink) {
  // A refused model leaves `sink` untouched.
  QX_CHECK(check_fresh_package(model));
  write_fresh_parts(model, active_sheet, sink);
  return {};
}

Result<std::string, ArchiveFailure> write_fresh_archive(const WorkbookModel& model, uint32_t active_sheet) {
  package::ArchiveSink sink;
  // Two kinds of failure meet in the variant: a refusal by the check, and whatever the sink
  // reports on finishing, since the writing of the parts returns no error itself.
  if (auto written = write_fresh_archive(model, active_sheet, sink); !written.ok())
    return Err{ArchiveFailure(std::move(written).error())};
  auto bytes = sink.finish();
  if (!bytes.ok()) return Err{ArchiveFailure(std::move(bytes).error())};
  return std::move(bytes).value();
}

}  // namespace qx::write
