/*
 * Measures, shapes and outlines text with one font built into the binary. The assembler block
 * places the font file between two symbols, and the first call that needs the parsed face builds
 * it in a function-local static, which C++ initialises once even when threads race. The HarfBuzz
 * objects are immutable from then on, so calls share them without a lock. Shaping fills a buffer
 * of its own per call, while the plain width sum skips shaping and reads ASCII advances from a
 * table.
 */
#include "font/face.h"

#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <string>

// The font file, assembled into this object's read-only data.
__asm__(".pushsection .rodata.qx_carlito,\"a\",@progbits\n"
        ".balign 16\n"
        ".global qx_carlito_begin\n"
        ".hidden qx_carlito_begin\n"
        "qx_carlito_begin:\n"
        ".incbin \"" QX_CARLITO_FILE "\"\n"
        ".global qx_carlito_end\n"
        ".hidden qx_carlito_end\n"
        "qx_carlito_end:\n"
        ".popsection\n");

extern "C" const uint8_t qx_carlito_begin[];
extern "C" const uint8_t qx_carlito_end[];

namespace qx::font {

namespace {

struct Face {
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  FaceMetrics metrics;
  std::string family, version;
  FaceNames names;
  // Nominal advances of the printable ASCII characters, the bulk of every chart's texts.
  std::array<int32_t, 95> ascii{};
};

std::optional<int16_t> metric(hb_font_t* font, hb_ot_metrics_tag_t tag) {
  hb_position_t v = 0;
  if (!hb_ot_metrics_get_position(font, tag, &v)) return std::nullopt;
  return static_cast<int16_t>(v);
}

std::string name_text(hb_face_t* face, hb_ot_name_id_t id) {
  // Without a buffer the call only returns the full length; the extra byte is for the terminator
  // HarfBuzz writes. The second call sets size to the length without it: a 7-byte name gets 8
  // bytes and is cut back to 7.
  unsigned size = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, nullptr, nullptr) + 1;
  std::string out(size, '\0');
  hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, out.data());
  out.resize(size);
  return out;
}

int32_t nominal(hb_font_t* font, hb_codepoint_t cp) {
  hb_codepoint_t glyph = 0;
  // A character the font does not map is measured as glyph 0, the missing-glyph box.
  if (!hb_font_get_nominal_glyph(font, cp, &glyph)) glyph = 0;
  return hb_font_get_glyph_h_advance(font, glyph);
}

Face make_face() {
  Face f;
  const auto size = static_cast<unsigned>(qx_carlito_end - qx_carlito_begin);
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(qx_carlito_begin), size,
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  f.face = hb_face_create(blob, 0);
  // The face keeps its own reference to the blob, so only the local one ends here.
  hb_blob_destroy(blob);
  // A new HarfBuzz font is scaled to the face's units per em, so positions read from it are
  // already in font units.
  f.font = hb_font_create(f.face);
  hb_face_make_immutable(f.face);
  hb_font_make_immutable(f.font);
  FaceMetrics& m = f.metrics;
  m.units_per_em = static_cast<uint16_t>(hb_face_get_upem(f.face));
  hb_font_extents_t extents{};
  hb_font_get_h_extents(f.font, &extents);
  m.ascender = static_cast<int16_t>(extents.ascender);
  m.descender = static_cast<int16_t>(extents.descender);
  m.underline_position = metric(f.font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET);
  m.underline_thickness = metric(f.font, HB_OT_METRICS_TAG_UNDERLINE_SIZE);
  m.strikeout_position = metric(f.font, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET);
  m.strikeout_size = metric(f.font, HB_OT_METRICS_TAG_STRIKEOUT_SIZE);
  f.family = name_text(f.face, HB_OT_NAME_ID_FONT_FAMILY);
  f.version = name_text(f.face, HB_OT_NAME_ID_VERSION_STRING);
  f.names = {f.family, f.version, hb_face_get_glyph_count(f.face)};
  // The index is the code minus 32: 'A' (65) is at 33 and '~' (126) at 94, the last entry. The
  // font is passed in because calling face() here would re-enter the static that is still being
  // built.
  for (hb_codepoint_t c = 32; c < 127; ++c) f.ascii[c - 32] = nominal(f.font, c);
  return f;
}

const Face& face() {
  static const Face instance = make_face();
  return instance;
}

// The next scalar value of UTF-8 text; an invalid byte reads as U+FFFD and moves one byte.
hb_codepoint_t next_code_point(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return ++i, c;
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return ++i, 0xFFFD;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three, 0x07
  // for four. For C3 A9, 3 shifted left by six joined with 0x29 gives 0xE9.
  hb_codepoint_t cp = c & (0x3F >> (len - 1));
  for (size_t k = 1; k < len; ++k) {
    // The bytes after a bad lead are decoded again on their own: C3 41 gives U+FFFD, then 'A'.
    if ((b(i + k) & 0xC0) != 0x80) return ++i, 0xFFFD;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  i += len;
  return cp;
}

struct DrawTarget {
  OutlineSink* sink;
};

void draw_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<DrawTarget*>(data)->sink->move_to(x, y);
}
void draw_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<DrawTarget*>(data)->sink->line_to(x, y);
}
void draw_quad(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x, float y, void*) {
  static_cast<DrawTarget*>(data)->sink->quad_to(x1, y1, x, y);
}
void draw_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x2, float y2, float x,
                float y, void*) {
  static_cast<DrawTarget*>(data)->sink->cubic_to(x1, y1, x2, y2, x, y);
}
void draw_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  static_cast<DrawTarget*>(data)->sink->close();
}

// The table holds no sink, since that arrives with each draw call, so one immutable instance
// serves every outline.
hb_draw_funcs_t* draw_funcs() {
  static hb_draw_funcs_t* const funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, draw_move, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, draw_line, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, draw_quad, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, draw_cubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, draw_close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

}  // namespace

std::span<const uint8_t> face_bytes() {
  return {qx_carlito_begin, static_cast<size_t>(qx_carlito_end - qx_carlito_begin)};
}

const FaceMetrics& metrics() { return face().metrics; }

const FaceNames& names() { return face().names; }

namespace {

// The script of the first character that has one, as the shaper guesses a text's properties.
hb_script_t first_script(std::string_view text) {
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  // Decoding moves i. Digits, spaces and punctuation have no script of their own, so in "12 abc"
  // the 'a' decides.
  for (size_t i = 0; i < text.size();) {
    const hb_script_t s = hb_unicode_script(u, next_code_point(text, i));
    if (s != HB_SCRIPT_COMMON && s != HB_SCRIPT_INHERITED && s != HB_SCRIPT_UNKNOWN) return s;
  }
  return HB_SCRIPT_INVALID;
}

std::vector<ShapedGlyph> shaped(std::string_view text, size_t from, size_t to, bool whole) {
  const Face& f = face();
  hb_buffer_t* buf = hb_buffer_create();
  // HarfBuzz gets the whole text with a range in it: the neighbours serve as context, and each
  // glyph's cluster is a byte index into the whole text, which the control test below relies on.
  hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), static_cast<unsigned>(from),
                     static_cast<int>(to - from));
  if (whole) {
    hb_buffer_guess_segment_properties(buf);
  } else {
    // A part must not be guessed from its own characters: "12" cut from a Hebrew text would come
    // out left to right, while the whole text runs right to left.
    const hb_script_t script = first_script(text);
    hb_direction_t direction = hb_script_get_horizontal_direction(script);
    hb_buffer_set_script(buf, script);
    hb_buffer_set_direction(buf, direction == HB_DIRECTION_INVALID ? HB_DIRECTION_LTR : direction);
    hb_buffer_set_language(buf, hb_language_get_default());
  }
  hb_shape(f.font, buf, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  std::vector<ShapedGlyph> out;
  out.reserve(n);
  for (unsigned i = 0; i < n; ++i) {
    // A line break or another control character in a one-line text shows nothing, not the
    // face's missing-glyph box.
    const auto lead = static_cast<unsigned char>(text[info[i].cluster]);
    // One byte is enough for the test, since UTF-8 uses values below 0x80 only for whole
    // characters. The skipped glyph's advance goes with it.
    if (lead < 0x20 || lead == 0x7F) continue;
    out.push_back({info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset});
  }
  hb_buffer_destroy(buf);
  return out;
}

}  // namespace

std::vector<ShapedGlyph> shape(std::string_view text) { return shaped(text, 0, text.size(), true); }

std::vector<ShapedGlyph> shape_part(std::string_view text, size_t from, size_t to) {
  return shaped(text, from, to, from == 0 && to == text.size());
}

bool right_to_left(std::string_view text) {
  // Shares the script scan with shaped, so a script without a fixed direction answers false here
  // and is laid out left to right there.
  return hb_script_get_horizontal_direction(first_script(text)) == HB_DIRECTION_RTL;
}

int64_t nominal_advance(std::string_view text) {
  const Face& f = face();
  int64_t sum = 0;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 32 && c < 127) {
      sum += f.ascii[c - 32];
      ++i;
    } else {
      sum += nominal(f.font, next_code_point(text, i));
    }
  }
  return sum;
}

void glyph_outline(uint32_t glyph, OutlineSink& sink) {
  DrawTarget target{&sink};
  hb_font_get_glyph_shape(face().font, glyph, draw_funcs(), &target);
}

}  // namespace qx::font
