/*
 * Turns the stored JSON of style records into model values, and writes it by handing over to the
 * model's own writers. The readers descend over one json::Reader: read_captured_format opens the
 * root record and calls a reader for each member, and these call the ones for colors, edges and
 * enum names. A reader starts at its value and leaves the position behind it. QX_TRY and QX_CHECK
 * pass the first failure straight up, so a partly filled result is not returned. The name tables
 * fix both the accepted spellings and the numbers that become enum values.
 */
#include "authority/stored_format.h"

#include "model/json_form.h"

namespace qx::authority {

namespace {

// A name's place is the variant index that read_color switches on, so this order and the case
// numbers there must change together. "Auto" is 3.
constexpr std::string_view kColorVariants[] = {"Rgb", "Theme", "Indexed", "Auto"};
constexpr std::string_view kFillVariants[] = {"None", "Solid"};
// The order must be that of the enum, because read_border_style casts the index found here:
// "Dashed" gives BorderStyle value 3. kHorizontal and kVertical are tied to their enums in the
// same way.
constexpr std::string_view kBorderStyles[] = {"Thin", "Medium", "Thick", "Dashed", "Dotted", "Double", "Hair"};
constexpr std::string_view kHorizontal[] = {"General", "Left",    "Center",           "Right",
                                            "Fill",    "Justify", "CenterContinuous", "Distributed"};
constexpr std::string_view kVertical[] = {"Top", "Center", "Bottom", "Justify", "Distributed"};
constexpr std::string_view kNumberFormatKinds[] = {"builtin", "custom"};

constexpr std::string_view kThemeFields[] = {"idx", "tint"};
constexpr json::RecordSpec kThemeSpec{"struct variant Color::Theme", "struct variant Color::Theme with 2 elements",
                                      kThemeFields, 0b11, 0, true};
constexpr std::string_view kFontFields[] = {"name", "size_pt", "bold", "italic", "underline", "strike", "color"};
// Counted from the lowest bit, bits 2 to 5 are set: bold, italic, underline and strike, which are
// read as plain booleans. The fields that accept null have theirs clear. A field inserted in a
// list shifts the bits and case numbers of those after it.
constexpr json::RecordSpec kFontSpec{"struct Font", "struct Font with 7 elements", kFontFields, 0b0111100, 0, true};
constexpr std::string_view kEdgeFields[] = {"style", "color"};
constexpr json::RecordSpec kEdgeSpec{"struct BorderEdge", "struct BorderEdge with 2 elements", kEdgeFields, 0b01, 0,
                                     true};
constexpr std::string_view kBorderFields[] = {"left", "right", "top", "bottom"};
constexpr json::RecordSpec kBorderSpec{"struct Border", "struct Border with 4 elements", kBorderFields, 0, 0, true};
constexpr std::string_view kAlignmentFields[] = {"h", "v", "wrap_text", "shrink_to_fit"};
constexpr json::RecordSpec kAlignmentSpec{"struct Alignment", "struct Alignment with 4 elements", kAlignmentFields,
                                          0b1100, 0, true};
constexpr std::string_view kFormatFields[] = {"font", "fill", "border", "numberFormat", "alignment"};
constexpr json::RecordSpec kFormatSpec{"struct CellFormat", "struct CellFormat with 5 elements", kFormatFields,
                                       0b11111, 0, true};
// The tag may stand anywhere, so the variant's fields are held as text until the object ends.
constexpr std::string_view kNumberFormatFields[] = {"kind", "id", "pattern"};
// No bit is set, because the field that must be present depends on the kind; read_number_format
// checks that itself once the object has ended.
constexpr json::RecordSpec kNumberFormatSpec{"internally tagged enum NumberFormat", "", kNumberFormatFields, 0, 0,
                                             true};

// Handles an explicit null. A member left out of its record does not get here and keeps the
// default of the value being filled.
json::Res<std::optional<std::string>> read_optional_text(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<std::string>();
  return std::optional<std::string>(QX_TRY(r.read_string()));
}

json::Res<std::optional<double>> read_optional_f64(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<double>();
  return std::optional<double>(QX_TRY(r.read_f64()));
}

json::Res<Color> read_theme_color(json::Reader& r) {
  Color::Theme t;
  auto rec = QX_TRY(r.begin_record(kThemeSpec));
  // next gives the index in kThemeFields of the field whose value comes next, or a negative number
  // at the end; the body must consume exactly that value. The font, edge, border, alignment and
  // format readers loop the same way.
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) t.idx = QX_TRY(r.read_u8());
    else t.tint = QX_TRY(r.read_f64());
  }
  return Color{t};
}

// A held member value read on its own; its failure is placed where the holding object ended.
template <class T, class F>
json::Res<T> read_held(json::Reader& outer, std::string_view held, F read) {
  // The fragment gets its own reader. No finish call is needed, since the held text is one value
  // as skip measured it.
  json::Reader r(held);
  auto v = read(r);
  if (!v.ok()) {
    json::Error e = std::move(v).error();
    // These positions count from the start of the fragment and would mislead in the whole text, so
    // they are cleared before the outer reader supplies its own.
    e.line = 0;
    e.column = 0;
    return Err{outer.at_consumed(std::move(e))};
  }
  return std::move(v).value();
}

// Decodes the held text by kind index: with kind 0 the text 14 gives builtin(14), while 70000
// fails as above the u16 limit of 65535.
json::Res<NumberFormat> number_format_of(json::Reader& r, size_t kind, std::string_view held) {
  if (kind == 0) {
    uint16_t id = QX_TRY(read_held<uint16_t>(r, held, [](json::Reader& h) { return h.read_u16(); }));
    return NumberFormat::builtin(id);
  }
  std::string pattern = QX_TRY(read_held<std::string>(r, held, [](json::Reader& h) { return h.read_string(); }));
  return NumberFormat::custom(std::move(pattern));
}

}  // namespace

// These forward to the model's write_json overloads, so a change to the model's JSON form also
// changes the stored text.
void write_color_json(json::Writer& w, const Color& c) { write_json(w, c); }
void write_font_json(json::Writer& w, const Font& f) { write_json(w, f); }
void write_fill_json(json::Writer& w, const Fill& f) { write_json(w, f); }
void write_border_json(json::Writer& w, const Border& b) { write_json(w, b); }
void write_alignment_json(json::Writer& w, const Alignment& a) { write_json(w, a); }
void write_cell_format_json(json::Writer& w, const CellFormat& f) { write_json(w, f); }
void write_stylesheet_json(json::Writer& w, const Stylesheet& s) { write_json(w, s); }

json::Res<Color> read_color(json::Reader& r) {
  json::VariantHead head = QX_TRY(r.begin_variant(kColorVariants));
  // Bare means that the variant came as a plain name, which is enough for "Auto" alone. The others
  // carry data, and the flag passed on tells the struct variant Theme from the two that hold a
  // single value.
  if (head.bare) {
    if (head.index == 3) return Color::automatic();
    return Err{r.bare_data_variant(head.index == 1)};
  }
  Color c;
  switch (head.index) {
    case 0: c = Color::rgb(QX_TRY(r.read_string())); break;
    case 1: c = QX_TRY(read_theme_color(r)); break;
    case 2: c = Color::indexed(QX_TRY(r.read_u8())); break;
    default:
      // In the object form even Auto has a value, which must be consumed before end_variant can
      // close the object.
      QX_CHECK(r.read_unit());
      c = Color::automatic();
      break;
  }
  QX_CHECK(r.end_variant());
  return c;
}

json::Res<std::optional<Color>> read_optional_color(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<Color>();
  return std::optional<Color>(QX_TRY(read_color(r)));
}

json::Res<Font> read_font(json::Reader& r) {
  Font f;
  auto rec = QX_TRY(r.begin_record(kFontSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    switch (k) {
      case 0: f.name = QX_TRY(read_optional_text(r)); break;
      case 1: f.size_pt = QX_TRY(read_optional_f64(r)); break;
      case 2: f.bold = QX_TRY(r.read_bool()); break;
      case 3: f.italic = QX_TRY(r.read_bool()); break;
      case 4: f.underline = QX_TRY(r.read_bool()); break;
      case 5: f.strike = QX_TRY(r.read_bool()); break;
      default: f.color = QX_TRY(read_optional_color(r)); break;
    }
  }
  return f;
}

json::Res<Fill> read_fill(json::Reader& r) {
  json::VariantHead head = QX_TRY(r.begin_variant(kFillVariants));
  // Plain "None" is complete, while plain "Solid" fails because its color is absent.
  if (head.bare) {
    if (head.index == 0) return Fill::none();
    return Err{r.bare_data_variant(false)};
  }
  Fill f;
  if (head.index == 0) QX_CHECK(r.read_unit());
  else f = Fill::solid_color(QX_TRY(read_color(r)));
  QX_CHECK(r.end_variant());
  return f;
}

json::Res<BorderStyle> read_border_style(json::Reader& r) {
  size_t k = QX_TRY(r.read_unit_variant(kBorderStyles));
  return static_cast<BorderStyle>(k);
}

// A null here means no edge, unlike an edge whose color is null, which still has its style.
json::Res<std::optional<BorderEdge>> read_border_edge(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<BorderEdge>();
  BorderEdge e;
  auto rec = QX_TRY(r.begin_record(kEdgeSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    if (k == 0) e.style = QX_TRY(read_border_style(r));
    else e.color = QX_TRY(read_optional_color(r));
  }
  return std::optional<BorderEdge>(std::move(e));
}

json::Res<Border> read_border(json::Reader& r) {
  Border b;
  auto rec = QX_TRY(r.begin_record(kBorderSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    // The four sides share one form, so the edge is read once and the switch only places it.
    auto edge = QX_TRY(read_border_edge(r));
    switch (k) {
      case 0: b.left = std::move(edge); break;
      case 1: b.right = std::move(edge); break;
      case 2: b.top = std::move(edge); break;
      default: b.bottom = std::move(edge); break;
    }
  }
  return b;
}

// Null leaves the alignment unset, which stays distinct from an explicit "General" at index 0.
json::Res<std::optional<HorizontalAlignment>> read_horizontal_alignment(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<HorizontalAlignment>();
  size_t k = QX_TRY(r.read_unit_variant(kHorizontal));
  return std::optional<HorizontalAlignment>(static_cast<HorizontalAlignment>(k));
}

json::Res<std::optional<VerticalAlignment>> read_vertical_alignment(json::Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<VerticalAlignment>();
  size_t k = QX_TRY(r.read_unit_variant(kVertical));
  return std::optional<VerticalAlignment>(static_cast<VerticalAlignment>(k));
}

json::Res<Alignment> read_alignment(json::Reader& r) {
  Alignment a;
  auto rec = QX_TRY(r.begin_record(kAlignmentSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    switch (k) {
      case 0: a.h = QX_TRY(read_horizontal_alignment(r)); break;
      case 1: a.v = QX_TRY(read_vertical_alignment(r)); break;
      case 2: a.wrap_text = QX_TRY(r.read_bool()); break;
      default: a.shrink_to_fit = QX_TRY(r.read_bool()); break;
    }
  }
  return a;
}

// Gives 0 for "builtin" and 1 for "custom"; the match is exact, case included.
json::Res<size_t> match_number_format_kind(json::Reader& r) {
  std::string_view s = QX_TRY(r.read_str());
  for (size_t k = 0; k < std::size(kNumberFormatKinds); ++k)
    if (s == kNumberFormatKinds[k]) return k;
  return Err{r.at_consumed(json::unknown_variant(s, kNumberFormatKinds))};
}

json::Res<NumberFormat> read_number_format(json::Reader& r) {
  char c = r.peek();
  // In the array form the kind must come first, so the payload can be read at once with the right
  // type: ["builtin", 14] gives builtin(14).
  if (c == '[') {
    auto seq = QX_TRY(r.begin_array());
    if (!QX_TRY(seq.next())) return Err{r.at_consumed(json::missing_field("kind"))};
    size_t kind = QX_TRY(match_number_format_kind(r));
    if (!QX_TRY(seq.next())) return Err{r.at_consumed(json::missing_field(kind == 0 ? "id" : "pattern"))};
    // Just a starting value; whichever branch runs replaces it.
    NumberFormat n = NumberFormat::builtin(0);
    if (kind == 0) n = NumberFormat::builtin(QX_TRY(r.read_u16()));
    else n = NumberFormat::custom(QX_TRY(r.read_string()));
    // This call has to report the end of the array, so a third element is refused.
    if (QX_TRY(seq.next())) return Err{r.at_consumed(json::custom("trailing characters"))};
    return n;
  }
  if (c != '{') return Err{r.invalid_type_here(kNumberFormatSpec.expected)};
  std::optional<size_t> kind;
  std::string_view held[2];  // the texts of "id" and "pattern"
  auto rec = QX_TRY(r.begin_record(kNumberFormatSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    if (k == 0) {
      kind = QX_TRY(match_number_format_kind(r));
      continue;
    }
    // The result is dropped: the call brings the reader to the value, so that start leaves out any
    // space before it.
    r.peek();
    size_t start = r.offset();
    QX_CHECK(r.skip());
    // Fields 1 and 2 go to slots 0 and 1, the numbers of the kinds that need them. In {"id": 14,
    // "kind": "builtin"} the text 14 waits in held[0] until kind turns out to be 0. The slots are
    // views into the reader's text, not copies.
    held[k - 1] = r.text().substr(start, r.offset() - start);
  }
  if (!kind) return Err{r.at_consumed(json::missing_field("kind"))};
  // A JSON value has at least one character, so an empty view means the member was absent. Text
  // held for the other kind is skipped over but not decoded.
  if (held[*kind].empty()) return Err{r.at_consumed(json::missing_field(*kind == 0 ? "id" : "pattern"))};
  return number_format_of(r, *kind, held[*kind]);
}

json::Res<CapturedFormat> read_captured_format(std::string_view text) {
  json::Reader r(text);
  CapturedFormat out;
  auto rec = QX_TRY(r.begin_record(kFormatSpec));
  for (int k; (k = QX_TRY(rec.next())) >= 0;) {
    switch (k) {
      case 0: out.font = QX_TRY(read_font(r)); break;
      // Only the solid member of the fill is carried into the captured format.
      case 1: out.fill = QX_TRY(read_fill(r)).solid; break;
      case 2: out.border = QX_TRY(read_border(r)); break;
      case 3: out.numberFormat = QX_TRY(read_number_format(r)); break;
      default: out.alignment = QX_TRY(read_alignment(r)); break;
    }
  }
  // Must come after the root record; without it, a text with more content behind the closing brace
  // would be accepted.
  QX_CHECK(r.finish());
  return out;
}

}  // namespace qx::authority
