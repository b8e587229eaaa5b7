// A sheet's drawing objects as placeholders: every anchor of every drawing part its
// relationships name (read under the inspection budget), then the chart frames of the model no
// such anchor matched. A matched chart takes its frame's current anchor; any other object keeps
// the anchor its drawing part gives, and only while the grid under it has not moved.
#include <algorithm>
#include <map>
#include <utility>

#include "base/text.h"
#include "chart/frames.h"
#include "chart/inventory.h"
#include "chart/refs.h"
#include "workbook/sheet_origins.h"
#include "structured/forms.h"
#include "model/workbook.h"
#include "package/inventory.h"
#include "package/part_graph.h"
#include "package/paths.h"
#include "tree/query.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "walk/state.h"
#include "xml/text.h"
#include "xml/tokenizer.h"

namespace qx::walk {
namespace {

constexpr std::string_view kMarkupCompatibilityNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kChartexNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr std::string_view kDiagramNs = "http://schemas.openxmlformats.org/drawingml/2006/diagram";

// One anchor of a drawing part as read, or a part that could not be read.
struct DrawingAnchorRecord {
  // When this is not None, failed() has filled in only the part, and the other fields keep their
  // defaults.
  enum class Failure : uint8_t { None, Unreadable, OverBudget };
  Failure failure = Failure::None;
  std::string part;  // the drawing part (or the part that failed)
  // The position among the anchors that stand directly under the drawing's root. None for an
  // anchor inside AlternateContent, which therefore matches no chart frame.
  std::optional<uint64_t> anchor_index;
  std::optional<std::string> name, alt_text, title, target;
  std::optional<ChartAnchor> anchor;  // none when it could not be read
  // The position among all child elements of the root, anchors or not, used to point at the
  // object's place in the source part.
  uint32_t element_index = 0;
  bool hidden = false;
  XlsxObjectKind kind = XlsxObjectKind::Unknown;
};

// The common form of an object before it has an id, filled either from a drawing anchor or from a
// chart frame of the model.
struct ObjectFields {
  std::optional<std::string> name, alt_text, title, part;
  std::optional<XlsxSourcePart> source;
  std::optional<XlsxAnchor> anchor;
  bool hidden = false;
  XlsxObjectKind kind = XlsxObjectKind::Unknown;
};

// State for one sheet, shared by the pass over the drawing parts and the later pass over the
// leftover chart frames.
struct SheetObjects {
  ExportWalk& w;
  uint32_t sheet;
  const Sheet& s;
  const std::optional<CellRange>& scope_range;
  XlsxSheetIdentity identity;
  XlsxAnchor anchor;
  // The keys view the drawing names held by the sheet's chart frames, so those must not change
  // while this map is in use.
  std::map<std::pair<std::string_view, uint64_t>, size_t> frames;  // (drawing, anchor index) -> frame
  // Parallel to the sheet's chart frames: true once a drawing anchor has matched the frame, so
  // that it is not exported twice.
  std::vector<bool> seen;
  // The number given to the next object. It grows only for exported objects, so ids have no gaps.
  uint64_t objects = 0;
  bool placeholder_noted = false;
  bool provenance_noted = false;
};

bool in_ns(const tree::XmlNode& n, std::string_view ns) { return n.is_element() && n.ns && *n.ns == ns; }

std::string_view local(const tree::XmlNode& n) { return xml::local_name(n.name); }

bool is_alternate_content(const tree::XmlNode& n) {
  return in_ns(n, kMarkupCompatibilityNs) && local(n) == "AlternateContent";
}

// Looks at direct child elements only and skips text nodes; null when none fits.
const tree::XmlNode* first_child(const tree::XmlNode& n, auto&& pred) {
  for (const tree::XmlNode& c : n.children)
    if (c.is_element() && pred(c)) return &c;
  return nullptr;
}

// Charts and diagrams are both graphic frames, told apart only by the uri of their graphicData. A
// frame with another uri, or none, stays a plain GraphicFrame; an element outside the spreadsheet
// drawing namespace is Unknown.
XlsxObjectKind object_kind(const tree::XmlNode& obj) {
  if (!in_ns(obj, package::kSpreadsheetDrawingNs)) return XlsxObjectKind::Unknown;
  std::string_view l = local(obj);
  if (l == "sp") return XlsxObjectKind::Shape;
  if (l == "pic") return XlsxObjectKind::Picture;
  if (l == "grpSp") return XlsxObjectKind::Group;
  if (l == "cxnSp") return XlsxObjectKind::Connector;
  if (l == "contentPart") return XlsxObjectKind::ContentPart;
  if (l != "graphicFrame") return XlsxObjectKind::Unknown;
  if (const tree::XmlNode* data = tree::find_element(obj.children, "graphicData")) {
    auto uri = tree::attribute_by_local_name(data->attributes, "uri");
    if (uri && (*uri == chart::kChartNs || *uri == kChartexNs)) return XlsxObjectKind::Chart;
    if (uri && *uri == kDiagramNs) return XlsxObjectKind::Diagram;
  }
  return XlsxObjectKind::GraphicFrame;
}

// Reads as much as the anchor gives. Whatever is missing leaves its field empty, so a partly
// readable object still becomes a placeholder.
DrawingAnchorRecord read_drawing_anchor(std::string_view drawing, uint32_t element_index,
                                        std::optional<uint64_t> anchor_index, const tree::XmlNode& element,
                                        const std::vector<package::Relationship>& rels) {
  DrawingAnchorRecord rec;
  rec.part = std::string(drawing);
  rec.element_index = element_index;
  rec.anchor_index = anchor_index;
  if (auto a = chart::read_anchor(element)) rec.anchor = *a;
  // An anchor's other children only place it or carry client data, so the first child not on this
  // list is taken as the object.
  const tree::XmlNode* obj = first_child(element, [](const tree::XmlNode& c) {
    std::string_view l = local(c);
    return l != "from" && l != "to" && l != "pos" && l != "ext" && l != "clientData";
  });
  if (!obj) return rec;
  // Goes on with the chosen alternative. When none can be chosen the wrapper itself stays, and its
  // namespace makes the kind Unknown.
  if (is_alternate_content(*obj))
    if (const tree::XmlNode* chosen = tree::alternate_content_choice(obj->children)) obj = chosen;
  rec.kind = object_kind(*obj);
  // Each kind of object names its property wrapper differently, as in nvSpPr and nvPicPr, so the
  // shared prefix is matched instead of each name.
  const tree::XmlNode* nv = first_child(*obj, [](const tree::XmlNode& c) { return local(c).starts_with("nv"); });
  const tree::XmlNode* props = nv ? first_child(*nv, [](const tree::XmlNode& c) { return local(c) == "cNvPr"; })
                                  : nullptr;
  if (props) {
    auto text = [&](std::string_view name) -> std::optional<std::string> {
      if (auto v = tree::attribute_by_local_name(props->attributes, name)) return std::string(*v);
      return std::nullopt;
    };
    rec.name = text("name");
    rec.alt_text = text("descr");
    rec.title = text("title");
    // A value that does not parse as a boolean counts as not hidden.
    if (auto h = tree::attribute_by_local_name(props->attributes, "hidden")) rec.hidden = xml_boolean(*h).value_or(false);
  }
  const bool chart = rec.kind == XlsxObjectKind::Chart;
  // Only charts and pictures lead to a part of their own: a chart through the id of its chart
  // element, a picture through the embed of its blip. An id that no relationship carries leaves
  // the target empty.
  if (chart || rec.kind == XlsxObjectKind::Picture) {
    const tree::XmlNode* ref = tree::find_element(obj->children, chart ? "chart" : "blip");
    std::optional<std::string_view> id =
        ref ? tree::relationship_attribute(ref->attributes, package::kRelationshipIdNs, chart ? "id" : "embed")
            : std::nullopt;
    if (id)
      for (const package::Relationship& r : rels)
        if (r.id == *id) {
          // Relationship targets are resolved against the directory of the drawing part, not that
          // of the sheet.
          rec.target = read::resolve_target(directory_of(drawing), r.target);
          break;
        }
  }
  return rec;
}

// A two-cell anchor becomes the range between its cells, a one-cell anchor its single cell. An
// absolute anchor touches no cell and gives none.
std::optional<XlsxAnchor> export_anchor_of(const XlsxSheetIdentity& identity, const ChartAnchor& a) {
  if (auto* t = std::get_if<ChartAnchor::TwoCell>(&a.v))
    return range_anchor(identity, CellRange{CellRef{t->from.row, t->from.col, false, false},
                                            CellRef{t->to.row, t->to.col, false, false}});
  if (auto* o = std::get_if<ChartAnchor::OneCell>(&a.v))
    return XlsxAnchor::cell(identity, CellRef{o->from.row, o->from.col, false, false}.to_a1());
  return std::nullopt;
}

// The rows and columns under the anchor are where they were when the workbook was read.
bool grid_unmoved(const std::optional<PositionMapPair>& maps, const ChartAnchor& a) {
  // Without maps nothing shows that the grid stayed put, so the answer is no.
  if (!maps) return false;
  // A row or column that has no current position compares unequal too, so it counts as moved. A
  // source row 4 now at row 5 fails the test.
  auto same = [](const PositionMap& m, uint32_t x) { return m.source_to_current(x) == std::optional<uint32_t>(x); };
  AnchorCell from, to;
  // A one-cell anchor uses its cell as both corners, so the same four comparisons serve both
  // kinds.
  if (auto* t = std::get_if<ChartAnchor::TwoCell>(&a.v)) from = t->from, to = t->to;
  else if (auto* o = std::get_if<ChartAnchor::OneCell>(&a.v)) from = to = o->from;
  else return false;
  return same(maps->first, from.row) && same(maps->first, to.row) && same(maps->second, from.col) &&
         same(maps->second, to.col);
}

// The last step for objects from both passes: filter by scope, give the sheet's one placeholder
// note, charge the record, add it. An object without an anchor, or whose anchor text does not
// parse, cannot be shown to lie outside the scope and is kept.
Step push_object(SheetObjects& so, ObjectFields f) {
  if (so.scope_range && f.anchor)
    if (const std::string* a1 = f.anchor->a1_text())
      if (auto r = CellRange::parse_a1(*a1)) {
        const CellRange& e = *so.scope_range;
        // Dropped only when it lies wholly to one side of the scope. For a scope of rows 5 to 10,
        // an object on rows 8 to 12 overlaps by row and one on rows 11 to 12 does not. A dropped
        // object takes no number and raises no note.
        if (r->end.row < e.start.row || r->start.row > e.end.row || r->end.col < e.start.col || r->start.col > e.end.col)
          return std::nullopt;
      }
  ExportWalk& w = so.w;
  // Given just before the first object that passes the filter, so a sheet without such objects
  // gets no note.
  if (!so.placeholder_noted) {
    so.placeholder_noted = true;
    if (Step s = w.push_info(XlsxDiagnosticCode::ObjectPlaceholder, so.anchor,
                             "Drawing objects on this sheet are exported as placeholders without chart data, image "
                             "bytes or shape text."))
      return s;
  }
  // The id joins sheet position and object number, so the first object of sheet 2 is "s2:o0".
  XlsxExportObject o{"s" + std::to_string(so.sheet) + ":o" + std::to_string(so.objects),
                     f.kind,
                     std::move(f.anchor),
                     std::move(f.name),
                     std::move(f.alt_text),
                     std::move(f.title),
                     f.hidden,
                     std::move(f.part),
                     std::move(f.source)};
  if (Step s = w.charge_record(structured::measure(o), &so.anchor)) return s;
  w.sheet().objects.push_back(std::move(o));
  // Advanced only after the record was paid for and stored.
  ++so.objects;
  return std::nullopt;
}

// Every anchor and every failed part comes through here, so each costs a visit. Failures end in a
// diagnostic or a stop; real anchors are matched with the model's chart frames and handed on to
// push_object.
Step collect_drawing_object(SheetObjects& so, DrawingAnchorRecord rec) {
  ExportWalk& w = so.w;
  if (Step s = w.visit(1, &so.anchor)) return s;
  if (rec.failure == DrawingAnchorRecord::Failure::Unreadable)
    return w.push_warning(XlsxDiagnosticCode::UnreadableObject, so.anchor,
                          "The part " + text::shown(rec.part) + " could not be read; what it holds is not exported.");
  if (rec.failure == DrawingAnchorRecord::Failure::OverBudget) return w.part_over_budget(so.anchor, rec.part);

  std::optional<size_t> frame;
  // The pair of drawing part and anchor index ties the anchor to a chart frame. Marking the frame
  // as seen keeps the last pass in export_sheet_objects from adding the chart again.
  if (rec.anchor_index)
    if (auto it = so.frames.find({rec.part, *rec.anchor_index}); it != so.frames.end()) {
      frame = it->second;
      so.seen[*frame] = true;
    }
  ObjectFields f{rec.name, rec.alt_text, rec.title, {}, source_part_of(w.source, rec.part, {rec.element_index}),
                 {},       rec.hidden,   rec.kind};
  // For a matched chart the model's frame supplies the anchor and part, while name, texts and
  // source still come from the drawing part.
  if (frame) {
    const ChartFrame& cf = so.s.chart_frames[*frame];
    f.anchor = export_anchor_of(so.identity, cf.anchor);
    f.part = cf.part;
  } else {
    f.part = rec.target;
    // An absolute or unread anchor has no cell to give, so it is left out here without the note
    // about moved rows and columns.
    if (rec.anchor && rec.anchor->kind() != ChartAnchor::Kind::Absolute) {
      const auto& maps = w.source.origins.position_maps;
      if (so.sheet < maps.size() && grid_unmoved(maps[so.sheet], *rec.anchor)) {
        f.anchor = export_anchor_of(so.identity, *rec.anchor);
      } else if (!so.provenance_noted) {
        // Set on the first such object, so later ones lose their anchor without repeating the
        // note.
        so.provenance_noted = true;
        if (Step s = w.push_info(XlsxDiagnosticCode::ProvenanceUnavailable, so.anchor,
                                 "Rows or columns under some drawing objects of this sheet moved since it was read, "
                                 "and a save keeps those objects where they were, so they have no grid anchor."))
          return s;
      }
    }
  }
  // The model holds no frame for this chart, so it is reported but still exported below. A chart
  // anchor inside AlternateContent has no index and takes this path too.
  if (rec.kind == XlsxObjectKind::Chart && !frame) {
    // Copies the source before the fields are moved into push_object.
    XlsxAnchor at = f.source ? XlsxAnchor{*f.source} : so.anchor;
    if (Step s = w.push_diagnostic({XlsxDiagnosticCode::UnreadableObject, XlsxDiagnosticSeverity::Warning, std::move(at),
                                    "A chart in " + text::shown(rec.part) + " could not be read; it is exported as a placeholder only."},
                                   &so.anchor))
      return s;
  }
  return push_object(so, std::move(f));
}

DrawingAnchorRecord failed(DrawingAnchorRecord::Failure f, std::string part) {
  DrawingAnchorRecord r;
  r.failure = f;
  r.part = std::move(part);
  return r;
}

// Relationships of a part: none when missing or unreadable; a failure record when over budget.
std::optional<DrawingAnchorRecord> part_relationships(const ExportSource& src, std::string_view part,
                                                      tree::TreeBudget& budget,
                                                      std::vector<package::Relationship>& out) {
  const std::string name = package::rels_path_for(part);
  const PackageEntry* entry = read::find_entry(src.package->parts, name);
  if (!entry) return std::nullopt;
  tree::BudgetedParse parsed = tree::parse_part_budgeted(budget, entry->data.view());
  if (parsed.outcome == tree::BudgetedParse::Outcome::BudgetExhausted)
    return failed(DrawingAnchorRecord::Failure::OverBudget, name);
  // An unreadable part leaves out empty, so the caller goes on with no relationships.
  if (parsed.outcome == tree::BudgetedParse::Outcome::Parsed)
    out = package::collect_relationships(parsed.tree.root.children);
  return std::nullopt;
}

// A part over budget ends the reading of all drawings of the sheet, while a missing or unreadable
// drawing is reported and the next one is tried.
Step read_drawings(SheetObjects& so, const package::SourceSheet& source, tree::TreeBudget& budget) {
  const ExportSource& src = so.w.source;
  std::vector<package::Relationship> sheet_rels;
  if (auto over = part_relationships(src, source.part_path, budget, sheet_rels))
    return collect_drawing_object(so, std::move(*over));
  std::vector<std::string> drawings;
  for (const package::Relationship& r : sheet_rels) {
    std::string_view type = r.type;
    // When the type has no slash, rfind gives npos, and adding one wraps it to zero, so the whole
    // type is compared.
    if (type.substr(type.rfind('/') + 1) != "drawing") continue;
    std::string target = read::resolve_target(directory_of(source.part_path), r.target);
    // Two relationships may name the same drawing. It is read once, at its first place, or its
    // objects would appear twice.
    if (std::find(drawings.begin(), drawings.end(), target) == drawings.end()) drawings.push_back(std::move(target));
  }
  for (const std::string& drawing : drawings) {
    const PackageEntry* entry = read::find_entry(src.package->parts, drawing);
    if (!entry) {
      if (Step s = collect_drawing_object(so, failed(DrawingAnchorRecord::Failure::Unreadable, drawing))) return s;
      continue;
    }
    tree::BudgetedParse parsed = tree::parse_part_budgeted(budget, entry->data.view());
    if (parsed.outcome == tree::BudgetedParse::Outcome::BudgetExhausted)
      return collect_drawing_object(so, failed(DrawingAnchorRecord::Failure::OverBudget, drawing));
    if (parsed.outcome == tree::BudgetedParse::Outcome::Unreadable) {
      if (Step s = collect_drawing_object(so, failed(DrawingAnchorRecord::Failure::Unreadable, drawing))) return s;
      continue;
    }
    std::vector<package::Relationship> rels;
    // Read once for each drawing and shared by its anchors, whose charts and pictures refer to
    // parts by relationship id.
    if (auto over = part_relationships(src, drawing, budget, rels)) return collect_drawing_object(so, std::move(*over));
    // Two counts run side by side. For an anchor, an AlternateContent and another anchor, the
    // element indexes are 0, 1 and 2 and the anchor indexes 0, none and 1. The second count must
    // agree with the anchorIndex in the model's chart frames.
    uint32_t element_index = 0;
    uint64_t anchors = 0;
    for (const tree::XmlNode& child : parsed.tree.root.children) {
      if (!child.is_element()) continue;
      const uint32_t index = element_index++;
      if (chart::is_anchor_element(child)) {
        if (Step s = collect_drawing_object(so, read_drawing_anchor(drawing, index, anchors++, child, rels))) return s;
      } else if (is_alternate_content(child)) {
        const tree::XmlNode* chosen = tree::alternate_content_choice(child.children);
        // A wrapper whose chosen content is not an anchor yields no object, but it has already
        // used up an element index.
        if (chosen && chart::is_anchor_element(*chosen))
          if (Step s = collect_drawing_object(so, read_drawing_anchor(drawing, index, std::nullopt, *chosen, rels)))
            return s;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Runs two passes: the drawing parts first, marking the chart frames they match, then the frames
// left over. The order matters, because only after the first pass is it known which frames are
// left.
Step export_sheet_objects(ExportWalk& w, uint32_t sheet, const Sheet& s, const std::optional<CellRange>& scope_range) {
  SheetObjects so{w, sheet, s, scope_range, sheet_identity(w.source, sheet), sheet_anchor(w.source, sheet), {}, {}};
  for (size_t i = 0; i < s.chart_frames.size(); ++i)
    so.frames[{s.chart_frames[i].drawing, s.chart_frames[i].anchorIndex}] = i;
  // Sized before the drawings are read, because matching writes into it by frame index.
  so.seen.assign(s.chart_frames.size(), false);

  // Without a source sheet there are no drawing parts to read, so all chart frames go to the
  // second pass.
  if (const package::SourceSheet* source = source_sheet(w.source, sheet)) {
    tree::TreeBudget budget{w.inspection_elements_left, w.inspection_bytes_left};
    Step stopped = read_drawings(so, *source, budget);
    // What is left of the budget goes back to the walk before a stop is passed on, so the spending
    // counts either way.
    w.inspection_elements_left = budget.elements;
    w.inspection_bytes_left = budget.bytes;
    if (stopped) return stopped;
  }
  for (size_t i = 0; i < s.chart_frames.size(); ++i) {
    if (so.seen[i]) continue;
    const ChartFrame& cf = s.chart_frames[i];
    // No drawing anchor supplied details, so only kind, anchor and part are set; name, texts and
    // source stay empty.
    ObjectFields f;
    f.kind = XlsxObjectKind::Chart;
    f.anchor = export_anchor_of(so.identity, cf.anchor);
    f.part = cf.part;
    if (Step st = push_object(so, std::move(f))) return st;
  }
  return std::nullopt;
}

}  // namespace qx::walk
