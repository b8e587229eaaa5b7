#include "ops/apply/formats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "model/quote.h"
#include "model/resolve.h"
#include "ops/apply/apply.h"
#include "ops/apply/arms.h"

namespace qx::apply {

namespace {

OpError invalid_style(std::string text) { return OpError{OpError::InvalidStyle{std::move(text)}}; }

Result<Sheet*, OpError> sheet_of(WorkbookModel& wb, SheetId sheet) {
  if (sheet >= wb.sheets.size()) return Err{OpError{OpError::SheetNotFound{sheet}}};
  return &wb.sheets[sheet];
}

// ---- staging and commit

// What a position's new format depends on besides the cell's own style: the border edges a
// preset selects there, or which captured format of a block lands on it.
using Variant = uint64_t;

struct StageKey {
  std::optional<uint32_t> style;
  Variant variant = 0;
  bool operator==(const StageKey&) const = default;
};

struct StageKeyHash {
  size_t operator()(const StageKey& k) const {
    uint64_t h = (k.style ? uint64_t{*k.style} + 1 : 0) * 0x9E3779B97F4A7C15ULL ^ k.variant;
    h ^= h >> 29;
    return static_cast<size_t>(h * 0xBF58476D1CE4E5B9ULL);
  }
};

constexpr uint32_t kNone = Op::SetStyles::kNone;

uint32_t packed(std::optional<uint32_t> style) { return style ? *style : kNone; }

// Moves `it`, at or before the place of `first`, to that place: a row's first cell of a range is
// mostly a few steps on from where the row before ended.
template <class Map, class Iter>
void seek_row(Map& cells, Iter& it, CellPos first) {
  for (int steps = 0; it != cells.end() && it->first < first; ++it)
    if (++steps == 8) {
      it = cells.lower_bound(first);
      return;
    }
}

// Gives the position `pos` the style `want` (kNone for none), `it` at the place of its cell
// (or where it would stand) and moved past it; the style the position had. Blank cells are made
// or dropped as their style comes or goes.
uint32_t put_style(CellMap& cells, CellMap::iterator& it, CellPos pos, uint32_t want) {
  if (it != cells.end() && it->first == pos) {
    Cell& cell = it->second;
    const uint32_t had = packed(cell.style);
    if (had == want) {
      ++it;
    } else {
      cell.style = want == kNone ? std::nullopt : std::optional<uint32_t>(want);
      it = cell.is_blank() ? cells.erase(it) : std::next(it);
    }
    return had;
  }
  if (want != kNone) {
    Cell fresh;
    fresh.style = want;
    it = std::next(cells.emplace_hint(it, pos, std::move(fresh)));
  }
  return kNone;
}

// Gives the range's positions the styles of `styles` (row-major, kNone for none), the first
// `count` of them; what they had comes back in their place.
void write_styles(CellMap& cells, const CellRange& range, std::vector<uint32_t>& styles, size_t count) {
  auto it = cells.lower_bound(CellPos{range.start.row, range.start.col});
  uint32_t r = range.start.row, c = range.start.col;
  for (size_t k = 0; k < count; ++k) {
    if (c == range.start.col) seek_row(cells, it, CellPos{r, c});
    styles[k] = put_style(cells, it, CellPos{r, c}, styles[k]);
    if (c == range.end.col) {
      c = range.start.col;
      ++r;
    } else {
      ++c;
    }
  }
}

// A stylesheet without cell formats gets the default one first, as a new workbook has it: a
// first format interned there would otherwise become the format of every cell without a style.
void seed_default_format(Stylesheet& styles) {
  if (!styles.cell_xfs.empty()) return;
  if (styles.fonts.empty()) {
    Font font;
    font.name = "Calibri";
    font.size_pt = 11;
    styles.fonts.push_back(std::move(font));
  }
  if (styles.fills.empty()) {
    styles.fills.push_back(Fill::none());
    // The second fill is the one applications reserve for this pattern.
    styles.fills.push_back(
        Fill{Color::automatic(), StyleExtras({}, {{"patternFill", "<patternFill patternType=\"gray125\"/>"}})});
  }
  if (styles.borders.empty()) styles.borders.push_back(Border{});
  styles.cell_xfs.push_back(CellFormat{0, 0, 0, 0, std::nullopt, {}});
}

// For each column of the range, the cell format a position without a stored cell shows there
// when its row has no format of its own: its column's, else the workbook's default (cellXfs 0);
// that default last, for stored cells without a style.
std::vector<std::optional<uint32_t>> shown_formats(const Sheet& sheet, const Stylesheet& styles,
                                                   const CellRange& range) {
  const std::optional<uint32_t> fallback = styles.cell_xfs.empty() ? std::nullopt : std::optional<uint32_t>(0);
  std::vector<std::optional<uint32_t>> out(uint64_t{range.end.col} - range.start.col + 2, fallback);
  for (const ColumnStyle& cs : sheet.column_styles) {
    if (cs.xf >= styles.cell_xfs.size()) continue;
    const uint32_t first = std::max(cs.first, range.start.col), last = std::min(cs.last, range.end.col);
    for (uint32_t c = first; c <= last; ++c) out[c - range.start.col] = cs.xf;
  }
  return out;
}

// Positions in row-major order; each one's style is resolved, changed and interned once per
// distinct key, which gives what doing it at every position gives, interning being idempotent.
// `Range` supplies variant(row, col) and change(CapturedFormat&, Variant); with `reads_cell`
// false the cell's own format plays no part.
// `applied`, when given, gets the style each position holds after it.
template <class Range>
Result<OpList, OpError> format_range(WorkbookModel& wb, SheetId sheet_id, const CellRange& range, bool reads_cell,
                                     const Range& how, std::vector<uint32_t>* applied = nullptr) {
  Sheet* sheet = QX_TRY(sheet_of(wb, sheet_id));
  if (range.end.row < range.start.row || range.end.col < range.start.col) return OpList{};
  Stylesheet& styles = wb.styles;
  const StyleLengths marks = styles.lengths();
  const uint64_t rows = uint64_t{range.end.row} - range.start.row + 1;
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  if (reads_cell) seed_default_format(styles);
  const StyleLengths seeded = styles.lengths();
  const std::vector<std::optional<uint32_t>> shown = reads_cell ? shown_formats(*sheet, styles, range)
                                                                : std::vector<std::optional<uint32_t>>();

  // Each position is staged and written in one walk. Only interning can fail, and then the
  // positions written so far get back the styles `before` kept, as if none had been written.
  std::vector<uint32_t> before;  // each position's style, for the inverse
  before.reserve(rows * cols);
  if (applied) applied->reserve(rows * cols);
  bool changes = false;
  // Per key: whether the change leaves the format as it was, else the index it interned.
  struct Staged {
    bool unchanged = false;
    std::optional<uint32_t> index;
  };
  std::unordered_map<StageKey, Staged, StageKeyHash> memo;
  // The key met last and what it staged: runs of positions mostly share one.
  StageKey last_key;
  Staged last;
  bool any_last = false;

  CellMap& cells = sheet->cells;
  auto next = cells.lower_bound(CellPos{range.start.row, range.start.col});
  for (uint32_t r = range.start.row;; ++r) {
    seek_row(cells, next, CellPos{r, range.start.col});
    std::optional<uint32_t> row_style;
    if (reads_cell && !sheet->row_styles.empty())
      if (auto it = sheet->row_styles.find(r); it != sheet->row_styles.end() && it->second < styles.cell_xfs.size())
        row_style = it->second;
    for (uint32_t c = range.start.col;; ++c) {
      const CellPos pos{r, c};
      const bool has = next != cells.end() && next->first == pos;
      const std::optional<uint32_t> style = has ? next->second.style : std::nullopt;
      // What the change starts from: the cell's own format, else the format the position shows.
      const std::optional<uint32_t> base = !reads_cell ? std::nullopt
                                           : style     ? style
                                           : has       ? shown.back()
                                           : row_style ? row_style
                                                       : shown[c - range.start.col];
      const StageKey key{base, how.variant(r, c)};
      if (!any_last || !(last_key == key)) {
        Staged staged_here;
        if (auto hit = memo.find(key); hit != memo.end()) {
          staged_here = hit->second;
        } else {
          const CapturedFormat from = styles::resolve_cell_format(styles, base);
          CapturedFormat f = from;
          auto changed = how.change(f, key.variant);
          if (changed && reads_cell && f.eq(from)) {
            staged_here.unchanged = true;
          } else {
            auto interned = changed ? intern_captured_format(styles, f) : Err{std::move(changed).error()};
            if (!interned) {
              write_styles(cells, range, before, before.size());
              styles.truncate(marks);
              return Err{std::move(interned).error()};
            }
            staged_here.index = *interned;
          }
          memo.emplace(key, staged_here);
        }
        last_key = key;
        last = staged_here;
        any_last = true;
      }
      // A change that leaves the format as it was leaves the cell's own style in place.
      const uint32_t result = packed(last.unchanged ? style : last.index);
      if (applied) applied->push_back(result);
      if (result != packed(style)) {
        changes = true;
        before.push_back(put_style(cells, next, pos, result));
      } else {
        before.push_back(result);
        if (has) ++next;
      }
      if (c == range.end.col) break;
    }
    if (r == range.end.row) break;
  }

  OpList inverse;
  if (changes) inverse.push_back(Op{Op::SetStyles{sheet_id, range, std::move(before)}});
  else if (styles.lengths() == seeded) styles.truncate(marks);  // a default format seeded for nothing
  if (!(styles.lengths() == marks)) inverse.push_back(Op{Op::SetStyleTail{marks, {}}});
  return inverse;
}

// ---- style patches

// Unicode White_Space, for a font family that holds nothing else.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool blank_text(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (n == 1 && b >= 0x80) return false;  // not UTF-8, so not white space
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (i + k < s.size() ? static_cast<uint8_t>(s[i + k]) & 0x3F : 0);
    if (!is_white_space(c)) return false;
    i += n;
  }
  return true;
}

enum Edge : uint8_t { kTop = 1, kBottom = 2, kLeft = 4, kRight = 8 };

uint8_t preset_edges(BorderPreset p, const CellRange& range, uint32_t r, uint32_t c) {
  const bool r0 = r == range.start.row, r1 = r == range.end.row;
  const bool c0 = c == range.start.col, c1 = c == range.end.col;
  auto edges = [](bool top, bool bottom, bool left, bool right) {
    return static_cast<uint8_t>((top ? kTop : 0) | (bottom ? kBottom : 0) | (left ? kLeft : 0) | (right ? kRight : 0));
  };
  switch (p) {
    case BorderPreset::All: return edges(true, true, true, true);
    case BorderPreset::Inner: return edges(!r0, !r1, !c0, !c1);
    case BorderPreset::Horizontal: return edges(!r0, !r1, false, false);
    case BorderPreset::Vertical: return edges(false, false, !c0, !c1);
    case BorderPreset::Outer: return edges(r0, r1, c0, c1);
    case BorderPreset::Left: return edges(false, false, c0, false);
    case BorderPreset::Top: return edges(r0, false, false, false);
    case BorderPreset::Right: return edges(false, false, false, c1);
    case BorderPreset::Bottom: return edges(false, r1, false, false);
    case BorderPreset::None: return 0;
  }
  return 0;
}

BorderStyle line_style(BorderLineStyle s) {
  switch (s) {
    case BorderLineStyle::Solid: return BorderStyle::Thin;
    case BorderLineStyle::Dashed: return BorderStyle::Dashed;
    case BorderLineStyle::Dotted: return BorderStyle::Dotted;
    case BorderLineStyle::Double: return BorderStyle::Double;
  }
  return BorderStyle::Thin;
}

// What describes a font's face beside its name; a new name leaves them behind.
constexpr std::string_view kFaceChildren[] = {"family", "charset", "scheme"};

// A patch with its values checked once: they depend on nothing else.
struct PatchRange {
  const StylePatch& patch;
  const CellRange& range;
  std::optional<OpError> fault;  // the first check of the patch that fails
  std::optional<Color> text, fill, edge_color;

  PatchRange(const StylePatch& p, const CellRange& r) : patch(p), range(r) {
    auto color = [&](const std::optional<std::string>& given, std::optional<Color>& out) {
      if (!given || fault) return;
      auto parsed = parse_patch_color(*given);
      if (parsed) out = Color::rgb(std::move(parsed).value());
      else fault = std::move(parsed).error();
    };
    if (p.font_family && blank_text(*p.font_family)) fault = invalid_style("font family must not be empty");
    if (!fault && p.font_size && !(std::isfinite(*p.font_size) && *p.font_size >= 1 && *p.font_size <= 400))
      fault = invalid_style("font size must be between 1 and 400");
    color(p.text_color, text);
    color(p.fill_color, fill);
    if (p.borders) color(p.borders->color, edge_color);
  }

  Variant variant(uint32_t r, uint32_t c) const {
    if (!patch.borders || !patch.borders->preset || *patch.borders->preset == BorderPreset::None) return 0;
    return preset_edges(*patch.borders->preset, range, r, c);
  }

  Result<void, OpError> change(CapturedFormat& f, Variant edges) const {
    if (fault) return Err{*fault};
    for (StyleProperty s : patch.clear) {
      switch (s) {
        case StyleProperty::Bold: f.font.bold = false; break;
        case StyleProperty::Italic: f.font.italic = false; break;
        case StyleProperty::Strikethrough: f.font.strike = false; break;
        case StyleProperty::FontFamily:
          f.font.name.reset();
          f.font.extra = f.font.extra.without(kFaceChildren);
          break;
        case StyleProperty::FontSize: f.font.size_pt.reset(); break;
        case StyleProperty::TextColor: f.font.color.reset(); break;
        case StyleProperty::FillColor:
          f.fill.reset();
          f.fill_extra = {};
          break;
        case StyleProperty::Borders: f.border = Border{}; break;
        case StyleProperty::HorizontalAlignment: f.alignment.h.reset(); break;
        case StyleProperty::VerticalAlignment: f.alignment.v.reset(); break;
        case StyleProperty::TextWrapping: f.alignment.wrap_text = f.alignment.shrink_to_fit = false; break;
      }
    }
    if (patch.bold) f.font.bold = *patch.bold;
    if (patch.italic) f.font.italic = *patch.italic;
    if (patch.strikethrough) f.font.strike = *patch.strikethrough;
    if (patch.font_family) {
      f.font.name = *patch.font_family;
      f.font.extra = f.font.extra.without(kFaceChildren);
    }
    if (patch.font_size) f.font.size_pt = *patch.font_size;
    if (text) f.font.color = *text;
    if (fill) {
      f.fill = *fill;
      f.fill_extra = {};
    }
    if (patch.horizontal_alignment) {
      constexpr HorizontalAlignment kH[] = {HorizontalAlignment::Left, HorizontalAlignment::Center,
                                            HorizontalAlignment::Right};
      f.alignment.h = kH[static_cast<size_t>(*patch.horizontal_alignment)];
    }
    if (patch.vertical_alignment) {
      constexpr VerticalAlignment kV[] = {VerticalAlignment::Top, VerticalAlignment::Center, VerticalAlignment::Bottom};
      f.alignment.v = kV[static_cast<size_t>(*patch.vertical_alignment)];
    }
    if (patch.text_wrapping) {
      f.alignment.wrap_text = *patch.text_wrapping == TextWrapping::Wrap;
      f.alignment.shrink_to_fit = *patch.text_wrapping == TextWrapping::Clip;
    }
    if (patch.borders) patch_borders(f.border, *patch.borders, static_cast<uint8_t>(edges));
    return {};
  }

  void patch_borders(Border& b, const BorderPatch& p, uint8_t edges) const {
    std::optional<BorderEdge>* sides[] = {&b.top, &b.bottom, &b.left, &b.right};
    if (!p.preset) {
      for (auto* side : sides) {
        if (!*side) continue;
        if (p.style) {
          (*side)->style = line_style(*p.style);
          (*side)->extra = {};
        }
        if (edge_color) (*side)->color = edge_color;
      }
    } else if (*p.preset == BorderPreset::None) {
      b = Border{};
    } else {
      const BorderEdge edge{p.style ? line_style(*p.style) : BorderStyle::Thin, edge_color, {}};
      for (int i = 0; i < 4; ++i)
        if (edges & (1 << i)) *sides[i] = edge;
    }
  }
};

struct NumberFormatRange {
  const NumberFormatMutation& change_to;
  Variant variant(uint32_t, uint32_t) const { return 0; }
  Result<void, OpError> change(CapturedFormat& f, Variant) const {
    f.numberFormat = formatting::mutated_number_format(f.numberFormat, change_to);
    return {};
  }
};

// The block's position for a cell is its offset from the origin, wrapped at the block's sides.
struct BlockRange {
  const std::vector<CapturedFormat>& formats;
  uint32_t origin_row, origin_col, rows, cols;
  static uint64_t wrap(uint32_t at, uint32_t origin, uint32_t n) {
    const int64_t d = int64_t{at} - int64_t{origin};
    return static_cast<uint64_t>(((d % n) + n) % n);
  }
  Variant variant(uint32_t r, uint32_t c) const {
    return wrap(r, origin_row, rows) * cols + wrap(c, origin_col, cols);
  }
  Result<void, OpError> change(CapturedFormat& f, Variant at) const {
    f = formats[at];
    return {};
  }
};

}  // namespace

Result<std::string, OpError> parse_patch_color(std::string_view text) {
  std::string_view hex = text;
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  std::string out = "#";
  bool ok = hex.size() == 6;
  for (char c : hex) {
    if (!ok) break;
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out.push_back(c);
    else if (c >= 'A' && c <= 'F') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else ok = false;
  }
  if (!ok) return Err{invalid_style("invalid color " + quote_input(text) + "; expected #rrggbb")};
  return out;
}

Result<std::optional<uint32_t>, OpError> intern_captured_format(Stylesheet& styles, const CapturedFormat& f) {
  if (f.is_default()) return std::optional<uint32_t>();
  if (const auto* b = std::get_if<NumberFormat::Builtin>(&f.numberFormat.v))
    return std::optional<uint32_t>(styles.intern_with_builtin_id(f, b->id));
  auto index = styles.intern_with_custom_code(f, std::get<NumberFormat::Custom>(f.numberFormat.v).pattern);
  if (!index) return Err{OpError{OpError::NumFmtTableFull{}}};
  return std::optional<uint32_t>(*index);
}

Result<OpList, OpError> restore_formats(WorkbookModel& wb, SheetId sheet, const CellRange& range, uint32_t origin_row,
                                        uint32_t origin_col, const std::vector<CapturedFormat>& formats,
                                        uint32_t rows, uint32_t cols) {
  return format_range(wb, sheet, range, false, BlockRange{formats, origin_row, origin_col, rows, cols});
}

ArmResult apply_patch_style(WorkbookModel& wb, const Op::PatchStyle& op) {
  return format_range(wb, op.sheet, op.range, true, PatchRange(op.patch, op.range));
}

ArmResult apply_change_number_format(WorkbookModel& wb, const Op::ChangeNumberFormat& op) {
  return format_range(wb, op.sheet, op.range, true, NumberFormatRange{op.change});
}

ArmResult apply_restore_formats(WorkbookModel& wb, const Op::RestoreFormats& op) {
  if (op.rows == 0 || op.cols == 0 || op.formats.size() != uint64_t{op.rows} * op.cols)
    return Err{invalid_style("captured format dimensions do not match its cells")};
  QX_CHECK(sheet_of(wb, op.sheet));
  return restore_formats(wb, op.sheet, op.range, op.range.start.row, op.range.start.col, op.formats, op.rows, op.cols);
}

std::vector<CellPos> restyled_cells(const WorkbookModel& wb, const Op::SetStyles& restore) {
  std::vector<CellPos> out;
  const CellRange& r = restore.range;
  if (restore.sheet >= wb.sheets.size() || r.end.row < r.start.row || r.end.col < r.start.col) return out;
  const uint64_t cols = uint64_t{r.end.col} - r.start.col + 1;
  auto differs = [&](uint32_t row, uint32_t col, std::optional<uint32_t> now) {
    const uint64_t k = (uint64_t{row} - r.start.row) * cols + (col - r.start.col);
    if (k < restore.styles.size() && restore.styles[k] != packed(now)) out.push_back(CellPos{row, col});
  };
  CellRangeIter stored = wb.sheets[restore.sheet].cells_in(r);
  auto next = stored.next();
  for (uint32_t row = r.start.row;; ++row) {
    for (uint32_t col = r.start.col;; ++col) {
      const bool has = next && next->pos.row == row && next->pos.col == col;
      differs(row, col, has ? next->cell->style : std::nullopt);
      if (has) next = stored.next();
      if (col == r.end.col) break;
    }
    if (row == r.end.row) break;
  }
  return out;
}

ArmResult apply_set_styles(WorkbookModel& wb, const Op::SetStyles& op) {
  Sheet* sheet = QX_TRY(sheet_of(wb, op.sheet));
  const CellRange& r = op.range;
  if (r.end.row < r.start.row || r.end.col < r.start.col ||
      op.styles.size() != (uint64_t{r.end.row} - r.start.row + 1) * (uint64_t{r.end.col} - r.start.col + 1))
    return Err{invalid_style("style indexes do not match their cells")};
  const size_t known = wb.styles.cell_xfs.size();
  if (std::any_of(op.styles.begin(), op.styles.end(), [&](uint32_t s) { return s != kNone && s >= known; }))
    return Err{invalid_style("style index out of range")};
  std::vector<uint32_t> styles = op.styles;
  write_styles(sheet->cells, r, styles, styles.size());
  OpList inverse;
  inverse.push_back(Op{Op::SetStyles{op.sheet, r, std::move(styles)}});
  return inverse;
}

Result<OpList, OpError> apply_format_op(WorkbookModel& wb, const Op& op, std::vector<uint32_t>& applied) {
  applied.clear();
  if (const auto* p = op.as<Op::PatchStyle>())
    return format_range(wb, p->sheet, p->range, true, PatchRange(p->patch, p->range), &applied);
  if (const auto* n = op.as<Op::ChangeNumberFormat>())
    return format_range(wb, n->sheet, n->range, true, NumberFormatRange{n->change}, &applied);
  if (const auto* r = op.as<Op::RestoreFormats>(); r && r->rows && r->cols && r->formats.size() == uint64_t{r->rows} * r->cols) {
    QX_CHECK(sheet_of(wb, r->sheet));
    return format_range(wb, r->sheet, r->range, false,
                        BlockRange{r->formats, r->range.start.row, r->range.start.col, r->rows, r->cols}, &applied);
  }
  auto inverse = apply_op(wb, op);
  if (const auto* set = op.as<Op::SetStyles>(); set && inverse) applied = set->styles;
  return inverse;
}

ArmResult apply_set_style_tail(WorkbookModel& wb, const Op::SetStyleTail& op) {
  StyleTail previous = wb.styles.take_tail(op.lengths);
  const StyleLengths cut = wb.styles.lengths();
  wb.styles.append_tail(op.tail);
  OpList out;
  out.push_back(Op{Op::SetStyleTail{cut, std::move(previous)}});
  return out;
}

}  // namespace qx::apply
