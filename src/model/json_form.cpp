/*
 * Turns model records into JSON text through json::Writer, and reads cell references, ranges and
 * hyperlinks back through json::Reader. The write_json overloads call one another from an outer
 * record down to its parts, so a part shared by two records keeps one form. Small helpers settle
 * how a missing value looks, mostly null under a key that is still written. Reading is driven by
 * record specs: the reader returns a field's position in the spec's name table and the function
 * stores the value by that position. Name tables, position tests and writer keys must therefore
 * change together.
 */
#include "model/json_form.h"

namespace qx {

namespace {

// Writes exactly one value in either case, so it can follow a key directly; an empty string stays
// "" and is distinct from a missing one, which is null.
void write_opt_text(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

// Any unsigned index type goes out through u64, so an index of 0 is written as 0 and is not
// confused with null.
template <class T>
void write_opt_index(json::Writer& w, const std::optional<T>& i) {
  if (i) w.u64(*i);
  else w.null();
}

void write_opt_color(json::Writer& w, const std::optional<Color>& c) {
  if (c) write_json(w, *c);
  else w.null();
}

// These tables are indexed by the enum's numeric value, so their order must match the enumerators.
// Inserting a name in the middle would shift the text of every value after it.
constexpr std::string_view kBorderStyles[] = {"Thin", "Medium", "Thick", "Dashed", "Dotted", "Double", "Hair"};
constexpr std::string_view kHorizontal[] = {"General", "Left",    "Center",           "Right",
                                            "Fill",    "Justify", "CenterContinuous", "Distributed"};
constexpr std::string_view kVertical[] = {"Top", "Center", "Bottom", "Justify", "Distributed"};

// N is deduced from the table, so the remainder keeps the index inside it. A value past the end
// wraps instead of reading outside: with the five vertical names, 6 gives index 1, "Center".
template <size_t N, class E>
std::string_view name_of(const std::string_view (&names)[N], E e) {
  return names[static_cast<size_t>(e) % N];
}

// A captured format holds its fill as the solid colour alone; both take this form.
void write_fill(json::Writer& w, const std::optional<Color>& solid) {
  if (!solid) return w.string("None");
  w.begin_object();
  w.key("Solid");
  write_json(w, *solid);
  w.end_object();
}

// A missing edge is null as a whole, while an edge that has a style but no colour stays an object
// with "color" set to null.
void write_edge(json::Writer& w, const std::optional<BorderEdge>& e) {
  if (!e) return w.null();
  w.begin_object();
  w.key("style");
  w.string(name_of(kBorderStyles, e->style));
  w.key("color");
  write_opt_color(w, e->color);
  w.end_object();
}

// The callback must write exactly one JSON value per element, since the surrounding array is
// opened and closed here; an empty list gives an empty array.
template <class T, class F>
void write_list(json::Writer& w, const std::vector<T>& list, F each) {
  w.begin_array();
  for (const T& x : list) each(x);
  w.end_array();
}

// Null has to be tried first: read_null_if tells whether it took one, and only otherwise is a
// string demanded. Any other kind of value is thus left to read_string to refuse.
json::Res<std::optional<std::string>> read_opt_text(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<std::string>();
  return std::optional<std::string>(QX_TRY(r.read_string()));
}

// A name's position here is the number the read loops switch on. The mask beside it has bits 0 and
// 1 set, for row and col, the two keys the writer puts out unconditionally; the bits of the two
// flags, which it may omit, are clear.
constexpr std::string_view kCellRefFields[] = {"row", "col", "abs_row", "abs_col"};
constexpr json::RecordSpec kCellRefSpec{"struct CellRef", "", kCellRefFields, 0b0011, 0, true};
constexpr std::string_view kCellRangeFields[] = {"start", "end"};
constexpr json::RecordSpec kCellRangeSpec{"struct CellRange", "", kCellRangeFields, 0b11, 0, true};
// Bit 0 of the mask stands for "range"; the four texts have clear bits, which lets a link without
// those keys be read.
constexpr std::string_view kHyperlinkFields[] = {"range", "external_target", "location", "tooltip", "display"};
constexpr json::RecordSpec kHyperlinkSpec{"struct Hyperlink", "", kHyperlinkFields, 0b00001, 0, true};

}  // namespace

void write_json(json::Writer& w, const CellRef& r) {
  w.begin_object();
  w.key("row");
  w.u64(r.row);
  w.key("col");
  w.u64(r.col);
  // A flag that is false writes no key at all, so a plain reference at row 2, column 3 is
  // {"row":2,"col":3}.
  if (r.abs_row) {
    w.key("abs_row");
    w.boolean(true);
  }
  if (r.abs_col) {
    w.key("abs_col");
    w.boolean(true);
  }
  w.end_object();
}

void write_json(json::Writer& w, const CellRange& r) {
  w.begin_object();
  w.key("start");
  write_json(w, r.start);
  w.key("end");
  write_json(w, r.end);
  w.end_object();
}

void write_json(json::Writer& w, const Hyperlink& h) {
  w.begin_object();
  w.key("range");
  write_json(w, h.range);
  w.key("external_target");
  write_opt_text(w, h.external_target);
  w.key("location");
  write_opt_text(w, h.location);
  w.key("tooltip");
  write_opt_text(w, h.tooltip);
  w.key("display");
  write_opt_text(w, h.display);
  w.end_object();
}

// The colour kind is the object's single key, so a reader can tell the kinds apart before looking
// at the value. Auto carries no data and is a bare string instead of an object.
void write_json(json::Writer& w, const Color& c) {
  switch (c.kind()) {
    case Color::Kind::Rgb:
      w.begin_object();
      w.key("Rgb");
      w.string(std::get<Color::Rgb>(c.v).text);
      w.end_object();
      return;
    case Color::Kind::Theme: {
      const auto& t = std::get<Color::Theme>(c.v);
      w.begin_object();
      w.key("Theme");
      w.begin_object();
      w.key("idx");
      w.u64(t.idx);
      w.key("tint");
      w.f64(t.tint);
      w.end_object();
      w.end_object();
      return;
    }
    case Color::Kind::Indexed:
      w.begin_object();
      w.key("Indexed");
      w.u64(std::get<Color::Indexed>(c.v).index);
      w.end_object();
      return;
    case Color::Kind::Auto: w.string("Auto"); return;
  }
}

void write_json(json::Writer& w, const Font& f) {
  w.begin_object();
  w.key("name");
  write_opt_text(w, f.name);
  w.key("size_pt");
  if (f.size_pt) w.f64(*f.size_pt);
  else w.null();
  w.key("bold");
  w.boolean(f.bold);
  w.key("italic");
  w.boolean(f.italic);
  w.key("underline");
  w.boolean(f.underline);
  w.key("strike");
  w.boolean(f.strike);
  w.key("color");
  write_opt_color(w, f.color);
  w.end_object();
}

void write_json(json::Writer& w, const Fill& f) { write_fill(w, f.solid); }

void write_json(json::Writer& w, const Border& b) {
  w.begin_object();
  w.key("left");
  write_edge(w, b.left);
  w.key("right");
  write_edge(w, b.right);
  w.key("top");
  write_edge(w, b.top);
  w.key("bottom");
  write_edge(w, b.bottom);
  w.end_object();
}

void write_json(json::Writer& w, const Alignment& a) {
  w.begin_object();
  w.key("h");
  if (a.h) w.string(name_of(kHorizontal, *a.h));
  else w.null();
  w.key("v");
  if (a.v) w.string(name_of(kVertical, *a.v));
  else w.null();
  w.key("wrap_text");
  w.boolean(a.wrap_text);
  w.key("shrink_to_fit");
  w.boolean(a.shrink_to_fit);
  w.end_object();
}

void write_json(json::Writer& w, const CellFormat& f) {
  w.begin_object();
  w.key("font");
  write_opt_index(w, f.font);
  w.key("fill");
  write_opt_index(w, f.fill);
  w.key("border");
  write_opt_index(w, f.border);
  w.key("num_fmt_id");
  write_opt_index(w, f.num_fmt_id);
  w.key("alignment");
  if (f.alignment) write_json(w, *f.alignment);
  else w.null();
  w.end_object();
}

void write_json(json::Writer& w, const NumberFormat& n) {
  w.begin_object();
  w.key("kind");
  if (n.is_builtin()) {
    w.string("builtin");
    w.key("id");
    w.u64(std::get<NumberFormat::Builtin>(n.v).id);
  } else {
    w.string("custom");
    w.key("pattern");
    w.string(std::get<NumberFormat::Custom>(n.v).pattern);
  }
  w.end_object();
}

// The fill is an optional colour here rather than a Fill, hence the direct call to write_fill.
// Since this text is the canonical form, key order and the spelling "numberFormat" are part of it,
// and changing either gives equal formats a different text.
void write_json(json::Writer& w, const CapturedFormat& f) {
  w.begin_object();
  w.key("font");
  write_json(w, f.font);
  w.key("fill");
  write_fill(w, f.fill);
  w.key("border");
  write_json(w, f.border);
  w.key("numberFormat");
  write_json(w, f.numberFormat);
  w.key("alignment");
  write_json(w, f.alignment);
  w.end_object();
}

void write_json(json::Writer& w, const Stylesheet& s) {
  w.begin_object();
  w.key("fonts");
  write_list(w, s.fonts.view(), [&](const Font& x) { write_json(w, x); });
  w.key("fills");
  write_list(w, s.fills.view(), [&](const Fill& x) { write_json(w, x); });
  w.key("borders");
  write_list(w, s.borders.view(), [&](const Border& x) { write_json(w, x); });
  w.key("cell_xfs");
  write_list(w, s.cell_xfs.view(), [&](const CellFormat& x) { write_json(w, x); });
  w.key("num_fmts");
  // A custom number format is a two-element array, id first and code second, not an object.
  write_list(w, s.num_fmts.view(), [&](const CustomNumberFormat& x) {
    w.begin_array();
    w.u64(x.id);
    w.string(x.code);
    w.end_array();
  });
  w.key("theme");
  w.begin_object();
  w.key("colors");
  w.begin_array();
  for (const auto& c : s.theme.colors) w.string(c);
  w.end_array();
  w.end_object();
  if (!s.indexed_colors.empty()) {
    w.key("indexed_colors");
    write_list(w, s.indexed_colors, [&](const std::string& x) { w.string(x); });
  }
  w.end_object();
}

json::Res<CellRef> read_cell_ref(json::Reader& r) {
  CellRef out;
  auto rec = QX_TRY(r.begin_record(kCellRefSpec));
  // next() yields the position of the key just met, or a negative number at the end of the record.
  // The value must be consumed before the next call, which is why each case reads exactly one.
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: out.row = QX_TRY(r.read_u32()); break;
      case 1: out.col = QX_TRY(r.read_u32()); break;
      case 2: out.abs_row = QX_TRY(r.read_bool()); break;
      default: out.abs_col = QX_TRY(r.read_bool()); break;
    }
  }
  return out;
}

json::Res<CellRange> read_cell_range(json::Reader& r) {
  CellRange out;
  auto rec = QX_TRY(r.begin_record(kCellRangeSpec));
  // The conditional picks the member to assign: position 0 is "start", and the one other position
  // is "end".
  for (int f; (f = QX_TRY(rec.next())) >= 0;) (f == 0 ? out.start : out.end) = QX_TRY(read_cell_ref(r));
  return out;
}

json::Res<Hyperlink> read_hyperlink(json::Reader& r) {
  Hyperlink out;
  auto rec = QX_TRY(r.begin_record(kHyperlinkSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: out.range = QX_TRY(read_cell_range(r)); break;
      case 1: out.external_target = QX_TRY(read_opt_text(r)); break;
      case 2: out.location = QX_TRY(read_opt_text(r)); break;
      case 3: out.tooltip = QX_TRY(read_opt_text(r)); break;
      default: out.display = QX_TRY(read_opt_text(r)); break;
    }
  }
  return out;
}

}  // namespace qx
