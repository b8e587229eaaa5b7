#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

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

// zlib allocates through operator new, so the heap counts of the benchmarks see it.
voidpf z_alloc(voidpf, uInt items, uInt size) { return ::operator new(size_t{items} * size, std::nothrow); }
void z_free(voidpf, voidpf p) { ::operator delete(p); }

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

// The compressor of a chunked entry: workers that deflate chunk after chunk, and the chunks sent
// but not yet appended, in order.
struct Writer::Chunks {
  static constexpr size_t kWindow = 32768;
  static constexpr size_t kScratch = 32768;  // a worker's output buffer
  static constexpr int kMemLevel = 7;        // a 192 KiB state; chunks this size lose next to nothing

  struct Job {
    std::string input;
    std::string dictionary;  // the window before the chunk
    std::string output;      // raw DEFLATE ending on a byte boundary (sync flush)
    uint64_t size = 0;
    uint32_t crc = 0;
    bool ok = false;
    bool done = false;
  };

  std::mutex m;
  std::condition_variable wake, finished;
  std::deque<Job*> waiting;
  std::deque<std::unique_ptr<Job>> sent;
  std::vector<std::thread> workers;
  bool stop = false;
  std::string window;  // the last kWindow bytes sent
  uint32_t crc = 0;    // of the bytes appended so far

  explicit Chunks(unsigned threads) {
    unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    unsigned n = std::max(1u, std::min(hw - 1, threads));
    for (unsigned i = 0; i < n; ++i) workers.emplace_back([this] { work(); });
  }
  ~Chunks() {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : workers) t.join();
  }
  size_t limit() const { return workers.size(); }

  void work() {
    z_stream s{};
    s.zalloc = z_alloc;
    s.zfree = z_free;
    bool ready = deflateInit2(&s, Writer::kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    std::string scratch(kScratch, '\0');
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return stop || !waiting.empty(); });
        if (waiting.empty()) break;
        job = waiting.front();
        waiting.pop_front();
      }
      job->ok = ready && compress(s, *job, scratch);
      {
        std::lock_guard lock(m);
        job->done = true;
      }
      finished.notify_all();
    }
    if (ready) deflateEnd(&s);
  }

  static bool compress(z_stream& s, Job& job, std::string& out) {
    if (deflateReset(&s) != Z_OK) return false;
    if (!job.dictionary.empty() &&
        deflateSetDictionary(&s, reinterpret_cast<const Bytef*>(job.dictionary.data()),
                             static_cast<uInt>(job.dictionary.size())) != Z_OK)
      return false;
    job.size = job.input.size();
    job.crc = static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(job.input.data()), job.input.size()));
    s.next_in = reinterpret_cast<Bytef*>(job.input.data());
    s.avail_in = static_cast<uInt>(job.input.size());
    job.output.reserve(job.input.size() / 4);
    do {
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      if (deflate(&s, Z_SYNC_FLUSH) == Z_STREAM_ERROR) return false;
      job.output.append(out, 0, out.size() - s.avail_out);
    } while (s.avail_out == 0);
    std::string().swap(job.input);
    std::string().swap(job.dictionary);
    return true;
  }

  void send(std::string input) {
    auto job = std::make_unique<Job>();
    job->dictionary = window;
    // Every chunk but the last is kChunk bytes, and the last leaves no window behind.
    size_t keep = std::min(input.size(), kWindow);
    window.assign(input, input.size() - keep, keep);
    job->input = std::move(input);
    {
      std::lock_guard lock(m);
      waiting.push_back(job.get());
      sent.push_back(std::move(job));
    }
    wake.notify_one();
  }

  // The oldest chunk sent, once compressed.
  std::unique_ptr<Job> take() {
    std::unique_lock lock(m);
    finished.wait(lock, [&] { return sent.front()->done; });
    std::unique_ptr<Job> job = std::move(sent.front());
    sent.pop_front();
    return job;
  }

  void reset() {
    window.clear();
    crc = 0;
  }
};

Writer::Writer() = default;
Writer::Writer(unsigned threads) : threads_(threads) {}
Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

void Writer::FreeCompressor::operator()(void* c) const { libdeflate_free_compressor(static_cast<libdeflate_compressor*>(c)); }

Result<void, Error> Writer::begin_record(Record rec, std::string_view name) {
  if (name.size() > 0xFFFF) return Err{Error{ErrorCode::NameTooLong, name.size()}};
  if (records_.size() >= 0xFFFF) return Err{Error{ErrorCode::TooManyEntries}};
  if (out_.size() > kMax32 || rec.compressed_size > kMax32 || rec.uncompressed_size > kMax32)
    return Err{Error{ErrorCode::ArchiveTooLarge}};
  rec.name = std::string(name);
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
  rec.external_attrs = dir ? (kDirMode << 16) | kDosDirBit : kFileMode << 16;
  QX_CHECK(begin_record(std::move(rec), name));
  pending_.clear();
  if (chunks_) chunks_->reset();
  open_ = true;
  sending_ = false;
  return {};
}

Result<void, Error> Writer::write(std::string_view data) {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  if (!open_) return Err{Error{ErrorCode::NoOpenFile}};
  Record& rec = records_.back();
  rec.uncompressed_size += data.size();
  if (rec.uncompressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  while (!data.empty()) {
    // A full chunk is sent only once more data follows it, so the last one is never empty.
    if (pending_.size() == kChunk) QX_CHECK(send_chunk());
    size_t take = std::min(kChunk - pending_.size(), data.size());
    // Grown by doubling up to exactly one chunk, which is what a chunk job then holds.
    if (pending_.size() + take > pending_.capacity())
      pending_.reserve(std::min(kChunk, std::max(pending_.size() + take, 2 * pending_.capacity())));
    pending_.append(data.substr(0, take));
    data.remove_prefix(take);
  }
  return {};
}

Result<void, Error> Writer::send_chunk() {
  if (!chunks_) chunks_ = std::make_unique<Chunks>(threads_);
  whole_.reset();  // made again for the next whole entry
  sending_ = true;
  chunks_->send(std::exchange(pending_, std::string()));
  while (chunks_->sent.size() > chunks_->limit()) QX_CHECK(append_chunk());
  return {};
}

Result<void, Error> Writer::append_chunk() {
  std::unique_ptr<Chunks::Job> job = chunks_->take();
  if (!job->ok) return Err{Error{ErrorCode::CompressFailed}};
  out_.append(job->output);
  chunks_->crc = static_cast<uint32_t>(crc32_combine(chunks_->crc, job->crc, static_cast<z_off_t>(job->size)));
  return {};
}

Result<void, Error> Writer::end_file() {
  if (!open_) return {};
  open_ = false;
  Record& rec = records_.back();
  if (sending_) {
    chunks_->send(std::exchange(pending_, std::string()));
    while (!chunks_->sent.empty()) QX_CHECK(append_chunk());
    out_.append(std::string_view("\x03\x00", 2));  // an empty final block closes the stream of sync-flushed chunks
    rec.crc32 = chunks_->crc;
  } else {
    if (!whole_) whole_.reset(libdeflate_alloc_compressor(kLevel));
    if (!whole_) return Err{Error{ErrorCode::CompressFailed}};
    auto* c = static_cast<libdeflate_compressor*>(whole_.get());
    std::string compressed(libdeflate_deflate_compress_bound(c, pending_.size()), '\0');
    size_t n = libdeflate_deflate_compress(c, pending_.data(), pending_.size(), compressed.data(), compressed.size());
    if (n == 0) return Err{Error{ErrorCode::CompressFailed}};
    out_.append(std::string_view(compressed.data(), n));
    rec.crc32 = static_cast<uint32_t>(libdeflate_crc32(0, pending_.data(), pending_.size()));
    pending_.clear();
  }
  size_t data_start = rec.local_header_offset + kLocalSize + rec.name.size();
  rec.compressed_size = out_.size() - data_start;
  if (rec.compressed_size > kMax32) return Err{Error{ErrorCode::ArchiveTooLarge}};
  out_.set32(rec.local_header_offset + 14, rec.crc32);
  out_.set32(rec.local_header_offset + 18, static_cast<uint32_t>(rec.compressed_size));
  out_.set32(rec.local_header_offset + 22, static_cast<uint32_t>(rec.uncompressed_size));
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

Result<std::vector<std::string>, Error> Writer::finish_blocks() {
  if (finished_) return Err{Error{ErrorCode::Finished}};
  QX_CHECK(end_file());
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
  chunks_.reset();
  pending_ = std::string();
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
    std::string().swap(b);
  }
  return out;
}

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

void Writer::Output::set32(uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i, ++at) blocks_[at / kBlock][at % kBlock] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::vector<std::string> Writer::Output::take() {
  size_ = 0;
  return std::exchange(blocks_, {});
}

}  // namespace qx::zip
