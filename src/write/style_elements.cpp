/*
 * Turns the model's fonts, fills, borders, cell formats and colours into the XML elements of a
 * styles part. The list writers share write_list, which calls the matching single-element writer
 * for each item. Those writers merge the modelled fields with the raw attributes and child
 * elements kept in extra, and decide for each which of the two has the say. Raw attributes must be
 * written while the start tag is still open, raw children after it is closed.
 */
#include "write/style_elements.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

#include "base/text.h"
#include "model/resolve.h"
#include "write/number.h"

namespace qx::write {

namespace {

// write_number fills the buffer and its result serves as the length, so no terminating null is
// needed.
void number_attr(xml::Writer& w, std::string_view name, double v) {
  char buf[kNumberChars];
  w.attr(name, std::string_view(buf, write_number(buf, v)));
}

// Every leading "#" dropped, letters upper-cased, the alpha byte in front.
std::string argb(std::string_view text, uint8_t alpha = 0xFF) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  while (text.starts_with('#')) text.remove_prefix(1);
  // The alpha byte is split into two hex digits: 0x80 gives 8 and 0, so "#1f4e79" with that alpha
  // becomes "801F4E79".
  std::string out{kHex[alpha >> 4], kHex[alpha & 15]};
  for (char c : text) out += text::ascii_upper(c);
  return out;
}

template <class T, class F>
void write_list(xml::Writer& w, std::string_view name, std::span<const T> items, F item) {
  // An empty list leaves out the whole element rather than writing one with a count of 0.
  if (items.empty()) return;
  w.open(name);
  w.attr("count", uint64_t{items.size()});
  w.close();
  for (const T& t : items) item(w, t);
  w.end(name);
}

// Used only for edges without kept attributes. The switch has no default, so compilers can warn
// when an enumerator is added without a name; the return after it catches values outside the
// enumeration.
std::string_view border_style_name(BorderStyle s) {
  switch (s) {
    case BorderStyle::Thin: return "thin";
    case BorderStyle::Medium: return "medium";
    case BorderStyle::Thick: return "thick";
    case BorderStyle::Dashed: return "dashed";
    case BorderStyle::Dotted: return "dotted";
    case BorderStyle::Double: return "double";
    case BorderStyle::Hair: return "hair";
  }
  return "thin";
}

std::string_view horizontal_name(HorizontalAlignment h) {
  switch (h) {
    case HorizontalAlignment::General: return "general";
    case HorizontalAlignment::Left: return "left";
    case HorizontalAlignment::Center: return "center";
    case HorizontalAlignment::Right: return "right";
    case HorizontalAlignment::Fill: return "fill";
    case HorizontalAlignment::Justify: return "justify";
    case HorizontalAlignment::CenterContinuous: return "centerContinuous";
    case HorizontalAlignment::Distributed: return "distributed";
  }
  return "general";
}

std::string_view vertical_name(VerticalAlignment v) {
  switch (v) {
    case VerticalAlignment::Top: return "top";
    case VerticalAlignment::Center: return "center";
    case VerticalAlignment::Bottom: return "bottom";
    case VerticalAlignment::Justify: return "justify";
    case VerticalAlignment::Distributed: return "distributed";
  }
  return "bottom";
}

}  // namespace

void write_num_fmt(xml::Writer& w, const CustomNumberFormat& f) {
  w.open("numFmt");
  w.attr("numFmtId", uint64_t{f.id});
  w.attr("formatCode", f.code);
  w.close_empty();
}

void write_num_fmts(xml::Writer& w, std::span<const CustomNumberFormat> num_fmts) {
  write_list(w, "numFmts", num_fmts, write_num_fmt);
}
void write_fonts(xml::Writer& w, std::span<const Font> fonts) { write_list(w, "fonts", fonts, write_font); }
void write_fills(xml::Writer& w, std::span<const Fill> fills) { write_list(w, "fills", fills, write_fill); }
void write_borders(xml::Writer& w, std::span<const Border> borders) { write_list(w, "borders", borders, write_border); }
void write_cell_xfs(xml::Writer& w, std::span<const CellFormat> xfs) { write_list(w, "cellXfs", xfs, write_xf); }

void write_color(xml::Writer& w, std::string_view name, const Color& c) {
  w.open(name);
  switch (c.kind()) {
    case Color::Kind::Theme: {
      const auto& t = std::get<Color::Theme>(c.v);
      w.attr("theme", uint64_t{t.idx});
      // A tint of zero means the plain theme colour, which is also what a missing attribute means,
      // so it is left out.
      if (t.tint != 0 || std::isnan(t.tint)) number_attr(w, "tint", t.tint);
      break;
    }
    case Color::Kind::Indexed: w.attr("indexed", uint64_t{std::get<Color::Indexed>(c.v).index}); break;
    case Color::Kind::Auto: w.attr("auto", "1"); break;
    case Color::Kind::Rgb: {
      const auto& rgb = std::get<Color::Rgb>(c.v);
      w.attr("rgb", argb(rgb.text, rgb.alpha()));
      break;
    }
  }
  w.close_empty();
}

void write_font(xml::Writer& w, const Font& f) {
  const std::span<const StyleExtras::Child> extras = f.extra.children();
  // Writes the kept children in the order of the given names, not in the order they were stored,
  // and repeats a name as often as it occurs.
  auto kept = [&](std::initializer_list<std::string_view> names) {
    for (std::string_view name : names)
      for (const StyleExtras::Child& c : extras)
        if (c.name == name) w.raw(c.raw);
  };
  w.start("font");
  if (f.bold) w.empty("b");
  if (f.italic) w.empty("i");
  if (f.underline) {
    // The model only knows underlined or not, so the kept element is preferred because it can
    // carry the kind of underline. When the flag is off, a kept "u" is not written at all.
    if (const StyleExtras::Child* u = f.extra.child("u")) w.raw(u->raw);
    else w.empty("u");
  }
  if (f.strike) w.empty("strike");
  kept({"condense", "extend", "outline", "shadow", "vertAlign"});
  if (f.size_pt) {
    w.open("sz");
    number_attr(w, "val", *f.size_pt);
    w.close_empty();
  }
  if (f.color) write_color(w, "color", *f.color);
  if (f.name) {
    w.open("name");
    w.attr("val", *f.name);
    w.close_empty();
  }
  kept({"family", "charset", "scheme"});
  // This must list "u" and the names passed to kept above. A placed name missing here would be
  // written twice, and a name added only here would be lost.
  static constexpr std::string_view kPlaced[] = {"u",      "condense", "extend", "outline", "shadow",
                                                 "vertAlign", "family", "charset", "scheme"};
  for (const StyleExtras::Child& c : extras)
    if (std::find(std::begin(kPlaced), std::end(kPlaced), c.name) == std::end(kPlaced)) w.raw(c.raw);
  w.end("font");
}

void write_fill(xml::Writer& w, const Fill& f) {
  w.start("fill");
  // Kept children replace the modelled fill entirely: solid is not looked at while extra has
  // content, so a change to solid shows only once extra is empty.
  if (!f.extra.empty()) {
    for (const StyleExtras::Child& c : f.extra.children()) w.raw(c.raw);
  } else {
    w.open("patternFill");
    if (!f.solid) {
      w.attr("patternType", "none");
      w.close_empty();
    } else {
      w.attr("patternType", "solid");
      w.close();
      write_color(w, "fgColor", *f.solid);
      w.end("patternFill");
    }
  }
  w.end("fill");
}

void write_border_edge(xml::Writer& w, std::string_view name, const std::optional<BorderEdge>& edge) {
  w.open(name);
  // A missing edge still gets its empty element, such as an empty "left".
  if (!edge) return w.close_empty();
  // The kept attributes stand in for the style field, which is written only when there are none;
  // the colour comes from the model either way.
  if (!edge->extra.empty()) w.raw(edge->extra.attributes());
  else w.attr("style", border_style_name(edge->style));
  w.close();
  if (edge->color) write_color(w, "color", *edge->color);
  w.end(name);
}

void write_border(xml::Writer& w, const Border& b) {
  w.open("border");
  // Attributes of the border element itself go in here, before close ends the start tag.
  w.raw(b.extra.attributes());
  w.close();
  write_border_edge(w, "left", b.left);
  write_border_edge(w, "right", b.right);
  write_border_edge(w, "top", b.top);
  write_border_edge(w, "bottom", b.bottom);
  // The diagonal is not modelled, so its kept element is copied, or an empty one written, right
  // after the four edges. The loop below skips that name to avoid a second copy.
  if (const StyleExtras::Child* d = b.extra.child("diagonal")) w.raw(d->raw);
  else w.empty("diagonal");
  for (const StyleExtras::Child& c : b.extra.children())
    if (c.name != "diagonal") w.raw(c.raw);
  w.end("border");
}

void write_xf(xml::Writer& w, const CellFormat& xf) {
  w.open("xf");
  // Unset ids are written as 0, and the apply attributes tell them from a chosen 0: a font set to
  // 0 gives fontId 0 with applyFont 1, an unset font gives fontId 0 alone.
  w.attr("numFmtId", uint64_t{xf.num_fmt_id.value_or(0)});
  w.attr("fontId", uint64_t{xf.font.value_or(0)});
  w.attr("fillId", uint64_t{xf.fill.value_or(0)});
  w.attr("borderId", uint64_t{xf.border.value_or(0)});
  if (xf.num_fmt_id) w.attr("applyNumberFormat", "1");
  if (xf.font) w.attr("applyFont", "1");
  if (xf.fill) w.attr("applyFill", "1");
  if (xf.border) w.attr("applyBorder", "1");
  if (xf.alignment) w.attr("applyAlignment", "1");
  // The kept attributes must not repeat a name written above, since XML forbids the same attribute
  // twice in one element.
  w.raw(xf.extra.attributes());
  const std::span<const StyleExtras::Child> children = xf.extra.children();
  // Only a format with neither alignment nor kept children can be a single empty tag.
  if (!xf.alignment && children.empty()) return w.close_empty();
  w.close();
  if (xf.alignment) {
    const Alignment& a = *xf.alignment;
    w.open("alignment");
    if (a.h) w.attr("horizontal", horizontal_name(*a.h));
    if (a.v) w.attr("vertical", vertical_name(*a.v));
    if (a.wrap_text) w.attr("wrapText", "1");
    if (a.shrink_to_fit) w.attr("shrinkToFit", "1");
    w.raw(a.extra.attributes());
    w.close_empty();
  }
  for (const StyleExtras::Child& c : children) w.raw(c.raw);
  w.end("xf");
}

void write_indexed_colors(xml::Writer& w, std::span<const std::string> palette) {
  w.start("indexedColors");
  // A colour's index is its position here, so no entry may be skipped. If entries 3 and 65 are
  // empty, 3 gets the colour that index 3 resolves to in the empty stylesheet, while 65 becomes an
  // rgbColor without an rgb attribute, holding the place.
  for (size_t i = 0; i < palette.size(); ++i) {
    w.open("rgbColor");
    if (!palette[i].empty()) w.attr("rgb", argb(palette[i]));
    else if (i < 64) w.attr("rgb", argb(*styles::resolve_color(Stylesheet::empty(), Color::indexed(static_cast<uint8_t>(i)))));
    w.close_empty();
  }
  w.end("indexedColors");
}

// Unlike the lists above, an empty palette still produces both elements, so a caller that wants
// none must not call this.
void write_colors(xml::Writer& w, std::span<const std::string> palette) {
  w.start("colors");
  write_indexed_colors(w, palette);
  w.end("colors");
}

}  // namespace qx::write
