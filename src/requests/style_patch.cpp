// The style patch of a patchStyle step: members matched by exact name, unknown ones passed over,
// null meaning absent (but for `clear`); the values themselves are checked by the style edit.
#include "requests/edit_request.h"
#include "requests/members.h"

namespace qx::requests {

namespace {

using json::Res;
using json::Value;

// A member's position here is its case number in read_style_patch and its place when the patch
// comes as an array, so the two have to change together.
constexpr std::string_view kPatchFields[] = {"bold",       "italic",    "strikethrough", "fontFamily",
                                             "fontSize",   "textColor", "fillColor",     "border",
                                             "horizontalAlignment", "verticalAlignment", "textWrapping", "clear"};
constexpr std::string_view kBorderFields[] = {"preset", "style", "color"};
// read_word casts the position of a matched word straight to its enum, so the order of these words
// has to agree with the enumerators; "inner" arrives as value 1.
constexpr std::string_view kPresets[] = {"all", "inner", "horizontal", "vertical", "outer",
                                         "left", "top", "right", "bottom", "none"};
constexpr std::string_view kLineStyles[] = {"solid", "dashed", "dotted", "double"};
constexpr std::string_view kHorizontal[] = {"left", "center", "right"};
constexpr std::string_view kVertical[] = {"top", "middle", "bottom"};
constexpr std::string_view kWrapping[] = {"overflow", "wrap", "clip"};
// The words `clear` accepts, in the order of StyleProperty. The patch member is "border", but the
// property to clear is "borders".
constexpr std::string_view kProperties[] = {"bold",      "italic",      "strikethrough",       "fontFamily",
                                            "fontSize",  "textColor",   "fillColor",           "borders",
                                            "horizontalAlignment", "verticalAlignment", "textWrapping"};

// Null returns before the word lookup and leaves `out` unset. Anything else must match one of
// `words`, and its index becomes the enum value.
template <class E>
Res<void> read_word(std::optional<E>& out, const Value& x, json::Names words) {
  if (x.is_null()) return {};
  out = static_cast<E>(QX_TRY(members::unit_variant(x, words)));
  return {};
}

Res<void> read_text(std::optional<std::string>& out, const Value& x) {
  if (x.is_null()) return {};
  out = QX_TRY(members::string(x));
  return {};
}

Res<void> read_flag(std::optional<bool>& out, const Value& x) {
  if (x.is_null()) return {};
  // Nothing is coerced: 0, 1 or "true" is a type error, not a flag.
  if (!x.is_bool()) return Err{json::invalid_type(x.unexpected(), "a boolean")};
  out = x.as_bool();
  return {};
}

// Object members by name (unknown ones passed over), or an array of values in field order.
template <class F>
Res<void> read_fields(const Value& v, json::Names fields, std::string_view expected, F&& field) {
  if (v.is_object()) {
    // The mask of members seen is dropped, since a patch may leave out any of them.
    QX_CHECK(members::each(v.as_object(), fields, false, true, field));
    return {};
  }
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), expected)};
  const Value::Array& a = v.as_array();
  // A short array leaves the later fields unset: [true, null, true] sets bold and strikethrough
  // and says nothing of italic. Surplus values are refused only after the known positions are
  // read, so a bad value among those is reported first.
  for (size_t k = 0; k < a.size() && k < fields.size(); ++k) QX_CHECK(field(k, a[k]));
  return members::at_most(a, fields.size());
}

Res<BorderPatch> read_border_patch(const Value& v) {
  BorderPatch out;
  QX_CHECK(read_fields(v, kBorderFields, "struct BorderPatch", [&](size_t k, const Value& x) -> Res<void> {
    switch (k) {
      case 0: return read_word(out.preset, x, kPresets);
      case 1: return read_word(out.style, x, kLineStyles);
      default: return read_text(out.color, x);
    }
  }));
  return out;
}

}  // namespace

json::Res<StylePatch> read_style_patch(const json::Value& v) {
  StylePatch p;
  QX_CHECK(read_fields(v, kPatchFields, "struct StylePatch", [&](size_t k, const Value& x) -> Res<void> {
    switch (k) {
      case 0: return read_flag(p.bold, x);
      case 1: return read_flag(p.italic, x);
      case 2: return read_flag(p.strikethrough, x);
      case 3: return read_text(p.font_family, x);
      case 4:
        if (!x.is_null()) p.font_size = QX_TRY(members::f64(x));
        return {};
      case 5: return read_text(p.text_color, x);
      case 6: return read_text(p.fill_color, x);
      case 7:
        // An empty object still sets `borders`, to a patch with no member set; only null or
        // absence leaves it unset.
        if (!x.is_null()) p.borders = QX_TRY(read_border_patch(x));
        return {};
      case 8: return read_word(p.horizontal_alignment, x, kHorizontal);
      case 9: return read_word(p.vertical_alignment, x, kVertical);
      case 10: return read_word(p.text_wrapping, x, kWrapping);
      default: break;
    }
    // Reached for `clear` alone. It has no null test, so a null fails here as not being an array.
    if (!x.is_array()) return Err{json::invalid_type(x.unexpected(), "a sequence")};
    // Properties are kept in the order given, repeats included.
    for (const Value& e : x.as_array())
      p.clear.push_back(static_cast<StyleProperty>(QX_TRY(members::unit_variant(e, kProperties))));
    return {};
  }));
  return p;
}

}  // namespace qx::requests
