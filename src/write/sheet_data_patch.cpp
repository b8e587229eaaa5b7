/*
 * Rewrites the text of a sheetData element to hold the current cells, while rows and cells that
 * did not change keep their authored bytes. scan records the byte offsets of rows, cells and
 * formula tags; analyse finds the source cells that changed and the formulas that cannot be kept;
 * Writer then merges source rows with the model's in rising order, copying byte ranges or writing
 * anew. Source and current positions differ once rows or columns move, and the context's maps
 * translate between them. Text that scan finds too loosely addressed yields no result instead of
 * an error.
 */
#include "write/sheet_data_patch.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "package/write.h"
#include "read/stream.h"
#include "write/fragments.h"
#include "write/number.h"
#include "write/worksheet.h"
#include "xml/tokenizer.h"

namespace qx::patch {

namespace {

constexpr uint32_t kMaxRows = 1048576;
constexpr uint32_t kMaxDepth = 64;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

struct SourceFormula {
  enum class Kind : uint8_t { None, Ordinary, Shared };
  Kind kind = Kind::None;
  bool self_closing = false;
  bool irregular = false;
  uint32_t si = 0;
  std::optional<CellRange> ref;
  size_t tag_start = 0, tag_end = 0;
};

// Offsets into the sheetData text. gap_start to start is what lies between the previous cell and
// this one, start to tag_end the start tag, tag_end to end the content and end tag. For a
// self-closing cell tag_end equals end.
struct SourceCell {
  size_t gap_start = 0, start = 0, tag_end = 0, end = 0;
  CellRef pos;
  int64_t formula = -1;  // into Scan::formulas
  bool self_closing = false;
  bool shared_string = false;
};

// Laid out like SourceCell, with row counted from zero. Its cells are the cell_count entries of
// Scan::cells from first_cell on, one unbroken run because rows are read one at a time.
struct SourceRow {
  size_t gap_start = 0, start = 0, tag_end = 0, end = 0;
  uint32_t row = 0;
  size_t first_cell = 0, cell_count = 0;  // into Scan::cells
  bool self_closing = false;
};

struct Scan {
  std::string start_tag, closing;
  size_t content_start = 0, content_end = 0;
  std::vector<SourceRow> rows;
  std::vector<SourceCell> cells;
  std::vector<SourceFormula> formulas;
};

Result<SourceFormula, PackageError> read_formula(const xml::Event& ev, bool empty) {
  SourceFormula f;
  f.kind = SourceFormula::Kind::Ordinary;
  f.self_closing = empty;
  f.tag_start = ev.begin;
  f.tag_end = ev.end;
  auto t = QX_TRY(read::attribute(ev, "t"));
  auto si = QX_TRY(read::attribute(ev, "si"));
  auto ref = QX_TRY(read::attribute(ev, "ref"));
  auto r1 = QX_TRY(read::attribute(ev, "r1"));
  auto r2 = QX_TRY(read::attribute(ev, "r2"));
  const bool shared = t && *t == "shared";
  std::optional<uint32_t> group = si ? parse_u32(trimmed(*si)) : std::nullopt;
  if (shared && group) {
    f.kind = SourceFormula::Kind::Shared;
    f.si = *group;
  }
  bool bad_ref = false;
  if (ref) {
    auto parsed = CellRange::parse_a1(*ref);
    if (parsed.ok()) f.ref = *parsed;
    else bad_ref = true;
  }
  // An irregular formula has attributes that are not rewritten for another address: r1 or r2, a
  // ref that does not parse, or a shared formula without a numeric si. keeps_formula keeps it only
  // where it stands.
  f.irregular = r1 || r2 || (shared && !group) || bad_ref;
  return f;
}

// None: the source is not addressed strictly enough to patch.
Result<std::optional<Scan>, PackageError> scan(std::string_view text) {
  Scan s;
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  // Counts the open elements: 0 before sheetData, 1 inside it, 2 inside a row, 3 inside a cell.
  // Self-closing tags arrive as one Empty event and do not change it.
  uint32_t depth = 0;
  bool row_open = false, cell_open = false;
  SourceRow row;
  SourceCell cell;
  size_t gap = 0;
  const std::optional<Scan> not_patchable;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{read::xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) return Err{PackageError::malformed("sheetData is not closed")};
    const bool start = ev->kind == xml::EventKind::Start, empty = ev->kind == xml::EventKind::Empty;
    if (start || empty) {
      const std::string_view local = local_name(ev->name);
      if (depth == 0) {
        if (empty) {
          SplitElement split = QX_TRY(split_empty_element(text, *ev, ev->end));
          s.start_tag = std::move(split.start_tag);
          s.closing = std::move(split.closing);
          s.content_start = s.content_end = ev->end;
          return std::optional<Scan>(std::move(s));
        }
        s.start_tag = std::string(text.substr(ev->begin, ev->end - ev->begin));
        s.content_start = gap = ev->end;
        depth = 1;
        continue;
      }
      if (depth == 1 && local == "row") {
        auto r = QX_TRY(read::attribute(*ev, "r"));
        std::optional<uint32_t> v = r ? parse_u32(trimmed(*r)) : std::nullopt;
        // Rows need a number from 1 to 1048576, greater than the one before, because Writer merges
        // by position in a single pass. After r="5" a second r="5" gives 4 <= 4 and the text is
        // declined.
        if (!v || *v < 1 || *v > kMaxRows || (!s.rows.empty() && *v - 1 <= s.rows.back().row)) return not_patchable;
        row = SourceRow{gap, ev->begin, ev->end, ev->end, *v - 1, s.cells.size(), 0, empty};
        if (empty) {
          s.rows.push_back(row);
          gap = ev->end;
          continue;
        }
        row_open = true;
      } else if (depth == 2 && row_open && local == "c") {
        auto r = QX_TRY(read::attribute(*ev, "r"));
        if (!r) return not_patchable;
        auto ref = CellRef::parse_a1(*r);
        // The reference must name this row and a column to the right of the previous cell. back()
        // belongs to this row once cell_count is above zero.
        if (!ref.ok() || ref->row != row.row || (row.cell_count > 0 && ref->col <= s.cells.back().pos.col))
          return not_patchable;
        auto t = QX_TRY(read::attribute(*ev, "t"));
        cell = SourceCell{row.cell_count > 0 ? s.cells.back().end : row.tag_end, ev->begin, ev->end, ev->end, *ref, -1,
                          empty, t && *t == "s"};
        if (empty) {
          s.cells.push_back(cell);
          ++row.cell_count;
          continue;
        }
        cell_open = true;
      } else if (depth == 3 && cell_open && local == "f") {
        SourceFormula f = QX_TRY(read_formula(*ev, empty));
        if (cell.formula >= 0) {
          s.formulas[static_cast<size_t>(cell.formula)] = f;
        } else {
          cell.formula = static_cast<int64_t>(s.formulas.size());
          s.formulas.push_back(f);
        }
        if (empty) continue;
      } else if (empty) {
        continue;
      }
      if (++depth > kMaxDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
      continue;
    }
    if (ev->kind != xml::EventKind::End) continue;
    if (depth > 0) --depth;
    if (depth == 2 && cell_open) {
      cell.end = ev->end;
      s.cells.push_back(cell);
      ++row.cell_count;
      cell_open = false;
    } else if (depth == 1 && row_open) {
      row.end = ev->end;
      s.rows.push_back(row);
      gap = ev->end;
      row_open = false;
    } else if (depth == 0) {
      s.closing = std::string(text.substr(ev->begin));
      s.content_end = ev->begin;
      return std::optional<Scan>(std::move(s));
    }
  }
}

std::optional<CellPos> to_current(const PatchContext& c, uint32_t row, uint32_t col) {
  auto r = source_to_current(c.maps.first, row);
  auto k = r ? source_to_current(c.maps.second, col) : std::nullopt;
  if (!k) return std::nullopt;
  return CellPos{*r, *k};
}

std::optional<CellPos> to_source(const PatchContext& c, CellPos pos) {
  auto r = current_to_source(c.maps.first, pos.row);
  auto k = r ? current_to_source(c.maps.second, pos.col) : std::nullopt;
  if (!k) return std::nullopt;
  return CellPos{*r, *k};
}

// Source positions of the cells deleted, changed or new; both maps keep their cells' order, so
// one pass over both sheets finds them.
std::set<CellPos> changed_cells(const PatchContext& c) {
  std::set<CellPos> changed;
  auto a = c.source.cells.begin(), a_end = c.source.cells.end();
  auto b = c.current.cells.begin(), b_end = c.current.cells.end();
  // a_at is the current position of *a and b_from the source position of *b; the settle calls
  // renew them after an iterator moves. Cells are compared in current positions but recorded in
  // source positions.
  CellPos a_at, b_from;
  auto settle_a = [&] {
    for (; a != a_end; ++a) {
      if (auto p = to_current(c, a->first.row, a->first.col)) {
        a_at = *p;
        return;
      }
      changed.insert(a->first);
    }
  };
  auto settle_b = [&] {
    // Cells in inserted rows or columns are passed over: they have no source position to report.
    for (; b != b_end; ++b)
      if (auto p = to_source(c, b->first)) {
        b_from = *p;
        return;
      }
  };
  settle_a();
  settle_b();
  while (a != a_end || b != b_end) {
    // With A1 and C1 in the source and A1 and B1 now, A1 is compared, B1 is new and adds its
    // source position, and C1 is left over and adds its own.
    if (b == b_end || (a != a_end && a_at < b->first)) {
      changed.insert(a->first);
      ++a;
      settle_a();
    } else if (a == a_end || b->first < a_at) {
      changed.insert(b_from);
      ++b;
      settle_b();
    } else {
      if (!a->second.identical(b->second)) changed.insert(a->first);
      ++a;
      ++b;
      settle_a();
      settle_b();
    }
  }
  return changed;
}

// All four edges must survive and lie as far apart as before. A1:A3 with a row inserted after row
// 1 maps rows 0 and 2 to 0 and 3, a distance of 3 instead of 2, so it fails.
bool keeps_shape(const PatchContext& c, const CellRange& r) {
  auto r1 = source_to_current(c.maps.first, r.start.row), r2 = source_to_current(c.maps.first, r.end.row);
  auto c1 = source_to_current(c.maps.second, r.start.col), c2 = source_to_current(c.maps.second, r.end.col);
  if (!r1 || !r2 || !c1 || !c2) return false;
  auto span = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
  return span(*r1, *r2) == r.end.row - r.start.row && span(*c1, *c2) == r.end.col - r.start.col;
}

bool any_changed_in(const std::set<CellPos>& changed, const CellRange& r) {
  for (auto it = changed.lower_bound({r.start.row, r.start.col}); it != changed.end() && it->row <= r.end.row; ++it) {
    if (it->col >= r.start.col && it->col <= r.end.col) return true;
    // The set is ordered by row, then column, so past the right edge the search jumps to the next
    // row's first column. The step back offsets the loop's ++it and lands no earlier than the
    // current entry, so the loop still advances.
    if (it->col > r.end.col) it = changed.lower_bound({it->row + 1, r.start.col}), --it;
  }
  return false;
}

// dissolved holds the si of shared groups that cannot be kept, array_masters the source cells of
// other formulas whose ref no longer holds.
struct Analysis {
  std::set<CellPos> changed;
  std::unordered_set<uint32_t> dissolved;
  std::set<CellPos> array_masters;
};

Analysis analyse(const PatchContext& c, const Scan& s) {
  Analysis a;
  a.changed = changed_cells(c);
  struct Group {
    bool dirty = false;
    std::optional<CellRange> master;
  };
  std::unordered_map<uint32_t, Group> groups;
  std::vector<std::pair<CellPos, CellRange>> ranges;
  for (const SourceCell& cell : s.cells) {
    if (cell.formula < 0) continue;
    const SourceFormula& f = s.formulas[static_cast<size_t>(cell.formula)];
    const CellPos p{cell.pos.row, cell.pos.col};
    if (f.kind == SourceFormula::Kind::Shared) {
      Group& g = groups[f.si];
      // Other members of a shared group take their formula from the master's text, so one changed
      // member marks the whole group.
      if (a.changed.contains(p)) g.dirty = true;
      if (f.ref) {
        if (g.master) g.dirty = true;
        g.master = f.ref;
      }
    } else if (f.ref) {
      ranges.emplace_back(p, *f.ref);
    }
  }
  for (const auto& [si, g] : groups)
    if (g.dirty || !g.master || !keeps_shape(c, *g.master)) a.dissolved.insert(si);
  // An array result belongs to its whole range, so a change to any cell in it, not just the
  // master, prevents keeping the formula.
  for (const auto& [p, ref] : ranges)
    if (!keeps_shape(c, ref) || any_changed_in(a.changed, ref)) a.array_masters.insert(p);
  return a;
}

// Writes the new sheetData, source row after source row, fresh rows between them.
class Writer {
 public:
  Writer(const PatchContext& c, std::string_view text, const Scan& s, const Analysis& a)
      : c_(c), text_(text), s_(s), a_(a), cursor_(c.current, c.strings.cells), source_cell_(c.source.cells.begin()),
        strings_(c.strings.cells.begin()) {}

  Result<std::string, PackageError> run() {
    out_.reserve(text_.size() + 256);
    out_ += s_.start_tag;
    auto height = c_.current.row_heights.begin();
    const auto heights_end = c_.current.row_heights.end();
    size_t next = 0;
    for (;;) {
      // Each round takes the smallest of three rows: the next surviving source row, the next model
      // cell and the next row height. With source rows 0 and 4 and a new cell in row 2, the rounds
      // handle 0, 2 and 4. A deleted source row is skipped with its text.
      std::optional<uint32_t> source_row;
      for (; next < s_.rows.size(); ++next)
        if ((source_row = source_to_current(c_.maps.first, s_.rows[next].row))) break;
      std::optional<uint32_t> r = source_row;
      auto earlier = [&](uint32_t x) { r = r ? std::min(*r, x) : x; };
      if (auto p = cursor_.peek()) earlier(p->row);
      if (height != heights_end) earlier(height->first);
      if (!r) break;
      if (height != heights_end && height->first == *r) ++height;
      if (source_row == r) {
        QX_CHECK(patch_row(s_.rows[next], *r));
        ++next;
      } else {
        auto h = c_.current.row_heights.find(*r);
        write::write_row(out_, *r, h == heights_end ? std::nullopt : std::optional<double>(h->second), cursor_,
                         c_.strings);
      }
    }
    const size_t tail = s_.rows.empty() ? s_.content_start : s_.rows.back().end;
    out_.append(text_.substr(tail, s_.content_end - tail));
    out_ += s_.closing;
    return std::move(out_);
  }

 private:
  std::string_view range(size_t from, size_t to) const { return text_.substr(from, to - from); }

  // This and source_string_index only move forward, so positions have to be asked for in rising
  // order; an earlier one would come back as absent.
  const Cell* source_cell(CellPos p) {
    const auto end = c_.source.cells.end();
    while (source_cell_ != end && source_cell_->first < p) ++source_cell_;
    return source_cell_ != end && source_cell_->first == p ? &source_cell_->second : nullptr;
  }

  std::optional<uint32_t> source_string_index(CellPos p) {
    const auto* end = c_.strings.cells.end();
    while (strings_ != end && strings_->first < p) ++strings_;
    return strings_ != end && strings_->first == p ? std::optional<uint32_t>(strings_->second) : std::nullopt;
  }

  bool keeps_formula(const SourceCell& x, CellPos p, CellPos at) const {
    if (x.formula < 0) return true;
    const SourceFormula& f = s_.formulas[static_cast<size_t>(x.formula)];
    // An irregular formula is kept only if its cell can be copied byte for byte: the same address
    // and no dollar signs in r, which is also the test patch_row makes.
    if (f.irregular && (x.pos.abs_row || x.pos.abs_col || p.row != at.row || p.col != at.col)) return false;
    if (f.kind == SourceFormula::Kind::Ordinary && f.ref && a_.array_masters.contains(p)) return false;
    if (f.kind == SourceFormula::Kind::Shared && a_.dissolved.contains(f.si)) return false;
    return true;
  }

  // The cell at its new address, the ref of its formula moved with it.
  Result<void, PackageError> preserve_moved(std::string& buf, const SourceCell& x, CellPos at) {
    FragmentElement tag = QX_TRY(first_fragment_element(range(x.start, x.tag_end)));
    package::set_attribute(tag.attributes, "r", "r", CellRef{at.row, at.col}.to_a1());
    write_start_tag(buf, tag.name, tag.attributes, x.self_closing);
    if (x.self_closing) return {};
    const SourceFormula* f = x.formula >= 0 ? &s_.formulas[static_cast<size_t>(x.formula)] : nullptr;
    if (f && f->ref) {
      const CellRange& ref = *f->ref;
      auto r1 = source_to_current(c_.maps.first, ref.start.row), r2 = source_to_current(c_.maps.first, ref.end.row);
      auto c1 = source_to_current(c_.maps.second, ref.start.col), c2 = source_to_current(c_.maps.second, ref.end.col);
      if (r1 && r2 && c1 && c2) {
        // keeps_formula let this formula through, so keeps_shape has shown that all four edges
        // map. A row inserted above turns B2:B4 into B3:B5. Dollar signs alone also cause a
        // rewrite, as the moved range is built without them.
        CellRange moved{{std::min(*r1, *r2), std::min(*c1, *c2)}, {std::max(*r1, *r2), std::max(*c1, *c2)}};
        bool flags = ref.start.abs_row || ref.start.abs_col || ref.end.abs_row || ref.end.abs_col;
        if (flags || moved.start.row != ref.start.row || moved.start.col != ref.start.col ||
            moved.end.row != ref.end.row || moved.end.col != ref.end.col) {
          buf += range(x.tag_end, f->tag_start);
          FragmentElement ftag = QX_TRY(first_fragment_element(range(f->tag_start, f->tag_end)));
          package::set_attribute(ftag.attributes, "ref", "ref", moved.to_a1());
          write_start_tag(buf, ftag.name, ftag.attributes, f->self_closing);
          buf += range(f->tag_end, x.end);
          return {};
        }
      }
    }
    buf += range(x.tag_end, x.end);
    return {};
  }

  Result<void, PackageError> patch_row(const SourceRow& row, uint32_t r) {
    // Cells are gathered in buf first, since emit_row needs the first and last column written to
    // settle the row's start tag.
    std::string buf;
    std::optional<uint32_t> first, last;
    auto written = [&](uint32_t col) {
      if (!first) first = col;
      last = col;
    };
    const SourceCell* cells = s_.cells.data() + row.first_cell;
    size_t i = 0;
    for (;;) {
      std::optional<uint32_t> source_col;
      for (; i < row.cell_count; ++i)
        if ((source_col = source_to_current(c_.maps.second, cells[i].pos.col))) break;
      std::optional<CellPos> m = cursor_.peek();
      const bool model_here = m && m->row == r;
      if (!source_col && !model_here) break;
      const uint32_t col = !source_col ? m->col : model_here ? std::min(*source_col, m->col) : *source_col;
      const bool has_m = model_here && m->col == col;
      // Only the model has a cell at this column, so it is written fresh and the source cell, if
      // there is one, waits for a later round.
      if (source_col != col) {
        cursor_.write_next(buf, c_.strings);
        written(col);
        continue;
      }
      const SourceCell& x = cells[i++];
      const CellPos p{x.pos.row, x.pos.col}, at{r, col};
      const Cell* cur = has_m ? cursor_.peek_cell() : nullptr;
      const Cell* src = source_cell(p);
      bool candidate;
      if (cur && src && cur->identical(*src)) {
        candidate = true;
        // A t="s" cell stores an index, so an equal value is not enough: if the recorded index is
        // 7 and the string now resolves to 5, the cell is written again.
        if (x.shared_string) {
          std::optional<uint32_t> index = source_string_index(at);
          candidate = index && write::resolve_shared_string_index(*cur, index, c_.strings) == index;
        }
      } else {
        // A source cell that neither model holds is kept as authored, provided its formula can be
        // kept.
        candidate = !cur && !src;
      }
      if (!cur && src) continue;  // cleared
      // The cursor skips the model's cell because the copied bytes stand for it; otherwise the
      // next round would write that cell a second time.
      if (candidate && keeps_formula(x, p, at)) {
        if (has_m) cursor_.skip();
        buf += range(x.gap_start, x.start);
        if (!x.pos.abs_row && !x.pos.abs_col && p.row == r && p.col == col) buf += range(x.start, x.end);
        else QX_CHECK(preserve_moved(buf, x, at));
        written(col);
      } else if (has_m) {
        buf += range(x.gap_start, x.start);
        cursor_.write_next(buf, c_.strings);
        written(col);
      }
    }
    return emit_row(row, r, buf, first, last);
  }

  Result<void, PackageError> emit_row(const SourceRow& row, uint32_t r, const std::string& buf,
                                      std::optional<uint32_t> first, std::optional<uint32_t> last) {
    // Parsed only on demand: a row with nothing to alter has its start tag copied as bytes.
    // rewrite is set only after parsed() has succeeded, so tag holds a value wherever rewrite is
    // true.
    std::optional<FragmentElement> tag;
    auto parsed = [&]() -> Result<FragmentElement*, PackageError> {
      if (!tag) tag = QX_TRY(first_fragment_element(range(row.start, row.tag_end)));
      return &*tag;
    };
    bool rewrite = false;
    if (row.row != r) {
      FragmentElement* t = QX_TRY(parsed());
      package::set_attribute(t->attributes, "r", "r", std::to_string(uint64_t{r} + 1));
      rewrite = true;
    }
    auto now = c_.current.row_heights.find(r);
    auto then = c_.source.row_heights.find(row.row);
    const bool has_now = now != c_.current.row_heights.end(), had = then != c_.source.row_heights.end();
    // The source height is looked up at the row's old number and the current one at its new
    // number. A difference removes ht, customHeight and hidden together, so none of them outlives
    // the height it described.
    if (has_now != had || (has_now && !(now->second == then->second))) {
      FragmentElement* t = QX_TRY(parsed());
      for (std::string_view a : {"ht", "customHeight", "hidden"}) package::remove_attribute(t->attributes, a);
      if (has_now) {
        char number[write::kNumberChars];
        std::string ht(number, write::write_number(number, now->second));
        t->attributes.push_back({"ht", ht});
        t->attributes.push_back({"customHeight", "1"});
        if (ht == "0") t->attributes.push_back({"hidden", "1"});
      }
      rewrite = true;
    }
    if (first && range(row.start, row.tag_end).find("spans") != std::string_view::npos) {
      FragmentElement* t = QX_TRY(parsed());
      for (RawAttribute& a : t->attributes) {
        if (local_name(a.name) != "spans") continue;
        std::string_view v = trimmed(a.value);
        size_t colon = v.find(':');
        if (colon == std::string_view::npos) continue;
        auto lo = parse_u32(v.substr(0, colon)), hi = parse_u32(v.substr(colon + 1));
        // spans counts columns from one. It is changed only when a written cell falls outside it:
        // "1:3" with columns 0 to 4 written becomes "1:5", while a range already wide enough
        // stays.
        if (!lo || !hi || (*lo <= *first + 1 && *hi >= *last + 1)) continue;
        a.value = std::to_string(uint64_t{*first} + 1) + ":" + std::to_string(uint64_t{*last} + 1);
        rewrite = true;
      }
    }
    out_ += range(row.gap_start, row.start);
    // A self-closing row that gained no cells stays self-closing; one that gained cells gets a
    // separate start tag here and its end tag below.
    if (row.self_closing && !first) {
      if (!rewrite) out_ += range(row.start, row.tag_end);
      else write_start_tag(out_, tag->name, tag->attributes, true);
      return {};
    }
    if (!rewrite && !row.self_closing) {
      out_ += range(row.start, row.tag_end);
    } else {
      FragmentElement* t = QX_TRY(parsed());
      write_start_tag(out_, t->name, t->attributes, false);
    }
    out_ += buf;
    if (row.self_closing) {
      write_end_tag(out_, QX_TRY(parsed())->name);
    } else {
      // Whatever follows the last source cell, the row's end tag included, is copied even if that
      // cell itself was dropped.
      const size_t after = row.cell_count ? s_.cells[row.first_cell + row.cell_count - 1].end : row.tag_end;
      out_ += range(after, row.end);
    }
    return {};
  }

  const PatchContext& c_;
  std::string_view text_;
  const Scan& s_;
  const Analysis& a_;
  write::CellCursor cursor_;
  CellMap::const_iterator source_cell_;
  const read::SharedStringCells::Entry* strings_;
  std::string out_;
};

}  // namespace

Result<std::optional<std::string>, PackageError> patch_sheet_data(const PatchContext& context, std::string_view text) {
  std::optional<Scan> s = QX_TRY(scan(text));
  if (!s) return std::optional<std::string>();
  const Analysis a = analyse(context, *s);
  // Writer keeps references to the scan and the analysis, so both have to outlive run().
  Writer w(context, text, *s, a);
  return std::optional<std::string>(QX_TRY(w.run()));
}

}  // namespace qx::patch
