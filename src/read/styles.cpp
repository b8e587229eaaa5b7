/*
 * Reads the styles part in one pass into a Stylesheet and joins it with the theme. read_styles
 * feeds start and end events to StylesReader, which builds a pending font, fill, border or xf from
 * its child elements and appends it at its end tag, so list positions follow the order of the
 * part. Depth comparisons tell a record's direct children from deeper elements, and what the model
 * cannot hold is kept as text in StyleExtras. Two further readings of the cell formats are
 * collected on the way, and read_theme_and_styles uses them to decide whether a separate
 * source_styles is needed.
 */
#include "read/styles.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "opc/caps.h"
#include "read/attrs.h"
#include "read/stream.h"
#include "read/theme.h"
#include "read/worksheet.h"
#include "xml/text.h"
#include "xml/writer.h"

namespace qx::read {

namespace {

PackageError too_many() { return PackageError::of(PackageErrorKind::TooManyStyles); }

std::optional<uint32_t> index_text(std::optional<std::string_view> text) {
  // Missing text and text that is not a number both give nullopt.
  return text ? parse_u32(*text) : std::nullopt;
}

// (value, present): absent reads as on.
std::pair<bool, bool> flag_text(std::optional<std::string_view> text) {
  if (!text) return {true, false};
  return {parse_bool(*text), true};
}

// The value is not reset at a section's end tag but holds until another section starts. A font in
// a differential format after cellXfs therefore meets CellXfs and is not taken for a workbook
// font.
enum class Section : uint8_t { None, Fonts, Fills, Borders, CellStyleXfs, CellXfs };
enum class Side : uint8_t { Left, Right, Top, Bottom };

std::optional<Side> edge_side(std::string_view name) {
  // "start" and "end" are taken as left and right. Names that give nullopt, such as "diagonal",
  // are kept as raw children of the border.
  if (name == "left" || name == "start") return Side::Left;
  if (name == "right" || name == "end") return Side::Right;
  if (name == "top") return Side::Top;
  if (name == "bottom") return Side::Bottom;
  return std::nullopt;
}

struct PendingXf {
  CellFormat model;
  // True when the attribute was written, whatever its value; same order as `off`.
  bool apply_present[4] = {};
  bool off[4] = {};  // font, fill, border, number format turned off by an apply flag
};

bool canonical_edge_style(std::string_view s) {
  // These are the names border_edge_style maps without loss. Another name, such as "mediumDashed",
  // shares a BorderStyle with a different one, so its text has to be kept beside the model value.
  return s == "thin" || s == "medium" || s == "thick" || s == "dashed" || s == "dotted" || s == "double" ||
         s == "hair";
}

// The attributes of `tag` whose local names are not among `known`, each as ` name="value"` with
// its value escaped again.
Result<std::string, PackageError> other_attributes(const xml::Event& tag, std::initializer_list<std::string_view> known) {
  std::string out;
  std::string value;
  QX_CHECK(package::walk_attributes(tag, [&](std::string_view name, std::string_view raw) -> Result<bool, PackageError> {
    const std::string_view local = xml::local_name(name);
    // The comparison ignores prefixes, but the output below uses the qualified name as written.
    if (std::find(known.begin(), known.end(), local) != known.end()) return true;
    // resolve_value appends, so the buffer is emptied for each attribute.
    value.clear();
    QX_CHECK(package::resolve_value(raw, value));
    out.append(" ").append(name).append("=\"");
    xml::append_attribute(out, value);
    out += '"';
    return true;
  }));
  return out;
}

// The children of a record the model does not read, kept whole as the part wrote them.
struct KeptChildren {
  std::vector<StyleExtras::Child> children;
  size_t begin = 0;
  uint32_t depth = 0;  // of the child being kept; 0: none
  std::string name;

  bool open() const { return depth != 0; }
  void keep(const xml::Event& ev, std::string_view local, uint32_t at) {
    // The offset of the start tag in the part; end() cuts the child from here through its end tag,
    // nested elements included.
    begin = ev.begin;
    depth = at;
    name = local;
  }
  // At an end event: closes the kept child when it is the one ending.
  void end(std::string_view bytes, const xml::Event& ev, uint32_t at) {
    // Depth has already dropped when an end event arrives: a child opened at depth 4 ends with
    // `at` 3. Ends of elements deeper inside it do not match.
    if (!open() || at + 1 != depth) return;
    children.push_back({std::move(name), std::string(bytes.substr(begin, ev.end - begin))});
    depth = 0;
  }
  StyleExtras take(std::string attributes = {}) {
    StyleExtras out(std::move(attributes), std::move(children));
    // A moved-from vector has no promised content, so it is emptied for the next record.
    children.clear();
    depth = 0;
    return out;
  }
};

// The state between events. `bytes` must be the text the tokenizer reads, because event offsets
// are used to cut kept children out of it.
struct StylesReader {
  std::string_view bytes;
  StylesRead out{empty_stylesheet(), {}, {}, {}, false};
  Section section = Section::None;
  uint32_t record_depth = 0;  // of the open font, fill, border or xf
  std::optional<Font> font;
  std::optional<std::optional<Color>> fill;  // outer: a pending fill; inner: its colour
  bool fill_plain = true;                    // the model can write the pending fill again
  std::optional<Border> border;
  std::string border_attributes;
  std::optional<std::pair<Side, BorderEdge>> edge;
  std::optional<PendingXf> xf;
  std::string xf_attributes;
  KeptChildren kept;
  uint32_t colors_depth = 0;   // 0: not open
  uint32_t palette_depth = 0;  // 0: not open
  uint32_t num_fmts_depth = 0;  // 0: not open

  // For start events, where depth includes the element itself. With a font at depth 3, its child
  // starts at 4 and ends at 3, and the font's own end arrives at 2; end() therefore compares with
  // record_depth for children and with depth + 1 for records.
  bool child_of_record(uint32_t depth) const { return record_depth && depth == record_depth + 1; }

  Result<void, PackageError> start(const xml::Event& ev, std::string_view name, uint32_t depth) {
    // Inside a child kept whole, only a fill's colours are read.
    if (kept.open() && !fill) return {};
    if (name == "numFmts") {
      section = Section::None;
      // Depth 2 is directly below the root element, so a numFmts deeper down does not count as the
      // workbook's list.
      if (depth == 2) num_fmts_depth = depth;
    } else if (name == "fonts") section = Section::Fonts;
    else if (name == "fills") section = Section::Fills;
    else if (name == "borders") section = Section::Borders;
    else if (name == "cellStyleXfs") section = Section::CellStyleXfs;
    else if (name == "cellXfs") section = Section::CellXfs;
    else if (name == "numFmt") {
      auto id_text = QX_TRY(attribute(ev, "numFmtId"));
      auto code = QX_TRY(attribute(ev, "formatCode"));
      // An id that is missing or does not fit 16 bits, or a missing code, means the entry is
      // skipped without an error.
      auto id = id_text ? parse_u16(*id_text) : std::nullopt;
      // Only the workbook's list declares formats cells can name; a differential format's
      // own stays with it.
      if (id && code) {
        // earlier_num_fmts receives each accepted entry and so is never the shorter list; checking
        // it bounds both.
        if (out.earlier_num_fmts.size() >= kMaxStyleEntries) return Err{too_many()};
        // The code is copied here because the line that fills earlier_num_fmts moves it away.
        if (num_fmts_depth && depth == num_fmts_depth + 1) out.styles.num_fmts.push_back({*id, *code});
        else out.earlier_differs = true;
        out.earlier_num_fmts.push_back({*id, std::move(*code)});
      }
    } else if (name == "font") {
      if (section == Section::Fonts) {
        font = Font{};
        record_depth = depth;
      }
    } else if (font && child_of_record(depth)) {
      // The font's children are taken before the general color branch, so a color in a font sets
      // the font's colour and not an edge's.
      QX_CHECK(font_child(ev, name, depth));
    } else if (name == "color") {
      // Without an open edge, as after a style of "none", the colour is dropped.
      if (border && edge) edge->second.color = QX_TRY(read_color(ev));
    } else if (name == "fill") {
      if (section == Section::Fills) {
        // Starts with no colour, which becomes Fill::none() unless a patternFill or fgColor sets
        // one.
        fill.emplace();
        fill_plain = true;
        record_depth = depth;
      }
    } else if (fill) {
      // Kept provisionally, since only the end of the fill shows whether the raw child is needed.
      // It stays open while fgColor inside it is read, hence the exception for fills at the top of
      // start() and end().
      if (child_of_record(depth)) kept.keep(ev, name, depth);
      if (name == "patternFill" && child_of_record(depth)) {
        auto type = QX_TRY(attribute(ev, "patternType"));
        if (!type || *type != "none") *fill = Color::automatic();
        // A pattern such as "gray125" still gets a solid colour in the model, and its raw
        // patternFill goes into the extras.
        if (type && *type != "none" && *type != "solid") fill_plain = false;
      } else if (name == "fgColor") {
        // A colour that cannot be read leaves the one set so far.
        if (auto c = QX_TRY(read_color(ev))) *fill = std::move(*c);
      } else {
        fill_plain = false;  // bgColor, gradientFill and anything else the model cannot write
      }
    } else if (name == "border") {
      if (section == Section::Borders) {
        border = Border{};
        // With no known names, every attribute of the border is kept; the text waits here because
        // the extras are built at the end tag, together with the children.
        border_attributes = QX_TRY(other_attributes(ev, {}));
        record_depth = depth;
      }
    } else if (auto side = edge_side(name); side && border && child_of_record(depth)) {
      auto style = QX_TRY(border_edge_style(ev));
      if (style) {
        edge.emplace(*side, BorderEdge{*style, std::nullopt, {}});
        auto written = QX_TRY(attribute(ev, "style"));
        if (written && !canonical_edge_style(*written)) {
          // For "mediumDashed" the edge is Medium in the model and carries ` style="mediumDashed"`
          // as its extra.
          std::string attr = " style=\"";
          xml::append_attribute(attr, *written);
          edge->second.extra = StyleExtras(attr + '"', {});
        }
      } else {
        // Clears the edge so that a color child of an edge without a style has nothing to attach
        // to.
        edge.reset();
      }
    } else if (border && child_of_record(depth)) {
      kept.keep(ev, name, depth);
    } else if (name == "xf") {
      if (section == Section::CellXfs) {
        // Only cellXfs records are read; an xf in cellStyleXfs opens no record, so its children
        // are ignored too.
        QX_CHECK(start_xf(ev));
        record_depth = depth;
      }
    } else if (xf && child_of_record(depth)) {
      if (name == "alignment") {
        Alignment a = QX_TRY(read_alignment(ev));
        if (!a.is_default()) xf->model.alignment = a;
      } else {
        kept.keep(ev, name, depth);
      }
    } else if (name == "colors") {
      // Each level of colors, indexedColors and rgbColor is checked by depth, so an rgbColor
      // elsewhere adds nothing to the palette.
      if (depth == 2) colors_depth = depth;
    } else if (name == "indexedColors") {
      if (colors_depth && depth == colors_depth + 1) palette_depth = depth;
    } else if (name == "rgbColor") {
      if (palette_depth && depth == palette_depth + 1) {
        if (out.styles.indexed_colors.size() >= kMaxStyleEntries) return Err{too_many()};
        auto rgb = QX_TRY(attribute(ev, "rgb"));
        if (!rgb) {
          // An entry without rgb still takes a place, so that the colours after it keep their
          // indexes.
          out.styles.indexed_colors.emplace_back();
        } else {
          auto c = normalize_hex_color(*rgb);
          // A bad palette value fails the whole read, unlike a bad rgb in read_color, which only
          // gives no colour.
          if (!c) return Err{invalid_palette_color()};
          out.styles.indexed_colors.push_back(std::move(*c));
        }
      }
    }
    return {};
  }

  Result<void, PackageError> font_child(const xml::Event& ev, std::string_view name, uint32_t depth) {
    if (name == "b" || name == "i" || name == "strike") {
      bool v = QX_TRY(font_flag(ev));
      if (name == "b") font->bold = v;
      else if (name == "i") font->italic = v;
      else font->strike = v;
    } else if (name == "u") {
      // Any kind of underline is one; one the model would not write as <u/> is kept as well.
      auto val = QX_TRY(attribute(ev, "val"));
      font->underline = !val || *val != "none";
      // val="double" sets the flag and also keeps the element; a missing val or "single" says no
      // more than <u/>.
      if (val && *val != "none" && *val != "single") kept.keep(ev, name, depth);
    } else if (name == "sz") {
      // A missing or unreadable size leaves the font's initial one.
      if (auto v = attribute_f64(QX_TRY(attribute(ev, "val")))) font->size_pt = *v;
    } else if (name == "name") {
      if (auto v = QX_TRY(attribute(ev, "val"))) font->name = std::move(*v);
    } else if (name == "color") {
      font->color = QX_TRY(read_color(ev));
    } else {
      kept.keep(ev, name, depth);
    }
    return {};
  }

  Result<void, PackageError> start_xf(const xml::Event& ev) {
    PendingXf p;
    // The numbers passed to view() below are positions in this list, so a name may not be moved or
    // inserted without changing them.
    AttributeWalk attrs(ev, {"numFmtId", "fontId", "fillId", "borderId", "applyFont", "applyFill", "applyBorder",
                             "applyNumberFormat"});
    // Shared by the lookups below, which is possible because each value is parsed before the next
    // call can overwrite it.
    std::string scratch;
    if (auto t = QX_TRY(attrs.view(0, scratch))) p.model.num_fmt_id = parse_u16(*t);
    p.model.font = index_text(QX_TRY(attrs.view(1, scratch)));
    p.model.fill = index_text(QX_TRY(attrs.view(2, scratch)));
    p.model.border = index_text(QX_TRY(attrs.view(3, scratch)));
    auto [font_on, font_present] = flag_text(QX_TRY(attrs.view(4, scratch)));
    auto [fill_on, fill_present] = flag_text(QX_TRY(attrs.view(5, scratch)));
    auto [border_on, border_present] = flag_text(QX_TRY(attrs.view(6, scratch)));
    auto [fmt_on, fmt_present] = flag_text(QX_TRY(attrs.view(7, scratch)));
    // A cell shows its xf's font, fill, border and number format whatever the apply flags say
    // (they only tell whether the xf overrides its cell style); LibreOffice writes them all "0".
    p.off[0] = !font_on;
    // An absent flag counts as on, so `off` is set only by a flag written as false. It does not
    // touch the model; end() uses it for the earlier reading.
    p.off[1] = !fill_on;
    p.off[2] = !border_on;
    p.off[3] = !fmt_on;
    p.apply_present[0] = font_present;
    p.apply_present[1] = fill_present;
    p.apply_present[2] = border_present;
    p.apply_present[3] = fmt_present;
    // applyAlignment is listed so that it stays out of the extras although nothing reads it here;
    // attributes such as xfId are kept.
    xf_attributes = QX_TRY(other_attributes(ev, {"numFmtId", "fontId", "fillId", "borderId", "applyNumberFormat",
                                                 "applyFont", "applyFill", "applyBorder", "applyAlignment"}));
    xf = std::move(p);
    return {};
  }

  Result<void, PackageError> end(const xml::Event& ev, std::string_view name, uint32_t depth) {
    // Runs before the open() test so that a kept child is closed by its own end tag. Ends inside
    // it leave it open and are ignored, except in a fill.
    kept.end(bytes, ev, depth);
    if (kept.open() && !fill) return {};
    if (name == "font") {
      if (font && depth + 1 == record_depth) {
        // Too many records fail the read; dropping the surplus would leave formats with indexes to
        // nothing.
        if (out.styles.fonts.size() >= kMaxStyleEntries) return Err{too_many()};
        font->extra = kept.take();
        out.styles.fonts.push_back(std::move(*font));
        font.reset();
        record_depth = 0;
      }
    } else if (name == "fill") {
      if (fill && depth + 1 == record_depth) {
        if (out.styles.fills.size() >= kMaxStyleEntries) return Err{too_many()};
        // Taken even when the fill is plain and the result goes unused, or the kept child would
        // pass to the next record.
        StyleExtras extra = kept.take();
        Fill f = *fill ? Fill::solid_color(std::move(**fill)) : Fill::none();
        if (!fill_plain) f.extra = std::move(extra);
        out.styles.fills.push_back(std::move(f));
        fill.reset();
        record_depth = 0;
      }
    } else if (edge_side(name)) {
      // A child of the border ends at exactly record_depth. If the edge was reset for want of a
      // style, its slot stays empty.
      if (border && edge && depth == record_depth) {
        auto& [side, e] = *edge;
        std::optional<BorderEdge>& slot = side == Side::Left    ? border->left
                                          : side == Side::Right ? border->right
                                          : side == Side::Top   ? border->top
                                                                : border->bottom;
        slot = std::move(e);
      }
      if (depth == record_depth) edge.reset();
    } else if (name == "border") {
      if (border && depth + 1 == record_depth) {
        if (out.styles.borders.size() >= kMaxStyleEntries) return Err{too_many()};
        // An empty diagonal is what the model writes anyway.
        std::erase_if(kept.children, [](const StyleExtras::Child& c) { return c.raw.find('=') == std::string::npos; });
        border->extra = kept.take(std::move(border_attributes));
        // A moved-from string has no promised content, so it is cleared for the next border.
        border_attributes.clear();
        out.styles.borders.push_back(std::move(*border));
        border.reset();
        edge.reset();
        record_depth = 0;
      }
    } else if (name == "xf") {
      if (section == Section::CellXfs && xf && depth + 1 == record_depth) {
        if (out.styles.cell_xfs.size() >= kMaxStyleEntries) return Err{too_many()};
        xf->model.extra = kept.take(std::move(xf_attributes));
        xf_attributes.clear();
        // Three readings of one xf. With fontId="2" applyFont="0" and fillId="3" without
        // applyFill, the model has font 2 and fill 3, `earlier` has only fill 3, and `exp` has
        // neither.
        CellFormat earlier = xf->model;
        if (xf->off[0]) earlier.font.reset();
        if (xf->off[1]) earlier.fill.reset();
        if (xf->off[2]) earlier.border.reset();
        if (xf->off[3]) earlier.num_fmt_id.reset();
        // Starts from `earlier`, so an index survives here only if its flag was written and is on.
        CellFormat exp = earlier;
        if (!xf->apply_present[0]) exp.font.reset();
        if (!xf->apply_present[1]) exp.fill.reset();
        if (!xf->apply_present[2]) exp.border.reset();
        if (!xf->apply_present[3]) exp.num_fmt_id.reset();
        if (xf->off[0] || xf->off[1] || xf->off[2] || xf->off[3]) out.earlier_differs = true;
        // The three lists grow together, so one position names the same xf in each.
        out.styles.cell_xfs.push_back(std::move(xf->model));
        out.explicit_apply.push_back(std::move(exp));
        out.earlier.push_back(std::move(earlier));
        xf.reset();
        record_depth = 0;
      }
    } else if (name == "numFmts") {
      if (num_fmts_depth && depth + 1 == num_fmts_depth) num_fmts_depth = 0;
    } else if (name == "colors") {
      if (colors_depth && depth + 1 == colors_depth) colors_depth = 0;
    } else if (name == "indexedColors") {
      if (palette_depth && depth + 1 == palette_depth) palette_depth = 0;
    }
    return {};
  }
};

bool same_formats(const std::vector<CellFormat>& a, const std::vector<CellFormat>& b) {
  // Position counts: the same formats in another order are not the same, since cells refer to them
  // by index.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].eq(b[i])) return false;
  return true;
}

}  // namespace

Stylesheet empty_stylesheet() { return Stylesheet::empty(); }

std::optional<uint16_t> parse_u16(std::string_view text) {
  auto v = parse_u32(text);
  // Checked before the cast, which would otherwise turn 65536 into 0.
  if (!v || *v > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(*v);
}

std::optional<uint8_t> parse_u8(std::string_view text) {
  auto v = parse_u32(text);
  // As in parse_u16: 256 is refused, not wrapped to 0.
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

PackageError invalid_palette_color() { return PackageError::xml("invalid indexed palette color"); }

Result<std::optional<Color>, PackageError> read_color(const xml::Event& tag) {
  // The order of lookups is the precedence: rgb, theme, indexed, auto. A bad rgb ends the search
  // with no colour, while a theme or indexed value that does not parse lets the next one be tried.
  if (auto rgb = QX_TRY(attribute(tag, "rgb"))) {
    auto c = normalize_hex_color(*rgb);
    if (!c) return std::optional<Color>();
    Color color = Color::rgb(std::move(*c));
    // The model stores the inverse of alpha: an alpha of FF gives 0, and 80 gives 7F.
    std::get<Color::Rgb>(color.v).transparency = static_cast<uint8_t>(0xFF - hex_color_alpha(*rgb));
    return std::optional<Color>(std::move(color));
  }
  if (auto theme = QX_TRY(attribute(tag, "theme")))
    if (auto idx = parse_u8(*theme)) {
      double tint = attribute_f64(QX_TRY(attribute(tag, "tint"))).value_or(0.0);
      // A tint that is not finite has no stored form that reads back; it means no tint.
      if (!std::isfinite(tint)) tint = 0.0;
      return std::optional<Color>(Color::theme(*idx, tint));
    }
  if (auto indexed = QX_TRY(attribute(tag, "indexed")))
    if (auto idx = parse_u8(*indexed)) return std::optional<Color>(Color::indexed(*idx));
  if (auto a = QX_TRY(attribute(tag, "auto")); a && *a == "1") return std::optional<Color>(Color::automatic());
  return std::optional<Color>();
}

Result<Alignment, PackageError> read_alignment(const xml::Event& tag) {
  Alignment a;
  // Attributes the model has no field for, such as textRotation, are kept as text, so the list of
  // known names here has to match the one walked below.
  a.extra = StyleExtras(QX_TRY(other_attributes(tag, {"horizontal", "vertical", "wrapText", "shrinkToFit"})), {});
  AttributeWalk attrs(tag, {"horizontal", "vertical", "wrapText", "shrinkToFit"});
  std::string scratch;
  if (auto h = QX_TRY(attrs.view(0, scratch))) {
    static constexpr std::pair<std::string_view, HorizontalAlignment> kH[] = {
        {"general", HorizontalAlignment::General},
        {"left", HorizontalAlignment::Left},
        {"center", HorizontalAlignment::Center},
        {"right", HorizontalAlignment::Right},
        {"fill", HorizontalAlignment::Fill},
        {"justify", HorizontalAlignment::Justify},
        {"centerContinuous", HorizontalAlignment::CenterContinuous},
        {"distributed", HorizontalAlignment::Distributed}};
    // A value not in the table leaves the alignment's initial setting and is not an error.
    for (auto& [text, value] : kH)
      if (*h == text) a.h = value;
  }
  if (auto v = QX_TRY(attrs.view(1, scratch))) {
    static constexpr std::pair<std::string_view, VerticalAlignment> kV[] = {
        {"top", VerticalAlignment::Top},
        {"center", VerticalAlignment::Center},
        {"bottom", VerticalAlignment::Bottom},
        {"justify", VerticalAlignment::Justify},
        {"distributed", VerticalAlignment::Distributed}};
    for (auto& [text, value] : kV)
      if (*v == text) a.v = value;
  }
  auto wrap = QX_TRY(attrs.view(2, scratch));
  // A missing attribute reads as off, unlike the apply flags and font flags.
  a.wrap_text = wrap && parse_bool(*wrap);
  auto shrink = QX_TRY(attrs.view(3, scratch));
  a.shrink_to_fit = shrink && parse_bool(*shrink);
  return a;
}

Result<std::optional<BorderStyle>, PackageError> border_edge_style(const xml::Event& tag) {
  auto style = QX_TRY(attribute(tag, "style"));
  // No style and "none" both mean no edge, and the caller then leaves that side of the border
  // empty.
  if (!style || *style == "none") return std::optional<BorderStyle>();
  std::string_view s = *style;
  // Covers "thin" and also names not listed below, so an unknown style still draws an edge.
  BorderStyle b = BorderStyle::Thin;
  if (s == "medium" || s == "mediumDashed" || s == "mediumDashDot" || s == "mediumDashDotDot") b = BorderStyle::Medium;
  else if (s == "thick") b = BorderStyle::Thick;
  else if (s == "dashed" || s == "dashDot" || s == "dashDotDot" || s == "slantDashDot") b = BorderStyle::Dashed;
  else if (s == "dotted") b = BorderStyle::Dotted;
  else if (s == "double") b = BorderStyle::Double;
  else if (s == "hair") b = BorderStyle::Hair;
  return std::optional<BorderStyle>(b);
}

Result<bool, PackageError> font_flag(const xml::Event& tag) {
  auto val = QX_TRY(attribute(tag, "val"));
  // The element alone turns the property on: <b/> means bold.
  if (!val) return true;
  return take_bool(std::move(val));
}

Result<std::optional<uint32_t>, PackageError> attribute_index(const xml::Event& tag, std::string_view name) {
  auto text = QX_TRY(attribute(tag, name));
  // The same rule as for the ids in start_xf: a value that does not parse counts as absent.
  return index_text(text);
}

Result<std::pair<bool, bool>, PackageError> attribute_flag(const xml::Event& tag, std::string_view name) {
  auto text = QX_TRY(attribute(tag, name));
  return flag_text(text);
}

Result<StylesRead, PackageError> read_styles(std::string_view bytes) {
  StylesReader r;
  r.bytes = bytes;
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  for (;;) {
    // Depth is already updated when the handlers see it: it includes a starting element and no
    // longer includes an ending one.
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return std::move(r.out);
    if (ev.kind == xml::EventKind::Start) QX_CHECK(r.start(ev, xml::local_name(ev.name), depth));
    else if (ev.kind == xml::EventKind::End) QX_CHECK(r.end(ev, xml::local_name(ev.name), depth));
  }
}

Result<ThemeAndStyles, PackageError> read_theme_and_styles(std::optional<std::string_view> styles_part,
                                                           std::optional<std::string_view> theme_part) {
  Theme theme = theme_part ? QX_TRY(read_theme(*theme_part)) : styles::default_theme();
  StylesRead read =
      styles_part ? QX_TRY(read_styles(*styles_part)) : StylesRead{empty_stylesheet(), {}, {}, {}, false};
  // The theme goes in before source_styles is copied from the stylesheet, so both carry it.
  read.styles.theme = std::move(theme);
  ThemeAndStyles out{std::move(read.styles), std::nullopt};
  // Documents shared before the apply flags and the differential formats' numFmt were read as
  // they are now hashed the stylesheet as read then; such a document still names this workbook.
  if (read.earlier_differs) {
    out.source_styles = out.styles;
    out.source_styles->cell_xfs = std::move(read.earlier);
    // The two number format lists can differ only when earlier_differs is set, so the branch below
    // leaves num_fmts alone.
    out.source_styles->num_fmts = std::move(read.earlier_num_fmts);
  } else if (!same_formats(read.explicit_apply, out.styles.cell_xfs.view())) {
    // Reached when no flag was off but some xf names a font, fill, border or number format without
    // writing its apply flag. If all readings agree, source_styles stays empty.
    out.source_styles = out.styles;
    out.source_styles->cell_xfs = std::move(read.explicit_apply);
  }
  return out;
}

}  // namespace qx::read
