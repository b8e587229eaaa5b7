/*
 * Computes SHA-256 fingerprints of a workbook and the set of fingerprints a base accepts for each
 * schema version. Fingerprinter serialises the sheets once; digest then feeds a tag, the
 * workbook-level JSON and those stored bytes, with the tail each version adds, into one hash.
 * accepted_fingerprints repeats this over versions, options, sizes and stylesheets, and
 * build_workbook_base stores the result beside the sheet state. The byte stream is the contract:
 * changing an order, width or tag changes the fingerprints, and those stored earlier no longer
 * match.
 */
#include "collab/fingerprint.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <memory>
#include <tuple>

#include "collab/schema.h"
#include "collab/sheet_state.h"
#include "collab/stored_format.h"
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

  // Pieces collect in a 4096-byte buffer. With 4000 bytes held, a piece of 200 does not fit, so
  // the buffer is flushed and the piece starts a new one; a piece of 4096 or more goes straight to
  // the hash. Flushing first keeps the bytes in order.
  void bytes(const void* p, size_t n) {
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
    // Lowest byte first by shifting, so the stream does not depend on the machine: 0x01020304 is
    // fed as 04 03 02 01.
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 4);
  }
  void u64(uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    bytes(b, 8);
  }
  // Hashes the bit pattern, so 0.0 and -0.0 give different fingerprints although they compare
  // equal.
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  // The length in front keeps neighbouring strings apart: "ab", "c" and "a", "bc" would otherwise
  // feed the same bytes.
  void framed(std::string_view s) {
    u64(s.size());
    bytes(s.data(), s.size());
  }

  // Closes the hash: the buffered rest has to go in first, and nothing may be fed afterwards.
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

// The same framing into a byte string, for the parts of the stream that every fingerprint of a
// workbook shares: they are written once and fed whole.
class StreamBytes {
 public:
  // Appends to the caller's string, which must outlive this object. Its encodings have to match
  // those of StreamHash byte for byte, since both feed one stream.
  explicit StreamBytes(std::string& out) : out_(out) {}
  void bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  void byte(uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void u32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out_.append(b, 4);
  }
  void u64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out_.append(b, 8);
  }
  void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
  void framed(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }

 private:
  std::string& out_;
};

void write_workbook_base_text(json::Writer& w, const WorkbookModel& wb, const Stylesheet& styles,
                              bool include_defined_names) {
  w.begin_array();
  w.string(wb.date1904 ? "V1904" : "V1900");
  // When names are excluded the array is left out, not written empty, so a workbook without names
  // still gives different text under the two settings.
  if (include_defined_names) {
    w.begin_array();
    for (const DefinedName& n : wb.defined_names) {
      w.begin_object();
      w.key("name");
      w.string(n.name);
      w.key("formula");
      w.string(n.formula);
      w.key("local_sheet");
      // An explicit null keeps a workbook-wide name distinct from one local to sheet 0.
      if (n.local_sheet) w.u64(*n.local_sheet);
      else w.null();
      w.key("hidden");
      w.boolean(n.hidden);
      w.end_object();
    }
    w.end_array();
  }
  w.begin_array();
  for (const std::string& s : wb.shared_strings) w.string(s);
  w.end_array();
  write_stylesheet_json(w, styles);
  w.end_array();
}

// Writes position, a kind tag with its payload, then a presence byte each for formula and style. A
// true Bool without either takes 12 bytes: 4 + 4 for the position, tag 3, value 1 and two zeros.
// The tags are part of the stream, so existing ones must keep their numbers.
template <class Out>
void hash_cell(Out& h, const CellPos& pos, const Cell& c) {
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
  // The presence byte tells style 0 from no style at all.
  if (c.style) {
    h.byte(1);
    h.u32(*c.style);
  } else {
    h.byte(0);
  }
}

// The count in front marks where the columns end and the rows begin, as the two lists follow each
// other without a separator.
template <class Out>
void hash_sizes(Out& h, const SizeMap& sizes) {
  h.u64(sizes.size());
  for (const auto& [index, size] : sizes) {
    h.u32(index);
    h.f64(size);
  }
}

std::string hex(const uint8_t* d, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  for (size_t i = 0; i < n; ++i) {
    // High half first, so the byte 0xA3 gives "a3".
    out[2 * i] = kHex[d[i] >> 4];
    out[2 * i + 1] = kHex[d[i] & 15];
  }
  return out;
}

// The name, cells and merges of a sheet as the stream frames them.
void write_sheet_cells(std::string& out, const Sheet& s) {
  StreamBytes h(out);
  h.framed(s.name);
  // Counts precede cells and merges, which lets digest feed this string without a frame of its
  // own.
  h.u64(s.cells.size());
  for (const auto& [pos, cell] : s.cells) hash_cell(h, pos, cell);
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
}

void write_sheet_sizes(std::string& out, const SizeMap& columns, const SizeMap& rows) {
  StreamBytes h(out);
  hash_sizes(h, columns);
  hash_sizes(h, rows);
}

// Each version appends its parts after those of the earlier ones, so the stream of an older
// version stays as it was. `piece` is scratch space shared across sheets and is cleared before
// each use.
void hash_sheet_tail(StreamHash& h, const Sheet& s, int64_t version, bool column_styles, std::string& piece) {
  if (version >= 4) {
    if (const auto& f = s.freeze_pane) {
      h.byte(1);
      h.u32(f->frozen_rows);
      h.u32(f->frozen_cols);
      h.u32(f->top_left.row);
      h.u32(f->top_left.col);
      h.byte(f->top_left.abs_row ? 1 : 0);
      h.byte(f->top_left.abs_col ? 1 : 0);
    } else {
      h.byte(0);
    }
  }
  if (version >= 5) {
    piece.clear();
    piece.reserve(kPieceReserve);
    write_hyperlink_state(piece, s.hyperlinks);
    h.framed(piece);
  }
  if (version >= 6) {
    piece.clear();
    write_chart_state(piece, s.chart_frames);
    h.framed(piece);
  }
  // Nothing is written when the flag is off. When it is on, a sheet without column styles still
  // writes an empty array, because the flag holds for the whole workbook.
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
    h.framed(w.view());
  }
}

// The sheets of a workbook with their shared stream parts written once: every fingerprint of
// the workbook, whatever its version, options, stylesheet or size variant, feeds the same bytes.
class Fingerprinter {
 public:
  // Keeps a reference to the workbook and serialises its sheets right away, so the workbook must
  // outlive this object and stay unchanged.
  explicit Fingerprinter(const WorkbookModel& wb) : wb_(wb) {
    cells_.resize(wb.sheets.size());
    sizes_.resize(wb.sheets.size());
    for (size_t i = 0; i < wb.sheets.size(); ++i) {
      write_sheet_cells(cells_[i], wb.sheets[i]);
      write_sheet_sizes(sizes_[i], wb.sheets[i].column_widths, wb.sheets[i].row_heights);
    }
    column_styles_ = std::any_of(wb.sheets.begin(), wb.sheets.end(),
                                 [](const Sheet& s) { return !s.column_styles.empty(); });
  }

  const WorkbookModel& workbook() const { return wb_; }

  // The sheets' sizes taken from `dims` where it has an entry.
  void set_size_variant(const std::vector<read::SourceDimensions>& dims) {
    // Starts from the workbook's own sizes, so sheets beyond the end of `dims` keep them. Must run
    // before any digest with `size_variant`, which indexes this vector by sheet.
    variant_sizes_ = sizes_;
    const size_t n = std::min(dims.size(), wb_.sheets.size());
    for (size_t i = 0; i < n; ++i) {
      variant_sizes_[i].clear();
      write_sheet_sizes(variant_sizes_[i], dims[i].columns, dims[i].rows);
    }
  }

  // A stylesheet that lives as long as this object, so that it can key the memo.
  const Stylesheet& keep(Stylesheet styles) { return kept_.emplace_back(std::move(styles)); }

  Result<Fingerprint, std::string> digest(const Stylesheet& styles, bool size_variant,
                                          const FingerprintOptions& options) {
    // A version above the maximum is digested as the maximum, while one below the minimum is an
    // error.
    const int64_t version = std::min(options.schema_version, kMaxSchemaVersion);
    if (options.schema_version < kMinSchemaVersion)
      return Err{"unsupported schema version " + std::to_string(options.schema_version) + "; supported versions are " +
                 std::to_string(kMinSchemaVersion) + " through " + std::to_string(kMaxSchemaVersion)};
    // Reduced to whether the styles really enter the stream, so that calls which would hash the
    // same bytes share one memo entry.
    const bool column_styles = options.include_column_styles && version >= 6 && column_styles_;
    // Identifies the stylesheet by address, not content: it must stay alive and unchanged while
    // this object is used. Variants go through keep() for that reason.
    const Key key{&styles, size_variant, version, options.include_defined_names, column_styles};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;

    StreamHash h;
    static constexpr char kTag[] = "quorvane-xlsx-crd-v";
    // The size less one leaves out the terminating zero of the literal.
    h.bytes(kTag, sizeof(kTag) - 1);
    // A single character, which holds as long as versions stay below 10.
    h.byte(static_cast<uint8_t>('0' + version));
    {
      json::Writer w(kPieceReserve);
      write_workbook_base_text(w, wb_, styles, options.include_defined_names);
      h.framed(w.view());
    }
    h.u64(wb_.sheets.size());
    const std::vector<std::string>& sizes = size_variant ? variant_sizes_ : sizes_;
    std::string piece;
    for (size_t i = 0; i < wb_.sheets.size(); ++i) {
      h.bytes(cells_[i].data(), cells_[i].size());
      h.bytes(sizes[i].data(), sizes[i].size());
      hash_sheet_tail(h, wb_.sheets[i], version, column_styles, piece);
    }

    uint8_t digest[32];
    h.finish(digest);
    Fingerprint out;
    out.text = hex(digest, sizeof(digest));
    uint64_t id = 0;
    for (int i = 0; i < 8; ++i) id = (id << 8) | digest[i];
    // Keeps the low 53 bits of the first eight digest bytes, read with the first byte highest, so
    // the id is exact even as a double. Eight bytes of 0xFF give 9007199254740991.
    id &= (uint64_t{1} << 53) - 1;
    // Zero is never handed out as an id; it becomes 1.
    out.bootstrap_id = id == 0 ? 1 : id;
    memo_.emplace(key, out);
    return out;
  }

 private:
  using Key = std::tuple<const Stylesheet*, bool, int64_t, bool, bool>;
  const WorkbookModel& wb_;
  std::vector<std::string> cells_;
  std::vector<std::string> sizes_;
  std::vector<std::string> variant_sizes_;
  bool column_styles_ = false;
  // A deque leaves its elements in place as it grows. In a vector, growth would move the
  // stylesheets and break the memo keys and the references callers hold.
  std::deque<Stylesheet> kept_;
  std::map<Key, Fingerprint> memo_;
};

// Drops duplicates but keeps the order of arrival, so the first fingerprint of a version stays in
// front.
void add_accepted(std::map<int64_t, std::vector<BaseFingerprint>>& accepted, int64_t version, BaseFingerprint fp) {
  auto& list = accepted[version];
  if (std::find(list.begin(), list.end(), fp) == list.end()) list.push_back(std::move(fp));
}

void merge_accepted(std::map<int64_t, std::vector<BaseFingerprint>>& into,
                    const std::map<int64_t, std::vector<BaseFingerprint>>& from) {
  for (const auto& [version, list] : from)
    for (const BaseFingerprint& fp : list) add_accepted(into, version, fp);
}

bool sizes_equal(const SizeMap& a, const SizeMap& b) {
  // Equal counts let the loop test only one iterator for its end. Sizes are compared exactly,
  // without tolerance.
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first || !(i->second == j->second)) return false;
  return true;
}

Result<BaseFingerprint, std::string> fp(Fingerprinter& f, const Stylesheet& styles, bool size_variant,
                                        int64_t version, bool names, bool column_styles) {
  auto d = QX_TRY(f.digest(styles, size_variant, FingerprintOptions{version, names, column_styles}));
  return std::move(d.text);
}

using Accepted = std::map<int64_t, std::vector<BaseFingerprint>>;

// `styles` stands in for the workbook's stylesheet; the sheets are the workbook's.
Result<Accepted, std::string> accepted_fingerprints(Fingerprinter& f, const Stylesheet& styles,
                                                    const std::vector<read::SourceDimensions>& dims,
                                                    const std::optional<Stylesheet>& source_styles) {
  const WorkbookModel& wb = f.workbook();
  Accepted accepted;
  // Defined names enter from version 4 on; version 3 is taken without them here and with them just
  // below.
  for (int64_t v = 3; v <= 6; ++v) {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, v, v >= 4, true));
    accepted[v] = {std::move(t)};
  }
  {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, 3, true, true));
    add_accepted(accepted, 3, std::move(t));
  }
  // For versions 3 to 5 digest ignores the column-style option, so these come from the memo and
  // are dropped as duplicates. Only version 6 can gain an entry, and only if some sheet has column
  // styles.
  for (int64_t v = 3; v <= 6; ++v) {
    BaseFingerprint t = QX_TRY(fp(f, styles, false, v, v >= 4, false));
    add_accepted(accepted, v, std::move(t));
  }

  const size_t n = std::min(dims.size(), wb.sheets.size());
  bool dims_differ = false;
  for (size_t i = 0; i < n && !dims_differ; ++i)
    dims_differ = !sizes_equal(wb.sheets[i].column_widths, dims[i].columns) ||
                  !sizes_equal(wb.sheets[i].row_heights, dims[i].rows);
  if (dims_differ) {
    // Version 6 is left out: it is accepted only with the workbook's own sizes.
    for (int64_t v = 3; v <= 5; ++v) {
      BaseFingerprint with = QX_TRY(fp(f, styles, true, v, v >= 4, true));
      BaseFingerprint without = QX_TRY(fp(f, styles, true, v, v >= 4, false));
      add_accepted(accepted, v, std::move(with));
      add_accepted(accepted, v, std::move(without));
    }
    BaseFingerprint t = QX_TRY(fp(f, styles, true, 3, true, true));
    add_accepted(accepted, 3, std::move(t));
  }

  // Repeats the whole set for the source stylesheet. Passing none as its source keeps the
  // recursion from coming back here.
  if (source_styles && !source_styles->eq(styles)) {
    const Stylesheet& variant = f.keep(*source_styles);
    Accepted more = QX_TRY(accepted_fingerprints(f, variant, dims, std::nullopt));
    merge_accepted(accepted, more);
  }
  // Repeats the set once more without indexed colours. The copy has none left, so the recursion
  // does not enter this branch again, while the source stylesheet is still compared with the copy.
  if (!styles.indexed_colors.empty()) {
    Stylesheet copy = styles;
    copy.indexed_colors.clear();
    const Stylesheet& variant = f.keep(std::move(copy));
    Accepted more = QX_TRY(accepted_fingerprints(f, variant, dims, source_styles));
    merge_accepted(accepted, more);
  }
  return accepted;
}

// Collects the sizes the sheet has at indexes the source does not list. A size that merely differs
// from the source's is not included, and without source dimensions the result is empty.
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

Result<Fingerprint, std::string> fingerprint_workbook(const WorkbookModel& wb, const FingerprintOptions& options) {
  Fingerprinter f(wb);
  return f.digest(wb.styles, false, options);
}

bool WorkbookBase::accepts_fingerprint(int64_t schema_version, std::string_view fingerprint) const {
  // Looks the version up as given, without the capping digest applies, so a version not in the
  // table is refused.
  auto it = accepted_fingerprints.find(schema_version);
  if (it == accepted_fingerprints.end()) return false;
  return std::find(it->second.begin(), it->second.end(), fingerprint) != it->second.end();
}

Result<WorkbookBase, std::string> build_workbook_base(const WorkbookModel& wb,
                                                      const std::vector<read::SourceDimensions>& source_dimensions,
                                                      const std::optional<Stylesheet>& source_styles) {
  Fingerprinter f(wb);
  // Has to precede accepted_fingerprints, which digests the size variant when the dimensions
  // differ.
  f.set_size_variant(source_dimensions);
  // Version 6 with all options on. The first loop of accepted_fingerprints asks for the same key
  // and gets it from the memo, so the base's own fingerprint leads its version 6 list.
  Fingerprint current = QX_TRY(f.digest(wb.styles, false, FingerprintOptions{6, true, true}));
  Accepted accepted = QX_TRY(accepted_fingerprints(f, wb.styles, source_dimensions, source_styles));

  WorkbookBase base;
  base.defined_names = wb.defined_names;
  base.fingerprint = std::move(current.text);
  base.bootstrap_id = current.bootstrap_id;
  base.accepted_fingerprints = std::move(accepted);
  const size_t sheets = wb.sheets.size();
  base.freeze_panes.reserve(sheets);
  base.settings.reserve(sheets);
  base.column_styles.reserve(sheets);
  base.hyperlinks.reserve(sheets);
  base.chart_frames.reserve(sheets);
  base.implied_dimensions.reserve(sheets);
  // Each of these vectors gets one element per sheet, so index i means the same sheet in all of
  // them.
  for (size_t i = 0; i < sheets; ++i) {
    const Sheet& s = wb.sheets[i];
    base.freeze_panes.push_back(s.freeze_pane);
    base.settings.push_back(s.format);
    base.column_styles.push_back(s.column_styles);
    base.hyperlinks.push_back(s.hyperlinks);
    base.chart_frames.push_back(s.chart_frames);
    base.implied_dimensions.push_back(
        implied_dimensions(s, i < source_dimensions.size() ? &source_dimensions[i] : nullptr));
  }
  base.shared_strings = wb.shared_strings;
  base.stylesheet = wb.styles;
  base.tables = wb.tables;
  base.date1904 = wb.date1904;
  return base;
}

}  // namespace qx::authority
