/*
 * Parses a zip archive held in memory and unpacks its entries with checks on size and CRC-32.
 * Opening finds the end record, then walks the central directory into a list of entries and an
 * index sorted by name. An entry is opened by its position in that list, which yields a reader
 * over its slice of the archive bytes, with an inflater attached if it is deflated. The reader
 * either hands out pieces until a read gives 0, or appends the whole entry to a string, trying
 * libdeflate in one call before it falls back to zlib streaming.
 */
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "zip/bytes.h"
#include "zip/zip.h"
#include "base/pages.h"
#include "base/parallel.h"
#include "base/text.h"

namespace qx::zip {

using namespace detail;

namespace {

// Indexed by the byte minus 0x80, for names not flagged as UTF-8: byte 0x80 takes slot 0 and
// becomes U+00C7.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Returns valid UTF-8 whatever the raw bytes are, so a name can be compared and shown without
// further checks. The result may be longer than the input, since one high byte can become two or
// three.
std::string decode_name(std::string_view raw, bool utf8) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size();) {
    auto c = static_cast<unsigned char>(raw[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (!utf8) {
      text::append_utf8(out, kCp437High[c - 0x80]);
      ++i;
    } else if (const int n = text::utf8_sequence_at(raw, i); n > 0) {
      out.append(raw.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // Only the one bad byte is replaced, and decoding resumes at the next, so a damaged sequence
      // does not swallow the characters after it.
      text::append_utf8(out, 0xFFFD);
      ++i;
    }
  }
  return out;
}

// Fills the fields of `e` marked 0xFFFFFFFF from its Zip64 extra field.
bool apply_zip64_extra(std::string_view extra, EntryInfo& e, bool need_usize, bool need_csize,
                       bool need_offset) {
  // Extra data is a chain of records, each with a 2-byte id, a 2-byte length and a body. A record
  // that overruns the data ends the walk, which is a failure only if some field still needs its
  // value.
  size_t p = 0;
  while (p + 4 <= extra.size()) {
    uint16_t id = get16(extra, p);
    uint16_t len = get16(extra, p + 2);
    if (p + 4 + len > extra.size()) break;
    if (id == 0x0001) {
      std::string_view f = extra.substr(p + 4, len);
      size_t q = 0;
      // The values stand in a fixed order and only those whose 32-bit field was all ones are
      // present, so the position depends on what was needed. With just the compressed size and
      // offset needed, they come from bytes 0 to 7 and 8 to 15 of the body.
      auto take = [&](uint64_t& v) {
        if (q + 8 > f.size()) return false;
        v = get64(f, q);
        q += 8;
        return true;
      };
      if (need_usize && !take(e.uncompressed_size)) return false;
      if (need_csize && !take(e.compressed_size)) return false;
      if (need_offset && !take(e.local_header_offset)) return false;
      return true;
    }
    p += 4 + len;
  }
  return !(need_usize || need_csize || need_offset);
}

// Compares by subtraction because at + len can wrap: at = 2^64 - 8 with len = 16 would sum to 8
// and pass.
bool in_bounds(uint64_t at, uint64_t len, uint64_t size) { return at <= size && len <= size - at; }

}  // namespace

// One bad directory record fails the whole open; no partial archive is returned.
Result<Archive, Error> Archive::open(std::string_view bytes) {
  const uint64_t size = bytes.size();
  if (size < kEndSize) return Err{Error{ErrorCode::NoEndRecord}};
  // The end record sits in the last 22 + 65535 bytes (its comment is at most 65535 long).
  size_t end_pos = SIZE_MAX;
  size_t lowest = size > kEndSize + 0xFFFF ? size - kEndSize - 0xFFFF : 0;
  for (size_t p = size - kEndSize + 1; p-- > lowest;) {
    // Searching backwards makes the last fitting record win. A signature whose comment length
    // would run past the end of the data is passed over, while bytes after the comment are
    // tolerated.
    if (get32(bytes, p) == kEndSig && p + kEndSize + get16(bytes, p + 20) <= size) {
      end_pos = p;
      break;
    }
  }
  if (end_pos == SIZE_MAX) return Err{Error{ErrorCode::NoEndRecord}};

  uint64_t total = get16(bytes, end_pos + 10);
  uint64_t cd_size = get32(bytes, end_pos + 12);
  uint64_t cd_offset = get32(bytes, end_pos + 16);
  uint16_t disk = get16(bytes, end_pos + 4);
  uint16_t cd_disk = get16(bytes, end_pos + 6);

  // Zip64 records are read only when the end record says it needs them: a locator signature
  // in front of the end record can also be the tail of an entry name.
  if (total == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    // The locator has a fixed size of 20 bytes and must stand directly before the end record, so
    // there is nothing to search for.
    if (end_pos < 20 || get32(bytes, end_pos - 20) != kZip64LocatorSig) return Err{Error{ErrorCode::BadZip64}};
    size_t loc = end_pos - 20;
    uint64_t z64 = get64(bytes, loc + 8);
    if (get32(bytes, loc + 4) != 0 || get32(bytes, loc + 16) > 1)
      return Err{Error{ErrorCode::MultiDisk}};
    // The record's 56 fixed bytes must lie before the locator. That also covers the reads below,
    // the last of which takes bytes 48 to 55.
    if (!in_bounds(z64, 56, loc) || get32(bytes, z64) != kZip64EndSig)
      return Err{Error{ErrorCode::BadZip64}};
    if (get32(bytes, z64 + 16) != 0 || get32(bytes, z64 + 20) != 0)
      return Err{Error{ErrorCode::MultiDisk}};
    total = get64(bytes, z64 + 32);
    cd_size = get64(bytes, z64 + 40);
    cd_offset = get64(bytes, z64 + 48);
  } else if (disk != 0 || cd_disk != 0) {
    return Err{Error{ErrorCode::MultiDisk}};
  }

  // Each entry takes at least kCentralSize bytes of directory, so an impossible count is refused
  // here, before reserve(total) would try to allocate for it.
  if (!in_bounds(cd_offset, cd_size, size) || total > cd_size / kCentralSize)
    return Err{Error{ErrorCode::BadDirectory}};

  Archive a;
  a.bytes_ = bytes;
  a.entries_.reserve(total);
  std::string_view cd = bytes.substr(cd_offset, cd_size);
  size_t p = 0;
  for (uint64_t i = 0; i < total; ++i) {
    if (p + kCentralSize > cd.size() || get32(cd, p) != kCentralSig)
      return Err{Error{ErrorCode::BadDirectory}};
    size_t name_len = get16(cd, p + 28);
    size_t extra_len = get16(cd, p + 30);
    size_t comment_len = get16(cd, p + 32);
    if (p + kCentralSize + name_len + extra_len + comment_len > cd.size())
      return Err{Error{ErrorCode::BadDirectory}};
    EntryInfo e;
    e.version_made_by = get16(cd, p + 4);
    e.version_needed = get16(cd, p + 6);
    e.flags = get16(cd, p + 8);
    e.method = get16(cd, p + 10);
    e.mod_time = get16(cd, p + 12);
    e.mod_date = get16(cd, p + 14);
    e.crc32 = get32(cd, p + 16);
    e.compressed_size = get32(cd, p + 20);
    e.uncompressed_size = get32(cd, p + 24);
    e.internal_attrs = get16(cd, p + 36);
    e.external_attrs = get32(cd, p + 38);
    e.local_header_offset = get32(cd, p + 42);
    // Flag bit 11 (0x0800) marks the name as UTF-8.
    e.name = decode_name(cd.substr(p + kCentralSize, name_len), (e.flags & 0x0800) != 0);
    bool need_usize = e.uncompressed_size == 0xFFFFFFFF;
    bool need_csize = e.compressed_size == 0xFFFFFFFF;
    bool need_offset = e.local_header_offset == 0xFFFFFFFF;
    if ((need_usize || need_csize || need_offset) &&
        !apply_zip64_extra(cd.substr(p + kCentralSize + name_len, extra_len), e, need_usize,
                           need_csize, need_offset))
      return Err{Error{ErrorCode::BadZip64}};
    a.entries_.push_back(std::move(e));
    p += kCentralSize + name_len + extra_len + comment_len;
  }

  // The index leaves entries_ in directory order, so positions stay meaningful to callers. The
  // stable sort keeps equal names in that order too: names b, a, b give the index 1, 0, 2.
  a.by_name_.resize(a.entries_.size());
  for (uint32_t i = 0; i < a.by_name_.size(); ++i) a.by_name_[i] = i;
  std::stable_sort(a.by_name_.begin(), a.by_name_.end(), [&](uint32_t x, uint32_t y) {
    return a.entries_[x].name < a.entries_[y].name;
  });
  return a;
}

// With duplicate names this gives the one that comes first in the directory, because lower_bound
// stops at the first equal name.
std::optional<size_t> Archive::find(std::string_view name) const {
  auto it = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                             [&](uint32_t i, std::string_view n) { return entries_[i].name < n; });
  if (it == by_name_.end() || entries_[*it].name != name) return std::nullopt;
  return *it;
}

// The caller must pass an index below the number of entries; it is not checked.
Result<std::string_view, Error> Archive::raw_data(size_t i) const {
  const EntryInfo& e = entries_[i];
  const uint64_t size = bytes_.size();
  uint64_t off = e.local_header_offset;
  if (!in_bounds(off, kLocalSize, size) || get32(bytes_, off) != kLocalSig)
    return Err{Error{ErrorCode::BadLocalHeader}};
  // The name and extra lengths come from the local header, since its extra field may differ in
  // length from the directory's. The data size comes from the directory, because a local header
  // may leave it zero when a data descriptor follows.
  uint64_t start = off + kLocalSize + get16(bytes_, off + 26) + get16(bytes_, off + 28);
  if (!in_bounds(start, e.compressed_size, size)) return Err{Error{ErrorCode::DataOutOfBounds}};
  return bytes_.substr(start, e.compressed_size);
}

// Decompressor memory that can serve one entry after another. It must stay at one address, as
// zlib's internal state points back to its z_stream; moving an InflateState moves only the pointer
// to it.
struct InflateState::Impl {
  z_stream s{};
  bool ready = false;
  libdeflate_decompressor* whole = nullptr;  // made on first use
  ~Impl() {
    if (ready) inflateEnd(&s);
    if (whole) libdeflate_free_decompressor(whole);
  }
};

// Defaulted here, after Impl is complete, because destroying the owned Impl needs its definition.
InflateState::InflateState() = default;
InflateState::InflateState(InflateState&&) noexcept = default;
InflateState& InflateState::operator=(InflateState&&) noexcept = default;
InflateState::~InflateState() = default;

Result<EntryReader, Error> Archive::open_entry(size_t i) const {
  InflateState own;
  EntryReader r = QX_TRY(open_entry(i, own));
  r.own_ = std::move(own);  // the state lives on the heap, so inflater_ stays valid
  return r;
}

// The state must outlive the reader and serves one deflated entry at a time: opening another with
// it resets the stream under the earlier reader. The reader also points into entries_, so the
// entries must stay in place while it is used.
Result<EntryReader, Error> Archive::open_entry(size_t i, InflateState& shared) const {
  const EntryInfo& e = entries_[i];
  if (e.encrypted()) return Err{Error{ErrorCode::Encrypted}};
  if (e.method != 0 && e.method != 8) return Err{Error{ErrorCode::UnsupportedMethod, e.method}};
  std::string_view data = QX_TRY(raw_data(i));
  EntryReader r(&e, data);
  if (e.method == 8) {
    if (!shared.impl_) shared.impl_ = std::make_unique<InflateState::Impl>();
    InflateState::Impl& z = *shared.impl_;
    if (!z.ready) {
      // Negative window bits select raw DEFLATE, as zip data has no zlib header or trailer.
      if (inflateInit2(&z.s, -MAX_WBITS) != Z_OK) return Err{Error{ErrorCode::CorruptData}};
      z.ready = true;
    } else if (inflateReset(&z.s) != Z_OK) {
      return Err{Error{ErrorCode::CorruptData}};
    }
    r.inflater_ = &z;
  }
  return r;
}

EntryReader::EntryReader(const EntryInfo* info, std::string_view data)
    : info_(info), data_(data), crc_(static_cast<uint32_t>(crc32_z(0, nullptr, 0))) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

// Sets done_ before checking, so the verdict is given once: after a failure, later reads return 0
// like reads past a good end.
Result<void, Error> EntryReader::finish_check() {
  done_ = true;
  if (produced_ != info_->uncompressed_size)
    return Err{Error{ErrorCode::SizeMismatch, info_->uncompressed_size}};
  if (crc_ != info_->crc32) return Err{Error{ErrorCode::CrcMismatch, info_->crc32}};
  return {};
}

// Returns 0 once size and CRC have been checked, so a caller must read until 0 to have the entry
// verified. The room must not be zero, or a stored entry would return 0 before its end.
Result<size_t, Error> EntryReader::read(char* out, size_t cap) {
  if (done_) return size_t{0};
  if (ended_) {
    QX_CHECK(finish_check());
    return size_t{0};
  }
  auto produce = [&](size_t n) -> Result<void, Error> {
    if (n == 0) return {};
    crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(out), n));
    produced_ += n;
    // Stops as soon as the output passes the recorded size, rather than inflating the rest of an
    // entry that has already failed.
    if (produced_ > info_->uncompressed_size) {
      done_ = true;
      return Err{Error{ErrorCode::SizeMismatch, info_->uncompressed_size}};
    }
    return {};
  };

  if (!inflater_) {
    size_t n = std::min(cap, data_.size() - in_pos_);
    std::memcpy(out, data_.data() + in_pos_, n);
    in_pos_ += n;
    QX_CHECK(produce(n));
    if (in_pos_ == data_.size()) {
      // The last bytes are returned first and the check waits for the next call. An empty entry
      // has no bytes to return, so it goes straight to the check.
      ended_ = true;
      if (n == 0) return read(out, cap);
    }
    return n;
  }

  // zlib counts in 32-bit uInt, so larger buffers are offered at most 1 GiB a call.
  constexpr size_t kChunk = size_t{1} << 30;
  z_stream& s = inflater_->s;
  for (;;) {
    size_t in_avail = std::min(data_.size() - in_pos_, kChunk);
    size_t out_avail = std::min(cap, kChunk);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data() + in_pos_));
    s.avail_in = static_cast<uInt>(in_avail);
    s.next_out = reinterpret_cast<Bytef*>(out);
    s.avail_out = static_cast<uInt>(out_avail);
    int rc = inflate(&s, Z_NO_FLUSH);
    size_t consumed = in_avail - s.avail_in;
    size_t n = out_avail - s.avail_out;
    in_pos_ += consumed;
    QX_CHECK(produce(n));
    if (rc == Z_STREAM_END) {
      ended_ = true;
      return n > 0 ? Result<size_t, Error>(n) : read(out, cap);
    }
    // Z_BUF_ERROR only says that no progress was possible; the tests below decide what that means.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      done_ = true;
      return Err{Error{ErrorCode::CorruptData}};
    }
    if (n > 0) return n;
    // Input used without output, such as a block header, goes round again. With neither, the input
    // has run out before the final block.
    if (consumed == 0) {
      done_ = true;
      return Err{Error{ErrorCode::TruncatedData}};
    }
  }
}

namespace {
constexpr size_t kReadStep = size_t{1} << 20;
constexpr uint64_t kPrefaulted = uint64_t{8} << 20;
}  // namespace

// Returns false with out back at its old length and the reader's position untouched, so streaming
// can start from the first byte.
bool EntryReader::inflate_whole(std::string& out) {
  // DEFLATE expands a byte into at most 1032: a larger recorded size is not believed enough to
  // be allocated at once.
  const uint64_t size = info_->uncompressed_size;
  // Only a fresh reader qualifies, since this call cannot resume. For 100 compressed bytes, a
  // recorded size of 104,231 still passes and 104,232 does not.
  if (!inflater_ || in_pos_ != 0 || produced_ != 0 || size == 0 || size / 1032 > data_.size()) return false;
  if (!inflater_->whole && !(inflater_->whole = libdeflate_alloc_decompressor())) return false;
  const size_t start = out.size();
  if (size >= kPrefaulted) {
    // Zeroing a fresh buffer of this size faults in a page at a time, on this one thread: the
    // pages are faulted in first, in slices on several threads.
    out.reserve(start + size);
    char* room = out.data() + start;
    const unsigned slices = std::min(parallel::slice_count(size, kPrefaulted), 4u);
    parallel::run_slices(slices, [&](unsigned i) noexcept {
      // The last slice takes the remainder: 10,000,003 bytes in 4 slices are three of 2,500,000
      // and one of 2,500,003.
      const size_t from = size / slices * i, to = i + 1 == slices ? size : size / slices * (i + 1);
      pages::populate(room + from, to - from);
    });
  }
  out.resize(start + size);
  size_t in_used = 0, got = 0;
  // Given a place for the output length, libdeflate reports success even for short output, so got
  // is compared as well.
  if (libdeflate_deflate_decompress_ex(inflater_->whole, data_.data(), data_.size(), out.data() + start, size,
                                       &in_used, &got) != LIBDEFLATE_SUCCESS ||
      got != size || libdeflate_crc32(0, out.data() + start, got) != info_->crc32) {
    out.resize(start);
    return false;
  }
  in_pos_ = in_used;
  produced_ = got;
  crc_ = info_->crc32;
  // Size and CRC were both checked above, so the reader is finished without finish_check.
  done_ = true;
  return true;
}

// Appends to out. An entry larger than limit is no error: the call succeeds with limit + 1 bytes
// added, which tells the caller, and its CRC is not checked. With limit 100, a 500-byte entry adds
// 101 bytes. On failure, bytes from earlier reads stay in out.
Result<void, Error> EntryReader::read_into(std::string& out, size_t limit) {
  // Keeps limit + 1 from wrapping to 0.
  limit = std::min(limit, SIZE_MAX - 1);
  const size_t start = out.size();
  const bool whole = info_->uncompressed_size <= limit;
  // The whole entry in one call when it inflates exactly as recorded; any fault is left to the
  // streaming inflater, which names it.
  if (whole && inflate_whole(out)) return {};
  size_t want = static_cast<size_t>(std::min<uint64_t>(info_->uncompressed_size, limit));
  // The recorded size may be false, so at most 64 MiB is reserved before real data arrives.
  out.reserve(start + std::min<size_t>(want + 1, size_t{64} << 20));
  for (;;) {
    size_t got = out.size() - start;
    if (got > limit) return {};
    if (whole && got == want) {
      // Every recorded byte is in: what is left is the verified end or a fault, and growing
      // the text for it would double a large entry's memory.
      char probe[64];
      auto n = read(probe, sizeof probe);
      if (!n.ok()) return Err{n.error()};
      if (*n == 0) return {};
      out.append(probe, *n);
      continue;
    }
    size_t room = out.capacity() - out.size();
    if (room < 4096) room = std::max<size_t>(got, 65536);
    // Grown a step at a time: resizing writes zeros over the room, and a step is still in the
    // cache when the inflater overwrites it.
    room = std::min({room, limit + 1 - got, kReadStep});
    // The string is lengthened to give read somewhere to write, then cut back to what arrived.
    // Since got is at most limit here, room is at least 1, and a read of 0 can only mean the end.
    size_t len = out.size();
    out.resize(len + room);
    auto n = read(out.data() + len, room);
    if (!n.ok()) {
      out.resize(len);
      return Err{n.error()};
    }
    out.resize(len + *n);
    if (*n == 0) return {};
  }
}

}  // namespace qx::zip
