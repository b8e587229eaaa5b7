/*
 * Fills one axis record from an axis element, mostly by looking up a direct child by local name
 * and passing its val through a parser. Values limited to known words or numbers become absent
 * when unreadable, while flags fall back to false. The line reader at the end serves both the axis
 * line and the gridlines.
 */
#include "chart/readers.h"

namespace qx::chart {

namespace {

std::optional<std::string> axis_position(std::optional<std::string_view> v) {
  if (!v || v->size() != 1) return std::nullopt;
  switch ((*v)[0]) {
    case 'b': return "bottom";
    case 'l': return "left";
    case 'r': return "right";
    case 't': return "top";
    default: return std::nullopt;
  }
}

std::optional<ChartLine> gridline_line(const ChartElement& axis, std::string_view gridlines) {
  const ChartElement* g = first_child(axis, gridlines);
  return g ? read_line(first_child(*g, "spPr")) : std::nullopt;
}

}  // namespace

ChartAxis read_axis(const ChartElement& a) {
  ChartAxis out;
  const ChartElement* scaling = first_child(a, "scaling");
  out.id = owned_text(child_val(a, "axId"));
  if (const ChartElement* title = first_child(a, "title")) out.title = read_display_text(title);
  std::string_view local = a.local_name();
  // Any other element name, valAx included, ends up as "value".
  out.kind = local == "dateAx" ? "date" : local == "catAx" ? "category" : local == "serAx" ? "series" : "value";
  out.position = axis_position(child_val(a, "axPos"));
  out.cross_axis = owned_text(child_val(a, "crossAx"));
  out.crosses = one_of(child_val(a, "crosses"), {"autoZero", "min", "max"});
  out.crosses_at = parse_number_attribute(child_val(a, "crossesAt"));
  out.cross_between = one_of(child_val(a, "crossBetween"), {"midCat", "between"});
  out.major_unit = parse_number_attribute(child_val(a, "majorUnit"));
  out.minor_unit = parse_number_attribute(child_val(a, "minorUnit"));
  if (scaling) {
    out.minimum = parse_number_attribute(child_val(*scaling, "min"));
    out.maximum = parse_number_attribute(child_val(*scaling, "max"));
    out.log_base = parse_number_attribute(child_val(*scaling, "logBase"));
    // An absent orientation compares unequal to the word, so the axis counts as not reversed.
    out.reversed = child_val(*scaling, "orientation") == "maxMin";
  }
  if (const ChartElement* fmt = first_child(a, "numFmt")) {
    out.number_format = owned_text(fmt->attribute("formatCode"));
    auto linked = fmt->attribute("sourceLinked");
    // Comparing the optional with true makes an unreadable flag count as false, as a missing one
    // does.
    out.number_format_linked = linked && xml_bool(*linked) == true;
  }
  out.base_time_unit = one_of(child_val(a, "baseTimeUnit"), {"days", "months", "years"});
  out.major_time_unit = one_of(child_val(a, "majorTimeUnit"), {"days", "months", "years"});
  out.major_tick_mark = owned_text(child_val(a, "majorTickMark"));
  out.minor_tick_mark = owned_text(child_val(a, "minorTickMark"));
  out.tick_label_position = owned_text(child_val(a, "tickLblPos"));
  auto deleted = child_val(a, "delete");
  out.deleted = deleted && xml_bool(*deleted) == true;
  out.major_gridlines = first_child(a, "majorGridlines") != nullptr;
  out.minor_gridlines = first_child(a, "minorGridlines") != nullptr;
  // Presence and line are kept apart: a gridlines element without an spPr line sets the flag above
  // and leaves the line absent.
  out.major_gridline_line = gridline_line(a, "majorGridlines");
  out.minor_gridline_line = gridline_line(a, "minorGridlines");
  out.text_style = read_text_style(first_child(a, "txPr"));
  out.line = read_line(first_child(a, "spPr"));
  return out;
}

// None means there is no ln at all; an empty ln still gives a ChartLine, with no_fill false and no
// colour. The width is the number as written in w, with no unit conversion here, and noFill and a
// colour are recorded independently.
std::optional<ChartLine> read_line(const ChartElement* s) {
  if (!s || s->children.empty()) return std::nullopt;
  const ChartElement* ln = first_child(*s, "ln");
  if (!ln) return std::nullopt;
  ChartLine line;
  line.no_fill = first_child(*ln, "noFill") != nullptr;
  if (const ChartElement* fill = first_child(*ln, "solidFill")) line.color = resolve_color(*fill);
  line.width = parse_number_attribute(ln->attribute("w"));
  return line;
}

}  // namespace qx::chart
