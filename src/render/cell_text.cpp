// Cell and hyperlink texts as text items: colour, emphasis, anchor and baseline from the cell's
// rectangle and style, and a box widened over the free neighbours a text may run into. Wrapped
// and stacked texts are a line an item inside their cell, shrunk ones a smaller size, rotated
// ones stay in their cell. Numbers never show in part: one too wide for its cell shows fewer
// digits under General and fills the cell with "#" otherwise, measured with the embedded face's
// advances.
#include <algorithm>
#include <cctype>

#include "font/face.h"
#include "model/numfmt.h"
#include "render/build_context.h"

namespace qx::render {

namespace {

constexpr float kPixelsPerPoint = 1.3333334f;

uint8_t alignment_of(const CellRenderStyle& s, const CellValue& v) {
  using H = HorizontalAlignment;
  if (s.horizontal && *s.horizontal != H::General) {
    switch (*s.horizontal) {
      case H::Left:
      case H::Fill:
      case H::Justify: return 0;
      case H::Center:
      case H::CenterContinuous:
      case H::Distributed: return 1;
      case H::Right: return 2;
      case H::General: break;
    }
  }
  if (v.kind() == CellValue::Kind::Number) return 2;
  if (v.kind() == CellValue::Kind::Bool) return 1;
  return 0;
}

float baseline(const CellRenderStyle& s, const PixelRect& full, float px) {
  using V = VerticalAlignment;
  if (!s.vertical || *s.vertical == V::Bottom) return full.y + full.height - 2 - 0.2f * px;
  if (*s.vertical == V::Top) return full.y + 2 + 0.7f * px;
  return full.y + 0.5f * (full.height + 0.5f * px);
}

// The room a number has inside its cell, with the two pixels either side that texts keep.
constexpr float kNumberPadding = 4;

float text_width(std::string_view text, float px) {
  return static_cast<float>(font::nominal_advance(text)) * px / font::metrics().units_per_em;
}

// A number as General writes it: its significant digits, where the point goes among them, the
// sign, and whether it was written with an exponent.
struct DecimalDigits {
  bool negative = false, exponent = false;
  std::string digits;  // no leading zeros; empty for zero
  int64_t point = 0;   // digits before the point: the value is 0.digits × 10^point
};

std::optional<DecimalDigits> parse_general(std::string_view t) {
  DecimalDigits d;
  size_t i = 0;
  if (i < t.size() && t[i] == '-') d.negative = true, ++i;
  bool seen_point = false, any = false;
  int64_t before = 0;
  for (; i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'); ++i) {
    if (t[i] == '.') {
      if (seen_point) return std::nullopt;
      seen_point = true;
      continue;
    }
    any = true;
    if (d.digits.empty() && t[i] == '0') {
      if (seen_point) --before;
      continue;
    }
    d.digits += t[i];
    if (!seen_point) ++before;
  }
  if (!any) return std::nullopt;
  d.point = before;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    d.exponent = true;
    ++i;
    int sign = 1;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
    int64_t e = 0;
    size_t start = i;
    for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && e < 100000; ++i) e = e * 10 + (t[i] - '0');
    if (i == start) return std::nullopt;
    d.point += sign * e;
  }
  if (i != t.size()) return std::nullopt;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// The digits rounded half away from zero to `keep` significant ones (at least one), trailing
// zeros dropped; a carry moves the point.
DecimalDigits rounded(const DecimalDigits& d, size_t keep) {
  DecimalDigits out = d;
  if (keep >= d.digits.size()) return out;
  out.digits.resize(keep);
  if (d.digits[keep] >= '5') {
    size_t k = keep;
    while (k > 0 && out.digits[k - 1] == '9') out.digits[--k] = '0';
    if (k == 0) {
      out.digits.insert(out.digits.begin(), '1');
      ++out.point;
    } else {
      ++out.digits[k - 1];
    }
  }
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string fixed_text(const DecimalDigits& d) {
  std::string out = d.negative ? "-" : "";
  const int64_t n = static_cast<int64_t>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
    return out;
  }
  for (int64_t i = 0; i < std::max(n, d.point); ++i) {
    if (i == d.point) out += '.';
    out += i < n ? d.digits[static_cast<size_t>(i)] : '0';
  }
  return out;
}

std::string scientific_text(const DecimalDigits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) out += '.' + d.digits.substr(1);
  const int64_t e = d.point - 1;
  out += e < 0 ? "E-" : "E+";
  const std::string power = std::to_string(e < 0 ? -e : e);
  if (power.size() < 2) out += '0';
  return out + power;
}

// The General text with fewer digits that fits: fixed forms first while they keep a significant
// digit (for a number written without exponent), then the exponent form.
std::optional<std::string> shorter_general(std::string_view text, float px, float room) {
  const auto d = parse_general(text);
  if (!d || d->digits.empty()) return std::nullopt;
  const size_t n = d->digits.size();
  if (!d->exponent)
    for (int64_t decimals = static_cast<int64_t>(n) - d->point - 1; decimals >= 0; --decimals) {
      const int64_t keep = d->point + decimals;
      if (keep <= 0) break;
      const std::string t = fixed_text(rounded(*d, static_cast<size_t>(keep)));
      if (text_width(t, px) <= room) return t;
    }
  for (size_t keep = std::min<size_t>(n, 6); keep >= 1; --keep) {
    const std::string t = scientific_text(rounded(*d, keep));
    if (text_width(t, px) <= room) return t;
  }
  return std::nullopt;
}

bool is_general(std::string_view code) {
  while (!code.empty() && code.front() == ' ') code.remove_prefix(1);
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  return code.size() == 7 && numfmt::starts_with_general(code);
}

// What a number shows in a cell `width` pixels wide: its text when it fits, else a shorter
// General form, else as many "#" as fit (none in a cell too narrow for one).
SharedText fitted_number(SharedText text, const CellRenderStyle& style, float px, float width) {
  const float room = width - kNumberPadding;
  if (text_width(*text, px) <= room) return text;
  if (is_general(style.number_format ? *style.number_format : std::string_view("General")))
    if (auto shorter = shorter_general(*text, px, room)) return shared_text(std::move(*shorter));
  const float hash = text_width("#", px);
  const auto count = room > 0 && hash > 0 ? static_cast<size_t>(std::min(room / hash, 4096.0f)) : 0;
  return shared_text(std::string(count, '#'));
}

// The box of a text run over its free neighbours, or the visible rectangle when none is free.
PixelRect overflow_box(BuildContext& c, const VisibleCell& vc, const CellRect& r, uint8_t align) {
  const auto& bands = c.columns.bands;
  const AxisBand* own = c.columns.band(vc.pos.col);
  if (!own) return r.visible;
  const size_t at = static_cast<size_t>(own - bands.data());
  OverflowProbe probe{vc.pos.row, &c.merges, &c.sheet, &c.links};
  auto taken = [&](size_t from, size_t to) {
    return bands[to].frozen == bands[from].frozen &&
           (to > from ? bands[to].index == bands[from].index + 1 : bands[to].index + 1 == bands[from].index) &&
           overflow_cell_free(probe, bands[to].index);
  };
  size_t left = at, right = at;
  if (align != 0)
    while (left > 0 && taken(left, left - 1)) --left;
  if (align != 2)
    while (right + 1 < bands.size() && taken(right, right + 1)) ++right;
  if (left == at && right == at) return r.visible;
  const AxisBand& last = bands[right];
  const uint64_t next = uint64_t{last.index} + 1;
  const float right_edge = last.frozen ? c.geometry.column_edge(std::min<uint64_t>(next, c.columns.frozen_count))
                                       : c.geometry.column_edge(next) - c.columns.origin;
  const float x = bands[left].visible_start;
  return {x, r.visible.y, right_edge - x, r.visible.height};
}

// The lines of a wrapped text `room` pixels wide: broken at line breaks, then after the last
// space that fits, a word wider than the room at the character that does not fit. Stacked text
// has one character a line. At most `most` lines; `more` tells whether text was left.
std::vector<std::string_view> wrapped_lines(std::string_view text, float px, float room, bool stacked, size_t most,
                                            bool& more) {
  std::vector<std::string_view> out;
  more = false;
  auto char_length = [&](size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, text.size() - i);
  };
  auto emit = [&](size_t from, size_t to) {
    while (to > from && text[to - 1] == ' ') --to;
    if (out.size() == most) {
      more = true;
      return false;
    }
    out.push_back(text.substr(from, to - from));
    return true;
  };
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const size_t next = end + 1;
    if (end > start && text[end - 1] == '\r') --end;
    size_t line = start, i = start, brk = std::string_view::npos;
    float w = 0;
    while (i < end) {
      const size_t n = char_length(i);
      if (stacked) {
        if (!emit(i, i + n)) return out;
        i += n;
        line = i;
        continue;
      }
      const float a = text_width(text.substr(i, n), px);
      if (text[i] == ' ') {
        if (i > line) brk = i;
      } else if (w + a > room && i > line) {
        const bool at_space = brk != std::string_view::npos;
        if (!emit(line, at_space ? brk : i)) return out;
        line = at_space ? brk : i;
        while (line < end && text[line] == ' ') ++line;
        brk = std::string_view::npos;
        w = text_width(text.substr(line, i - line), px);
        continue;
      }
      w += a;
      i += n;
    }
    if (!stacked || line == start) {
      if (!emit(line, end)) return out;
    }
    if (next > text.size()) break;
    start = next;
  }
  return out;
}

void add_cell_text(BuildContext& c, const VisibleCell& vc) {
  const Cell& cell = *vc.cell;
  const Hyperlink* link = hyperlink_at(c.links, c.sheet.hyperlinks, vc.pos.row, vc.pos.col);
  const CellRenderStyle& style = *c.styles.style(cell.style);
  SharedText text, colour;
  bool linked = false, number = false;
  if (auto shown = cell_display_value(style, c.date1904, cell, c.black)) {
    number = cell.value.kind() == CellValue::Kind::Number;
    text = std::move(shown->text);
    colour = link ? c.hyperlink : std::move(shown->colour);
    linked = link != nullptr;
  } else if (link && link->range.start.row == vc.pos.row && link->range.start.col == vc.pos.col && link->display &&
             !link->display->empty()) {
    text = shared_text(*link->display);
    colour = c.hyperlink;
    linked = true;
  } else {
    return;
  }
  auto r = c.rect(vc.pos.row, vc.pos.col);
  // A cell of a hidden row or column shows nothing, and runs into nothing.
  if (!r || !(r->full.width > 0) || !(r->full.height > 0)) return;
  float size = style.font && style.font->size_pt ? static_cast<float>(*style.font->size_pt) : 11.0f;
  float px = size * kPixelsPerPoint;
  const uint8_t align = alignment_of(style, cell.value);
  const PixelRect& f = r->full;
  const float room = f.width - kNumberPadding;
  if (style.shrink) {
    const float wide = text_width(*text, px);
    if (wide > room && room > 0) {
      size = std::max(size * room / wide, 1.0f);
      px = size * kPixelsPerPoint;
    }
  }
  if (number) {
    text = fitted_number(std::move(text), style, px, f.width);
    if (text->empty()) return;
  }
  TextItem item;
  item.align = align;
  item.origin_x = align == 0 ? f.x + 2 : align == 1 ? f.x + f.width * 0.5f : f.x + f.width - 2;
  item.origin_y = baseline(style, f, px);
  item.size = size;
  PixelRect box = r->visible;
  if (cell.value.kind() == CellValue::Kind::Text && !style.no_overflow && !c.merges.find(vc.pos.row, vc.pos.col))
    box = overflow_box(c, vc, *r, align);
  item.box = {box.x, box.y, box.width, box.height};
  if (style.font) {
    item.bold = style.font->bold;
    item.italic = style.font->italic;
    item.strike = style.font->strike;
    item.underline = style.font->underline;
    item.family = style.font->family;
  }
  if (linked) item.underline = 1;
  item.color = std::move(colour);
  const bool stacked = style.rotation == 255;
  if (number || !(style.wrap || stacked)) {
    item.text = std::move(text);
    c.items.push_back(std::move(item));
    return;
  }
  // Lines a line height apart, the block placed as one line would be, or from the top when it
  // is taller than the cell; lines past the cell's bottom are left out.
  const font::FaceMetrics& m = font::metrics();
  const float line_height = float(m.ascender - m.descender) / m.units_per_em * px;
  const size_t fit = static_cast<size_t>(std::max(0.0f, f.height / line_height)) + 1;
  bool more = false;
  const auto lines = wrapped_lines(*text, px, room, stacked, fit, more);
  const size_t n = lines.size();
  const bool tall = more || n * line_height > f.height;
  using V = VerticalAlignment;
  float first = item.origin_y;
  if (tall || style.vertical == V::Top) first = f.y + 2 + 0.7f * px;
  else if (!style.vertical || *style.vertical == V::Bottom) first -= float(n - 1) * line_height;
  else first -= 0.5f * float(n - 1) * line_height;
  for (size_t i = 0; i < n; ++i) {
    TextItem one = item;
    one.origin_y = first + float(i) * line_height;
    if (one.origin_y - px > f.y + f.height) break;
    one.text = shared_text(std::string(lines[i]));
    c.items.push_back(std::move(one));
  }
}

void add_link_text(BuildContext& c, const Hyperlink& h) {
  const uint32_t row = h.range.start.row, col = h.range.start.col;
  if (c.sheet.cell(row, col) || !c.rows.band(row) || !c.columns.band(col) || !h.display || h.display->empty()) return;
  auto r = c.rect(row, col);
  if (!r) return;
  const PixelRect& f = r->full;
  TextItem item;
  item.underline = 1;
  item.origin_x = f.x + 2;
  item.origin_y = f.y + f.height - 2 - 2.9333334f;
  item.size = 11.0f;
  item.box = {r->visible.x, r->visible.y, r->visible.width, r->visible.height};
  item.text = shared_text(*h.display);
  item.color = c.hyperlink;
  c.items.push_back(std::move(item));
}

}  // namespace

void add_cell_texts(BuildContext& c) {
  for (const VisibleCell& vc : c.cells) add_cell_text(c, vc);
  for (const Hyperlink& h : c.sheet.hyperlinks) add_link_text(c, h);
}

}  // namespace qx::render
