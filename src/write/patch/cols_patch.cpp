/*
 * Brings the cols element of a sheet up to date after columns moved or widths changed, keeping as
 * much of the source text as it can. A scan cuts the text into its tags and col elements by
 * offset; the writer then sends each col's span through the position map, copies it as it stands
 * if nothing about it changed, and otherwise writes one col per run of equal width state. Widths
 * of columns that no source col covers are slotted in between. If the source has no usable
 * element, the current widths are written afresh.
 */
#include <algorithm>
#include <vector>

#include "package/write.h"
#include "read/stream.h"
#include "write/patch/fragments.h"
#include "write/number.h"
#include "write/patch/sheet_data_patch.h"
#include "write/worksheet.h"
#include "xml/tokenizer.h"

namespace qx::patch {

namespace {

constexpr uint32_t kMaxColumns = 16384;
constexpr uint32_t kMaxDepth = 64;

// One col of the source. [gap_start, start) is the text in front of it, kept so that blanks and
// comments survive; [start, tag_end) is the start tag, and `end` lies behind the whole element.
struct SourceCol {
  size_t gap_start = 0, start = 0, tag_end = 0, end = 0;  // offsets into the cols text
  ColumnSpan span;
  bool self_closing = false;
};

struct ColsScan {
  std::string head, tail;
  size_t content_start = 0, content_end = 0;
  std::vector<SourceCol> cols;
};

// None: some col has no usable span, so the element is not patched.
Result<std::optional<ColsScan>, PackageError> scan(std::string_view text) {
  ColsScan s;
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  uint32_t depth = 0;
  size_t gap = 0;
  std::optional<SourceCol> open;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{read::xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) return Err{PackageError::malformed("cols is not closed")};
    const bool start = ev->kind == xml::EventKind::Start, empty = ev->kind == xml::EventKind::Empty;
    if (start || empty) {
      if (depth == 0) {
        // An empty cols is split into a start and an end tag, so that added columns have a place
        // between them.
        if (empty) {
          SplitElement split = QX_TRY(split_empty_element(text, *ev, ev->end));
          s.head = std::move(split.start_tag);
          s.tail = std::move(split.closing);
          s.content_start = s.content_end = ev->end;
          return std::optional<ColsScan>(std::move(s));
        }
        s.head = std::string(text.substr(ev->begin, ev->end - ev->begin));
        s.content_start = gap = ev->end;
        depth = 1;
        continue;
      }
      // Only direct children named col are recorded. Other content stays in the gap, which
      // restarts only after a col, and is copied along with the next one.
      if (depth == 1 && local_name(ev->name) == "col") {
        std::optional<ColumnSpan> span = QX_TRY(col_span(*ev));
        if (!span) return std::optional<ColsScan>();
        SourceCol col{gap, ev->begin, ev->end, ev->end, *span, empty};
        if (empty) {
          s.cols.push_back(col);
          gap = ev->end;
          continue;
        }
        open = col;
      } else if (empty) {
        continue;
      }
      if (++depth > kMaxDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
      continue;
    }
    if (ev->kind != xml::EventKind::End) continue;
    if (depth > 0) --depth;
    if (depth == 1 && open) {
      open->end = ev->end;
      s.cols.push_back(*open);
      gap = ev->end;
      open.reset();
    } else if (depth == 0) {
      s.tail = std::string(text.substr(ev->begin, ev->end - ev->begin));
      s.content_end = ev->begin;
      return std::optional<ColsScan>(std::move(s));
    }
  }
}

// The current ranges a source span's columns went to, in the map's order.
std::vector<ColumnSpan> current_ranges(const PositionMap& map, ColumnSpan source) {
  // With a column inserted at 4, the source span [2, 6) gives [2, 4) and [5, 7).
  std::vector<ColumnSpan> out;
  uint32_t last_source_end = 0;
  for (const PositionMap::Span& s : map.spans()) {
    const uint32_t lo = std::max(source.first, s.source_start);
    const uint32_t hi = std::min<uint64_t>(source.end, uint64_t{s.source_start} + s.length);
    if (lo >= hi) continue;
    const uint32_t at = lo - s.source_start + s.current_start;
    // Joined only when adjacent on both sides. After source column 4 is deleted, [2, 4) and [5, 6)
    // touch in the current sheet but stay two ranges.
    if (!out.empty() && last_source_end == lo && out.back().end == at) out.back().end = at + (hi - lo);
    else out.push_back({at, at + (hi - lo)});
    last_source_end = hi;
  }
  return out;
}

std::string width_text(double width) {
  char number[write::kNumberChars];
  return std::string(number, write::write_number(number, width));
}

// Whether column `c` is inside one of `covered`, sorted and merged.
bool covered_by(const std::vector<ColumnSpan>& covered, uint32_t c) {
  // Since the ranges are disjoint, only the last one starting at or before `c` can hold it.
  auto it = std::upper_bound(covered.begin(), covered.end(), c,
                             [](uint32_t x, const ColumnSpan& r) { return x < r.first; });
  return it != covered.begin() && c < std::prev(it)->end;
}

struct Piece {
  std::string text;
  uint32_t first = 0;
};

// Good for one run(), which fills `pieces_` and `covered_` from the source cols, then places the
// added columns and joins the text.
class ColsWriter {
 public:
  ColsWriter(const PatchContext& c, std::string_view text, const ColsScan& s) : c_(c), text_(text), s_(s) {}

  Result<std::optional<std::string>, PackageError> run() {
    for (const SourceCol& col : s_.cols) QX_CHECK(write_source_col(col));
    std::sort(covered_.begin(), covered_.end(), [](const ColumnSpan& a, const ColumnSpan& b) { return a.first < b.first; });
    std::vector<ColumnSpan> merged;
    for (const ColumnSpan& r : covered_) {
      if (!merged.empty() && r.first <= merged.back().end) merged.back().end = std::max(merged.back().end, r.end);
      else merged.push_back(r);
    }

    // Added columns go in front of the first kept piece whose first column is greater; that
    // piece only moves forward as the columns ascend.
    std::vector<std::string> before(pieces_.size() + 1);
    // before[i] goes in front of piece i, and the last slot behind them all. With pieces starting
    // at 0 and 5, an added column 3 goes to slot 1 and column 9 to slot 2.
    size_t at = 0;
    bool added = false;
    for (const auto& [column, width] : c_.current.column_widths) {
      if (covered_by(merged, column)) continue;
      while (at < pieces_.size() && pieces_[at].first <= column) ++at;
      write::write_col(before[at], column, width);
      added = true;
    }
    // No col is left, so the result is none and not an element without children.
    if (pieces_.empty() && !added) return std::optional<std::string>();

    std::string out = s_.head;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      out += before[i];
      out += pieces_[i].text;
    }
    out += before.back();
    // The text behind the last source col, such as a line break before the end tag, is kept even
    // if that col is gone.
    const size_t after = s_.cols.empty() ? s_.content_start : s_.cols.back().end;
    out.append(text_.substr(after, s_.content_end - after));
    out += s_.tail;
    return std::optional<std::string>(std::move(out));
  }

 private:
  std::string_view range(size_t from, size_t to) const { return text_.substr(from, to - from); }

  // The runs of [first, end), cut from the runs of the whole row of columns, made once: col
  // elements may overlap, and each would otherwise walk every column it spans.
  std::vector<ColumnRun> runs_over(uint32_t first, uint32_t end) {
    // Empty can only mean not made yet, as the full range gives at least one run.
    if (all_runs_.empty()) all_runs_ = column_width_runs(c_, 0, kMaxColumns);
    auto it = std::upper_bound(all_runs_.begin(), all_runs_.end(), first,
                               [](uint32_t c, const ColumnRun& run) { return c < run.end; });
    std::vector<ColumnRun> out;
    for (; it != all_runs_.end() && it->first < end; ++it) {
      ColumnRun run = *it;
      run.first = std::max(run.first, first);
      run.end = std::min(run.end, end);
      out.push_back(run);
    }
    return out;
  }

  Result<void, PackageError> write_source_col(const SourceCol& col) {
    bool first_piece = true;
    // A col whose columns were all deleted has no range here and disappears together with its gap.
    // Otherwise the gap is written once, with the first piece.
    for (const ColumnSpan& r : current_ranges(c_.maps.second, col.span)) {
      covered_.push_back(r);
      std::vector<ColumnRun> runs = runs_over(r.first, r.end);
      std::string text;
      if (first_piece) text = range(col.gap_start, col.start);
      first_piece = false;
      // Same place and same widths, so the element is copied byte for byte.
      if (runs.size() == 1 && runs[0].kind == ColumnRunKind::Unchanged && r.first == col.span.first &&
          r.end == col.span.end) {
        text += range(col.start, col.end);
        pieces_.push_back({std::move(text), r.first});
        continue;
      }
      // Parsed only when a tag has to be altered, and once for all ranges of this col; the reset
      // at the end makes the next col parse its own.
      if (!tag_) tag_ = QX_TRY(first_fragment_element(range(col.start, col.tag_end)));
      for (const ColumnRun& run : runs) {
        // Each run starts from a fresh copy of the source attributes, so a style, for one, carries
        // over to each part. The zero-based, half-open run [5, 7) is written min="6" max="7".
        std::vector<RawAttribute> attributes = tag_->attributes;
        package::set_attribute(attributes, "min", "min", std::to_string(uint64_t{run.first} + 1));
        package::set_attribute(attributes, "max", "max", std::to_string(run.end));
        // These describe the old width. After a removal nothing replaces them; a set width brings
        // its own.
        if (run.kind != ColumnRunKind::Unchanged)
          for (std::string_view a : {"width", "customWidth", "hidden", "bestFit"}) package::remove_attribute(attributes, a);
        if (run.kind == ColumnRunKind::WidthSet) {
          const std::string w = width_text(run.width);
          package::set_attribute(attributes, "width", "width", w);
          package::set_attribute(attributes, "customWidth", "customWidth", "1");
          if (w == "0") package::set_attribute(attributes, "hidden", "hidden", "1");
        }
        write_start_tag(text, tag_->name, attributes, col.self_closing);
        if (!col.self_closing) text += range(col.tag_end, col.end);
        pieces_.push_back({std::move(text), run.first});
        // A moved-from string has unspecified content, so it is emptied before the next run
        // appends to it.
        text.clear();
      }
    }
    tag_.reset();
    return {};
  }

  const PatchContext& c_;
  std::string_view text_;
  const ColsScan& s_;
  std::vector<Piece> pieces_;
  std::vector<ColumnSpan> covered_;
  std::vector<ColumnRun> all_runs_;
  std::optional<FragmentElement> tag_;
};

}  // namespace

Result<std::optional<ColumnSpan>, PackageError> col_span(const xml::Event& tag) {
  auto min_text = QX_TRY(read::attribute(tag, "min"));
  auto max_text = QX_TRY(read::attribute(tag, "max"));
  std::optional<uint32_t> min = min_text ? parse_u32(*min_text) : std::nullopt;
  std::optional<uint32_t> max = max_text ? parse_u32(*max_text) : std::nullopt;
  if (!min || !max) return std::optional<ColumnSpan>();
  // From one-based inclusive to zero-based half-open: min="3" max="5" gives [2, 5). Numbers
  // outside the sheet are clamped, and a max below min still yields one column: 5 and 2 give [4,
  // 5).
  const uint32_t first = std::clamp<uint32_t>(*min, 1, kMaxColumns) - 1;
  return std::optional<ColumnSpan>(ColumnSpan{first, std::max(first + 1, std::min(*max, kMaxColumns))});
}

std::vector<ColumnRun> column_width_runs(const PatchContext& context, uint32_t first, uint32_t end) {
  std::vector<ColumnRun> runs;
  const SizeMap& now = context.current.column_widths;
  const SizeMap& then = context.source.column_widths;
  for (uint32_t c = first; c < end; ++c) {
    auto cur = now.find(c);
    const bool has_now = cur != now.end();
    // The width is compared with that of the column this one came from, not of the same index. An
    // inserted column has no source: without a width it counts as Unchanged, with one as WidthSet.
    std::optional<uint32_t> from = context.maps.second.current_to_source(c);
    auto src = from ? then.find(*from) : then.end();
    ColumnRunKind kind;
    if (src != then.end())
      kind = !has_now ? ColumnRunKind::WidthRemoved : cur->second == src->second ? ColumnRunKind::Unchanged
                                                                                 : ColumnRunKind::WidthSet;
    else
      kind = has_now ? ColumnRunKind::WidthSet : ColumnRunKind::Unchanged;
    const double width = kind == ColumnRunKind::WidthSet ? cur->second : 0.0;
    // Neighbours share a run if the kind matches and, for WidthSet, the width too: newly set
    // widths 8, 8, 9 from column 0 give [0, 2) and [2, 3).
    if (!runs.empty() && runs.back().kind == kind && runs.back().end == c &&
        (kind != ColumnRunKind::WidthSet || runs.back().width == width)) {
      runs.back().end = c + 1;
    } else {
      runs.push_back({kind, width, c, c + 1});
    }
  }
  return runs;
}

Result<std::optional<std::string>, PackageError> patch_cols(const PatchContext& context,
                                                            std::optional<std::string_view> text) {
  // The way out when there is nothing to patch: no cols in the source, or a col whose min or max
  // cannot be read. Without any current width the result is none.
  auto fresh = [&] {
    if (context.current.column_widths.empty()) return std::optional<std::string>();
    return std::optional<std::string>(write::cols_text(context.current));
  };
  if (!text) return fresh();
  std::optional<ColsScan> s = QX_TRY(scan(*text));
  if (!s) return fresh();
  return ColsWriter(context, *text, *s).run();
}

}  // namespace qx::patch
