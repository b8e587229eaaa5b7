/*
 * Builds a ZIP archive in memory from front to back. An entry begins when begin_record appends its
 * local header and pushes a record; its data follows, and for compressed entries close_record then
 * patches CRC-32 and sizes into that header. The records pile up until finish_blocks turns them
 * into the central directory. Starting another entry or finishing closes the open one first, so
 * callers never do it themselves. After a successful finish the public calls return Finished.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "zip/bytes.h"
#include "zip/deflate.h"
#include "zip/zip.h"

namespace qx::zip {

using namespace detail;

namespace {

constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
// The high byte 3 names Unix as the host, which tells readers to take a file mode from the upper
// 16 bits of the external attributes; the low byte 20 stands for version 2.0.
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kDirMode = 040755;
constexpr uint32_t kDosDirBit = 0x10;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// What the central directory needs to know of an entry. The defaults describe a new DEFLATE entry,
// and copy_raw overrides them. Sizes and offset are 64 bits wide so that they can be compared with
// kMax32 before they are narrowed to the 32-bit fields.
struct Writer::Record {
  uint16_t version_made_by = kMadeByUnix;
  uint16_t version_needed = 20;
  uint16_t flags = 0;
  uint16_t method = 8;
  uint16_t mod_time = 0;
  uint16_t mod_date = kDosDate1980;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t internal_attrs = 0;
  uint32_t external_attrs = 0;
  uint64_t local_header_offset = 0;
  std::string name;
};

// Defined here because records_ and deflater_ need the complete types Record and Deflater, which
// the header only declares.
Writer::Writer() = default;
Writer::Writer(unsigned threads) : threads_(threads) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

// Expects no entry to be open. The checks come before the first change to out_ or records_, so a
// refused entry leaves no partial header behind.
Result<void, Error> Writer::begin_record(Record rec, std::string_view name) {
  if (name.size() > 0xFFFF) return Err{Error{ErrorCode::NameTooLong, name.size()}};
  // The end record counts entries in 16 bits: with 65534 records one more is taken, with 65535
  // none.
  if (records_.size() >= 0xFFFF) return Err{Error{ErrorCode::TooManyEntries}};
  if (out_.size() > kMax32 || rec.compressed_size > kMax32 || rec.uncompressed_size > kMax32)
    return Err{Error{ErrorCode::ArchiveTooLarge}};
  rec.name = std::string(name);
  // Bit 3 would promise sizes in a descriptor after the data, which is not written here, so a
  // copied entry must lose it. Bit 11 marks a UTF-8 name and is set anew from the name given:
  // flags 0x0808 become 0 for "a.xml" and 0x0800 for a non-ASCII name.
  rec.flags = static_cast<uint16_t>((rec.flags & ~0x0808) | (is_ascii(name) ? 0 : 0x0800));
  rec.local_header_offset = out_.size();
  std::string h;
  put32(h, kLocalSig);
  put16(h, rec.version_needed);
  put16(h, rec.flags);
  put16(h, rec.method);
  put16(h, rec.mod_time);
  put16(h, rec.mod_date);
  put32(h, rec.crc32);
  put32(h, static_cast<uint32_t>(rec.compressed_size));
  put32(h, static_cast<uint32_t>(rec.uncompressed_size));
  put16(h, static_cast<uint16_t>(name.size()));
  // No extra field; close_record relies on this when it works out where the data starts.
  put16(h, 0);
  h.append(name);
  out_.append(h);
  records_.push_back(std::move(rec));
  return {};
}

Result<void, Error> Writer::start_file(std::string_view name) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  Record rec;
  bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  // The mode goes into the upper half: 0x81A40000 for a file, 0x41ED0010 for a directory.
  rec.external_attrs = dir ? (kDirMode << 16) | kDosDirBit : kFileMode << 16;
  QX_CHECK(begin_record(std::move(rec), name));
  if (!deflater_) deflater_ = std::make_unique<Deflater>(threads_);
  deflater_->set_sink([this](std::string_view bytes) { out_.append(bytes); });  // this writer may have moved
  deflater_->start();
  open_ = true;
  return {};
}

Result<void, Error> Writer::write(std::string_view data) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  if (!open_) return Err{Error{ErrorCode::NoOpenFile}};
  // The open entry is the last record, since the calls that push one run end_file first.
  Record& rec = records_.back();
  rec.uncompressed_size += data.size();
  if (rec.uncompressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  return deflater_->write(data);
}

// Succeeds when nothing is open, so the other methods can call it unconditionally. The deflater
// must finish before close_record, which measures the entry by how far out_ has grown.
Result<void, Error> Writer::end_file() {
  if (!open_) return {};
  open_ = false;
  const Deflated done = QX_TRY(deflater_->finish());
  return close_record(done.crc32);
}

// Works only while the entry's data is the last thing in out_. With a header at 100, 30 fixed
// bytes and a 5-byte name, the data starts at 135, and an output of 235 bytes gives a compressed
// size of 100.
Result<void, Error> Writer::close_record(uint32_t crc) {
  Record& rec = records_.back();
  rec.crc32 = crc;
  size_t data_start = rec.local_header_offset + kLocalSize + rec.name.size();
  rec.compressed_size = out_.size() - data_start;
  if (rec.compressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  out_.set32(rec.local_header_offset + 14, rec.crc32);
  out_.set32(rec.local_header_offset + 18, static_cast<uint32_t>(rec.compressed_size));
  out_.set32(rec.local_header_offset + 22, static_cast<uint32_t>(rec.uncompressed_size));
  return {};
}

Result<void, Error> Writer::write_deflated(std::string_view name, const Deflated& entry) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  if (entry.size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  Record rec;
  rec.external_attrs = kFileMode << 16;
  rec.uncompressed_size = entry.size;
  QX_CHECK(begin_record(std::move(rec), name));
  out_.append(entry.stream);
  return close_record(entry.crc32);
}

// CRC-32 and sizes are known beforehand, so the local header is complete at once and close_record
// is not needed. The raw data is fetched before begin_record, so an entry that cannot be read adds
// nothing.
Result<void, Error> Writer::copy_raw(const Archive& src, size_t index, std::string_view name) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  std::string_view data = QX_TRY(src.raw_data(index));
  const EntryInfo& e = src.entry(index);
  Record rec;
  rec.version_made_by = e.version_made_by;
  rec.version_needed = e.version_needed;
  rec.flags = e.flags;
  rec.method = e.method;
  rec.mod_time = e.mod_time;
  rec.mod_date = e.mod_date;
  rec.crc32 = e.crc32;
  rec.compressed_size = e.compressed_size;
  rec.uncompressed_size = e.uncompressed_size;
  rec.internal_attrs = e.internal_attrs;
  rec.external_attrs = e.external_attrs;
  QX_CHECK(begin_record(std::move(rec), name));
  out_.append(data);
  return {};
}

Result<std::vector<std::string>, Error> Writer::finish_blocks() {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  // Taken before the directory is appended, as the end record must point to its first byte.
  const uint64_t cd_offset = out_.size();
  std::string cd;
  for (const Record& r : records_) {
    put32(cd, kCentralSig);
    put16(cd, r.version_made_by);
    put16(cd, r.version_needed);
    put16(cd, r.flags);
    put16(cd, r.method);
    put16(cd, r.mod_time);
    put16(cd, r.mod_date);
    put32(cd, r.crc32);
    put32(cd, static_cast<uint32_t>(r.compressed_size));
    put32(cd, static_cast<uint32_t>(r.uncompressed_size));
    put16(cd, static_cast<uint16_t>(r.name.size()));
    put16(cd, 0);  // extra
    put16(cd, 0);  // comment
    put16(cd, 0);  // disk
    put16(cd, r.internal_attrs);
    put32(cd, r.external_attrs);
    put32(cd, static_cast<uint32_t>(r.local_header_offset));
    cd.append(r.name);
  }
  const uint64_t cd_size = cd.size();
  // The directory is still in its own string here, so this failure leaves out_ without it and
  // finished_ unset.
  if (cd_offset > kMax32 || cd_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  put32(cd, kEndSig);
  put16(cd, 0);
  put16(cd, 0);
  put16(cd, static_cast<uint16_t>(records_.size()));
  put16(cd, static_cast<uint16_t>(records_.size()));
  put32(cd, static_cast<uint32_t>(cd_size));
  put32(cd, static_cast<uint32_t>(cd_offset));
  put16(cd, 0);
  out_.append(cd);
  finished_ = true;
  records_.clear();
  deflater_.reset();
  return out_.take();
}

Result<std::string, Error> Writer::finish() {
  std::vector<std::string> blocks = QX_TRY(finish_blocks());
  size_t total = 0;
  for (const std::string& b : blocks) total += b.size();
  std::string out;
  out.reserve(total);
  for (std::string& b : blocks) {
    out += b;
    // Swapping with an empty string frees the block at once, where clear() could keep its capacity
    // until the loop ends.
    std::string().swap(b);
  }
  return out;
}

// Fills the last block before opening another, so that all but the last hold exactly kBlock bytes,
// which set32 needs to find a position by division. With 262140 bytes in a block, 10 more are
// split into 4 and 6.
void Writer::Output::append(std::string_view data) {
  size_ += data.size();
  while (!data.empty()) {
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    std::string& b = blocks_.back();
    size_t take = std::min(kBlock - b.size(), data.size());
    b.append(data.substr(0, take));
    data.remove_prefix(take);
  }
}

// Overwrites four existing bytes, little-endian. It goes byte by byte because a field can straddle
// blocks: at 262142 two bytes fall at the end of block 0 and two at the start of block 1.
void Writer::Output::set32(uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i, ++at) blocks_[at / kBlock][at % kBlock] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::vector<std::string> Writer::Output::take() {
  size_ = 0;
  return std::exchange(blocks_, {});
}

}  // namespace qx::zip
