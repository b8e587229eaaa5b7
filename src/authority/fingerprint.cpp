#include "authority/fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "base/pages.h"
#include "base/parallel.h"
#include "authority/schema.h"
#include "authority/sheet_state.h"
#include "authority/stored_format.h"
#include "json/writer.h"
#include "read/worksheet.h"

namespace qx::authority {

namespace {

// Each JSON piece starts from this much room.
constexpr size_t kPieceReserve = 128;

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Feeds SHA-256 in blocks: the fixed-width fields of cells would otherwise cost one update each.
class StreamHash {
 public:
  StreamHash() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }

  void bytes(const void* p, size_t n) {
    if (n == 0) return;  // an empty piece may have no buffer at all
    if (n > sizeof(buf_) - len_) {
      flush();
      if (n >= sizeof(buf_)) {
        EVP_DigestUpdate(ctx_.get(), p, n);
        return;
      }
    }
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
  }
  void byte(uint8_t b) { bytes(&b, 1); }
  void u32(uint32_t v) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 8);
  }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void framed(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }

  void finish(uint8_t digest[32]) {
    flush();
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &n);
  }

 private:
  void flush() {
    if (len_) EVP_DigestUpdate(ctx_.get(), buf_, len_);
    len_ = 0;
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx_;
  uint8_t buf_[4096];
  size_t len_ = 0;
};

// Little-endian fields written through a cursor into room made ahead.
struct Cursor {
  char* p;
  void byte(uint8_t b) { *p++ = static_cast<char>(b); }
  // One store each where the machine is little-endian: the compiler leaves the loops byte by byte.
  void u32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, 4);
      p += 4;
    } else {
      for (int i = 0; i < 4; ++i) *p++ = static_cast<char>(v >> (8 * i));
    }
  }
  void u64(uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p, &v, 8);
      p += 8;
    } else {
      for (int i = 0; i < 8; ++i) *p++ = static_cast<char>(v >> (8 * i));
    }
  }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void framed(std::string_view s) {
    u64(s.size());
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
};

// A byte string grown without clearing, for the cell bytes of large sheets. Chunks are made on
// many threads at once, so they are held in pages of their own, faulted in whole as they are
// taken, and used again for later chunks.
class Bytes {
 public:
  // Room for `n` more bytes at the cursor's position.
  Cursor& room(size_t n) {
    const size_t used = static_cast<size_t>(cur_.p - buf_.data());
    if (buf_.size() - used < n) {
      pages::Buffer grown(std::max(buf_.size() * 2, used + n));
      pages::populate(grown.data(), grown.size());
      if (used) std::memcpy(grown.data(), buf_.data(), used);
      buf_ = std::move(grown);
      cur_.p = buf_.data() + used;
    }
    return cur_;
  }
  void clear() { cur_.p = buf_.data(); }
  std::string_view view() const { return {buf_.data(), static_cast<size_t>(cur_.p - buf_.data())}; }

 private:
  pages::Buffer buf_;
  Cursor cur_{nullptr};
};

// The most any cell writes besides its text, error and formula bytes.
constexpr size_t kCellFixed = 4 + 4 + 1 + 8 + 1 + 8 + 1 + 4;

void write_cell(Cursor& h, const CellPos& pos, const Cell& c) {
  h.u32(pos.row);
  h.u32(pos.col);
  const CellValue& v = c.value;
  switch (v.kind()) {
    case CellValue::Kind::Empty: h.byte(0); break;
    case CellValue::Kind::Number:
      h.byte(1);
      h.f64(v.as_number());
      break;
    case CellValue::Kind::Text:
      h.byte(2);
      h.framed(v.as_text());
      break;
    case CellValue::Kind::Bool:
      h.byte(3);
      h.byte(v.as_bool() ? 1 : 0);
      break;
    case CellValue::Kind::Error:
      h.byte(4);
      h.framed(error_text(v.as_error()));
      break;
  }
  if (c.formula) {
    h.byte(1);
    h.framed(*c.formula);
  } else {
    h.byte(0);
  }
  if (c.style) {
    h.byte(1);
    h.u32(*c.style);
  } else {
    h.byte(0);
  }
}

size_t cell_extra(const Cell& c) {
  size_t n = c.formula ? c.formula->size() : 0;
  switch (c.value.kind()) {
    case CellValue::Kind::Text: n += c.value.as_text().size(); break;
    case CellValue::Kind::Error: n += error_text(c.value.as_error()).size(); break;
    default: break;
  }
  return n;
}

// `expected` is the room the chunk most likely needs: the largest chunk made before it.
void write_cells(Bytes& out, CellMap::const_iterator from, CellMap::const_iterator to, size_t count,
                 size_t expected) {
  out.room(std::max(32 * count, expected));
  for (; from != to; ++from) write_cell(out.room(kCellFixed + cell_extra(from->second)), from->first, from->second);
}

// The stream's cells of every sheet, cut into chunks of about this many.
constexpr size_t kChunkCells = size_t{1} << 14;
// Chunks made but not yet read by every pass, at most: a large sheet's bytes never exist at once.
constexpr size_t kWindow = 8;
// Threads that make chunks for passes: a pass hashes a chunk faster than one thread makes it.
constexpr size_t kHelpers = 2;

struct CellChunk {
  CellMap::const_iterator from, to;
  size_t count;
};

// One walk of the chunks by passes side by side, each reading every chunk in order. A chunk is
// made by the first thread that needs it, or by a helper, and let go once every pass has read it.
class ChunkRun {
 public:
  ChunkRun(const std::vector<CellChunk>& chunks, size_t passes) : chunks_(chunks), slots_(chunks.size()) {
    for (Slot& s : slots_) s.left = passes;
  }

  std::string_view get(size_t i) {
    std::unique_lock l(m_);
    for (;;) {
      if (failure_) std::rethrow_exception(failure_);
      if (slots_[i].state == kMade) return slots_[i].bytes.view();
      if (slots_[i].state == kUnmade && i < released_ + kWindow) make(i, l);
      else cv_.wait(l);
    }
  }

  void done(size_t i) {
    std::lock_guard l(m_);
    if (--slots_[i].left > 0) return;
    spare_.push_back(std::move(slots_[i].bytes));
    slots_[i].bytes = Bytes();
    while (released_ < slots_.size() && slots_[released_].left == 0) ++released_;
    cv_.notify_all();
  }

  // Ends the run for every thread: a pass that failed (out of memory) reads no chunk again,
  // and a chunk it was making is never made.
  void fail(std::exception_ptr e) {
    std::lock_guard l(m_);
    if (!failure_) failure_ = std::move(e);
    cv_.notify_all();
  }

  // Makes chunks ahead of the passes until every chunk is made or being made.
  void help() {
    std::unique_lock l(m_);
    for (size_t next = 0;;) {
      if (failure_) return;
      while (next < slots_.size() && slots_[next].state != kUnmade) ++next;
      if (next == slots_.size()) return;
      if (next < released_ + kWindow) make(next, l);
      else cv_.wait(l);
    }
  }

 private:
  enum : uint8_t { kUnmade, kMaking, kMade };
  struct Slot {
    uint8_t state = kUnmade;
    size_t left = 0;  // passes yet to read it
    Bytes bytes;
  };

  void make(size_t i, std::unique_lock<std::mutex>& l) {
    slots_[i].state = kMaking;
    Bytes bytes;
    if (!spare_.empty()) {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    // A little over the largest so far, so that a slightly larger chunk does not double it.
    const size_t expected = largest_ + largest_ / 8;
    l.unlock();
    bytes.clear();
    write_cells(bytes, chunks_[i].from, chunks_[i].to, chunks_[i].count, expected);
    l.lock();
    largest_ = std::max(largest_, bytes.view().size());
    slots_[i].bytes = std::move(bytes);
    slots_[i].state = kMade;
    cv_.notify_all();
  }

  const std::vector<CellChunk>& chunks_;
  std::vector<Slot> slots_;
  size_t released_ = 0;  // every chunk below it is read by every pass
  std::vector<Bytes> spare_;  // buffers of chunks let go, for the next ones
  size_t largest_ = 0;
  std::exception_ptr failure_;
  std::mutex m_;
  std::condition_variable cv_;
};

std::string sheet_sizes(const SizeMap& columns, const SizeMap& rows) {
  std::string out(16 + 12 * (columns.size() + rows.size()), '\0');
  Cursor h{out.data()};
  for (const SizeMap* sizes : {&columns, &rows}) {
    h.u64(sizes->size());
    for (const auto& [index, size] : *sizes) {
      h.u32(index);
      h.f64(size);
    }
  }
  return out;
}

std::string framed(std::string_view s) {
  std::string out(8 + s.size(), '\0');
  Cursor{out.data()}.framed(s);
  return out;
}

// What follows a sheet's sizes for a version.
std::string sheet_tail(const Sheet& s, int64_t version, bool column_styles) {
  std::string out;
  if (version >= 4) {
    if (const auto& f = s.freeze_pane) {
      char b[1 + 16 + 2];
      Cursor h{b};
      h.byte(1);
      h.u32(f->frozen_rows);
      h.u32(f->frozen_cols);
      h.u32(f->top_left.row);
      h.u32(f->top_left.col);
      h.byte(f->top_left.abs_row ? 1 : 0);
      h.byte(f->top_left.abs_col ? 1 : 0);
      out.append(b, sizeof(b));
    } else {
      out.push_back('\0');
    }
  }
  std::string piece;
  if (version >= 5) {
    piece.reserve(kPieceReserve);
    write_hyperlink_state(piece, s.hyperlinks);
    out += framed(piece);
  }
  if (version >= 6) {
    piece.clear();
    write_chart_state(piece, s.chart_frames);
    out += framed(piece);
  }
  if (column_styles) {
    json::Writer w(kPieceReserve);
    w.begin_array();
    for (const ColumnStyle& c : s.column_styles) {
      w.begin_object();
      w.key("first");
      w.u64(c.first);
      w.key("last");
      w.u64(c.last);
      w.key("xf");
      w.u64(c.xf);
      w.end_object();
    }
    w.end_array();
    out += framed(w.view());
  }
  return out;
}

std::string json_text(auto write) {
  json::Writer w(kPieceReserve);
  write(w);
  return w.take();
}

std::string hex(const uint8_t* d, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

Fingerprint fingerprint_of(const uint8_t digest[32]) {
  Fingerprint out;
  out.text = hex(digest, 32);
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id = (id << 8) | digest[i];
  id &= (uint64_t{1} << 53) - 1;
  out.bootstrap_id = id == 0 ? 1 : id;
  return out;
}

// The fingerprints of a workbook: every one, whatever its version, options, stylesheet or size
// variant, feeds the same cell bytes, made afresh for each walk and in chunks.
class Fingerprinter {
 public:
  explicit Fingerprinter(const WorkbookModel& wb) : wb_(wb) {
    sizes_.resize(wb.sheets.size());
    sheet_chunks_.resize(wb.sheets.size() + 1);
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      sizes_[i] = sheet_sizes(wb.sheets[i].column_widths, wb.sheets[i].row_heights);
      const CellMap& cells = wb.sheets[i].cells;
      const size_t parts = std::max<size_t>(1, (cells.size() + kChunkCells - 1) / kChunkCells);
      const std::vector<CellMap::const_iterator> bounds = cells.cut(parts);
      sheet_chunks_[i] = chunks_.size();
      for (size_t k = 0; k < parts; ++k) chunks_.push_back({bounds[k], bounds[k + 1], cells.size() / parts});
    }
    sheet_chunks_.back() = chunks_.size();
    column_styles_ = std::any_of(wb.sheets.begin(), wb.sheets.end(),
                                 [](const Sheet& s) { return !s.column_styles.empty(); });
    strings_json_ = json_text([&](json::Writer& w) {
      w.begin_array();
      for (const std::string& s : wb.shared_strings) w.string(s);
      w.end_array();
    });
    names_json_ = json_text([&](json::Writer& w) {
      w.begin_array();
      for (const DefinedName& n : wb.defined_names) {
        w.begin_object();
        w.key("name");
        w.string(n.name);
        w.key("formula");
        w.string(n.formula);
        w.key("local_sheet");
        if (n.local_sheet) w.u64(*n.local_sheet);
        else w.null();
        w.key("hidden");
        w.boolean(n.hidden);
        w.end_object();
      }
      w.end_array();
    });
  }

  const WorkbookModel& workbook() const { return wb_; }

  // The sheets' sizes taken from `dims` where it has an entry.
  void set_size_variant(const std::vector<read::SourceDimensions>& dims) {
    variant_sizes_ = sizes_;
    const size_t n = std::min(dims.size(), wb_.sheets.size());
    for (size_t i = 0; i < n; ++i) variant_sizes_[i] = sheet_sizes(dims[i].columns, dims[i].rows);
  }

  // The sheets' sizes as hashed, plain and as the size variant: a walk over a model that holds
  // its sheets without their sizes takes them from the walk they were made for.
  const std::vector<std::string>& sizes() const { return sizes_; }
  const std::vector<std::string>& variant_sizes() const { return variant_sizes_; }
  void take_sizes(std::vector<std::string> sizes, std::vector<std::string> variant) {
    sizes_ = std::move(sizes);
    variant_sizes_ = std::move(variant);
  }

  // Leaves `fp` as the digest those options give with `styles`, as if hashed here.
  void remember(const Stylesheet& styles, const FingerprintOptions& options, const Fingerprint& fp) {
    const int64_t version = std::min(options.schema_version, kMaxSchemaVersion);
    const bool column_styles = options.include_column_styles && version >= 6 && column_styles_;
    memo_.emplace(Key{styles_json(styles), false, version, options.include_defined_names, column_styles}, fp);
  }

  // A stylesheet that lives as long as this object.
  const Stylesheet& keep(Stylesheet styles) { return kept_.emplace_back(std::move(styles)); }

  Result<Fingerprint, Error> digest(const Stylesheet& styles, bool size_variant,
                                    const FingerprintOptions& options) {
    const int64_t version = std::min(options.schema_version, kMaxSchemaVersion);
    if (options.schema_version < kMinSchemaVersion)
      return Err{Error::signed_number(ErrorKind::UnsupportedSchemaVersion, options.schema_version)};
    const bool column_styles = options.include_column_styles && version >= 6 && column_styles_;
    const Key key{styles_json(styles), size_variant, version, options.include_defined_names, column_styles};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    if (planning_) {
      planned_.insert(key);
      return Fingerprint{};
    }
    return memo_.emplace(key, hash({key}).front()).first->second;
  }

  // Runs `asks` once only to learn which digests it asks for, hashes those side by side in one
  // walk of the cells, and leaves them for the real run. `asks` must ask the same whatever the
  // digests come out as.
  template <typename Asks>
  void prefetch(Asks asks) {
    planning_ = true;
    (void)asks();
    planning_ = false;
    std::vector<Key> keys(planned_.begin(), planned_.end());
    planned_.clear();
    std::vector<Fingerprint> digests = hash(keys);
    for (size_t i = 0; i < keys.size(); ++i) memo_.emplace(keys[i], std::move(digests[i]));
  }

 private:
  using Key = std::tuple<const std::string*, bool, int64_t, bool, bool>;

  // The stylesheet's JSON text, one copy per distinct text: stylesheets that write the same text
  // feed the same stream, so they share their fingerprints.
  const std::string* styles_json(const Stylesheet& styles) {
    const std::string*& text = styles_json_[&styles];
    if (!text) text = &*styles_texts_.insert(json_text([&](json::Writer& w) { write_stylesheet_json(w, styles); })).first;
    return text;
  }

  // Each key's digest, the passes on threads of their own; threads to spare make chunks ahead.
  std::vector<Fingerprint> hash(const std::vector<Key>& keys) {
    std::vector<Fingerprint> out(keys.size());
    if (keys.empty()) return out;
    ChunkRun run(chunks_, keys.size());
    const size_t hw = std::max(1u, std::thread::hardware_concurrency());
    const size_t spare = hw > keys.size() ? hw - keys.size() : 0;
    const size_t helpers = chunks_.empty() ? 0 : std::min({chunks_.size() - 1, spare, kHelpers});
    parallel::run_slices(static_cast<unsigned>(keys.size() + helpers), [&](unsigned i) {
      try {
        if (i >= keys.size()) return run.help();
        StreamHash h;
        feed(h, keys[i], run);
        uint8_t digest[32];
        h.finish(digest);
        out[i] = fingerprint_of(digest);
      } catch (...) {
        run.fail(std::current_exception());
        throw;
      }
    });
    return out;
  }

  void feed(StreamHash& h, const Key& key, ChunkRun& run) {
    const auto& [styles, size_variant, version, names, column_styles] = key;
    static constexpr char kTag[] = "quorvane-xlsx-crd-v";
    h.bytes(kTag, sizeof(kTag) - 1);
    h.byte(static_cast<uint8_t>('0' + version));
    // The workbook base text, framed: [date system, defined names, shared strings, stylesheet].
    std::string_view date = wb_.date1904 ? "[\"V1904\"," : "[\"V1900\",";
    h.u64(date.size() + (names ? names_json_.size() + 1 : 0) + strings_json_.size() + 1 + styles->size() + 1);
    h.bytes(date.data(), date.size());
    if (names) {
      h.bytes(names_json_.data(), names_json_.size());
      h.byte(',');
    }
    h.bytes(strings_json_.data(), strings_json_.size());
    h.byte(',');
    h.bytes(styles->data(), styles->size());
    h.byte(']');
    h.u64(wb_.sheets.size());
    const std::vector<std::string>& sizes = size_variant ? variant_sizes_ : sizes_;
    for (size_t i = 0; i < wb_.sheets.size(); ++i) {
      const Sheet& s = wb_.sheets[i];
      h.framed(s.name);
      h.u64(s.cells.size());
      for (size_t c = sheet_chunks_[i]; c < sheet_chunks_[i + 1]; ++c) {
        std::string_view cells = run.get(c);
        h.bytes(cells.data(), cells.size());
        run.done(c);
      }
      h.u64(s.merges.size());
      for (const CellRange& m : s.merges) {
        h.u32(m.start.row);
        h.u32(m.start.col);
        h.byte(m.start.abs_row ? 1 : 0);
        h.byte(m.start.abs_col ? 1 : 0);
        h.u32(m.end.row);
        h.u32(m.end.col);
        h.byte(m.end.abs_row ? 1 : 0);
        h.byte(m.end.abs_col ? 1 : 0);
      }
      h.bytes(sizes[i].data(), sizes[i].size());
      std::string tail = sheet_tail(wb_.sheets[i], version, column_styles);
      h.bytes(tail.data(), tail.size());
    }
  }

  const WorkbookModel& wb_;
  std::vector<CellChunk> chunks_;
  std::vector<size_t> sheet_chunks_;  // sheet i's chunks are [sheet_chunks_[i], sheet_chunks_[i + 1])
  std::vector<std::string> sizes_;
  std::vector<std::string> variant_sizes_;
  std::string strings_json_, names_json_;
  std::map<const Stylesheet*, const std::string*> styles_json_;
  std::set<std::string> styles_texts_;
  bool column_styles_ = false;
  std::deque<Stylesheet> kept_;
  std::map<Key, Fingerprint> memo_;
  bool planning_ = false;
  std::set<Key> planned_;
};

void add_accepted(AcceptedFingerprints& accepted, int64_t version, BaseFingerprint fp) {
  auto& list = accepted[version];
  if (std::find(list.begin(), list.end(), fp) == list.end()) list.push_back(std::move(fp));
}

void merge_accepted(AcceptedFingerprints& into, const AcceptedFingerprints& from) {
  for (const auto& [version, list] : from)
    for (const BaseFingerprint& fp : list) add_accepted(into, version, fp);
}

bool sizes_equal(const SizeMap& a, const SizeMap& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !(i->second == j->second)) return false;
  return true;
}

Result<BaseFingerprint, Error> fp(Fingerprinter& f, const Stylesheet& styles, bool size_variant,
                                  int64_t version, bool names, bool column_styles) {
  auto d = QX_TRY(f.digest(styles, size_variant, FingerprintOptions{version, names, column_styles}));
  return std::move(d.text);
}

// Whether the sizes as read differ from the sheets' own for a sheet that has them.
bool dimensions_differ(const WorkbookModel& wb, const std::vector<read::SourceDimensions>& dims) {
  const size_t n = std::min(dims.size(), wb.sheets.size());
  for (size_t i = 0; i < n; ++i)
    if (!sizes_equal(wb.sheets[i].column_widths, dims[i].columns) || !sizes_equal(wb.sheets[i].row_heights, dims[i].rows))
      return true;
  return false;
}

// `styles` stands in for the workbook's stylesheet; the sheets are the workbook's.
Result<AcceptedFingerprints, Error> accepted_fingerprints(Fingerprinter& f, const Stylesheet& styles,
                                                                bool dims_differ,
                                                                const std::optional<Stylesheet>& source_styles) {
  AcceptedFingerprints accepted;
  for (int64_t v = 3; v <= 6; ++v) {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, v, v >= 4, true));
    accepted[v] = {std::move(t)};
  }
  {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, 3, true, true));
    add_accepted(accepted, 3, std::move(t));
  }
  for (int64_t v = 3; v <= 6; ++v) {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, v, v >= 4, false));
    add_accepted(accepted, v, std::move(t));
  }

  if (dims_differ) {
    for (int64_t v = 3; v <= 5; ++v) {
      BaseFingerprint with = QX_TRY(fp(f, styles, true, v, v >= 4, true));
      BaseFingerprint without = QX_TRY(fp(f, styles, true, v, v >= 4, false));
      add_accepted(accepted, v, std::move(with));
      add_accepted(accepted, v, std::move(without));
    }
    BaseFingerprint t = QX_TRY(fp(f, styles, true, 3, true, true));
    add_accepted(accepted, 3, std::move(t));
  }

  if (source_styles && !source_styles->eq(styles)) {
    const Stylesheet& variant = f.keep(*source_styles);
    AcceptedFingerprints more = QX_TRY(accepted_fingerprints(f, variant, dims_differ, std::nullopt));
    merge_accepted(accepted, more);
  }
  if (!styles.indexed_colors.empty()) {
    Stylesheet copy = styles;
    copy.indexed_colors.clear();
    const Stylesheet& variant = f.keep(std::move(copy));
    AcceptedFingerprints more = QX_TRY(accepted_fingerprints(f, variant, dims_differ, source_styles));
    merge_accepted(accepted, more);
  }
  return accepted;
}

ImpliedDimensions implied_dimensions(const Sheet& s, const read::SourceDimensions* dims) {
  ImpliedDimensions out;
  if (!dims) return out;
  for (const auto& [col, width] : s.column_widths)
    if (!dims->columns.contains(col)) out.columns.emplace_back(col, width);
  for (const auto& [row, height] : s.row_heights)
    if (!dims->rows.contains(row)) out.rows.emplace_back(row, height);
  return out;
}

}  // namespace

Result<Fingerprint, Error> fingerprint_workbook(const WorkbookModel& wb, const FingerprintOptions& options) {
  Fingerprinter f(wb);
  return f.digest(wb.styles, false, options);
}

// An opened workbook's sheets as the earlier schemas' fingerprints hash them, kept for when
// those are first asked for: the cells share the blocks of the model as read, and the sizes
// are kept as the hash takes them.
struct LaterFingerprints {
  WorkbookModel model;
  std::vector<std::string> sizes, variant_sizes;
  bool dims_differ = false;
  std::optional<Stylesheet> source_styles;
  Fingerprint current;
};

struct WorkbookBase::Accepted {
  BaseFingerprint current;  // the first of version 6's list, known without the rest
  std::once_flag once;
  AcceptedFingerprints list;
  std::unique_ptr<LaterFingerprints> later;  // what hashes `list`, until it is hashed
};

namespace {

Result<AcceptedFingerprints, Error> accepted_of(Fingerprinter& f, bool dims_differ,
                                                const std::optional<Stylesheet>& source_styles) {
  const Stylesheet& styles = f.workbook().styles;
  f.prefetch([&]() -> Result<void, Error> {
    QX_TRY(accepted_fingerprints(f, styles, dims_differ, source_styles));
    return {};
  });
  return accepted_fingerprints(f, styles, dims_differ, source_styles);
}

AcceptedFingerprints hash_later(const LaterFingerprints& later) {
  Fingerprinter f(later.model);
  f.take_sizes(later.sizes, later.variant_sizes);
  f.remember(later.model.styles, FingerprintOptions{kMaxSchemaVersion, true, true}, later.current);
  auto list = accepted_of(f, later.dims_differ, later.source_styles);
  // Versions 3 to 6 are all hashed: nothing can fail here.
  if (list) return std::move(list).value();
  return AcceptedFingerprints{{kMaxSchemaVersion, {later.current.text}}};
}

}  // namespace

const AcceptedFingerprints& WorkbookBase::accepted_fingerprints() const {
  static const AcceptedFingerprints none;
  if (!accepted_) return none;
  Accepted& a = *accepted_;
  std::call_once(a.once, [&] {
    if (!a.later) return;
    a.list = hash_later(*a.later);
    a.later.reset();
  });
  return a.list;
}

bool WorkbookBase::accepts_fingerprint(int64_t schema_version, std::string_view fingerprint) const {
  if (!accepted_) return false;
  // Every document this base writes records the current fingerprint: binding it hashes nothing.
  if (schema_version == kMaxSchemaVersion && fingerprint == accepted_->current) return true;
  const AcceptedFingerprints& accepted = accepted_fingerprints();
  auto it = accepted.find(schema_version);
  if (it == accepted.end()) return false;
  return std::find(it->second.begin(), it->second.end(), fingerprint) != it->second.end();
}

struct BaseBuild {
  BaseBuild(const WorkbookModel& wb, const std::vector<read::SourceDimensions>& dims,
            const std::optional<Stylesheet>& source_styles)
      : wb(wb), dims(dims), source_styles(source_styles), f(wb) {}
  const WorkbookModel& wb;
  const std::vector<read::SourceDimensions>& dims;
  const std::optional<Stylesheet>& source_styles;
  Fingerprinter f;
  Fingerprint current;
};

WorkbookBaseBuilder::WorkbookBaseBuilder(std::unique_ptr<BaseBuild> b) : b_(std::move(b)) {}
WorkbookBaseBuilder::WorkbookBaseBuilder(WorkbookBaseBuilder&&) noexcept = default;
WorkbookBaseBuilder& WorkbookBaseBuilder::operator=(WorkbookBaseBuilder&&) noexcept = default;
WorkbookBaseBuilder::~WorkbookBaseBuilder() = default;

const Fingerprint& WorkbookBaseBuilder::current() const { return b_->current; }

Result<WorkbookBaseBuilder, Error> WorkbookBaseBuilder::start(
    const WorkbookModel& wb, const std::vector<read::SourceDimensions>& source_dimensions,
    const std::optional<Stylesheet>& source_styles) {
  auto b = std::make_unique<BaseBuild>(wb, source_dimensions, source_styles);
  b->f.set_size_variant(source_dimensions);
  b->current = QX_TRY(b->f.digest(wb.styles, false, FingerprintOptions{6, true, true}));
  return WorkbookBaseBuilder(std::move(b));
}

Result<WorkbookBase, Error> build_workbook_base(const WorkbookModel& wb,
                                                const std::vector<read::SourceDimensions>& source_dimensions,
                                                const std::optional<Stylesheet>& source_styles) {
  auto started = QX_TRY(WorkbookBaseBuilder::start(wb, source_dimensions, source_styles));
  return std::move(started).finish();
}

namespace {

WorkbookBase base_fields(const WorkbookModel& wb, const std::vector<read::SourceDimensions>& dims,
                         const Fingerprint& current) {
  WorkbookBase base;
  base.defined_names = wb.defined_names;
  base.fingerprint = current.text;
  base.bootstrap_id = current.bootstrap_id;
  const size_t sheets = wb.sheets.size();
  base.freeze_panes.reserve(sheets);
  base.settings.reserve(sheets);
  base.column_styles.reserve(sheets);
  base.row_styles.reserve(sheets);
  base.hyperlinks.reserve(sheets);
  base.chart_frames.reserve(sheets);
  base.implied_dimensions.reserve(sheets);
  for (size_t i = 0; i < sheets; ++i) {
    const Sheet& s = wb.sheets[i];
    base.freeze_panes.push_back(s.freeze_pane);
    base.settings.push_back(s.format);
    base.column_styles.push_back(s.column_styles);
    base.row_styles.push_back(s.row_styles);
    base.hyperlinks.push_back(s.hyperlinks);
    base.chart_frames.push_back(s.chart_frames);
    base.implied_dimensions.push_back(implied_dimensions(s, i < dims.size() ? &dims[i] : nullptr));
    base.dynamic_formulas.push_back(s.dynamic_formulas);
  }
  base.shared_strings = wb.shared_strings;
  base.stylesheet = wb.styles;
  base.tables = wb.tables;
  base.date1904 = wb.date1904;
  return base;
}

}  // namespace

WorkbookBase WorkbookBaseBuilder::fields() const {
  WorkbookBase base = base_fields(b_->wb, b_->dims, b_->current);
  base.accepted_ = std::make_shared<WorkbookBase::Accepted>();
  base.accepted_->current = b_->current.text;
  return base;
}

WorkbookBase WorkbookBaseBuilder::provisional(const WorkbookModel& wb,
                                              const std::vector<read::SourceDimensions>& source_dimensions,
                                              const Fingerprint& stand_in) {
  WorkbookBase base = base_fields(wb, source_dimensions, stand_in);
  base.accepted_ = std::make_shared<WorkbookBase::Accepted>();
  base.accepted_->current = stand_in.text;
  return base;
}

void WorkbookBaseBuilder::settle(WorkbookBase& base) && {
  base.fingerprint = b_->current.text;
  base.bootstrap_id = b_->current.bootstrap_id;
  base.accepted_ = std::make_shared<WorkbookBase::Accepted>();
  base.accepted_->current = b_->current.text;
  keep_later(base);
}

Result<WorkbookBase, Error> WorkbookBaseBuilder::finish() && {
  BaseBuild& b = *b_;
  WorkbookBase base = fields();
  base.accepted_->list = QX_TRY(accepted_of(b.f, dimensions_differ(b.wb, b.dims), b.source_styles));
  return base;
}

WorkbookBase WorkbookBaseBuilder::later() && {
  WorkbookBase base = fields();
  keep_later(base);
  return base;
}

void WorkbookBaseBuilder::keep_later(WorkbookBase& base) {
  BaseBuild& b = *b_;
  auto later = std::make_unique<LaterFingerprints>();
  later->model.sheets.reserve(b.wb.sheets.size());
  for (const Sheet& s : b.wb.sheets) {
    Sheet& kept = later->model.sheets.emplace_back(Sheet::empty(s.name));
    kept.cells = s.cells.share();
    kept.merges = s.merges;
    kept.hyperlinks = s.hyperlinks;
    kept.chart_frames = s.chart_frames;
    kept.column_styles = s.column_styles;
    kept.row_styles = s.row_styles;
    kept.freeze_pane = s.freeze_pane;
  }
  later->model.defined_names = b.wb.defined_names;
  later->model.shared_strings = b.wb.shared_strings;
  later->model.styles = b.wb.styles;
  later->model.date1904 = b.wb.date1904;
  later->sizes = b.f.sizes();
  later->variant_sizes = b.f.variant_sizes();
  later->dims_differ = dimensions_differ(b.wb, b.dims);
  later->source_styles = b.source_styles;
  later->current = b.current;
  base.accepted_->later = std::move(later);
}

}  // namespace qx::authority
