/*
 * Resolves a format index into a CellRenderStyle, and a cell into the text and colour to draw.
 * CellStyleCache::style calls build_style at the first request for an index and hands out the same
 * shared object afterwards. cell_display_value then reads the number format and font colour of
 * such a style. A font, fill or border index past the stylesheet's lists leaves its field unset
 * and raises no error.
 */
#include "render/styles.h"

#include "model/display.h"
#include "model/numfmt.h"
#include "model/resolve.h"

namespace qx::render {

namespace {

SharedText resolved(const Stylesheet& st, const std::optional<Color>& c) {
  if (!c) return nullptr;
  auto text = styles::resolve_color(st, *c);
  return text ? shared_text(std::move(*text)) : nullptr;
}

// The textRotation among the alignment's other attributes; 0 when absent or out of range.
uint16_t text_rotation(std::string_view attrs) {
  constexpr std::string_view kName = "textRotation=";
  for (size_t at = attrs.find(kName); at != std::string_view::npos; at = attrs.find(kName, at + 1)) {
    // The name must start the text or follow white space, so a longer attribute name that ends in
    // it is passed over.
    if (at > 0 && attrs[at - 1] != ' ' && attrs[at - 1] != '\t' && attrs[at - 1] != '\n') continue;
    size_t i = at + kName.size();
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return 0;
    const char quote = attrs[i++];
    unsigned v = 0;
    size_t digits = 0;
    // Stopping at four digits keeps v from overflowing. A fifth digit fails the closing-quote test
    // below, so 45 is read as 45 but 00045 gives 0.
    for (; i < attrs.size() && attrs[i] >= '0' && attrs[i] <= '9' && digits < 4; ++i, ++digits) v = v * 10 + (attrs[i] - '0');
    if (digits == 0 || i >= attrs.size() || attrs[i] != quote) return 0;
    return v <= 180 || v == 255 ? static_cast<uint16_t>(v) : 0;
  }
  return 0;
}

std::shared_ptr<CellRenderStyle> build_style(const Stylesheet& st, std::optional<uint32_t> index) {
  auto s = std::make_shared<CellRenderStyle>();
  // Set before the early return, because cell_display_value dereferences it without a check.
  s->number_format = shared_text(std::string(styles::number_format_code(st, index)));
  if (!index || *index >= st.cell_xfs.size()) return s;
  const CellFormat& f = st.cell_xfs[*index];
  if (f.font && *f.font < st.fonts.size()) {
    const Font& font = st.fonts[*f.font];
    s->font = RenderFont{font.size_pt, font.name ? shared_text(*font.name) : nullptr, resolved(st, font.color),
                         font.bold, font.italic, font.underline, font.strike};
  }
  if (f.fill && *f.fill < st.fills.size()) s->fill = resolved(st, st.fills[*f.fill].solid);
  if (f.border && *f.border < st.borders.size()) {
    const Border& b = st.borders[*f.border];
    auto edge = [&](const std::optional<BorderEdge>& e) -> std::optional<RenderBorderEdge> {
      if (!e) return std::nullopt;
      return border_edge_stroke(st, *e);
    };
    s->borders = RenderBorders{edge(b.top), edge(b.left), edge(b.bottom), edge(b.right)};
  }
  if (f.alignment) {
    s->horizontal = f.alignment->h;
    s->vertical = f.alignment->v;
    s->wrap = f.alignment->wrap_text;
    // Wrapping wins when a format asks for both.
    s->shrink = f.alignment->shrink_to_fit && !s->wrap;
    s->rotation = text_rotation(f.alignment->extra.attributes());
    s->no_overflow = s->wrap || s->shrink || s->rotation != 0;
  }
  return s;
}

}  // namespace

// The returned reference points into the cache, whose vector is sized once in the constructor, so
// later calls do not move it. The stylesheet must outlive the cache.
const SharedStyle& CellStyleCache::style(std::optional<uint32_t> index) {
  if (index && *index < by_index_.size()) {
    SharedStyle& s = by_index_[*index];
    if (!s) s = build_style(*styles_, index);
    return s;
  }
  // No index, or one past the formats: the default content.
  if (!default_) default_ = build_style(*styles_, std::nullopt);
  return default_;
}

std::optional<std::string_view> builtin_format_code(uint16_t id) {
  if (id >= 50) return std::nullopt;
  std::string_view code = numfmt::builtin_format_code(id);
  // General for a non-zero id is taken to mean that the id has no code.
  if (id != 0 && code == "General") return std::nullopt;
  return code;
}

std::string cell_display_text(const Stylesheet& st, bool date1904, const Cell& cell) {
  return display::cell_display_text(st, date1904, cell);
}

RenderBorderEdge border_edge_stroke(const Stylesheet& st, const BorderEdge& edge) {
  RenderBorderEdge out;
  SharedText colour = resolved(st, edge.color);
  out.colour = colour ? std::move(colour) : shared_text("#000000");
  switch (edge.style) {
    // The struct's defaults already describe a thin edge: width 1 and a null line style. Dashed,
    // dotted, hair and double edges keep that width.
    case BorderStyle::Thin: break;
    case BorderStyle::Medium: out.width = 2; break;
    case BorderStyle::Thick: out.width = 3; break;
    case BorderStyle::Dashed: out.line_style = shared_text("dashed"); break;
    case BorderStyle::Dotted:
    case BorderStyle::Hair: out.line_style = shared_text("dotted"); break;
    case BorderStyle::Double: out.line_style = shared_text("double"); break;
  }
  return out;
}

std::optional<RenderDisplayValue> cell_display_value(const CellRenderStyle& style, bool date1904, const Cell& cell,
                                                     const SharedText& default_colour) {
  if (cell.value.is_empty()) return std::nullopt;
  numfmt::FormattedValue f = numfmt::format_value(cell.value, *style.number_format, date1904);
  if (f.text.empty()) return std::nullopt;
  // The number format's colour comes before the font's; the caller's default is used only when
  // both are missing.
  SharedText colour;
  if (f.color) colour = shared_text(std::move(*f.color));
  else if (style.font && style.font->colour) colour = style.font->colour;
  else colour = default_colour;
  return RenderDisplayValue{shared_text(std::move(f.text)), std::move(colour)};
}

}  // namespace qx::render
