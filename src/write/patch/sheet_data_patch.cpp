#include "write/patch/sheet_data_patch.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/pages.h"
#include "base/parallel.h"
#include "package/write.h"
#include "read/stream.h"
#include "write/patch/fragments.h"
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
  CellPos cell;  // where it stands

  // Whether the analysis of a sheet needs it: shared ones and those with a range.
  bool weighed() const { return kind == Kind::Shared || ref; }
};

struct SourceCell {
  size_t gap_start = 0, start = 0, tag_end = 0, end = 0;
  CellRef pos;
  int64_t formula = -1;  // into Scan::formulas
  bool self_closing = false;
  bool shared_string = false;
  bool numbered = true;  // false: placed after the cell before it, with no r of its own
};

// Offsets into the sheetData text, which scan() takes only below 4 GiB: a scan keeps one row
// record for every row of a large sheet.
using Offset = uint32_t;
Offset offset(size_t at) { return static_cast<Offset>(at); }

struct SourceRow {
  Offset gap_start = 0, start = 0, tag_end = 0, end = 0;
  Offset cells_end = 0;  // the end of its last cell
  uint32_t row = 0;
  uint32_t cell_count = 0, first_col = 0, last_col = 0;
  bool self_closing = false;
  // What decides whether the row can be copied whole: its spans (1-based columns the cells must
  // lie in; unknown with more than one spans attribute), and its cells' "$" markers and
  // shared-string references.
  bool spans_known = true;
  uint32_t spans_first = 0, spans_last = UINT32_MAX;
  bool marked = false, shared_strings = false;
  // False: numbered after the row before it, with no r of its own. Such rows and cells are
  // written with their r, so that nothing the patch drops or adds before them moves them.
  bool numbered = true;
};

// What a scan keeps: every row, and of the cells only the formulas the analysis weighs; a scan
// of one row (to patch it) keeps its cells and all their formulas.
struct Scan {
  std::string start_tag, closing;
  size_t content_start = 0, content_end = 0;
  std::string_view name;  // of sheetData, as written
  pages::Vector<SourceRow> rows;
  pages::Vector<SourceCell> cells;
  pages::Vector<SourceFormula> formulas;
};

using Value = std::optional<std::string_view>;

SourceFormula formula_of(size_t tag_start, size_t tag_end, bool empty, Value t, Value si, Value ref, Value r1, Value r2) {
  SourceFormula f;
  f.kind = SourceFormula::Kind::Ordinary;
  f.self_closing = empty;
  f.tag_start = tag_start;
  f.tag_end = tag_end;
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
  f.irregular = r1 || r2 || (shared && !group) || bad_ref;
  return f;
}

Result<SourceFormula, PackageError> read_formula(const xml::Event& ev, bool empty) {
  auto t = QX_TRY(read::attribute(ev, "t"));
  auto si = QX_TRY(read::attribute(ev, "si"));
  auto ref = QX_TRY(read::attribute(ev, "ref"));
  auto r1 = QX_TRY(read::attribute(ev, "r1"));
  auto r2 = QX_TRY(read::attribute(ev, "r2"));
  auto v = [](const std::optional<std::string>& x) { return x ? Value(*x) : Value(); };
  return formula_of(ev.begin, ev.end, empty, v(t), v(si), v(ref), v(r1), v(r2));
}

// The two numbers of a spans value, or none when it has no ":" or a side is not a number.
std::optional<std::pair<uint32_t, uint32_t>> spans_bounds(std::string_view value) {
  std::string_view v = trimmed(value);
  size_t colon = v.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto lo = parse_u32(v.substr(0, colon)), hi = parse_u32(v.substr(colon + 1));
  if (!lo || !hi) return std::nullopt;
  return std::pair{*lo, *hi};
}

// Where a scan stopped: after the sheetData start tag (to go on in stretches or not), at its
// end tag, at source text that cannot be patched, or, for a stretch of the body, at the end of
// the stretch or at something only the whole scan can judge.
enum class Stop : uint8_t { Opened, Closed, NotPatchable, StretchEnd, Undecided };

// The scan of the sheetData text from its start, of one stretch of whole rows of its body
// (depth 1 at the start, the sheetData end tag only in the last stretch), or of one row already
// scanned. A stretch leaves everything it cannot judge alone (failures, rows out of order,
// comments and other markup in which a split could lie) to the whole scan.
enum class Pass : uint8_t { Whole, Stretch, Row };

class ScanPass {
 public:
  // `row` numbers the row of a Row pass when its tag has no r.
  ScanPass(std::string_view text, Scan& s, Pass pass, size_t from = 0, bool last = true, uint32_t row = 0)
      : text_(text),
        s_(s),
        stretch_(pass == Pass::Stretch),
        one_row_(pass == Pass::Row),
        last_(last),
        row_hint_(row) {
    if (pass != Pass::Whole) depth_ = 1, gap_ = from;
  }

  Result<Stop, PackageError> run(xml::Tokenizer& reader) {
    for (;;) {
      auto ev = reader.next();
      if (!ev.ok()) return stretch_ ? Result<Stop, PackageError>(Stop::Undecided) : Err{read::xml_error(ev.error())};
      const xml::EventKind kind = ev->kind;
      if (kind == xml::EventKind::Eof) {
        if (one_row_ && !s_.rows.empty()) return Stop::StretchEnd;
        if (!stretch_) return Err{PackageError::malformed("sheetData is not closed")};
        return depth_ == 1 && !row_open_ && !last_ ? Stop::StretchEnd : Stop::Undecided;
      }
      if (stretch_ && kind != xml::EventKind::Start && kind != xml::EventKind::Empty && kind != xml::EventKind::End &&
          kind != xml::EventKind::Text && kind != xml::EventKind::Ref)
        return Stop::Undecided;
      std::optional<Stop> stop;
      if (kind == xml::EventKind::Start || kind == xml::EventKind::Empty) stop = QX_TRY(tag(*ev, kind == xml::EventKind::Empty));
      else if (kind == xml::EventKind::End) stop = QX_TRY(end(*ev));
      if (stop) return stretch_ && *stop == Stop::NotPatchable ? Stop::Undecided : *stop;
    }
  }

 private:
  Result<std::optional<Stop>, PackageError> tag(const xml::Event& ev, bool empty) {
    const std::string_view local = local_name(ev.name);
    if (depth_ == 0) {
      if (empty) {
        SplitElement split = QX_TRY(split_empty_element(text_, ev, ev.end));
        s_.start_tag = std::move(split.start_tag);
        s_.closing = std::move(split.closing);
        s_.content_start = s_.content_end = ev.end;
        return std::optional<Stop>(Stop::Closed);
      }
      s_.start_tag = std::string(text_.substr(ev.begin, ev.end - ev.begin));
      s_.content_start = gap_ = ev.end;
      s_.name = ev.name;
      depth_ = 1;
      return std::optional<Stop>(Stop::Opened);
    }
    if (depth_ == 1 && local == "row") {
      static constexpr std::string_view kRowNames[] = {"r", "spans"};
      read::AttributeWalk walk(ev, kRowNames);
      std::string scratch;
      auto r = QX_TRY(walk.view(0, scratch));
      std::optional<uint32_t> v = r ? parse_u32(trimmed(*r)) : std::nullopt;
      // A row without r follows the one before it, which a stretch does not know.
      if (!r && !stretch_) v = one_row_ ? row_hint_ + 1 : s_.rows.empty() ? 1 : s_.rows.back().row + 2;
      if (!v || *v < 1 || *v > kMaxRows || (!s_.rows.empty() && *v - 1 <= s_.rows.back().row))
        return std::optional<Stop>(Stop::NotPatchable);
      const Offset tag_end = offset(ev.end);
      row_ = SourceRow{offset(gap_), offset(ev.begin), tag_end, tag_end, tag_end, *v - 1, 0, 0, 0, empty};
      row_.numbered = r.has_value();
      const std::string_view tag_text = text_.substr(ev.begin, ev.end - ev.begin);
      if (const size_t mention = tag_text.find("spans"); mention != std::string_view::npos) {
        if (tag_text.find("spans", mention + 1) != std::string_view::npos) {
          row_.spans_known = false;
        } else if (auto spans = QX_TRY(walk.view(1, scratch))) {
          if (auto bounds = spans_bounds(*spans)) std::tie(row_.spans_first, row_.spans_last) = *bounds;
        }
      }
      if (empty) {
        s_.rows.push_back(row_);
        gap_ = ev.end;
        return std::optional<Stop>(one_row_ ? std::optional<Stop>(Stop::StretchEnd) : std::nullopt);
      }
      row_open_ = true;
    } else if (depth_ == 2 && row_open_ && local == "c") {
      static constexpr std::string_view kCellNames[] = {"r", "t"};
      read::AttributeWalk walk(ev, kCellNames);
      std::string scratch;
      auto r = QX_TRY(walk.view(0, scratch));
      CellRef implied{row_.row, row_.cell_count > 0 ? row_.last_col + 1 : 0, false, false};
      if (!r && implied.col >= 16384) return std::optional<Stop>(Stop::NotPatchable);
      auto ref = r ? CellRef::parse_a1(*r) : Result<CellRef, AddressError>(implied);
      if (!ref.ok() || ref->row != row_.row || (row_.cell_count > 0 && ref->col <= row_.last_col))
        return std::optional<Stop>(Stop::NotPatchable);
      auto t = QX_TRY(walk.view(1, scratch));
      row_.marked = row_.marked || ref->abs_row || ref->abs_col || !r;
      row_.shared_strings = row_.shared_strings || (t && *t == "s");
      cell_ = SourceCell{row_.cells_end, ev.begin, ev.end, ev.end, *ref, -1, empty, t && *t == "s", r.has_value()};
      if (empty) {
        end_cell();
        return std::optional<Stop>();
      }
      cell_open_ = true;
    } else if (depth_ == 3 && cell_open_ && local == "f") {
      SourceFormula f = QX_TRY(read_formula(ev, empty));
      if (cell_.formula >= 0) {
        s_.formulas[static_cast<size_t>(cell_.formula)] = f;
      } else {
        cell_.formula = static_cast<int64_t>(s_.formulas.size());
        s_.formulas.push_back(f);
      }
      if (empty) return std::optional<Stop>();
    } else if (empty) {
      return std::optional<Stop>();
    }
    if (++depth_ > kMaxDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
    return std::optional<Stop>();
  }

  Result<std::optional<Stop>, PackageError> end(const xml::Event& ev) {
    if (depth_ > 0) --depth_;
    if (depth_ == 2 && cell_open_) {
      cell_.end = ev.end;
      end_cell();
      cell_open_ = false;
    } else if (depth_ == 1 && row_open_) {
      row_.end = offset(ev.end);
      s_.rows.push_back(row_);
      gap_ = ev.end;
      row_open_ = false;
      if (one_row_) return std::optional<Stop>(Stop::StretchEnd);
    } else if (depth_ == 0) {
      if (stretch_ && !last_) return std::optional<Stop>(Stop::Undecided);
      s_.closing = std::string(text_.substr(ev.begin));
      s_.content_end = ev.begin;
      return std::optional<Stop>(Stop::Closed);
    }
    return std::optional<Stop>();
  }

  void end_cell() {
    if (row_.cell_count++ == 0) row_.first_col = cell_.pos.col;
    row_.last_col = cell_.pos.col;
    row_.cells_end = offset(cell_.end);
    if (one_row_) {
      s_.cells.push_back(cell_);
    } else if (cell_.formula >= 0) {
      // Kept only when the analysis weighs it; a cell's formula is the last one pushed.
      SourceFormula& f = s_.formulas[static_cast<size_t>(cell_.formula)];
      f.cell = {cell_.pos.row, cell_.pos.col};
      if (!f.weighed()) s_.formulas.pop_back();
    }
  }

  std::string_view text_;
  Scan& s_;
  bool stretch_, one_row_, last_;
  uint32_t row_hint_;
  uint32_t depth_ = 0;
  size_t gap_ = 0;
  bool row_open_ = false, cell_open_ = false;
  SourceRow row_;
  SourceCell cell_;
};

// A stretch of rows scanned without the tokenizer, for the common shape of a sheetData: rows of
// cells whose children are elements and text. It reads what ScanPass reads and gives the same
// rows and formulas; on anything else (comments and other markup, references or non-ASCII bytes
// in attribute values, repeated attributes, elements other than rows and cells where those
// stand, rows or cells out of order) it gives up, and ScanPass takes the stretch. The text was
// read whole by the tokenizer when the workbook was opened, so it is well-formed.
class QuickRows {
 public:
  QuickRows(std::string_view text, Scan& s, std::string_view sheet_data_name)
      : text_(text), s_(s), sheet_data_(sheet_data_name) {}

  // The stretch [from, to); the last one ends with the sheetData end tag.
  bool run(size_t from, size_t to, bool last) {
    size_t gap = from;
    for (size_t at = from;;) {
      const size_t open = next_open(at);
      if (open >= to) return !last && open == to;
      Tag tag;
      if (!read_tag(open, to, tag)) return false;
      if (tag.end_tag) {
        if (!last || tag.name != sheet_data_) return false;
        s_.closing = std::string(text_.substr(open));
        s_.content_end = open;
        return true;
      }
      if (local_name(tag.name) != "row" || !row(tag, gap, to)) return false;
      at = gap = s_.rows.back().end;
    }
  }

 private:
  // Plain pointers and lengths: a tag is read for every element of a large part, and its
  // attributes are left uninitialised past `count`.
  struct Attribute {
    const char* name;
    const char* value;
    uint32_t name_size, value_size;
  };
  struct Tag {
    std::string_view name;
    size_t begin, end;
    bool end_tag, empty;
    Attribute attrs[8];
    size_t count;
    std::optional<std::string_view> value(std::string_view local) const {
      for (size_t i = 0; i < count; ++i)
        if (local_name(std::string_view(attrs[i].name, attrs[i].name_size)) == local)
          return std::string_view(attrs[i].value, attrs[i].value_size);
      return std::nullopt;
    }
  };

  static bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // The next "<" from `at` on; most are a few bytes away, where a loop beats memchr.
  size_t next_open(size_t at) const {
    const size_t near = std::min(text_.size(), at + 16);
    for (; at < near; ++at)
      if (text_[at] == '<') return at;
    return text_.find('<', at);
  }
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '-' || c == '.';
  }

  // The tag at `open`; false for anything but a start, empty or end tag of plain attributes.
  bool read_tag(size_t open, size_t to, Tag& tag) const {
    size_t at = open + 1;
    if (at >= to) return false;
    tag.count = 0;
    tag.end_tag = text_[at] == '/';
    if (tag.end_tag) ++at;
    const size_t name = at;
    while (at < to && name_char(text_[at])) ++at;
    if (at == name) return false;
    tag.name = text_.substr(name, at - name);
    tag.begin = open;
    for (;;) {
      const size_t before = at;
      while (at < to && space(text_[at])) ++at;
      if (at >= to) return false;
      const char c = text_[at];
      if (c == '>' || (c == '/' && !tag.end_tag && at + 1 < to && text_[at + 1] == '>')) {
        tag.empty = c == '/';
        tag.end = at + (tag.empty ? 2 : 1);
        return true;
      }
      if (tag.end_tag || at == before || tag.count == std::size(tag.attrs)) return false;
      const size_t attr = at;
      while (at < to && name_char(text_[at])) ++at;
      if (at == attr) return false;
      const std::string_view attr_name = text_.substr(attr, at - attr);
      while (at < to && space(text_[at])) ++at;
      if (at >= to || text_[at] != '=') return false;
      ++at;
      while (at < to && space(text_[at])) ++at;
      if (at >= to || (text_[at] != '"' && text_[at] != '\'')) return false;
      const char quote = text_[at];
      size_t close = at + 1;
      for (; close < to && text_[close] != quote; ++close) {
        const char v = text_[close];
        if (v == '&' || v == '<' || static_cast<unsigned char>(v) >= 0x80) return false;
      }
      if (close >= to) return false;
      for (size_t i = 0; i < tag.count; ++i)
        if (std::string_view(tag.attrs[i].name, tag.attrs[i].name_size) == attr_name) return false;
      tag.attrs[tag.count++] = {attr_name.data(), text_.data() + at + 1, static_cast<uint32_t>(attr_name.size()),
                                static_cast<uint32_t>(close - at - 1)};
      at = close + 1;
    }
  }

  bool row(const Tag& tag, size_t gap, size_t to) {
    std::optional<std::string_view> r = tag.value("r");
    std::optional<uint32_t> v = r ? parse_u32(trimmed(*r)) : std::nullopt;
    if (!v || *v < 1 || *v > kMaxRows || (!s_.rows.empty() && *v - 1 <= s_.rows.back().row)) return false;
    const Offset tag_end = offset(tag.end);
    SourceRow row{offset(gap), offset(tag.begin), tag_end, tag_end, tag_end, *v - 1, 0, 0, 0, tag.empty};
    const std::string_view tag_text = text_.substr(tag.begin, tag.end - tag.begin);
    if (const size_t mention = tag_text.find("spans"); mention != std::string_view::npos) {
      if (tag_text.find("spans", mention + 1) != std::string_view::npos) {
        row.spans_known = false;
      } else if (auto spans = tag.value("spans")) {
        if (auto bounds = spans_bounds(*spans)) std::tie(row.spans_first, row.spans_last) = *bounds;
      }
    }
    for (size_t at = tag.end; !row.self_closing;) {
      const size_t open = next_open(at);
      Tag t;
      if (open >= to || !read_tag(open, to, t)) return false;
      if (t.end_tag) {
        if (local_name(t.name) != "row") return false;
        row.end = offset(t.end);
        break;
      }
      if (local_name(t.name) != "c" || !cell(t, row, to)) return false;
      at = row.cells_end;
    }
    s_.rows.push_back(row);
    return true;
  }

  bool cell(const Tag& tag, SourceRow& row, size_t to) {
    std::optional<std::string_view> r = tag.value("r");
    if (!r) return false;
    auto ref = CellRef::parse_a1(*r);
    if (!ref.ok() || ref->row != row.row || (row.cell_count > 0 && ref->col <= row.last_col)) return false;
    std::optional<std::string_view> t = tag.value("t");
    row.marked = row.marked || ref->abs_row || ref->abs_col;
    row.shared_strings = row.shared_strings || (t && *t == "s");
    size_t end = tag.end;
    std::optional<SourceFormula> formula;
    for (uint32_t depth = 0; !tag.empty;) {
      const size_t open = next_open(end);
      if (open + 1 >= to) return false;
      const bool closing = text_[open + 1] == '/';
      const size_t name = open + 1 + closing;
      size_t at = name;
      while (at < to && name_char(text_[at])) ++at;
      const std::string_view local = local_name(text_.substr(name, at - name));
      if (at == name) return false;
      if (closing) {
        while (at < to && space(text_[at])) ++at;
        if (at >= to || text_[at] != '>') return false;
        end = at + 1;
        if (depth == 0) {
          if (local != "c") return false;
          break;
        }
        --depth;
        continue;
      }
      if (depth == 0 && local == "f") {
        Tag f;
        if (!read_tag(open, to, f)) return false;
        formula = formula_of(f.begin, f.end, f.empty, f.value("t"), f.value("si"), f.value("ref"), f.value("r1"),
                             f.value("r2"));
        end = f.end;
        if (!f.empty && ++depth > kMaxDepth - 3) return false;
        continue;
      }
      // Any other child: only where its start tag ends, and whether it closes itself.
      if (at >= to || !(space(text_[at]) || text_[at] == '>' || text_[at] == '/')) return false;
      for (char quote = 0;; ++at) {
        if (at >= to) return false;
        const char c = text_[at];
        if (quote) {
          if (c == quote) quote = 0;
          else if (c == '<') return false;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>' || c == '<') {
          if (c == '<') return false;
          break;
        }
      }
      end = at + 1;
      if (text_[at - 1] != '/' && ++depth > kMaxDepth - 3) return false;
    }
    if (row.cell_count++ == 0) row.first_col = ref->col;
    row.last_col = ref->col;
    row.cells_end = offset(end);
    if (formula && formula->weighed()) {
      formula->cell = {ref->row, ref->col};
      s_.formulas.push_back(*formula);
    }
    return true;
  }

  std::string_view text_;
  Scan& s_;
  std::string_view sheet_data_;
};

// The first row start tag named `row` at or after `from` and before `to`.
size_t row_tag(std::string_view text, std::string_view row, size_t from, size_t to) {
  for (size_t at = from;; ++at) {
    at = text.find(row, at);
    if (at == std::string_view::npos || at >= to) return std::string_view::npos;
    const char c = at + row.size() < text.size() ? text[at + row.size()] : '\0';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>') return at;
  }
}

constexpr size_t kMinStretch = size_t{2} << 20;
constexpr size_t kRowsFromPages = pages::Allocator<SourceRow>::kMin / sizeof(SourceRow) + 1;

// The body scanned in stretches of whole rows on several threads and joined in order; none
// when it is small or a stretch met what only the whole scan can judge.
std::optional<Scan> scan_in_stretches(std::string_view text, Scan head, size_t body_start,
                                      std::string_view sheet_data_name) {
  const size_t close = text.rfind("</");
  if (close == std::string_view::npos || close <= body_start) return std::nullopt;
  const unsigned n = parallel::slice_count(close - body_start, kMinStretch);
  if (n < 2) return std::nullopt;
  const size_t colon = sheet_data_name.rfind(':');
  const std::string row =
      "<" + std::string(colon == std::string_view::npos ? std::string_view() : sheet_data_name.substr(0, colon + 1)) + "row";
  std::vector<size_t> starts{body_start};
  for (unsigned i = 1; i < n; ++i) {
    const size_t at = row_tag(text, row, std::max(body_start + (close - body_start) / n * i, starts.back() + 1), close);
    if (at == std::string_view::npos) break;
    starts.push_back(at);
  }
  if (starts.size() < 2) return std::nullopt;

  std::vector<Scan> parts(starts.size());
  std::vector<bool> ok(starts.size());
  parallel::run_slices(static_cast<unsigned>(starts.size()), [&](unsigned i) {
    const bool last = i + 1 == starts.size();
    const size_t end = last ? text.size() : starts[i + 1];
    // Room from the start for the rows of a stretch of short rows, so that growing never goes
    // through the thread's heap, whose freed blocks would stay resident.
    parts[i].rows.reserve(std::max((end - starts[i]) / 64, kRowsFromPages));
    if (QuickRows(text, parts[i], sheet_data_name).run(starts[i], end, last)) {
      ok[i] = true;
      return;
    }
    parts[i] = Scan();
    xml::Tokenizer reader(text.substr(0, end), starts[i], {sheet_data_name}, {xml::EmptyTags::Whole, 0});
    ScanPass pass(text, parts[i], Pass::Stretch, starts[i], last);
    auto stop = pass.run(reader);
    ok[i] = stop.ok() && *stop == (last ? Stop::Closed : Stop::StretchEnd);
  });

  Scan s = std::move(head);
  size_t rows = 0, formulas = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!ok[i]) return std::nullopt;
    if (i > 0 && !parts[i].rows.empty() && !parts[i - 1].rows.empty() &&
        parts[i].rows.front().row <= parts[i - 1].rows.back().row)
      return std::nullopt;
    rows += parts[i].rows.size();
    formulas += parts[i].formulas.size();
  }
  s.rows.reserve(rows);
  s.formulas.reserve(formulas);
  for (Scan& p : parts) {
    // A stretch's first row starts where the rows before it left off.
    if (!p.rows.empty()) p.rows.front().gap_start = s.rows.empty() ? offset(s.content_start) : s.rows.back().end;
    s.rows.insert(s.rows.end(), p.rows.begin(), p.rows.end());
    s.formulas.insert(s.formulas.end(), p.formulas.begin(), p.formulas.end());
    pages::Vector<SourceRow>().swap(p.rows);
  }
  s.closing = std::move(parts.back().closing);
  s.content_end = parts.back().content_end;
  return s;
}

// None: the source is not addressed strictly enough to patch.
Result<std::optional<Scan>, PackageError> scan(std::string_view text) {
  if (text.size() > std::numeric_limits<Offset>::max()) return std::optional<Scan>();
  Scan s;
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  ScanPass pass(text, s, Pass::Whole);
  Stop stop = QX_TRY(pass.run(reader));
  if (stop == Stop::Opened) {
    if (std::optional<Scan> joined = scan_in_stretches(text, s, reader.position(), s.name)) return joined;
    stop = QX_TRY(pass.run(reader));
  }
  if (stop != Stop::Closed) return std::optional<Scan>();
  return std::optional<Scan>(std::move(s));
}

bool identity(const PositionMap& map) {
  return map.spans().size() == 1 && map.spans()[0].source_start == 0 && map.spans()[0].current_start == 0 &&
         map.spans()[0].length == map.axis();
}

std::optional<CellPos> to_current(const PatchContext& c, uint32_t row, uint32_t col) {
  auto r = c.maps.first.source_to_current(row);
  auto k = r ? c.maps.second.source_to_current(col) : std::nullopt;
  if (!k) return std::nullopt;
  return CellPos{*r, *k};
}

std::optional<CellPos> to_source(const PatchContext& c, CellPos pos) {
  auto r = c.maps.first.current_to_source(pos.row);
  auto k = r ? c.maps.second.current_to_source(pos.col) : std::nullopt;
  if (!k) return std::nullopt;
  return CellPos{*r, *k};
}

// Source positions of the cells deleted, changed or new; both maps keep their cells' order, so
// one pass over both sheets finds them.
std::set<CellPos> changed_cells(const PatchContext& c) {
  std::set<CellPos> changed;
  const bool same_positions = identity(c.maps.first) && identity(c.maps.second);
  auto a = c.source.cells.begin(), a_end = c.source.cells.end();
  auto b = c.current.cells.begin(), b_end = c.current.cells.end();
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
    for (; b != b_end; ++b)
      if (auto p = to_source(c, b->first)) {
        b_from = *p;
        return;
      }
  };
  settle_a();
  settle_b();
  while (a != a_end || b != b_end) {
    if (b == b_end || (a != a_end && a_at < b->first)) {
      changed.insert(a->first);
      ++a;
      settle_a();
    } else if (a == a_end || b->first < a_at) {
      changed.insert(b_from);
      ++b;
      settle_b();
    } else {
      // Cells both sheets hold in the very same block are the same cells.
      const size_t n = same_positions ? std::max<size_t>(CellMap::shared_stretch(a, b), 1) : 1;
      if (n == 1 && !a->second.identical(b->second)) changed.insert(a->first);
      std::advance(a, n);
      std::advance(b, n);
      settle_a();
      settle_b();
    }
  }
  return changed;
}

bool keeps_shape(const PatchContext& c, const CellRange& r) {
  auto r1 = c.maps.first.source_to_current(r.start.row), r2 = c.maps.first.source_to_current(r.end.row);
  auto c1 = c.maps.second.source_to_current(r.start.col), c2 = c.maps.second.source_to_current(r.end.col);
  if (!r1 || !r2 || !c1 || !c2) return false;
  auto span = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
  return span(*r1, *r2) == r.end.row - r.start.row && span(*c1, *c2) == r.end.col - r.start.col;
}

bool any_changed_in(const std::set<CellPos>& changed, const CellRange& r) {
  for (auto it = changed.lower_bound({r.start.row, r.start.col}); it != changed.end() && it->row <= r.end.row; ++it) {
    if (it->col >= r.start.col && it->col <= r.end.col) return true;
    if (it->col > r.end.col) it = changed.lower_bound({it->row + 1, r.start.col}), --it;
  }
  return false;
}

// Whether the array anchored at `p` covers now the cells it covered as read: a range that
// shrank off cells whose values stayed as they were read changes none of them.
bool same_array_range(const PatchContext& c, CellPos p) {
  const auto was = c.source.array_ranges.find(p);
  const std::optional<CellPos> at = to_current(c, p.row, p.col);
  const auto now = at ? c.current.array_ranges.find(*at) : c.current.array_ranges.end();
  const bool had = was != c.source.array_ranges.end(), has = now != c.current.array_ranges.end();
  if (!had || !has) return had == has;
  const std::optional<CellPos> start = to_current(c, was->second.start.row, was->second.start.col);
  const std::optional<CellPos> end = to_current(c, was->second.end.row, was->second.end.col);
  const CellRange& r = now->second;
  return start && end && start->row == r.start.row && start->col == r.start.col && end->row == r.end.row &&
         end->col == r.end.col;
}

struct Analysis {
  std::set<CellPos> changed;
  std::unordered_set<uint32_t> dissolved;
  std::set<CellPos> array_masters;
  // Source rows holding a changed cell or a formula that is written anew.
  std::unordered_set<uint32_t> rewritten_rows;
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
  for (const SourceFormula& f : s.formulas) {
    const CellPos p = f.cell;
    if (f.kind == SourceFormula::Kind::Shared) {
      Group& g = groups[f.si];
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
  for (const auto& [p, ref] : ranges)
    if (!keeps_shape(c, ref) || any_changed_in(a.changed, ref) || !same_array_range(c, p)) a.array_masters.insert(p);
  for (const CellPos& p : a.changed) a.rewritten_rows.insert(p.row);
  for (const CellPos& p : a.array_masters) a.rewritten_rows.insert(p.row);
  if (!a.dissolved.empty())
    for (const SourceFormula& f : s.formulas)
      if (f.kind == SourceFormula::Kind::Shared && a.dissolved.contains(f.si)) a.rewritten_rows.insert(f.cell.row);
  return a;
}

// Writes the new sheetData, source row after source row, fresh rows between them: the source's
// own bytes go to the sink as views into its text, new bytes in pieces of their own.
class Writer {
 public:
  Writer(const PatchContext& c, std::string_view text, const Scan& s, const Analysis& a, const TextSink& sink)
      : c_(c), text_(text), s_(s), a_(a), sink_(sink), cursor_(c.current, c.strings.cells),
        source_cell_(c.source.cells.begin()), strings_(c.strings.cells.begin()), columns_kept_(identity(c.maps.second)) {}

  Result<void, PackageError> run() {
    out_ += s_.start_tag;
    auto height = c_.current.row_heights.begin();
    const auto heights_end = c_.current.row_heights.end();
    size_t next = 0;
    for (;;) {
      std::optional<uint32_t> source_row;
      for (; next < s_.rows.size(); ++next)
        if ((source_row = c_.maps.first.source_to_current(s_.rows[next].row))) break;
      std::optional<uint32_t> r = source_row;
      auto earlier = [&](uint32_t x) { r = r ? std::min(*r, x) : x; };
      if (auto p = cursor_.peek()) earlier(p->row);
      if (height != heights_end) earlier(height->first);
      if (!r) break;
      if (height != heights_end && height->first == *r) ++height;
      if (source_row == r) {
        if (copies_whole(s_.rows[next], *r)) {
          while (cursor_.peek() && cursor_.peek()->row == *r) cursor_.skip();
          copy(s_.rows[next].gap_start, s_.rows[next].end);
        } else {
          QX_CHECK(patch_row(s_.rows[next], *r));
        }
        ++next;
      } else {
        auto h = c_.current.row_heights.find(*r);
        write::write_row(out_, *r, h == heights_end ? std::nullopt : std::optional<double>(h->second), cursor_,
                         c_.strings);
        if (out_.size() >= kFlush) flush();
      }
    }
    const size_t tail = s_.rows.empty() ? s_.content_start : s_.rows.back().end;
    copy(tail, s_.content_end);
    out_ += s_.closing;
    flush();
    return {};
  }

 private:
  static constexpr size_t kFlush = size_t{1} << 16;

  std::string_view range(size_t from, size_t to) const { return text_.substr(from, to - from); }

  void flush() {
    if (!out_.empty()) sink_(out_);
    out_.clear();
  }
  void copy(size_t from, size_t to) {
    if (from == to) return;
    flush();
    sink_(range(from, to));
  }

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

  // Whether every cell of the row would be kept as written and its start tag left as it is: the
  // row then goes into the output in one piece.
  bool copies_whole(const SourceRow& row, uint32_t r) const {
    if (row.row != r || !row.numbered || !columns_kept_ || row.marked || !row.spans_known ||
        a_.rewritten_rows.contains(row.row))
      return false;
    if (row.shared_strings && !(c_.strings.plan && c_.strings.plan->identical)) return false;
    if (row.cell_count > 0 && (row.spans_first > row.first_col + 1 || row.spans_last < row.last_col + 1)) return false;
    auto now = c_.current.row_heights.find(r);
    auto then = c_.source.row_heights.find(row.row);
    const bool has_now = now != c_.current.row_heights.end(), had = then != c_.source.row_heights.end();
    return has_now == had && (!has_now || now->second == then->second);
  }

  // The row's cells, read again.
  Result<Scan, PackageError> cells_of(const SourceRow& row) const {
    Scan cells;
    xml::Tokenizer reader(text_.substr(0, row.end), row.start, {s_.name}, {xml::EmptyTags::Whole, 0});
    ScanPass pass(text_, cells, Pass::Row, row.gap_start, true, row.row);
    const Stop stop = QX_TRY(pass.run(reader));
    if (stop != Stop::StretchEnd || cells.rows.size() != 1 || cells.rows[0].cell_count != row.cell_count)
      return Err{PackageError::malformed("sheetData row " + std::to_string(uint64_t{row.row} + 1) + " reads differently")};
    return cells;
  }

  bool keeps_formula(const Scan& row, const SourceCell& x, CellPos p, CellPos at) const {
    if (x.formula < 0) return true;
    const SourceFormula& f = row.formulas[static_cast<size_t>(x.formula)];
    if (f.irregular && (!x.numbered || x.pos.abs_row || x.pos.abs_col || p.row != at.row || p.col != at.col))
      return false;
    if (f.kind == SourceFormula::Kind::Ordinary && f.ref && a_.array_masters.contains(p)) return false;
    if (f.kind == SourceFormula::Kind::Shared && a_.dissolved.contains(f.si)) return false;
    return true;
  }

  // The cell at its new address, the ref of its formula moved with it.
  Result<void, PackageError> preserve_moved(std::string& buf, const Scan& row, const SourceCell& x, CellPos at) {
    FragmentElement tag = QX_TRY(first_fragment_element(range(x.start, x.tag_end)));
    package::set_attribute(tag.attributes, "r", "r", CellRef{at.row, at.col}.to_a1());
    write_start_tag(buf, tag.name, tag.attributes, x.self_closing);
    if (x.self_closing) return {};
    const SourceFormula* f = x.formula >= 0 ? &row.formulas[static_cast<size_t>(x.formula)] : nullptr;
    if (f && f->ref) {
      const CellRange& ref = *f->ref;
      auto r1 = c_.maps.first.source_to_current(ref.start.row), r2 = c_.maps.first.source_to_current(ref.end.row);
      auto c1 = c_.maps.second.source_to_current(ref.start.col), c2 = c_.maps.second.source_to_current(ref.end.col);
      if (r1 && r2 && c1 && c2) {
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
    std::string buf;
    std::optional<uint32_t> first, last;
    auto written = [&](uint32_t col) {
      if (!first) first = col;
      last = col;
    };
    const Scan read = QX_TRY(cells_of(row));
    const SourceCell* cells = read.cells.data();
    size_t i = 0;
    for (;;) {
      std::optional<uint32_t> source_col;
      for (; i < row.cell_count; ++i)
        if ((source_col = c_.maps.second.source_to_current(cells[i].pos.col))) break;
      std::optional<CellPos> m = cursor_.peek();
      const bool model_here = m && m->row == r;
      if (!source_col && !model_here) break;
      const uint32_t col = !source_col ? m->col : model_here ? std::min(*source_col, m->col) : *source_col;
      const bool has_m = model_here && m->col == col;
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
        if (x.shared_string) {
          std::optional<uint32_t> index = source_string_index(at);
          candidate = index && write::resolve_shared_string_index(*cur, index, c_.strings) == index;
        }
      } else {
        candidate = !cur && !src;
      }
      if (!cur && src) continue;  // cleared
      if (candidate && keeps_formula(read, x, p, at)) {
        if (has_m) cursor_.skip();
        buf += range(x.gap_start, x.start);
        if (x.numbered && !x.pos.abs_row && !x.pos.abs_col && p.row == r && p.col == col)
          buf += range(x.start, x.end);
        else
          QX_CHECK(preserve_moved(buf, read, x, at));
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
    std::optional<FragmentElement> tag;
    auto parsed = [&]() -> Result<FragmentElement*, PackageError> {
      if (!tag) tag = QX_TRY(first_fragment_element(range(row.start, row.tag_end)));
      return &*tag;
    };
    bool rewrite = false;
    if (row.row != r || !row.numbered) {
      FragmentElement* t = QX_TRY(parsed());
      package::set_attribute(t->attributes, "r", "r", std::to_string(uint64_t{r} + 1));
      rewrite = true;
    }
    auto now = c_.current.row_heights.find(r);
    auto then = c_.source.row_heights.find(row.row);
    const bool has_now = now != c_.current.row_heights.end(), had = then != c_.source.row_heights.end();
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
        auto bounds = spans_bounds(a.value);
        if (!bounds || (bounds->first <= *first + 1 && bounds->second >= *last + 1)) continue;
        a.value = std::to_string(uint64_t{*first} + 1) + ":" + std::to_string(uint64_t{*last} + 1);
        rewrite = true;
      }
    }
    copy(row.gap_start, row.start);
    if (row.self_closing && !first) {
      if (!rewrite) copy(row.start, row.tag_end);
      else write_start_tag(out_, tag->name, tag->attributes, true);
      return {};
    }
    if (!rewrite && !row.self_closing) {
      copy(row.start, row.tag_end);
    } else {
      FragmentElement* t = QX_TRY(parsed());
      write_start_tag(out_, t->name, t->attributes, false);
    }
    out_ += buf;
    if (row.self_closing) write_end_tag(out_, QX_TRY(parsed())->name);
    else copy(row.cells_end, row.end);
    return {};
  }

  const PatchContext& c_;
  std::string_view text_;
  const Scan& s_;
  const Analysis& a_;
  const TextSink& sink_;
  write::CellCursor cursor_;
  CellMap::const_iterator source_cell_;
  const read::SharedStringCells::Entry* strings_;
  std::string out_;
  const bool columns_kept_;
};

}  // namespace

struct SheetDataPatch::Prepared {
  const PatchContext& context;
  std::string_view text;
  Scan scan;
  Analysis analysis;
};

SheetDataPatch::SheetDataPatch(std::unique_ptr<Prepared> p) : p_(std::move(p)) {}
SheetDataPatch::SheetDataPatch(SheetDataPatch&&) noexcept = default;
SheetDataPatch& SheetDataPatch::operator=(SheetDataPatch&&) noexcept = default;
SheetDataPatch::~SheetDataPatch() = default;

Result<std::optional<SheetDataPatch>, PackageError> SheetDataPatch::prepare(const PatchContext& context,
                                                                             std::string_view text) {
  std::optional<Scan> s = QX_TRY(scan(text));
  if (!s) return std::optional<SheetDataPatch>();
  Analysis a = analyse(context, *s);
  return std::optional<SheetDataPatch>(
      SheetDataPatch(std::make_unique<Prepared>(Prepared{context, text, std::move(*s), std::move(a)})));
}

Result<void, PackageError> SheetDataPatch::write(const TextSink& sink) const {
  Writer w(p_->context, p_->text, p_->scan, p_->analysis, sink);
  return w.run();
}

Result<std::optional<std::string>, PackageError> patch_sheet_data(const PatchContext& context, std::string_view text) {
  auto patch = QX_TRY(SheetDataPatch::prepare(context, text));
  if (!patch) return std::optional<std::string>();
  std::string out;
  out.reserve(text.size() + 256);
  QX_CHECK(patch->write([&out](std::string_view piece) { out += piece; }));
  return std::optional<std::string>(std::move(out));
}

}  // namespace qx::patch
