/*
 * Turns a sheet of the model into worksheet XML by appending to one string, either as a whole part
 * or as single child elements. For a sheet with links, hyperlink_relationships has to run first:
 * it settles the ids that write_hyperlinks puts on the links and the entries that decide whether
 * the r prefix is declared. The elements go out in the sequence the spreadsheet schema fixes, with
 * the cell rows in the middle. Given a sink, the string is emptied into it between rows, so the
 * function that passed the sink must still hand over what remains at the end.
 */
#include "write/worksheet.h"

#include <limits>

#include "write/number.h"
#include "write/relationships.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

// Escapes the value but not the name, which must already be a valid attribute name.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  xml::append_attribute(out, value);
  out += '"';
}

void attr(std::string& out, std::string_view name, uint64_t value) { attr(out, name, std::to_string(value)); }

void write_worksheet(std::string& out, package::PartSink* sink, const Sheet& sheet, const StringContext& context,
                     WorksheetNamespaces ns, const HyperlinkRelationships& links) {
  out += xml::kDeclaration;
  out += "<worksheet";
  attr(out, "xmlns", ns.main);
  bool hyperlinks = false;
  for (const RelationshipEntry& e : links.entries) hyperlinks = hyperlinks || package::relationship_type_is(e, "hyperlink");
  // The r:id attributes need this prefix declared. The ids and entries in links must come from the
  // same hyperlink_relationships call, which adds a hyperlink entry for each id it gives out.
  if (hyperlinks) attr(out, "xmlns:r", ns.relationships);
  out += '>';
  if (sheet.freeze_pane) write_sheet_views(out, *sheet.freeze_pane);
  write_sheet_format(out, sheet.format);
  if (!sheet.column_widths.empty()) write_cols(out, sheet);
  write_sheet_data(out, sheet, context, sink);
  write_merge_cells(out, sheet.merges);
  write_hyperlinks(out, sheet.hyperlinks, links.ids);
  out += "</worksheet>";
}

}  // namespace

void write_sheet_data(std::string& out, const Sheet& sheet, const StringContext& context, package::PartSink* sink) {
  out += "<sheetData>";
  CellCursor cursor(sheet, context.cells);
  auto height = sheet.row_heights.begin();
  const auto heights_end = sheet.row_heights.end();
  constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();
  for (;;) {
    // kNone marks a source that has run out and loses to any real row, so the loop ends once both
    // are done. Cells at rows 2 and 5 with a height at row 3 give rows 2, 3, 5.
    const uint64_t cell_row = cursor.next_row() ? *cursor.next_row() : kNone;
    const uint64_t height_row = height != heights_end ? height->first : kNone;
    const uint64_t row = std::min(cell_row, height_row);
    if (row == kNone) break;
    std::optional<double> ht;
    if (height_row == row) ht = (height++)->second;
    // write_row has to move the cursor past this row's cells, or the same row would come up again.
    write_row(out, static_cast<uint32_t>(row), ht, cursor, context);
    // Checked only after a whole row, so a piece ends on a row boundary and can exceed the limit.
    // It also carries whatever the caller had put in out before the rows.
    if (sink && out.size() >= kDrainBytes) {
      sink->write(out);
      out.clear();
    }
  }
  out += "</sheetData>";
}

void write_merge_cells(std::string& out, std::span<const CellRange> merges) {
  if (merges.empty()) return;
  out += "<mergeCells";
  attr(out, "count", uint64_t{merges.size()});
  out += '>';
  for (const CellRange& m : merges) {
    out += "<mergeCell";
    attr(out, "ref", m.to_a1());
    out += "/>";
  }
  out += "</mergeCells>";
}

void write_hyperlinks(std::string& out, std::span<const Hyperlink> hyperlinks,
                      std::span<const std::optional<std::string>> ids, std::span<const RawAttribute> extra) {
  if (hyperlinks.empty()) return;
  out += "<hyperlinks";
  for (const RawAttribute& a : extra) attr(out, a.name, a.value);
  out += '>';
  // Links and ids pair up by index; the shorter list ends the loop.
  for (size_t i = 0; i < hyperlinks.size() && i < ids.size(); ++i) {
    const Hyperlink& h = hyperlinks[i];
    out += "<hyperlink";
    attr(out, "ref", h.range.to_a1());
    if (ids[i]) attr(out, "r:id", *ids[i]);
    if (h.location) attr(out, "location", *h.location);
    if (h.tooltip) attr(out, "tooltip", *h.tooltip);
    if (h.display) attr(out, "display", *h.display);
    out += "/>";
  }
  out += "</hyperlinks>";
}

HyperlinkRelationships hyperlink_relationships(std::span<const Hyperlink> hyperlinks,
                                               std::span<const RelationshipEntry> existing,
                                               std::string_view hyperlink_type) {
  HyperlinkRelationships out;
  const std::string type = relationship_type_uri(existing, "hyperlink", hyperlink_type);
  std::unordered_set<std::string> used;
  for (const RelationshipEntry& e : existing) {
    // Old hyperlink entries are dropped and their ids not reserved, since each external link gets
    // a new entry below.
    if (package::relationship_type_is(e, "hyperlink")) continue;
    if (const std::string* id = attribute_value(e, "Id")) used.insert(*id);
    out.entries.push_back(e);
  }
  out.ids.reserve(hyperlinks.size());
  for (const Hyperlink& h : hyperlinks) {
    if (!h.external_target) {
      // The empty slot keeps ids aligned by index with hyperlinks.
      out.ids.emplace_back();
      continue;
    }
    std::string id = next_relationship_id(used);
    RelationshipEntry e = relationship_attributes(id, type, *h.external_target);
    e.push_back({"TargetMode", "External"});
    out.entries.push_back(std::move(e));
    out.ids.emplace_back(std::move(id));
  }
  return out;
}

void write_pane(std::string& out, const FreezePane& p) {
  out += "<pane";
  if (p.frozen_cols) attr(out, "xSplit", uint64_t{p.frozen_cols});
  if (p.frozen_rows) attr(out, "ySplit", uint64_t{p.frozen_rows});
  attr(out, "topLeftCell", CellRef{p.top_left.row, p.top_left.col, false, false}.to_a1());
  // The active pane is the one beyond the splits: one frozen row and no frozen column give ySplit
  // 1 and bottomLeft.
  std::string_view active = p.frozen_rows && p.frozen_cols ? "bottomRight"
                            : p.frozen_rows                ? "bottomLeft"
                            : p.frozen_cols                ? "topRight"
                                                           : "topLeft";
  attr(out, "activePane", active);
  attr(out, "state", "frozen");
  out += "/>";
}

void write_sheet_views(std::string& out, const FreezePane& pane) {
  out += "<sheetViews><sheetView workbookViewId=\"0\">";
  write_pane(out, pane);
  out += "</sheetView></sheetViews>";
}

void write_sheet_format(std::string& out, const SheetFormat& f) {
  if (!f.default_row_height && !f.custom_height && !f.zero_height) return;
  char h[kNumberChars];
  out += "<sheetFormatPr";
  // The schema requires defaultRowHeight, so 15 is written when only a flag calls for the element.
  attr(out, "defaultRowHeight", std::string_view(h, write_number(h, f.default_row_height.value_or(15))));
  if (f.custom_height) attr(out, "customHeight", "1");
  if (f.zero_height) attr(out, "zeroHeight", "1");
  out += "/>";
}

void write_col(std::string& out, uint32_t column, double width) {
  char w[kNumberChars];
  size_t n = write_number(w, width);
  std::string_view text(w, n);
  out += "<col";
  // Columns count from 0 in the model and from 1 in the file: column 2 gives min and max 3.
  attr(out, "min", uint64_t{column} + 1);
  attr(out, "max", uint64_t{column} + 1);
  attr(out, "width", text);
  attr(out, "customWidth", "1");
  // Tests the formatted text, so hidden agrees with the width actually written.
  if (text == "0") attr(out, "hidden", "1");
  out += "/>";
}

void write_cols(std::string& out, const Sheet& sheet) {
  out += "<cols>";
  for (const auto& [column, width] : sheet.column_widths) write_col(out, column, width);
  out += "</cols>";
}

std::string cols_text(const Sheet& sheet) {
  std::string out;
  if (!sheet.column_widths.empty()) write_cols(out, sheet);
  return out;
}

std::string write_fresh_worksheet(const Sheet& sheet, const StringContext& context, WorksheetNamespaces ns,
                                  const HyperlinkRelationships& links) {
  std::string out;
  write_worksheet(out, nullptr, sheet, context, ns, links);
  return out;
}

void write_fresh_worksheet(package::PartSink& sink, std::string_view name, const Sheet& sheet,
                           const StringContext& context, WorksheetNamespaces ns, const HyperlinkRelationships& links) {
  std::string out;
  out.reserve(kDrainBytes + 4096);
  sink.begin_part(name);
  write_worksheet(out, &sink, sheet, context, ns, links);
  // Sends what was added since the last drain, including the closing tag, so it must precede
  // end_part.
  sink.write(out);
  sink.end_part();
}

}  // namespace qx::write
