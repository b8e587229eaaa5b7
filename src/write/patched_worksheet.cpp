/*
 * Builds the new XML of a changed worksheet by treating the source part as a template and
 * replacing only the child elements the model speaks for. The writer gathers a list of
 * replacements, where an entry without text removes its element, and a rank function tells the
 * template writer where a child belongs. The cols and sheetData elements are patched from the
 * source when the sheet as read and the position maps are at hand, and otherwise written fresh. A
 * patched sheetData is streamed between the text before and after it when the source text allows,
 * or else built in memory. Replacements must be complete before streaming starts, because the text
 * around sheetData is made from them.
 */
#include "write/patched_worksheet.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/task.h"
#include "package/paths.h"
#include "package/write.h"
#include "read/rels.h"
#include "read/stream.h"
#include "write/namespaces.h"
#include "write/plan.h"
#include "write/relationships.h"
#include "write/patch/sheet_data_patch.h"
#include "write/worksheet.h"

namespace qx::write {

namespace {

using package::ChildReplacement;
using package::PartTemplate;

// An element's position here is its rank among the worksheet's children, so the order of the names
// is data: moving one changes where a replacement is inserted.
constexpr std::array<std::string_view, 39> kWorksheetChildren = {
    "sheetPr",       "dimension",         "sheetViews",      "sheetFormatPr",  "cols",
    "sheetData",     "sheetCalcPr",       "sheetProtection", "protectedRanges", "scenarios",
    "autoFilter",    "sortState",         "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr",    "conditionalFormatting", "dataValidations", "hyperlinks",  "printOptions",
    "pageMargins",   "pageSetup",         "headerFooter",    "rowBreaks",      "colBreaks",
    "customProperties", "cellWatches",    "ignoredErrors",   "smartTags",      "drawing",
    "legacyDrawing", "legacyDrawingHF",   "drawingHF",       "picture",        "oleObjects",
    "controls",      "webPublishItems",   "tableParts",      "extLst"};

std::optional<std::string> child_text(const PartTemplate& t, std::string_view name) {
  const package::TemplateChild* c = package::find_template_child(t, name);
  return c ? std::optional<std::string>(std::string(c->raw)) : std::nullopt;
}

// When `patch` is set, `sheet_data` is still empty and must not be taken for the finished element.
// An empty `cols` means the sheet gets no cols element.
struct ColsAndData {
  std::optional<std::string> cols;
  std::string sheet_data;
  std::optional<patch::SheetDataPatch> patch;  // the sheetData still to be written, when patched
};

ColsAndData fresh_cols_and_data(const Sheet& sheet, const StringContext& strings) {
  ColsAndData out;
  if (!sheet.column_widths.empty()) out.cols = cols_text(sheet);
  write_sheet_data(out.sheet_data, sheet, strings);
  return out;
}

// Patched where the source allows it; a patcher's failure gives both elements fresh.
ColsAndData cols_and_data(const WorksheetSource& in, const PartTemplate& t, const StringContext& strings,
                          const std::optional<patch::PatchContext>& context) {
  // Without a context there is nothing to compare the source against, so neither element can be
  // patched.
  if (!context) return fresh_cols_and_data(in.sheet, strings);
  std::optional<std::string> cols_source = child_text(t, "cols");
  auto cols = patch::patch_cols(*context, cols_source ? std::optional<std::string_view>(*cols_source) : std::nullopt);
  // The error is dropped here, not returned: a sheet that cannot be patched is still written, only
  // without the source's own text for these two elements.
  if (!cols.ok()) return fresh_cols_and_data(in.sheet, strings);
  ColsAndData out;
  out.cols = std::move(*cols);
  const package::TemplateChild* data = package::find_template_child(t, "sheetData");
  if (!data) {
    write_sheet_data(out.sheet_data, in.sheet, strings);
    return out;
  }
  // The patch keeps using `data->raw` and the context after this function returns, so the caller
  // has to hold both the template and the context until the patch is written or reset.
  auto patch = patch::SheetDataPatch::prepare(*context, data->raw);
  // A failure also discards the cols already patched above. When the patcher merely declines, with
  // an empty optional, the patched cols stay and only sheetData is written afresh.
  if (!patch.ok()) return fresh_cols_and_data(in.sheet, strings);
  if (*patch) out.patch = std::move(**patch);
  else write_sheet_data(out.sheet_data, in.sheet, strings);
  return out;
}

// Every sheetView given the sheet's pane; the element removed when it has no sheetView and no
// pane is wanted.
Result<ChildReplacement, PackageError> sheet_views(const Sheet& sheet, const PartTemplate& t) {
  const package::TemplateChild* views = package::find_template_child(t, "sheetViews");
  auto fresh = [&]() -> ChildReplacement {
    if (!sheet.freeze_pane) return {"sheetViews", std::nullopt};
    std::string out;
    write_sheet_views(out, *sheet.freeze_pane);
    return {"sheetViews", std::move(out)};
  };
  if (!views) return fresh();
  PartTemplate views_template = QX_TRY(package::scan_part_template(views->raw));
  std::vector<const package::TemplateChild*> each = package::collect_template_children(views_template, "sheetView");
  if (each.empty()) return fresh();
  std::optional<std::string> pane;
  if (sheet.freeze_pane) {
    pane.emplace();
    write_pane(*pane, *sheet.freeze_pane);
  }
  // With no freeze pane the entry has no text, which takes an existing pane out of the view; the
  // view's other children come from its own template.
  const ChildReplacement pane_entry{"pane", pane};
  std::vector<std::string> rewritten;
  for (const package::TemplateChild* v : each) {
    PartTemplate view = QX_TRY(package::scan_part_template(v->raw));
    rewritten.push_back(QX_TRY(package::write_part_from_template(view, std::span(&pane_entry, 1), sheet_view_child_order)));
  }
  return ChildReplacement{"sheetViews",
                          QX_TRY(package::write_part_with_child_list(views_template, "sheetView", rewritten, {}))};
}

// The dimension element of the sheet's stored cells ("A1" when there are none); none when the
// authored one already says it. Readers that stream a sheet (openpyxl's read-only mode) stop at
// the dimension.
Result<std::optional<ChildReplacement>, PackageError> dimension(const Sheet& sheet, const PartTemplate& t) {
  // Starts as A1, the answer for an empty sheet. Rows come from the first and last keys, which
  // relies on cells being ordered by row first, while columns need a full pass. Cells D3 and B7
  // give rows 2 to 6 and columns 1 to 3, so B3:D7.
  CellRange extent = CellRange::single(CellRef{0, 0});
  if (!sheet.cells.empty()) {
    extent.start.row = sheet.cells.begin()->first.row;
    extent.end.row = sheet.cells.rbegin()->first.row;
    // The start column must begin above any real one; left at 0, the minimum would stay at column
    // A whatever the cells are.
    extent.start.col = UINT32_MAX;
    for (const auto& [pos, cell] : sheet.cells) {
      extent.start.col = std::min(extent.start.col, pos.col);
      extent.end.col = std::max(extent.end.col, pos.col);
    }
  }
  const std::string ref = extent.to_a1();
  if (const package::TemplateChild* authored = package::find_template_child(t, "dimension")) {
    const std::vector<RawAttribute> attrs = QX_TRY(package::fragment_attributes(authored->raw));
    // The comparison is of exact text, so a missing ref or another spelling of the same range
    // causes a rewrite.
    if (const std::string* given = attribute_value(attrs, "ref"); given && *given == ref)
      return std::optional<ChildReplacement>();
  }
  return std::optional<ChildReplacement>(ChildReplacement{"dimension", "<dimension ref=\"" + ref + "\"/>"});
}

struct Hyperlinks {
  ChildReplacement entry;
  std::vector<RelationshipEntry> relationships;
};

Result<Hyperlinks, PackageError> hyperlinks(const WorksheetSource& in, const PartTemplate& t) {
  std::vector<RelationshipEntry> existing;
  if (auto rels = read::find_part(in.source.parts, package::rels_path_for(in.record.part_path)))
    existing = QX_TRY(package::read_relationship_entries(*rels));
  const std::string type =
      relationship_type_uri(in.source.workbook_relationships, "hyperlink", transitional_type("hyperlink"));
  HyperlinkRelationships links = hyperlink_relationships(in.sheet.hyperlinks, existing, type);
  // The relationship entries are returned even when the element goes, so that the sheet's
  // relationships are updated along with it.
  if (in.sheet.hyperlinks.empty()) return Hyperlinks{{"hyperlinks", std::nullopt}, std::move(links.entries)};

  // Only the URI is taken from the root, whatever prefix it is bound to. Declarations without a
  // prefix are passed over, since a default namespace does not apply to attributes.
  std::optional<std::string> ns;
  for (const package::NamespaceDeclaration& d : t.root_namespace_declarations)
    if (d.prefix && std::string_view(d.uri).ends_with("/officeDocument/relationships")) {
      // The URI may be written out again below as an attribute value, so an overlong one ends the
      // write with an error.
      if (d.uri.size() > kMaxGeneratedAttribute)
        return Err{PackageError::unsupported_edit("relationship namespace exceeds the generated-attribute cap")};
      ns = d.uri;
      break;
    }
  if (!ns) ns = QX_TRY(relationship_namespace(in.source));
  // The hyperlinks element declares `r` itself only when the root does not bind that very prefix
  // to the namespace and a hyperlink relationship exists. A root that binds the same URI to `rel`
  // therefore still gets the extra declaration.
  bool declared = false, external = false;
  for (const package::NamespaceDeclaration& d : t.root_namespace_declarations)
    declared = declared || (d.prefix == "r" && d.uri == *ns);
  for (const RelationshipEntry& e : links.entries) external = external || package::relationship_type_is(e, "hyperlink");
  std::vector<RawAttribute> extra;
  if (!declared && external) extra.push_back({"xmlns:r", *ns});
  std::string text;
  write_hyperlinks(text, in.sheet.hyperlinks, links.ids, extra);
  return Hyperlinks{{"hyperlinks", std::move(text)}, std::move(links.entries)};
}

}  // namespace

// For example, cols ranks 4, sheetData 5 and mergeCells 14. A name outside the list gets
// `kUnranked`.
uint64_t worksheet_child_order(std::string_view name) {
  for (size_t i = 0; i < kWorksheetChildren.size(); ++i)
    if (kWorksheetChildren[i] == name) return i;
  return package::kUnranked;
}

uint64_t sheet_view_child_order(std::string_view name) {
  if (name == "pane") return 0;
  if (name == "selection") return 1;
  if (name == "pivotSelection") return 2;
  if (name == "extLst") return 3;
  return package::kUnranked;
}

// The stored blocks are worked out in a parallel task while this thread obtains the template.
// `text` stays null when the entry or the template's bytes are not available, and the writer then
// builds the part in memory.
Result<WorksheetText, PackageError> read_worksheet_text(const package::SourcePackage& source, size_t record_index) {
  const PackageEntry* entry = read::find_entry(source.parts, source.sheets.at(record_index).part_path);
  auto blocks = parallel::start([entry] { return entry ? stored_blocks(entry->data) : std::nullopt; });
  WorksheetText out;
  out.t = QX_TRY(package::sheet_template_at_hand(source, record_index));
  const PartBytes* bytes = package::template_bytes(out.t);
  if (entry && bytes) out.text = std::make_unique<SourceText>(entry->data, *bytes, blocks.get());
  return out;
}

Result<PatchedWorksheet, PackageError> write_patched_worksheet(const WorksheetSource& in, const StringContext& strings) {
  return write_patched_worksheet(in, strings, QX_TRY(read_worksheet_text(in.source, in.record_index)));
}

Result<PatchedWorksheet, PackageError> write_patched_worksheet(const WorksheetSource& in, const StringContext& strings,
                                                               const WorksheetText& text) {
  const PartTemplate& t = text.t;
  // Declared before `parts` because the pending patch refers to it and must be destroyed first.
  std::optional<patch::PatchContext> context;
  if (in.as_read && in.maps) context.emplace(patch::PatchContext{in.sheet, *in.as_read, *in.maps, strings});
  ColsAndData parts = cols_and_data(in, t, strings, context);
  std::vector<ChildReplacement> entries;
  // The cols and sheetData entries must stay first and in this order: the fallback at the end
  // overwrites them by index 0 and 1.
  entries.push_back({"cols", std::move(parts.cols)});
  entries.push_back({"sheetData", std::move(parts.sheet_data)});
  std::optional<std::string> merges;
  if (!in.sheet.merges.empty()) {
    merges.emplace();
    write_merge_cells(*merges, in.sheet.merges);
  }
  entries.push_back({"mergeCells", std::move(merges)});
  if (auto d = QX_TRY(dimension(in.sheet, t))) entries.push_back(std::move(*d));
  // An unchanged pane adds no entry, so the source's sheetViews stays as it was. Hyperlinks below
  // follow the same rule, and `relationships` is then left at its default.
  if (!in.as_read || in.sheet.freeze_pane != in.as_read->freeze_pane) entries.push_back(QX_TRY(sheet_views(in.sheet, t)));
  PatchedWorksheet out;
  if (!in.as_read || in.sheet.hyperlinks != in.as_read->hyperlinks) {
    Hyperlinks links = QX_TRY(hyperlinks(in, t));
    entries.push_back(std::move(links.entry));
    out.relationships = std::move(links.relationships);
  }
  if (parts.patch) {
    if (text.text) {
      if (auto split = QX_TRY(package::write_part_around(t, entries, worksheet_child_order, "sheetData"))) {
        StreamedPart part(*text.text);
        // The patch reads the source sheetData in order, and nothing reads it after the patch:
        // its pages go as the stream moves past them.
        if (const package::TemplateChild* data = package::find_template_child(t, "sheetData"))
          part.release_behind(data->raw);
        part.write(split->before);
        // A failure can come after pieces were already sent, so the streamed part is abandoned:
        // `out.bytes` is set only once the patch has succeeded.
        if (parts.patch->write([&part](std::string_view piece) { part.write(piece); }).ok()) {
          parts.patch.reset();  // its scan of every row, let go before the stream's last jobs come back
          part.write(split->after);
          out.bytes = part.finish();
          return out;
        }
        // Clearing the patch makes the test below fail, so the patch that just failed is not run
        // again and the fresh elements are used.
        parts.patch.reset();
      }
    }
    // Reached with the patch still set when there is no source text to stream or the template
    // could not be split around sheetData.
    std::string data;
    if (parts.patch && parts.patch->write([&data](std::string_view piece) { data += piece; }).ok()) {
      entries[1].text = std::move(data);
    } else {
      // The patcher declined halfway: both elements fresh, as when it declines at once.
      ColsAndData fresh = fresh_cols_and_data(in.sheet, strings);
      // Replaces the patched cols as well, so that both elements come from the model alone.
      entries[0].text = std::move(fresh.cols);
      entries[1].text = std::move(fresh.sheet_data);
    }
  }
  out.bytes = QX_TRY(package::write_part_from_template(t, entries, worksheet_child_order));
  return out;
}

}  // namespace qx::write
