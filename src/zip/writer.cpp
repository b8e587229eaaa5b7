#include <zlib.h>

#include <algorithm>

#include "zip/bytes.h"
#include "zip/zip.h"

namespace qx::zip {

using namespace detail;

namespace {

constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint16_t kMadeByUnix = (3 << 8) | 20;
constexpr uint32_t kFileMode = 0100644;
constexpr uint32_t kDirMode = 040755;
constexpr uint32_t kDosDirBit = 0x10;
constexpr uint64_t kMax32 = 0xFFFFFFFF;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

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

struct Writer::Deflater {
  z_stream s{};
  bool ready = false;
  ~Deflater() {
    if (ready) deflateEnd(&s);
  }
};

Writer::Writer() = default;
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

Result<void, Error> Writer::begin_record(Record rec, std::string_view name) {
  if (name.size() > 0xFFFF) return Err{Error{ErrorCode::NameTooLong, name.size()}};
  if (records_.size() >= 0xFFFF) return Err{Error{ErrorCode::TooManyEntries}};
  if (out_.size() > kMax32 || rec.compressed_size > kMax32 || rec.uncompressed_size > kMax32)
    return Err{Error{ErrorCode::ArchiveTooLarge}};
  rec.name = std::string(name);
  rec.flags = static_cast<uint16_t>((rec.flags & ~0x0808) | (is_ascii(name) ? 0 : 0x0800));
  rec.local_header_offset = out_.size();
  put32(out_, kLocalSig);
  put16(out_, rec.version_needed);
  put16(out_, rec.flags);
  put16(out_, rec.method);
  put16(out_, rec.mod_time);
  put16(out_, rec.mod_date);
  put32(out_, rec.crc32);
  put32(out_, static_cast<uint32_t>(rec.compressed_size));
  put32(out_, static_cast<uint32_t>(rec.uncompressed_size));
  put16(out_, static_cast<uint16_t>(name.size()));
  put16(out_, 0);
  out_.append(name);
  records_.push_back(std::move(rec));
  return {};
}

Result<void, Error> Writer::start_file(std::string_view name) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  Record rec;
  bool dir = !name.empty() && (name.back() == '/' || name.back() == '\\');
  rec.external_attrs = dir ? (kDirMode << 16) | kDosDirBit : kFileMode << 16;
  QX_CHECK(begin_record(std::move(rec), name));
  if (!deflater_) {
    deflater_ = std::make_unique<Deflater>();
    if (deflateInit2(&deflater_->s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      return Err{Error{ErrorCode::CompressFailed}};
    deflater_->ready = true;
  } else if (deflateReset(&deflater_->s) != Z_OK) {
    return Err{Error{ErrorCode::CompressFailed}};
  }
  records_.back().crc32 = static_cast<uint32_t>(crc32_z(0, nullptr, 0));
  open_ = true;
  return {};
}

Result<void, Error> Writer::write(std::string_view data) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  if (!open_) return Err{Error{ErrorCode::NoOpenFile}};
  Record& rec = records_.back();
  rec.crc32 = static_cast<uint32_t>(
      crc32_z(rec.crc32, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  rec.uncompressed_size += data.size();
  if (rec.uncompressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  z_stream& s = deflater_->s;
  constexpr size_t kChunk = size_t{1} << 30;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t in = std::min(data.size() - pos, kChunk);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + pos));
    s.avail_in = static_cast<uInt>(in);
    while (s.avail_in > 0) {
      size_t room = deflateBound(&s, s.avail_in) + 64;
      size_t len = out_.size();
      out_.resize(len + room);
      s.next_out = reinterpret_cast<Bytef*>(out_.data() + len);
      s.avail_out = static_cast<uInt>(room);
      if (deflate(&s, Z_NO_FLUSH) == Z_STREAM_ERROR) return Err{Error{ErrorCode::CompressFailed}};
      out_.resize(len + room - s.avail_out);
    }
    pos += in;
  }
  return {};
}

Result<void, Error> Writer::end_file() {
  if (!open_) return {};
  open_ = false;
  z_stream& s = deflater_->s;
  s.next_in = nullptr;
  s.avail_in = 0;
  int rc;
  do {
    size_t len = out_.size();
    out_.resize(len + 4096);
    s.next_out = reinterpret_cast<Bytef*>(out_.data() + len);
    s.avail_out = 4096;
    rc = deflate(&s, Z_FINISH);
    out_.resize(len + 4096 - s.avail_out);
    if (rc == Z_STREAM_ERROR) return Err{Error{ErrorCode::CompressFailed}};
  } while (rc != Z_STREAM_END);
  Record& rec = records_.back();
  size_t data_start = rec.local_header_offset + kLocalSize + rec.name.size();
  rec.compressed_size = out_.size() - data_start;
  if (rec.compressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  set32(out_, rec.local_header_offset + 14, rec.crc32);
  set32(out_, rec.local_header_offset + 18, static_cast<uint32_t>(rec.compressed_size));
  set32(out_, rec.local_header_offset + 22, static_cast<uint32_t>(rec.uncompressed_size));
  return {};
}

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

Result<std::string, Error> Writer::finish() {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
  uint64_t cd_offset = out_.size();
  for (const Record& r : records_) {
    put32(out_, kCentralSig);
    put16(out_, r.version_made_by);
    put16(out_, r.version_needed);
    put16(out_, r.flags);
    put16(out_, r.method);
    put16(out_, r.mod_time);
    put16(out_, r.mod_date);
    put32(out_, r.crc32);
    put32(out_, static_cast<uint32_t>(r.compressed_size));
    put32(out_, static_cast<uint32_t>(r.uncompressed_size));
    put16(out_, static_cast<uint16_t>(r.name.size()));
    put16(out_, 0);  // extra
    put16(out_, 0);  // comment
    put16(out_, 0);  // disk
    put16(out_, r.internal_attrs);
    put32(out_, r.external_attrs);
    put32(out_, static_cast<uint32_t>(r.local_header_offset));
    out_.append(r.name);
  }
  uint64_t cd_size = out_.size() - cd_offset;
  if (cd_offset > kMax32 || cd_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  put32(out_, kEndSig);
  put16(out_, 0);
  put16(out_, 0);
  put16(out_, static_cast<uint16_t>(records_.size()));
  put16(out_, static_cast<uint16_t>(records_.size()));
  put32(out_, static_cast<uint32_t>(cd_size));
  put32(out_, static_cast<uint32_t>(cd_offset));
  put16(out_, 0);
  finished_ = true;
  records_.clear();
  deflater_.reset();
  return std::move(out_);
}

}  // namespace qx::zip
