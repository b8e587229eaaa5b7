/*
 * Compares stylesheets and their records, keeps the uninterpreted remainder of authored records,
 * cuts and restores the ends of the growing lists, and resolves a cell format to its number-format
 * code. The public comparisons run through one set of helpers that take the float comparison as an
 * argument, so numeric and bitwise equality cannot drift apart. A code lookup goes from the cell
 * format to its id, then to the built-in codes, then to an index over the custom ones. That index
 * and the interning cache describe the lists by position, so they are cut before the lists are.
 */
#include "model/styles.h"

#include <algorithm>
#include <unordered_map>

#include "model/numfmt.h"
#include "model/value.h"

namespace qx {

namespace {

// Element equalities with the float comparison as a parameter: numeric for eq, by bit pattern
// for identical.
bool numeric(double a, double b) { return a == b; }

using FloatEq = bool (*)(double, double);

// Two unset values are equal and a set one never equals an unset one; `eq` runs only when both
// hold a value.
template <class T, class F>
bool opt_eq(const std::optional<T>& a, const std::optional<T>& b, F eq) {
  if (a.has_value() != b.has_value()) return false;
  return !a || eq(*a, *b);
}

template <class List, class F>
bool list_eq(const List& a, const List& b, F eq) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), eq);
}

// Kinds must match before std::get is called, since it throws on the wrong alternative. An Rgb
// colour compares by text alone, so two that differ only in transparency are equal. Tints 0 and -0
// match with `numeric` and differ with `same_bits`; a NaN tint does the reverse against itself.
bool color_eq(const Color& a, const Color& b, FloatEq feq) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Color::Kind::Rgb: return std::get<Color::Rgb>(a.v).text == std::get<Color::Rgb>(b.v).text;
    case Color::Kind::Theme: {
      const auto& x = std::get<Color::Theme>(a.v);
      const auto& y = std::get<Color::Theme>(b.v);
      return x.idx == y.idx && feq(x.tint, y.tint);
    }
    case Color::Kind::Indexed: return std::get<Color::Indexed>(a.v).index == std::get<Color::Indexed>(b.v).index;
    case Color::Kind::Auto: return true;
  }
  return false;
}

bool opt_color_eq(const std::optional<Color>& a, const std::optional<Color>& b, FloatEq feq) {
  return opt_eq(a, b, [feq](const Color& x, const Color& y) { return color_eq(x, y, feq); });
}

bool font_eq(const Font& a, const Font& b, FloatEq feq) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.strike == b.strike &&
         a.name == b.name && opt_eq(a.size_pt, b.size_pt, feq) && opt_color_eq(a.color, b.color, feq) &&
         a.extra.eq(b.extra);
}

bool fill_eq(const Fill& a, const Fill& b, FloatEq feq) {
  return opt_color_eq(a.solid, b.solid, feq) && a.extra.eq(b.extra);
}

bool edge_eq(const BorderEdge& a, const BorderEdge& b, FloatEq feq) {
  return a.style == b.style && opt_color_eq(a.color, b.color, feq) && a.extra.eq(b.extra);
}

// An absent edge differs from a present one, even from a thin edge without a colour.
bool border_eq(const Border& a, const Border& b, FloatEq feq) {
  auto side = [feq](const std::optional<BorderEdge>& x, const std::optional<BorderEdge>& y) {
    return opt_eq(x, y, [feq](const BorderEdge& p, const BorderEdge& q) { return edge_eq(p, q, feq); });
  };
  return side(a.left, b.left) && side(a.right, b.right) && side(a.top, b.top) && side(a.bottom, b.bottom) &&
         a.extra.eq(b.extra);
}

// The five growing lists, of a stylesheet or of a tail.
template <class A>
bool growing_lists_eq(const A& a, const A& b, FloatEq feq) {
  return list_eq(a.fonts, b.fonts, [feq](const Font& x, const Font& y) { return font_eq(x, y, feq); }) &&
         list_eq(a.fills, b.fills, [feq](const Fill& x, const Fill& y) { return fill_eq(x, y, feq); }) &&
         list_eq(a.borders, b.borders, [feq](const Border& x, const Border& y) { return border_eq(x, y, feq); }) &&
         list_eq(a.cell_xfs, b.cell_xfs, [](const CellFormat& x, const CellFormat& y) { return x.eq(y); }) &&
         a.num_fmts == b.num_fmts;
}

bool stylesheet_eq(const Stylesheet& a, const Stylesheet& b, FloatEq feq) {
  return growing_lists_eq(a, b, feq) && a.theme == b.theme && a.indexed_colors == b.indexed_colors;
}

// Lists that share their buffers hold the same bits.
bool shares_lists(const Stylesheet& a, const Stylesheet& b) {
  // A false result says nothing about the contents: separately built lists may still be equal, so
  // the caller must then compare entry by entry.
  return a.fonts.shares(b.fonts) && a.fills.shares(b.fills) && a.borders.shares(b.borders) &&
         a.cell_xfs.shares(b.cell_xfs) && a.num_fmts.shares(b.num_fmts);
}

// Cutting the end and appending keep a list's stamp, so that the lookup tables stay in step.
template <class T>
std::vector<T> cut_out(CowVector<T>& list, size_t saved) {
  // A list already within `saved` is left alone; without this test the start iterator below would
  // lie past its end.
  if (list.size() <= saved) return {};
  // The entries are copied, not moved, because copies of the stylesheet may still share this
  // buffer. The copy has to come before the truncation.
  std::vector<T> out(list.view().begin() + static_cast<std::ptrdiff_t>(saved), list.view().end());
  list.truncate(saved);
  return out;
}

template <class T>
void append(CowVector<T>& list, std::vector<T>&& more) {
  list.append(std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

}  // namespace

struct StyleExtras::Data {
  std::string attributes;
  std::vector<Child> children;
  uint64_t hash = 0;
};

// With nothing to hold, `data_` stays null, which is what empty() tests. Otherwise the hash is
// computed once here, and the block is not changed after that, so copies can share it.
StyleExtras::StyleExtras(std::string attributes, std::vector<Child> children) {
  if (attributes.empty() && children.empty()) return;
  auto d = std::make_shared<Data>();
  uint64_t h = 0xcbf29ce484222325ULL;
  auto add = [&](std::string_view text) {
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    // The extra byte closes each text, so that "ab" then "c" feeds the hash differently from "a"
    // then "bc". 0xFF does not occur in UTF-8 text.
    h = (h ^ 0xFF) * 0x100000001b3ULL;
  };
  // Hashing must come before the moves below, which empty both arguments. Of a child only `raw`
  // counts, as in eq.
  add(attributes);
  for (const Child& c : children) add(c.raw);
  d->attributes = std::move(attributes);
  d->children = std::move(children);
  d->hash = h;
  data_ = std::move(d);
}

// The view points into the shared block and holds only while some copy keeps that block alive.
std::string_view StyleExtras::attributes() const { return data_ ? std::string_view(data_->attributes) : std::string_view(); }

std::span<const StyleExtras::Child> StyleExtras::children() const {
  return data_ ? std::span<const Child>(data_->children) : std::span<const Child>();
}

const StyleExtras::Child* StyleExtras::child(std::string_view name) const {
  for (const Child& c : children())
    if (c.name == name) return &c;
  return nullptr;
}

StyleExtras StyleExtras::without(std::span<const std::string_view> names) const {
  auto dropped = [&](const Child& c) { return std::find(names.begin(), names.end(), c.name) != names.end(); };
  // When no child matches, the result shares this block. Otherwise a new block is built with its
  // own hash, or none at all if neither attributes nor children are left.
  if (std::none_of(children().begin(), children().end(), dropped)) return *this;
  std::vector<Child> kept;
  for (const Child& c : children())
    if (!dropped(c)) kept.push_back(c);
  return StyleExtras(std::string(attributes()), std::move(kept));
}

bool StyleExtras::eq(const StyleExtras& o) const {
  // The same block, or none on both sides, settles it at once. A different hash rules equality out
  // cheaply, but an equal hash proves nothing, so the bytes are still compared.
  if (data_ == o.data_) return true;
  if (!data_ || !o.data_ || data_->hash != o.data_->hash || data_->attributes != o.data_->attributes ||
      data_->children.size() != o.data_->children.size())
    return false;
  for (size_t i = 0; i < data_->children.size(); ++i)
    if (data_->children[i].raw != o.data_->children[i].raw) return false;
  return true;
}

uint64_t StyleExtras::hash() const { return data_ ? data_->hash : 0; }

bool Color::eq(const Color& o) const { return color_eq(*this, o, numeric); }

bool Font::eq(const Font& o) const { return font_eq(*this, o, numeric); }

bool Font::is_default() const {
  return !name && !size_pt && !bold && !italic && !underline && !strike && !color && extra.empty();
}

bool Fill::eq(const Fill& o) const { return fill_eq(*this, o, numeric); }

bool BorderEdge::eq(const BorderEdge& o) const { return edge_eq(*this, o, numeric); }

bool Border::eq(const Border& o) const { return border_eq(*this, o, numeric); }

// Fonts, fills and borders are compared by index, not by content, so the result means something
// only between formats whose indexes refer to the same or matching lists.
bool CellFormat::eq(const CellFormat& o) const {
  return font == o.font && fill == o.fill && border == o.border && num_fmt_id == o.num_fmt_id &&
         opt_eq(alignment, o.alignment, [](const Alignment& x, const Alignment& y) { return x.eq(y); }) &&
         extra.eq(o.extra);
}

Stylesheet Stylesheet::empty() {
  Stylesheet s;
  // A value-initialised Theme holds twelve empty strings, and is_default() would reject it.
  s.theme = styles::default_theme();
  return s;
}

bool Stylesheet::is_default() const {
  return fonts.empty() && fills.empty() && borders.empty() && cell_xfs.empty() && num_fmts.empty() &&
         theme == styles::default_theme() && indexed_colors.empty();
}

bool Stylesheet::eq(const Stylesheet& o) const { return stylesheet_eq(*this, o, numeric); }

bool Stylesheet::identical(const Stylesheet& o) const {
  // Sharing covers only the five growing lists; the theme and the palette are held by value and
  // still need comparing.
  if (shares_lists(*this, o)) return theme == o.theme && indexed_colors == o.indexed_colors;
  return stylesheet_eq(*this, o, same_bits);
}

StyleLengths Stylesheet::lengths() const {
  return {fonts.size(), fills.size(), borders.size(), cell_xfs.size(), num_fmts.size()};
}

// The lookup tables forget what is cut before it goes: a table could otherwise count its list
// as recorded once it grows back to the same length.
void Stylesheet::truncate(const StyleLengths& saved) {
  intern.cut(*this, saved);
  codes.cut(num_fmts, saved.num_fmts);
  fonts.truncate(saved.fonts);
  fills.truncate(saved.fills);
  borders.truncate(saved.borders);
  cell_xfs.truncate(saved.cell_xfs);
  num_fmts.truncate(saved.num_fmts);
}

// The caches are cut while the entries still exist, because the number-format index reads the ids
// of those about to go. The braces then fill StyleTail in its field order.
StyleTail Stylesheet::take_tail(const StyleLengths& saved) {
  intern.cut(*this, saved);
  codes.cut(num_fmts, saved.num_fmts);
  return StyleTail{cut_out(fonts, saved.fonts), cut_out(fills, saved.fills), cut_out(borders, saved.borders),
                   cut_out(cell_xfs, saved.cell_xfs), cut_out(num_fmts, saved.num_fmts)};
}

// Cell formats in the tail keep the indexes they were cut with, so they name the right records
// only if the lists are back at the lengths they had after the cut.
void Stylesheet::append_tail(StyleTail tail) {
  append(fonts, std::move(tail.fonts));
  append(fills, std::move(tail.fills));
  append(borders, std::move(tail.borders));
  append(cell_xfs, std::move(tail.cell_xfs));
  append(num_fmts, std::move(tail.num_fmts));
}

struct NumFmtIndex::Table {
  uint64_t stamp = 0;                            // of the list it has taken entries of
  size_t length = 0;                             // entries of the list it has taken in
  std::unordered_map<uint16_t, uint32_t> first;  // id -> position of its first entry
};

// Short lists are scanned: indexing them would cost more than it saves.
constexpr size_t kIndexedNumFmts = 16;

std::shared_ptr<NumFmtIndex::Table> NumFmtIndex::shared() const {
  std::lock_guard lock(mutex_);
  return table_;
}

NumFmtIndex& NumFmtIndex::operator=(const NumFmtIndex& o) {
  if (this == &o) return *this;
  // The other index's lock is released before this one's is taken. Holding both could deadlock two
  // threads that assign a pair of indexes to each other.
  auto t = o.shared();
  std::lock_guard lock(mutex_);
  table_ = std::move(t);
  return *this;
}

void NumFmtIndex::reset() {
  std::lock_guard lock(mutex_);
  table_.reset();
}

// Must run before the list is truncated, since it reads the ids of the entries being dropped. A
// table that is shared or does not match the list is let go rather than edited, and the next long
// lookup builds another.
void NumFmtIndex::cut(const CowVector<CustomNumberFormat>& list, size_t saved) {
  std::lock_guard lock(mutex_);
  if (!table_ || table_->length <= saved) return;
  if (table_.use_count() != 1 || table_->stamp != list.stamp() || table_->length > list.size()) {
    table_.reset();
    return;
  }
  // Walks back from the last recorded entry to `saved`: with length 20 and `saved` 18 it visits
  // 19, then 18. An id is erased only if its first entry is the one being cut; if it also stands
  // at position 3, that record stays.
  for (size_t p = table_->length; p-- > saved;)
    if (auto it = table_->first.find(list[p].id); it != table_->first.end() && it->second == p) table_->first.erase(it);
  table_->length = saved;
}

// The table maps ids to positions and holds no codes, so changed code texts do not invalidate it
// and only the stamp needs renewing. A shared table is copied first, because its other holders may
// still go by the old stamp.
void NumFmtIndex::kept_ids(const CowVector<CustomNumberFormat>& list, uint64_t was) {
  std::lock_guard lock(mutex_);
  if (!table_ || table_->stamp != was || table_->length > list.size()) return;
  if (table_.use_count() != 1) table_ = std::make_shared<Table>(*table_);
  table_->stamp = list.stamp();
}

// The first entry with an id wins on both paths: the scan stops there, and try_emplace leaves an
// existing id alone. The pointer refers into `list`, so it must not be kept across a change to it.
const std::string* NumFmtIndex::find(const CowVector<CustomNumberFormat>& list, uint16_t id) const {
  if (list.size() < kIndexedNumFmts) {
    for (const CustomNumberFormat& f : list)
      if (f.id == id) return &f.code;
    return nullptr;
  }
  // Lookups are const yet may fill the table, so concurrent readers need the lock.
  std::lock_guard lock(mutex_);
  if (!table_ || table_->stamp != list.stamp() || table_->length > list.size()) {
    // The new table starts at length 0, so the loop below takes in the whole list.
    table_ = std::make_shared<Table>();
    table_->stamp = list.stamp();
    table_->first.reserve(list.size());
  } else if (table_->length < list.size() && table_.use_count() != 1) {
    table_ = std::make_shared<Table>(*table_);  // a copy of the stylesheet goes on with its own
  }
  // Entries appended since are taken in one by one, so a list that grows costs no new index.
  for (size_t p = table_->length; p < list.size(); ++p) table_->first.try_emplace(list[p].id, static_cast<uint32_t>(p));
  table_->length = list.size();
  auto it = table_->first.find(id);
  return it == table_->first.end() ? nullptr : &list[it->second].code;
}

bool StyleTail::empty() const {
  return fonts.empty() && fills.empty() && borders.empty() && cell_xfs.empty() && num_fmts.empty();
}

bool StyleTail::identical(const StyleTail& o) const { return growing_lists_eq(*this, o, same_bits); }

namespace styles {

std::string_view number_format_code(const Stylesheet& styles, std::optional<uint32_t> xf) {
  // The index is checked before each use, so a format number past the end of the list yields
  // "General" instead of a bad read.
  if (!xf || *xf >= styles.cell_xfs.size() || !styles.cell_xfs[*xf].num_fmt_id) return "General";
  const uint16_t id = *styles.cell_xfs[*xf].num_fmt_id;
  // "General" from here also means that the id has no built-in code. Id 0 is therefore tested by
  // itself, which keeps an entry declared under id 0 from replacing it.
  const std::string_view builtin = numfmt::builtin_format_code(id);
  // A built-in code stands; the ids without one (the locale's currency and accounting formats
  // among them) take the code the workbook declares for them.
  if (id == 0 || builtin != "General") return builtin;
  if (const std::string* code = styles.codes.find(styles.num_fmts, id)) return *code;
  return "General";
}

// The order is that of Theme::colors, so position 4, "#4472c4", is accent1. is_default() compares
// these strings exactly, letter case included.
Theme default_theme() {
  return Theme{{"#000000", "#ffffff", "#44546a", "#e7e6e6", "#4472c4", "#ed7d31", "#a5a5a5", "#ffc000", "#5b9bd5",
                "#70ad47", "#0563c1", "#954f72"}};
}

}  // namespace styles
}  // namespace qx
