// The stylesheet: fonts, fills, borders, cell formats, custom number formats, theme and
// palette, plus captured (resolved, by-value) cell formats and their interning.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cow_vector.h"
#include "base/result.h"

namespace qx {

struct Color {
  struct Rgb {
    std::string text;
    // 255 less the alpha byte of the ARGB the file wrote, kept for writing it back; not
    // compared. A plain member (0, opaque, when value-initialised) keeps the variant
    // default-constructible.
    uint8_t transparency;
    uint8_t alpha() const { return static_cast<uint8_t>(0xFF - transparency); }
  };
  struct Theme {
    uint8_t idx = 0;
    double tint = 0;
  };
  struct Indexed {
    uint8_t index = 0;
  };
  struct Auto {};
  enum class Kind : uint8_t { Rgb, Theme, Indexed, Auto };

  std::variant<Rgb, Theme, Indexed, Auto> v;

  static Color rgb(std::string text) { return {Rgb{std::move(text), 0}}; }
  static Color theme(uint8_t idx, double tint) { return {Theme{idx, tint}}; }
  static Color indexed(uint8_t index) { return {Indexed{index}}; }
  static Color automatic() { return {Auto{}}; }
  Kind kind() const { return static_cast<Kind>(v.index()); }

  // Same case with equal payloads; tints numerically (NaN equals nothing, 0 equals -0).
  bool eq(const Color& o) const;
};

// What an authored style record holds beyond the fields the model reads, as its styles part
// wrote it: the other attributes of its element and its other child elements, in their order.
// A changed copy of the record writes them back; a record the model makes has none. Copies
// share one immutable block; equality is byte for byte.
class StyleExtras {
 public:
  struct Child {
    std::string name;  // local name
    std::string raw;   // the element as written, prefixes included
  };

  StyleExtras() = default;
  // None when both are empty. `attributes`: each attribute as written, with its leading blank.
  StyleExtras(std::string attributes, std::vector<Child> children);

  bool empty() const { return !data_; }
  std::string_view attributes() const;
  std::span<const Child> children() const;
  const Child* child(std::string_view name) const;
  // The same without the children of these names.
  StyleExtras without(std::span<const std::string_view> names) const;
  bool eq(const StyleExtras& o) const;
  uint64_t hash() const;

 private:
  struct Data;
  std::shared_ptr<const Data> data_;
};

struct Font {
  std::optional<std::string> name;
  std::optional<double> size_pt;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  std::optional<Color> color;
  // vertAlign, family, scheme, an underline other than single, ...
  StyleExtras extra;

  bool eq(const Font& o) const;
  bool is_default() const;
};

struct Fill {
  // No colour: the None case; a colour: Solid with it.
  std::optional<Color> solid;
  // The authored fill's children when the model cannot write them again (a pattern other than
  // solid, a background colour, a gradient); `solid` is then what the model shows of it.
  StyleExtras extra;

  static Fill none() { return {}; }
  static Fill solid_color(Color c) { return {std::move(c), {}}; }
  bool is_none() const { return !solid; }
  bool eq(const Fill& o) const;
};

enum class BorderStyle : uint8_t { Thin, Medium, Thick, Dashed, Dotted, Double, Hair };

struct BorderEdge {
  BorderStyle style = BorderStyle::Thin;
  std::optional<Color> color;
  // The authored style attribute when `style` only approximates it (mediumDashed, ...).
  StyleExtras extra;
  bool eq(const BorderEdge& o) const;
};

struct Border {
  std::optional<BorderEdge> left, right, top, bottom;
  // Diagonal, vertical and horizontal edges and the border's own attributes.
  StyleExtras extra;
  bool eq(const Border& o) const;
  bool has_edges() const { return left || right || top || bottom; }
  Border clone() const { return *this; }
};

enum class HorizontalAlignment : uint8_t { General, Left, Center, Right, Fill, Justify, CenterContinuous, Distributed };
enum class VerticalAlignment : uint8_t { Top, Center, Bottom, Justify, Distributed };

struct Alignment {
  std::optional<HorizontalAlignment> h;
  std::optional<VerticalAlignment> v;
  bool wrap_text = false;
  bool shrink_to_fit = false;
  // Rotation, indent, reading order, ...
  StyleExtras extra;

  bool eq(const Alignment& o) const {
    return h == o.h && v == o.v && wrap_text == o.wrap_text && shrink_to_fit == o.shrink_to_fit && extra.eq(o.extra);
  }
  bool is_default() const { return !h && !v && !wrap_text && !shrink_to_fit && extra.empty(); }
};

struct CellFormat {
  std::optional<uint32_t> font;
  std::optional<uint32_t> fill;
  std::optional<uint32_t> border;
  std::optional<uint16_t> num_fmt_id;
  std::optional<Alignment> alignment;
  // The cell style it names (xfId), protection, quotePrefix, ...
  StyleExtras extra;

  bool eq(const CellFormat& o) const;
};

struct CustomNumberFormat {
  uint16_t id = 0;
  std::string code;
  bool operator==(const CustomNumberFormat&) const = default;
};

struct Theme {
  // dk1, lt1, dk2, lt2, accent1..accent6, hlink, folHlink.
  std::array<std::string, 12> colors;
  bool operator==(const Theme&) const = default;
};

// A number format by value: built-in id, or a custom pattern.
struct NumberFormat {
  struct Builtin {
    uint16_t id = 0;
  };
  struct Custom {
    std::string pattern;
  };
  std::variant<Builtin, Custom> v;

  static NumberFormat builtin(uint16_t id) { return {Builtin{id}}; }
  static NumberFormat custom(std::string pattern) { return {Custom{std::move(pattern)}}; }
  bool is_builtin() const { return v.index() == 0; }
  bool eq(const NumberFormat& o) const;
};

// A cell's complete format copied out of a stylesheet by value.
struct CapturedFormat {
  Font font;
  std::optional<Color> fill;
  Border border;
  NumberFormat numberFormat = NumberFormat::builtin(0);
  Alignment alignment;
  StyleExtras fill_extra;  // Fill::extra of the fill
  StyleExtras extra;       // CellFormat::extra of the cell format

  bool eq(const CapturedFormat& o) const;
  bool is_default() const;
};

// Lookup caches of interning; never compared, never serialised. A copy of a stylesheet shares
// them, as it shares its lists, until one of the two interns.
struct InternTables;
struct Stylesheet;
struct StyleLengths;
class InternCache {
 public:
  InternTables& get();
  // Forgets the entries of `s` past `saved`, about to be cut from it.
  void cut(const Stylesheet& s, const StyleLengths& saved);

 private:
  std::shared_ptr<InternTables> tables_;
};

// The custom codes of a stylesheet by id, indexed on first need once the list is long, so that
// a lookup costs the same however many custom formats there are. A copy shares the index, which
// holds while the list keeps the stamp it was built for and is no shorter than what it took in.
class NumFmtIndex {
 public:
  NumFmtIndex() = default;
  NumFmtIndex(const NumFmtIndex& o) : table_(o.shared()) {}
  NumFmtIndex& operator=(const NumFmtIndex& o);
  // The code of the first entry of `list` with `id`; null when there is none.
  const std::string* find(const CowVector<CustomNumberFormat>& list, uint16_t id) const;
  // Forgets the entries of `list` past `saved`, about to be cut from it.
  void cut(const CowVector<CustomNumberFormat>& list, size_t saved);
  // `list`, which had stamp `was`, was written in place with every entry's id where it was.
  void kept_ids(const CowVector<CustomNumberFormat>& list, uint64_t was);
  void reset();

 private:
  struct Table;
  std::shared_ptr<Table> shared() const;

  mutable std::mutex mutex_;
  mutable std::shared_ptr<Table> table_;  // changed only while no other index shares it
};

struct NumFmtTableFull {
  bool operator==(const NumFmtTableFull&) const = default;
};

struct StyleLengths {
  size_t fonts = 0, fills = 0, borders = 0, cell_xfs = 0, num_fmts = 0;
  bool operator==(const StyleLengths&) const = default;
};

// The entries of the growing lists past saved lengths, moved out of a stylesheet.
struct StyleTail {
  std::vector<Font> fonts;
  std::vector<Fill> fills;
  std::vector<Border> borders;
  std::vector<CellFormat> cell_xfs;
  std::vector<CustomNumberFormat> num_fmts;

  bool empty() const;
  // Floats by bit pattern, as Stylesheet::identical.
  bool identical(const StyleTail& o) const;
};

// One growing list after an entry was placed at `at` ahead of the entries past it: those move
// one place on, but for `merged`, the later entry equal to the new one, which it stands for.
struct ListShift {
  uint32_t at = 0;
  uint32_t own = 0;    // the placed format's entry: `at` when added, else an equal earlier one
  bool added = false;  // nothing moved when not
  std::optional<uint32_t> merged;

  uint32_t index(uint32_t old) const {
    if (!added || old < at) return old;
    if (merged && old == *merged) return at;
    return merged && old > *merged ? old : old + 1;
  }
  // The entries ahead of a place that had `old` entries ahead of it.
  size_t length(size_t old) const {
    if (!added || old < at) return old;
    return merged && *merged < old ? old : old + 1;
  }
};

// What Stylesheet::intern_ahead changed: how entries were renumbered, and what puts them back.
struct StyleShift {
  uint32_t index = 0;  // the cell format of the placed format
  ListShift fonts, fills, borders, cell_xfs, num_fmts;
  StyleLengths lengths(const StyleLengths& old) const {
    return {fonts.length(old.fonts), fills.length(old.fills), borders.length(old.borders),
            cell_xfs.length(old.cell_xfs), num_fmts.length(old.num_fmts)};
  }

  // The merged entries as they were; the cell formats rewritten in place, where their
  // references moved, with their values before; the lengths before.
  std::optional<Font> font;
  std::optional<Fill> fill;
  std::optional<Border> border;
  std::optional<CellFormat> cell_xf;
  bool rewritten = false;
  std::vector<std::pair<uint32_t, CellFormat>> cell_xfs_was;
  StyleLengths was;
};

// The five growing lists are shared by the copies of a stylesheet until one of them changes, so a
// copy, and the identity of a copy with what it was copied from, cost the same at any size.
struct Stylesheet {
  CowVector<Font> fonts;
  CowVector<Fill> fills;
  CowVector<Border> borders;
  CowVector<CellFormat> cell_xfs;
  CowVector<CustomNumberFormat> num_fmts;
  Theme theme;
  std::vector<std::string> indexed_colors;
  InternCache intern;
  NumFmtIndex codes;  // num_fmts by id

  // The empty stylesheet: empty lists, the default theme.
  static Stylesheet empty();

  bool is_default() const;
  // Equality of the seven fields; floats numerically. Interning caches are ignored.
  bool eq(const Stylesheet& o) const;
  // As eq, but floats by bit pattern, so a stylesheet is always equal to itself.
  bool identical(const Stylesheet& o) const;

  StyleLengths lengths() const;
  void truncate(const StyleLengths& saved);
  // truncate, handing back what it cut; and the reverse. Interning starts over after either.
  StyleTail take_tail(const StyleLengths& saved);
  void append_tail(StyleTail tail);

  uint32_t intern_with_builtin_id(const CapturedFormat& f, uint16_t builtin_id);
  Result<uint32_t, NumFmtTableFull> intern_with_custom_code(const CapturedFormat& f, const std::string& code);
  uint32_t intern_format(const CapturedFormat& f, bool has_num_fmt, uint16_t num_fmt_id);

  // Interns `f` where interning it with the entries past `at` cut off would, then places those
  // entries after it as interning their formats once more, in turn, would: by renumbering them,
  // without interning anything again. The entries past `at` must be what interning formats one
  // after another appended, each finding the first equal entry, and no cell format before `at`
  // may name an entry that does not exist yet. None, with nothing changed, when no number-format
  // id is left or the number formats past `at` are not so made.
  std::optional<StyleShift> intern_ahead(const CapturedFormat& f, const StyleLengths& at);
  // Puts the lists back as they were before `shift`; interning starts over.
  void undo_shift(StyleShift shift);
};

namespace styles {

Theme default_theme();

// The number-format code of cell format `xf`, the one every display text uses: the built-in
// code of its id, else the workbook's custom code of that id, else "General"; "General" for no
// format, a format without a number format or an index outside the list.
std::string_view number_format_code(const Stylesheet& styles, std::optional<uint32_t> xf);

}  // namespace styles
}  // namespace qx
