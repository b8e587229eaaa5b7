#include "read/worksheet.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <system_error>
#include <thread>

#include "base/parallel.h"
#include "opc/caps.h"
#include "read/attrs.h"
#include "read/shared_formula.h"
#include "read/stream.h"
#include "read/theme.h"
#include "model/numfmt.h"
#include "xml/text.h"

namespace qx::read {

namespace {

constexpr size_t kMaxArrayCells = 262144;
constexpr double kMaxColumnWidth = 255;
constexpr double kMaxRowHeight = 409.5;

// The cell types read differently; every other `t`, and none, reads as a number.
enum class CellType : uint8_t { Number, Bool, Error, Shared, Str, Inline, Date };

CellType cell_type(std::optional<std::string_view> t) {
  if (!t) return CellType::Number;
  if (*t == "b") return CellType::Bool;
  if (*t == "e") return CellType::Error;
  if (*t == "s") return CellType::Shared;
  if (*t == "str") return CellType::Str;
  if (*t == "inlineStr") return CellType::Inline;
  if (*t == "d") return CellType::Date;
  return CellType::Number;
}

// Digits of a fixed count at s[at], or none.
std::optional<unsigned> fixed_digits(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return std::nullopt;
  unsigned v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return v;
}

// An ISO 8601 date cell ("2024-01-31", "2024-01-31T12:30:00.5Z", "12:30:00") as a serial
// number; a zone offset is ignored, as the application does.
std::optional<double> iso_date_serial(std::string_view s, bool date1904) {
  double serial = 0;
  size_t i = 0;
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    auto y = fixed_digits(s, 0, 4), m = fixed_digits(s, 5, 2), d = fixed_digits(s, 8, 2);
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    serial = static_cast<double>(numfmt::serial_day(*y, *m, *d, date1904));
    i = 10;
    if (i == s.size()) return serial;
    if (s[i] != 'T' && s[i] != ' ') return std::nullopt;
    ++i;
  } else if (!s.empty() && s[0] == 'T') {
    i = 1;
  }
  auto h = fixed_digits(s, i, 2), mi = fixed_digits(s, i + 3, 2);
  if (!h || !mi || s[i + 2] != ':' || *h > 24 || *mi > 59) return std::nullopt;
  double seconds = *h * 3600.0 + *mi * 60.0;
  i += 5;
  if (i < s.size() && s[i] == ':') {
    auto se = fixed_digits(s, i + 1, 2);
    if (!se || *se > 60) return std::nullopt;
    seconds += *se;
    i += 3;
    if (i < s.size() && s[i] == '.') {
      double scale = 0.1;
      for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) seconds += (s[i] - '0') * scale;
    }
  }
  if (i < s.size() && s[i] != 'Z' && s[i] != '+' && s[i] != '-') return std::nullopt;
  return serial + seconds / 86400;
}

// The cell being read; one for the whole part, so that its texts keep their room.
struct PendingCell {
  CellPos pos;
  std::optional<uint32_t> style;
  CellType type = CellType::Number;
  bool has_v = false;
  std::string v;
  std::optional<StringItem> inline_string;
  std::optional<std::string> formula;
  bool metadata = false;  // a cm naming the dynamic-array mark: an array formula is dynamic
};

// Disjoint-or-not sets of integers as merged inclusive intervals; answers overlap queries.
class IntervalUnion {
 public:
  bool overlaps(uint32_t a, uint32_t b) const {
    auto it = after(b);
    if (it == spans_.begin()) return false;
    --it;
    return it->second >= a;
  }
  void add(uint32_t a, uint32_t b) {
    auto it = after(a);
    if (it != spans_.begin()) {
      auto prev = std::prev(it);
      if (uint64_t{prev->second} + 1 >= a) {
        // Grows the span it touches in place: most merges extend the last one.
        if (b <= prev->second) return;
        prev->second = b;
        absorb(prev->second, it);
        return;
      }
    }
    absorb(b, it);
    spans_.emplace_hint(it, a, b);
  }

 private:
  using Spans = std::map<uint32_t, uint32_t>;

  // The first span starting past `x`; merges mostly come in row order, so the last span is
  // tried before a search from the root.
  Spans::const_iterator after(uint32_t x) const {
    return !spans_.empty() && spans_.rbegin()->first <= x ? spans_.end() : spans_.upper_bound(x);
  }
  Spans::iterator after(uint32_t x) {
    return !spans_.empty() && spans_.rbegin()->first <= x ? spans_.end() : spans_.upper_bound(x);
  }

  // Takes the spans from `it` on that `end` reaches or touches into the span ending at `end`.
  void absorb(uint32_t& end, Spans::iterator& it) {
    while (it != spans_.end() && uint64_t{it->first} <= uint64_t{end} + 1) {
      end = std::max(end, it->second);
      it = spans_.erase(it);
    }
  }

  Spans spans_;
};

// A segment tree over the columns that the rectangles start or end at (ranks among those
// columns compare as the columns do, so intersections are kept): each node keeps the row
// spans of the rectangles stored at it (`here`) and at it or below (`below`). A rectangle
// meets a kept one exactly when one of its canonical nodes sees an overlapping row span
// below it, or a node above one of them holds one itself. The nodes above the canonical ones
// are visited once each, not once per canonical node, and a tree over the columns in use is
// shallow where a tree over all 16,384 would be 15 levels deep.
class KeptRectangles {
 public:
  explicit KeptRectangles(const std::vector<CellRange>& rects) {
    // Runs of merges over the same columns are the rule: repeats of the last two columns are
    // left out before sorting.
    for (const CellRange& r : rects)
      for (uint32_t col : {r.start.col, r.end.col})
        if (cols_.empty() || (cols_.back() != col && (cols_.size() < 2 || cols_[cols_.size() - 2] != col)))
          cols_.push_back(col);
    std::sort(cols_.begin(), cols_.end());
    cols_.erase(std::unique(cols_.begin(), cols_.end()), cols_.end());
    while (leaves_ < cols_.size()) leaves_ *= 2;
    here_.resize(2 * leaves_);
    below_.resize(2 * leaves_);
  }

  // The canonical nodes of a rectangle's columns and the nodes above them, each once.
  struct Nodes {
    static constexpr size_t kMax = 64;  // two per level at most, and the levels above them
    size_t canonical[kMax], n = 0;
    size_t above[kMax], m = 0;
  };

  Nodes nodes(const CellRange& r) const {
    Nodes out;
    if (r.start.col > r.end.col) return out;
    for (size_t l = rank(r.start.col) + leaves_, h = rank(r.end.col) + leaves_ + 1; l < h; l /= 2, h /= 2) {
      if (l & 1) out.canonical[out.n++] = l++;
      if (h & 1) out.canonical[out.n++] = --h;
    }
    for (size_t i = 0; i < out.n; ++i) {
      for (size_t up = out.canonical[i] / 2; up >= 1; up /= 2) {
        if (std::find(out.above, out.above + out.m, up) != out.above + out.m) break;  // and all above it
        out.above[out.m++] = up;
      }
    }
    return out;
  }

  // Whether the rectangle of rows [a, b] over the columns of `at` meets a kept one.
  bool meets(const Nodes& at, uint32_t a, uint32_t b) const {
    for (size_t i = 0; i < at.n; ++i)
      if (below_[at.canonical[i]].overlaps(a, b)) return true;
    for (size_t i = 0; i < at.m; ++i)
      if (here_[at.above[i]].overlaps(a, b)) return true;
    return false;
  }

  void add(const Nodes& at, uint32_t a, uint32_t b) {
    for (size_t i = 0; i < at.n; ++i) {
      here_[at.canonical[i]].add(a, b);
      below_[at.canonical[i]].add(a, b);
    }
    for (size_t i = 0; i < at.m; ++i) below_[at.above[i]].add(a, b);
  }

 private:
  size_t rank(uint32_t col) const { return std::lower_bound(cols_.begin(), cols_.end(), col) - cols_.begin(); }

  std::vector<uint32_t> cols_;
  size_t leaves_ = 1;
  std::vector<IntervalUnion> here_;
  std::vector<IntervalUnion> below_;
};

// A recorded shared or plain formula of a chunk, replayed in document order once every chunk
// is read.
struct FormulaNote {
  CellPos pos;
  bool shared = false;
  std::optional<std::string> si;
  std::optional<std::string> ref;
  std::string text;
};

// Takes `from`'s entries into `into`, a key in both getting `from`'s value, as assignments in
// document order would; ascending keys go in at the end without a search.
template <class Map>
void absorb(Map& into, Map& from) {
  while (!from.empty()) {
    auto node = from.extract(from.begin());
    if (into.empty() || into.rbegin()->first < node.key()) into.insert(into.end(), std::move(node));
    else if (auto it = into.find(node.key()); it != into.end()) it->second = std::move(node.mapped());
    else into.insert(std::move(node));
  }
}

// The first "<row" tag in [from, to), or npos.
size_t row_tag(std::string_view bytes, size_t from, size_t to) {
  for (size_t at = from;; ++at) {
    at = bytes.find("<row", at);
    if (at == std::string_view::npos || at >= to) return std::string_view::npos;
    char c = at + 4 < bytes.size() ? bytes[at + 4] : '\0';
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>') return at;
  }
}

// The open elements where a chunk starts: the root and sheetData.
constexpr uint32_t kChunkDepth = 2;

// A row of a sheet that hides rows by default is shown by its own record: without a height of
// its own it takes the declared default.
double visible_default_height(const SheetFormat& f) {
  return f.default_row_height && *f.default_row_height > 0 ? *f.default_row_height : 15.0;
}

// What a chunk reports when it meets something that only the serial read can judge; never
// seen outside this file, the serial read taking over.
PackageError undecided() { return PackageError::of(PackageErrorKind::Malformed); }

std::string cell_name(uint32_t row, uint64_t col) {
  return addr::column_letters(static_cast<uint32_t>(std::min<uint64_t>(col, 0xFFFFFFFFu))) + std::to_string(uint64_t{row} + 1);
}

// Widths of inclusive column spans, a later span overwriting what it covers, laid out per column
// once the part is read: a col element costs what the spans it replaces cost, not one entry for
// each column it names, so a part of any number of them reads in time linear in its size.
class ColumnSpans {
 public:
  void assign(uint32_t first, uint32_t last, double width) {
    auto at = spans_.lower_bound(first);
    if (at != spans_.begin()) {
      auto& [before_last, before_width] = std::prev(at)->second;
      if (before_last >= first) {
        if (before_last > last) spans_.emplace_hint(at, last + 1, Span{before_last, before_width});
        before_last = first - 1;
      }
    }
    while (at != spans_.end() && at->first <= last) {
      const Span span = at->second;
      at = spans_.erase(at);
      if (span.last > last) {
        spans_.emplace_hint(at, last + 1, span);
        break;
      }
    }
    spans_.emplace(first, Span{last, width});
  }

  void lay_out(SizeMap& out) const {
    for (const auto& [first, span] : spans_)
      for (uint64_t c = first; c <= span.last; ++c) out.emplace_hint(out.end(), static_cast<uint32_t>(c), span.width);
  }

 private:
  struct Span {
    uint32_t last;
    double width;
  };
  std::map<uint32_t, Span> spans_;  // by first column
};

// The plain shapes of the cells of a row, as writers lay them out, lexed straight from the bytes:
// each accepted tag reads exactly as the tokenizer and the attribute walks would read it, and
// anything else is left to them.
struct PlainAttribute {
  std::string_view name, value;
};
constexpr size_t kPlainAttributes = 8;

inline bool plain_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool plain_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

// The attributes of a start tag whose name ends at `p`, up to its ">" or "/>": each after
// blanks, name="value" or name='value', names unprefixed and distinct, values ASCII without "&"
// or "<", so that no walk over them can fail or resolve anything. The position after the tag,
// or null for any other shape.
const char* plain_attributes(const char* p, const char* end, PlainAttribute* out, size_t& n, bool& self_closing) {
  n = 0;
  for (;;) {
    const char* blank = p;
    while (p < end && plain_blank(*p)) ++p;
    if (p >= end) return nullptr;
    if (*p == '>') {
      self_closing = false;
      return p + 1;
    }
    if (*p == '/') {
      if (p + 1 >= end || p[1] != '>') return nullptr;
      self_closing = true;
      return p + 2;
    }
    if (p == blank || n == kPlainAttributes) return nullptr;
    const char* name = p;
    while (p < end && plain_name_byte(*p)) ++p;
    if (p == name || p + 1 >= end || *p != '=' || (p[1] != '"' && p[1] != '\'')) return nullptr;
    const std::string_view key(name, static_cast<size_t>(p - name));
    const char quote = p[1];
    p += 2;
    const char* value = p;
    while (p < end && *p != quote) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == '&' || c == '<' || c >= 0x80) return nullptr;
      ++p;
    }
    if (p >= end) return nullptr;
    for (size_t i = 0; i < n; ++i)
      if (out[i].name == key) return nullptr;
    out[n++] = {key, std::string_view(value, static_cast<size_t>(p - value))};
    ++p;
  }
}

// Character data up to the next "<", ASCII without "&" or a carriage return (which reads as
// written), followed by exactly `close`; the position after `close`, or null.
const char* plain_text(const char* p, const char* end, std::string_view close, std::string_view& text) {
  const char* from = p;
  while (p < end && *p != '<') {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '&' || c == '\r' || c >= 0x80) return nullptr;
    ++p;
  }
  if (static_cast<size_t>(end - p) < close.size() || std::string_view(p, close.size()) != close) return nullptr;
  text = std::string_view(from, static_cast<size_t>(p - from));
  return p + close.size();
}

// Whether `p` starts the tag `<name` whose name ends there.
inline bool plain_tag(const char* p, const char* end, std::string_view name) {
  const size_t n = name.size();
  if (static_cast<size_t>(end - p) < n + 2 || p[0] != '<' || std::string_view(p + 1, n) != name) return false;
  const char c = p[n + 1];
  return plain_blank(c) || c == '>' || c == '/';
}

inline const char* skip_blanks(const char* p, const char* end) {
  while (p < end && plain_blank(*p)) ++p;
  return p;
}

class WorksheetReader {
 public:
  WorksheetReader(std::string_view name, const std::vector<std::string>& strings, const RelationshipMap& rels,
                  SharedStringCells& string_cells, CellSourceNotes& notes, SourceDimensions& dims,
                  const ChunkedRead& chunking)
      : chunking_(chunking),
        sheet_(Sheet::empty(std::string(name))),
        strings_(strings),
        rels_(rels),
        string_cells_(string_cells),
        notes_(notes),
        dims_(dims) {}

  size_t cells_read() const { return cell_count_; }

  Result<Sheet, PackageError> run(std::string_view bytes) {
    auto sheet = read(bytes);
    // Failure or not, the cells read so far are handed back.
    string_cells_ = SharedStringCells(std::move(string_refs_));
    return sheet;
  }

 private:
  Result<Sheet, PackageError> read(std::string_view bytes) {
    xml::Tokenizer reader = stream(bytes);
    uint32_t depth = 0;
    QX_CHECK(events(reader, depth, bytes));
    widths_.lay_out(sheet_.column_widths);
    written_widths_.lay_out(dims_.columns);
    if (!shared_.empty()) QX_CHECK(shared_.expand(sheet_.cells));
    drop_overlapping_merges(sheet_.merges);
    return std::move(sheet_);
  }

  // Every event up to the end; a chunk's reader stops at its chunk's end, failing with
  // undecided() on anything whose reading depends on what other chunks hold.
  Result<void, PackageError> events(xml::Tokenizer& reader, uint32_t& depth, std::string_view bytes) {
    for (;;) {
      // The event stays in the tokenizer until it reads on.
      const xml::Event& ev = *QX_TRY(advance_event(reader, depth));
      if (ev.kind == xml::EventKind::Eof) {
        if (chunk_ && (last_chunk_ || depth != kChunkDepth || reader.depth() != kChunkDepth)) return Err{undecided()};
        return {};
      }
      if (ev.kind != xml::EventKind::Start && ev.kind != xml::EventKind::End) {
        // A split found by a byte scan could lie inside these.
        if (chunk_ && ev.kind != xml::EventKind::Text && ev.kind != xml::EventKind::Ref) return Err{undecided()};
        continue;
      }
      std::string_view name = xml::local_name(ev.name);
      if (ev.kind == xml::EventKind::Start) {
        if (name == "c") QX_CHECK(start_cell(ev));
        else if (name == "v") {
          QX_CHECK(element_text_into(reader, depth, in_cell_ ? cell_.v : text_));
          if (in_cell_) cell_.has_v = true;
        } else if (name == "f") QX_CHECK(formula(ev, reader, depth));
        else if (name == "row") {
          const bool plain = !ev.self_closing && depth == kChunkDepth + 1 && !in_cell_ && chunking_.plain_cells;
          QX_CHECK(row(ev));
          if (plain) QX_CHECK(plain_cells(reader));
        }
        else if (name == "is") {
          StringItem item = QX_TRY(string_item_text(reader, depth));
          if (in_cell_) cell_.inline_string = std::move(item);
        } else if (chunk_) {
          // The sheet-wide records below take their place in document order.
          if (name == "col" || name == "mergeCell" || name == "hyperlink" || name == "sheetFormatPr" || name == "pane")
            return Err{undecided()};
        } else if (name == "col") QX_CHECK(col(ev));
        else if (name == "mergeCell") QX_CHECK(merge(ev));
        else if (name == "hyperlink") QX_CHECK(hyperlink(ev));
        else if (name == "sheetFormatPr") QX_CHECK(format(ev));
        else if (name == "autoFilter") QX_CHECK(auto_filter(ev));
        else if (name == "filterColumn" && filter_range_) sheet_.format.row_filter = filter_range_;
        else if (name == "pane" && !pane_taken_) QX_CHECK(pane(ev));
        else if (name == "sheetView" && !view_taken_) QX_CHECK(sheet_view(ev));
        else if (name == "sheetData" && !chunks_tried_) read_in_chunks(reader, depth, bytes, ev.self_closing);
      } else if (ev.kind == xml::EventKind::End) {
        if (chunk_ && depth < kChunkDepth) {
          // The end of sheetData, where only the last chunk may reach.
          if (!last_chunk_) return Err{undecided()};
          end_at_ = reader.position();
          return {};
        }
        if (name == "c") {
          if (in_cell_) QX_CHECK(commit());
          in_cell_ = false;
          ++column_;
        } else if (name == "row") {
          row_.reset();
        }
      }
    }
  }

  // Right after the start of a sheetData at depth 2: reads its body in chunks of whole rows on
  // several threads and moves the tokenizer past its end, taking each chunk's results in
  // document order. Leaves everything as it was, for the serial read to go on, when the body
  // is small or a chunk met something it cannot decide alone: a failure, a row without an
  // index first in a chunk after the first, a sheet-wide record, comments and other markup
  // than elements and text, rows that do not close within their chunk, cells not ascending
  // from chunk to chunk, the cell cap or a shared-formula failure on the replay.
  void read_in_chunks(xml::Tokenizer& reader, uint32_t& depth, std::string_view bytes, bool self_closing) {
    chunks_tried_ = true;
    if (self_closing || in_cell_ || depth != kChunkDepth || reader.depth() != kChunkDepth) return;
    const unsigned threads = chunking_.threads ? chunking_.threads : std::thread::hardware_concurrency();
    if (threads < 2) return;
    const std::vector<std::string_view> open = reader.open_elements();
    const size_t begin = reader.position();
    const size_t close = bytes.rfind("</" + std::string(open.back()));
    if (close == std::string_view::npos || close <= begin || close - begin < chunking_.min_body) return;
    const size_t body = close - begin;
    // More chunks than threads, taken in turn: a thread that other work slows takes fewer.
    const size_t chunks = std::min<size_t>(size_t{threads} * 4, body / std::max<size_t>(chunking_.min_chunk, 1));
    std::vector<size_t> starts{begin};
    for (size_t i = 1; i < chunks; ++i) {
      size_t at = row_tag(bytes, std::max(begin + body / chunks * i, starts.back() + 1), close);
      if (at == std::string_view::npos) break;
      starts.push_back(at);
    }
    if (starts.size() < 2) return;

    struct Chunk {
      SharedStringCells unused;
      CellSourceNotes notes;
      SourceDimensions dims;
      WorksheetReader reader;
      bool ok = false;
      explicit Chunk(const WorksheetReader& r)
          : reader(r.sheet_.name, r.strings_, r.rels_, unused, notes, dims, r.chunking_) {}
    };
    std::vector<std::unique_ptr<Chunk>> parts;
    for (size_t i = 0; i < starts.size(); ++i) {
      auto& part = *parts.emplace_back(std::make_unique<Chunk>(*this));
      WorksheetReader& r = part.reader;
      r.sheet_.format = sheet_.format;
      r.chunk_ = true;
      r.last_chunk_ = i + 1 == starts.size();
      if (i == 0) {
        r.row_ = row_;
        r.last_row_ = last_row_;
        r.column_ = column_;
      } else {
        r.row_unknown_ = true;
      }
    }
    auto run = [&](size_t i) {
      const size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
      xml::Tokenizer chunk = stream_from(bytes.substr(0, end), starts[i], open);
      uint32_t chunk_depth = kChunkDepth;
      parts[i]->ok = parts[i]->reader.events(chunk, chunk_depth, bytes).ok();
    };
    // A chunk that runs out of memory is read again serially, where the failure is the read's.
    auto run_caught = [&](size_t i) noexcept {
      try {
        run(i);
      } catch (...) {
        parts[i]->ok = false;
      }
    };
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t i; (i = next.fetch_add(1)) < parts.size();) run_caught(i);
    };
    {
      std::vector<parallel::Thread> helpers;
      for (size_t i = 1; i < std::min<size_t>(threads, parts.size()); ++i) {
        try {
          helpers.push_back(parallel::start_thread(work));
        } catch (...) {
          break;  // fewer threads take every chunk all the same
        }
      }
      work();
      for (auto& t : helpers) t.join();
    }

    size_t cells = cell_count_;
    std::optional<CellPos> last;
    if (!sheet_.cells.empty()) last = sheet_.cells.back_key();
    SharedFormulas shared = shared_;
    for (auto& part : parts) {
      WorksheetReader& r = part->reader;
      if (!part->ok) return;
      cells += r.cell_count_;
      if (cells > chunking_.max_cells) return;
      if (!r.sheet_.cells.empty()) {
        if (last && !(*last < r.sheet_.cells.begin()->first)) return;
        last = r.sheet_.cells.back_key();
      }
      for (const FormulaNote& f : r.formulas_) {
        if (!f.shared) shared.withdraw(f.pos.row, f.pos.col);
        else if (!shared.add(f.si, f.ref, f.pos.row, f.pos.col, f.text).ok()) return;
      }
    }

    shared_ = std::move(shared);
    size_t refs = string_refs_.size();
    for (auto& part : parts) refs += part->reader.string_refs_.size();
    string_refs_.reserve(refs);
    for (auto& part : parts) {
      WorksheetReader& r = part->reader;
      sheet_.cells.append(std::move(r.sheet_.cells));
      absorb(sheet_.row_heights, r.sheet_.row_heights);
      absorb(sheet_.row_styles, r.sheet_.row_styles);
      absorb(sheet_.array_ranges, r.sheet_.array_ranges);
      sheet_.legacy_arrays.merge(r.sheet_.legacy_arrays);
      sheet_.dynamic_formulas.merge(r.sheet_.dynamic_formulas);
      absorb(dims_.rows, part->dims.rows);
      absorb(notes_.inline_strings, part->notes.inline_strings);
      notes_.uncached_formulas.merge(part->notes.uncached_formulas);
      string_refs_.insert(string_refs_.end(), r.string_refs_.begin(), r.string_refs_.end());
      r.string_refs_ = {};
    }
    const WorksheetReader& tail = parts.back()->reader;
    cell_count_ = cells;
    row_ = tail.row_;
    last_row_ = tail.last_row_;
    column_ = tail.column_;
    in_cell_ = tail.in_cell_;
    reader = stream_from(bytes, tail.end_at_, {open.front()});
    depth = kChunkDepth - 1;
    if (chunking_.chunked) *chunking_.chunked = true;
    if (chunking_.chunked_body) *chunking_.chunked_body = bytes.substr(begin, tail.end_at_ - begin);
  }

  Result<void, PackageError> format(const xml::Event& ev) {
    auto h = attribute_f64(QX_TRY(attribute(ev, "defaultRowHeight")));
    sheet_.format.default_row_height.reset();
    if (h && std::isfinite(*h) && *h >= 0 && *h <= 409.5) sheet_.format.default_row_height = *h;
    sheet_.format.custom_height = take_bool(QX_TRY(attribute(ev, "customHeight")));
    sheet_.format.zero_height = take_bool(QX_TRY(attribute(ev, "zeroHeight")));
    return {};
  }

  Result<void, PackageError> col(const xml::Event& ev) {
    bool hidden = take_bool(QX_TRY(attribute(ev, "hidden")));
    auto width = attribute_f64(QX_TRY(attribute(ev, "width")));
    auto style_text = QX_TRY(attribute(ev, "style"));
    auto style = style_text ? parse_u32(*style_text) : std::nullopt;
    if (!hidden && !width && !style) return {};
    auto min_text = QX_TRY(attribute(ev, "min"));
    uint32_t min = (min_text ? parse_u32(*min_text) : std::nullopt).value_or(1);
    auto max_text = QX_TRY(attribute(ev, "max"));
    uint32_t max = (max_text ? parse_u32(*max_text) : std::nullopt).value_or(min);
    uint32_t first = std::clamp<uint32_t>(min, 1, kMaxCols);
    uint32_t last = std::max(std::min(max, kMaxCols), first);
    if (style) {
      if (sheet_.column_styles.size() >= kMaxColumnStyles)
        return Err{PackageError::of(PackageErrorKind::TooManyColumnStyles)};
      sheet_.column_styles.push_back({first - 1, last - 1, *style});
    }
    if (!hidden && !width) return {};
    // A width past the application's limit is shown at the limit, as the application opens it.
    widths_.assign(first - 1, last - 1, hidden || std::isnan(*width) ? 0.0 : std::clamp(*width, 0.0, kMaxColumnWidth));
    if (width) written_widths_.assign(first - 1, last - 1, *width);
    return {};
  }

  Result<void, PackageError> sheet_view(const xml::Event& ev) {
    view_taken_ = true;
    auto grid = QX_TRY(attribute(ev, "showGridLines"));
    sheet_.format.show_grid_lines = !grid || take_bool(std::move(grid));
    return {};
  }

  Result<void, PackageError> pane(const xml::Event& ev) {
    auto state = QX_TRY(attribute(ev, "state"));
    if (!state || (*state != "frozen" && *state != "frozenSplit")) return {};
    uint32_t rows = attribute_clamped_u32(QX_TRY(attribute(ev, "ySplit")), kMaxRows);
    uint32_t cols = attribute_clamped_u32(QX_TRY(attribute(ev, "xSplit")), kMaxCols);
    if (rows == 0 && cols == 0) return {};
    auto top_left = attribute_cell_ref(QX_TRY(attribute(ev, "topLeftCell")));
    if (!top_left) top_left = CellRef{std::min(rows, kMaxRows - 1), std::min(cols, kMaxCols - 1), false, false};
    sheet_.freeze_pane = FreezePane{rows, cols, *top_left};
    pane_taken_ = true;
    return {};
  }

  Result<void, PackageError> row(const xml::Event& ev) {
    AttributeWalk attrs(ev, {"r", "ht", "hidden", "customFormat", "s"});
    uint64_t index;
    if (auto r = QX_TRY(attrs.view(0, scratch_))) {
      auto n = parse_u32(*r);
      if (!n) return Err{PackageError::malformed("bad index", *r)};
      if (*n == 0 || *n > kMaxRows) return Err{PackageError::malformed("index out of range", *r)};
      index = *n - 1;
    } else {
      if (row_unknown_) return Err{undecided()};
      index = last_row_ ? *last_row_ + 1 : 0;
      // A row numbered past the grid by position alone has no place in the model.
      if (index >= kMaxRows) return Err{PackageError::malformed("index out of range", std::to_string(index + 1))};
    }
    uint32_t r = static_cast<uint32_t>(index);
    last_row_ = r;
    row_unknown_ = false;
    std::optional<double> ht;
    if (auto text = QX_TRY(attrs.view(1, scratch_))) ht = parse_f64(*text);
    if (ht) dims_.rows[r] = *ht;
    auto hidden_text = QX_TRY(attrs.view(2, scratch_));
    bool hidden = hidden_text && parse_bool(*hidden_text);
    if (hidden) sheet_.row_heights[r] = 0.0;
    else if (ht && !std::isnan(*ht)) sheet_.row_heights[r] = std::clamp(*ht, 0.0, kMaxRowHeight);
    else if (sheet_.format.zero_height) sheet_.row_heights[r] = visible_default_height(sheet_.format);
    // A row's `s` counts only when it says its format is its own.
    auto custom = QX_TRY(attrs.view(3, scratch_));
    if (custom && parse_bool(*custom)) {
      auto s = QX_TRY(attrs.view(4, scratch_));
      if (auto xf = s ? parse_u32(*s) : std::nullopt) sheet_.row_styles[r] = *xf;
    }
    row_ = r;
    column_ = 0;
    return {};
  }

  // Right after a row's start tag: the cells that follow in the plain shapes (<c .../>, or
  // <c ...> with an optional <f ...>text</f> and an optional <v>text</v> before </c>, blanks
  // between), each read as the events would read it. Moves the tokenizer on to the first thing
  // of another shape, the row's end tag included, for the events to read.
  Result<void, PackageError> plain_cells(xml::Tokenizer& reader) {
    const std::string_view in = reader.input();
    const char* const base = in.data();
    const char* const end = base + in.size();
    const char* p = base + reader.position();
    const char* const first = p;
    PlainAttribute attrs[kPlainAttributes];
    size_t n = 0;
    bool closed = false;
    for (;;) {
      const char* cell = skip_blanks(p, end);
      if (!plain_tag(cell, end, "c")) break;
      const char* q = plain_attributes(cell + 2, end, attrs, n, closed);
      if (!q) break;
      std::optional<std::string_view> r, s, t;
      bool cm = false;
      for (size_t i = 0; i < n; ++i) {
        if (attrs[i].name == "r") r = attrs[i].value;
        else if (attrs[i].name == "s") s = attrs[i].value;
        else if (attrs[i].name == "t") t = attrs[i].value;
        else if (attrs[i].name == "cm") cm = dynamic_mark(attrs[i].value);
      }
      // The formula's tag, its attributes' text and its text; the value's text.
      const char* f_tag = nullptr;
      std::string_view f_attrs, f_text, v_text;
      bool has_v = false;
      if (!closed) {
        q = skip_blanks(q, end);
        if (plain_tag(q, end, "f")) {
          size_t fn = 0;
          bool f_closed = false;
          PlainAttribute f_list[kPlainAttributes];
          const char* after = plain_attributes(q + 2, end, f_list, fn, f_closed);
          if (!after) break;
          f_tag = q;
          f_attrs = std::string_view(q + 2, static_cast<size_t>(after - q - 2 - (f_closed ? 2 : 1)));
          if (!f_closed && !(after = plain_text(after, end, "</f>", f_text))) break;
          q = skip_blanks(after, end);
        }
        if (plain_tag(q, end, "v")) {
          if (q[2] != '>' || !(q = plain_text(q + 3, end, "</v>", v_text))) break;
          has_v = true;
          q = skip_blanks(q, end);
        }
        if (static_cast<size_t>(end - q) < 4 || std::string_view(q, 4) != "</c>") break;
        q += 4;
      }
      // What start_cell would refuse is left to it.
      if (cell_count_ + 1 > chunking_.max_cells) break;
      CellPos pos;
      if (r) {
        auto ref = CellRef::parse_a1(*r);
        if (!ref.ok()) break;
        pos = {ref->row, ref->col};
      } else {
        if (column_ >= kMaxCols) break;
        pos = {row_.value_or(0), static_cast<uint32_t>(column_)};
      }

      ++cell_count_;
      PendingCell& c = cell_;
      in_cell_ = true;
      c.pos = pos;
      column_ = pos.col;
      c.style.reset();
      c.has_v = false;
      c.inline_string.reset();
      c.formula.reset();
      c.metadata = cm;
      if (s) c.style = parse_u32(*s);
      c.type = cell_type(t);
      if (f_tag) {
        const xml::Event tag{xml::EventKind::Start, false, static_cast<size_t>(f_tag - base), 0, "f", f_attrs};
        formula_text_.assign(f_text);
        QX_CHECK(formula_with(AttributeWalk(tag, {"t", "ref", "si"})));
      }
      if (has_v) {
        c.v.assign(v_text);
        c.has_v = true;
      }
      QX_CHECK(commit());
      in_cell_ = false;
      ++column_;
      p = q;
    }
    if (p != first) reader.skip_to(static_cast<size_t>(p - base));
    return {};
  }

  bool dynamic_mark(std::string_view cm) const {
    if (!chunking_.dynamic_marks || chunking_.dynamic_marks->empty()) return false;
    const auto n = parse_u32(cm);
    return n && chunking_.dynamic_marks->contains(*n);
  }

  Result<void, PackageError> start_cell(const xml::Event& ev) {
    if (++cell_count_ > chunking_.max_cells) return Err{PackageError::of(PackageErrorKind::TooManyCells)};
    // One walk for the three attributes, answered in the order of separate lookups.
    AttributeWalk attrs(ev, {"r", "s", "t", "cm"});
    PendingCell& c = cell_;
    in_cell_ = true;
    c.pos = {};
    c.style.reset();
    c.has_v = false;
    c.inline_string.reset();
    c.formula.reset();
    if (auto r = QX_TRY(attrs.view(0, scratch_))) {
      auto ref = CellRef::parse_a1(*r);
      if (!ref.ok()) return Err{PackageError::malformed("bad cell ref", *r)};
      c.pos = {ref->row, ref->col};
      column_ = ref->col;
    } else {
      uint32_t row = row_.value_or(0);
      if (column_ >= kMaxCols) return Err{PackageError::malformed("bad cell ref", cell_name(row, column_))};
      c.pos = {row, static_cast<uint32_t>(column_)};
    }
    if (auto style = QX_TRY(attrs.view(1, scratch_))) c.style = parse_u32(*style);
    c.type = cell_type(QX_TRY(attrs.view(2, scratch_)));
    const auto cm = QX_TRY(attrs.view(3, scratch_));
    c.metadata = cm && dynamic_mark(*cm);
    return {};
  }

  Result<void, PackageError> formula(const xml::Event& ev, xml::Tokenizer& reader, uint32_t& depth) {
    // One walk for t, ref and si, answered in the order of separate lookups. It is made before
    // the text is read, which moves the tokenizer off `ev`; it keeps its failure for the
    // lookups below, so the text's failures still come first.
    AttributeWalk attrs(ev, {"t", "ref", "si"});
    QX_CHECK(element_text_into(reader, depth, formula_text_));
    return formula_with(attrs);
  }

  // The rest of an f element, its text in formula_text_ and `attrs` a walk of t, ref and si.
  Result<void, PackageError> formula_with(const AttributeWalk& attrs) {
    std::string_view text = formula_text_;
    enum class Kind : uint8_t { Other, Array, Shared } kind = Kind::Other;
    if (auto t = QX_TRY(attrs.view(0, scratch_))) {
      if (*t == "array") kind = Kind::Array;
      else if (*t == "shared") kind = Kind::Shared;
    }
    std::optional<CellRange> array;
    if (kind == Kind::Array) {
      if (auto ref = QX_TRY(attrs.view(1, scratch_))) {
        auto range = CellRange::parse_a1(*ref);
        if (range.ok()) {
          uint64_t cells = uint64_t{range->end.row - range->start.row + 1} * (range->end.col - range->start.col + 1);
          if (cells <= kMaxArrayCells) array = *range;
        }
      }
    }
    if (!in_cell_) return {};
    const CellPos pos = cell_.pos;
    if (chunk_) {
      // Replayed in order after the chunks; a plain formula withdraws only a follower of its
      // own chunk, the chunks' cells being apart.
      if (kind == Kind::Shared) {
        FormulaNote& note = formulas_.emplace_back(FormulaNote{pos, true, {}, {}, std::string(text)});
        if (auto si = QX_TRY(attrs.view(2, scratch_))) note.si = std::string(*si);
        if (auto ref = QX_TRY(attrs.view(1, scratch_))) note.ref = std::string(*ref);
      } else if (!formulas_.empty()) {
        formulas_.push_back(FormulaNote{pos, false, {}, {}, {}});
      }
    } else if (kind == Kind::Shared) {
      QX_CHECK(shared_.add(attrs, 2, 1, scratch_, pos.row, pos.col, text));
    } else {
      shared_.withdraw(pos.row, pos.col);
    }
    if (array && cell_.metadata && array->start == array->end && array->contains(pos.row, pos.col)) {
      // The dynamic array of its one cell: how the application saves a formula typed in its way.
      sheet_.dynamic_formulas.insert(pos);
    } else if (array && array->contains(pos.row, pos.col)) {
      sheet_.array_ranges[pos] = *array;
      if (cell_.metadata) sheet_.legacy_arrays.erase(pos);
      else sheet_.legacy_arrays.insert(pos);
    }
    cell_.formula = text;
    return {};
  }

  // The sheet's filter range; it selects rows once a filterColumn follows.
  Result<void, PackageError> auto_filter(const xml::Event& ev) {
    AttributeWalk attrs(ev, {"ref"});
    auto ref = QX_TRY(attrs.view(0, scratch_));
    filter_range_.reset();
    if (!ref) return {};
    if (auto range = CellRange::parse_a1(*ref); range.ok()) filter_range_ = *range;
    return {};
  }

  Result<void, PackageError> merge(const xml::Event& ev) {
    AttributeWalk attrs(ev, {"ref"});
    auto ref = QX_TRY(attrs.view(0, scratch_));
    if (!ref) return {};
    auto range = CellRange::parse_a1(*ref);
    if (!range.ok()) return Err{PackageError::malformed("bad merge ref", *ref)};
    sheet_.merges.push_back(*range);
    return {};
  }

  Result<void, PackageError> hyperlink(const xml::Event& ev) {
    if (++hyperlink_count_ > kMaxHyperlinks) return Err{PackageError::of(PackageErrorKind::TooManyHyperlinks)};
    auto link = QX_TRY(read_hyperlink(ev, rels_));
    if (link) push_hyperlink(sheet_.hyperlinks, std::move(*link));
    return {};
  }

  Result<CellValue, PackageError> value(PendingCell& c) {
    switch (c.type) {
      case CellType::Bool: return CellValue::boolean(c.has_v && c.v == "1");
      case CellType::Error:
        if (!c.has_v) return CellValue::text({});
        if (auto code = error_code_from_text(c.v)) return CellValue::error(*code);
        return CellValue::text(c.v);
      case CellType::Shared: {
        if (!c.has_v) return CellValue();
        auto index = parse_trimmed_u32(c.v);
        if (!index || *index >= strings_.size()) return CellValue();
        string_refs_.push_back({c.pos, *index});
        return CellValue::text(strings_[*index]);
      }
      case CellType::Str: {
        std::string text = c.has_v ? c.v : std::string();
        decode_cell_text_escapes(text, 0);
        return CellValue::text(std::move(text));
      }
      case CellType::Inline:
        if (!c.inline_string) return CellValue();
        return CellValue::text(std::move(c.inline_string->text));
      case CellType::Date: {
        if (!c.has_v) return CellValue();
        std::string_view trimmed = trim_unicode_space(c.v);
        if (trimmed.empty()) return CellValue();
        auto serial = iso_date_serial(trimmed, chunking_.date1904);
        if (!serial) return Err{PackageError::malformed("bad date", c.v)};
        return CellValue::number(*serial);
      }
      case CellType::Number: break;
    }
    if (!c.has_v) return CellValue();
    std::string_view trimmed = trim_unicode_space(c.v);
    if (trimmed.empty()) return CellValue();
    auto n = parse_f64(trimmed);
    if (!n) return Err{PackageError::malformed("bad number", c.v)};
    return CellValue::number(*n);
  }

  Result<void, PackageError> commit() {
    PendingCell& c = cell_;
    if (c.formula && !c.has_v && !c.inline_string) notes_.uncached_formulas.insert(c.pos);
    if (c.type == CellType::Inline && c.inline_string && c.inline_string->rich)
      notes_.inline_strings[c.pos] = c.inline_string->text;
    // Read first: leaving from inside the braced list would skip the moved formula's destructor.
    CellValue v = QX_TRY(value(c));
    Cell cell{std::move(c.formula), std::move(v), c.style};
    if (cell.is_blank()) return {};
    auto hint = sheet_.cells.empty() || sheet_.cells.rbegin()->first < c.pos ? sheet_.cells.end()
                                                                             : sheet_.cells.lower_bound(c.pos);
    if (hint != sheet_.cells.end() && hint->first == c.pos) hint->second = std::move(cell);
    else sheet_.cells.emplace_hint(hint, c.pos, std::move(cell));
    return {};
  }

  const ChunkedRead chunking_;
  Sheet sheet_;
  const std::vector<std::string>& strings_;
  const RelationshipMap& rels_;
  SharedStringCells& string_cells_;
  std::vector<std::pair<CellPos, uint32_t>> string_refs_;  // string_cells_ entries, in reading order
  CellSourceNotes& notes_;
  SourceDimensions& dims_;
  ColumnSpans widths_;          // sheet_.column_widths once read
  ColumnSpans written_widths_;  // dims_.columns once read
  PendingCell cell_;
  bool in_cell_ = false;  // inside a c element, cell_ its cell
  std::string scratch_;  // attribute values with references
  std::string text_;     // element texts
  std::string formula_text_;  // f element texts
  std::optional<uint32_t> row_;
  std::optional<uint32_t> last_row_;
  uint64_t column_ = 0;
  size_t cell_count_ = 0;
  size_t hyperlink_count_ = 0;
  bool pane_taken_ = false;
  std::optional<CellRange> filter_range_;  // the last autoFilter's range
  bool view_taken_ = false;
  SharedFormulas shared_;
  bool chunks_tried_ = false;
  // A chunk's reader: the rows of one stretch of a sheetData body.
  bool chunk_ = false;
  bool last_chunk_ = false;
  bool row_unknown_ = false;  // the rows before the chunk are elsewhere
  std::vector<FormulaNote> formulas_;
  size_t end_at_ = 0;  // after the last chunk's sheetData end tag
};

}  // namespace

bool parse_bool(std::string_view text) { return text == "1" || text == "on" || text == "true"; }

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

void drop_overlapping_merges(std::vector<CellRange>& merges) {
  if (merges.size() < 2) return;
  KeptRectangles kept(merges);
  size_t out = 0;
  for (size_t i = 0; i < merges.size(); ++i) {
    const CellRange& m = merges[i];
    const auto at = kept.nodes(m);
    if (kept.meets(at, m.start.row, m.end.row)) continue;
    kept.add(at, m.start.row, m.end.row);
    merges[out++] = merges[i];
  }
  merges.resize(out);
}

Result<Sheet, PackageError> read_worksheet(std::string_view name, std::string_view bytes,
                                           const std::vector<std::string>& shared_strings,
                                           const RelationshipMap& rels, SharedStringCells& string_cells,
                                           CellSourceNotes& notes, SourceDimensions& dimensions,
                                           const ChunkedRead& chunking) {
  if (chunking.chunked) *chunking.chunked = false;
  if (chunking.chunked_body) *chunking.chunked_body = {};
  WorksheetReader r(name, shared_strings, rels, string_cells, notes, dimensions, chunking);
  auto sheet = r.run(bytes);
  if (chunking.cells) *chunking.cells = r.cells_read();
  return sheet;
}

}  // namespace qx::read
