#include "zip/deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "base/parallel.h"

namespace qx::zip {

namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kScratch = 32768;  // a worker's output buffer
constexpr int kMemLevel = 7;        // a 192 KiB state; chunks this size lose next to nothing
// A run of kept blocks is copied in jobs of about this many bits of the source stream.
constexpr uint64_t kReuseBits = uint64_t{8} << 20;
// An empty stored block after kept blocks, which brings the stream back to a byte boundary.
constexpr std::string_view kAlign("\x00\x00\xff\xff", 4);
// An empty final block of fixed codes, on a byte boundary.
constexpr std::string_view kEnd("\x03\x00", 2);

// zlib allocates through operator new, so the heap counts of the benchmarks see it.
voidpf z_alloc(voidpf, uInt items, uInt size) { return ::operator new(size_t{items} * size, std::nothrow); }
void z_free(voidpf, voidpf p) { ::operator delete(p); }

uint32_t crc_of(uint32_t crc, std::string_view data) {
  return static_cast<uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Appends bits least significant first.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out) {}

  void put(uint64_t v, unsigned n) {  // n <= 32
    acc_ |= v << count_;
    count_ += n;
    while (count_ >= 8) {
      out_.push_back(static_cast<char>(acc_ & 0xFF));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  void align() {
    if (count_ > 0) put(0, 8 - count_);
  }
  // Bits [from, to) of `src`.
  void append(std::string_view src, uint64_t from, uint64_t to) {
    const auto* p = reinterpret_cast<const unsigned char*>(src.data());
    while (from < to) {
      const unsigned n = static_cast<unsigned>(std::min<uint64_t>(32, to - from));
      const size_t at = static_cast<size_t>(from / 8);
      uint64_t w = 0;
      if (at + 8 <= src.size()) {
        std::memcpy(&w, p + at, 8);
      } else {
        for (size_t i = 0; at + i < src.size(); ++i) w |= static_cast<uint64_t>(p[at + i]) << (8 * i);
      }
      put((w >> (from % 8)) & ((uint64_t{1} << n) - 1), n);
      from += n;
    }
  }

 private:
  std::string& out_;
  uint64_t acc_ = 0;
  unsigned count_ = 0;
};

}  // namespace

struct Deflater::Impl {
  // A chunk to compress, or a run of the source's blocks to copy.
  struct Job {
    std::string input;
    std::string dictionary;  // the window before the chunk
    size_t first_block = 0, end_block = 0;  // a run: blocks [first, end) of the source
    bool run = false;
    std::string output;  // ends on a byte boundary
    uint64_t size = 0;
    uint32_t crc = 0;
    bool ok = false;
    bool done = false;
  };

  unsigned threads;
  std::mutex m;
  std::condition_variable wake, finished;
  std::deque<Job*> waiting;
  std::deque<std::unique_ptr<Job>> sent;
  std::vector<parallel::Thread> workers;
  bool stop = false;

  // The stream being written.
  const ReusableStream* source = nullptr;
  std::function<void(std::string_view)> sink;
  std::string collected;  // the compressed bytes, without a sink
  std::string pending;    // written bytes not yet sent, at most kChunk
  std::string window;     // the last kWindow bytes sent
  uint64_t total = 0;
  uint32_t crc = 0;  // of the bytes appended so far
  uint64_t reused = 0;
  bool sending = false;  // a chunk or run was sent: the stream is cut in chunks
  // The source bytes [run_begin, run_end) just written as views; those from `held` on are not
  // yet pending or in a run of blocks.
  bool in_run = false;
  uint64_t run_begin = 0, run_end = 0, held = 0;
  size_t next_block = 0;
  // The run of blocks being gathered: [group_first, group_end), with the CRC-32 of what they
  // inflate to, taken as they join so that the run reads none of the text later.
  bool grouping = false;
  size_t group_first = 0, group_end = 0;
  uint64_t group_bits = 0;
  uint32_t group_crc = 0;
  std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> whole{nullptr, libdeflate_free_compressor};

  explicit Impl(unsigned t) : threads(t) {}
  ~Impl() {
    {
      std::lock_guard lock(m);
      stop = true;
    }
    wake.notify_all();
    for (parallel::Thread& t : workers) t.join();
  }

  size_t limit() const { return workers.size(); }

  void start_workers() {
    if (!workers.empty()) return;
    const unsigned hw = std::max(2u, std::thread::hardware_concurrency());
    const unsigned n = std::max(1u, std::min(hw - 1, threads));
    try {
      for (unsigned i = 0; i < n; ++i) workers.push_back(parallel::start_thread([this] { work(); }));
    } catch (...) {
      // fewer workers, or none: then enqueue runs each job itself
    }
  }

  // Runs one job; false when it failed, out of memory included.
  bool execute(Job& job, z_stream& s, bool ready, std::string& scratch) noexcept {
    try {
      if (job.run) return copy_run(job);
      if (scratch.empty()) scratch.assign(kScratch, '\0');
      return ready && compress(s, job, scratch);
    } catch (...) {
      return false;
    }
  }

  bool execute_here(Job& job) noexcept {
    z_stream s{};
    s.zalloc = z_alloc;
    s.zfree = z_free;
    const bool ready = deflateInit2(&s, kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    std::string scratch;
    const bool ok = execute(job, s, ready, scratch);
    if (ready) deflateEnd(&s);
    return ok;
  }

  void work() {
    z_stream s{};
    s.zalloc = z_alloc;
    s.zfree = z_free;
    const bool ready = deflateInit2(&s, kLevel, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    std::string scratch;
    for (;;) {
      Job* job;
      {
        std::unique_lock lock(m);
        wake.wait(lock, [&] { return stop || !waiting.empty(); });
        if (waiting.empty()) break;
        job = waiting.front();
        waiting.pop_front();
      }
      job->ok = execute(*job, s, ready, scratch);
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
    job.crc = crc_of(0, job.input);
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

  // The run's blocks bit for bit, final flags cleared and empty stored blocks left out, then an
  // empty stored block back to a byte boundary.
  bool copy_run(Job& job) const {
    const DeflateBlocks& map = *source->blocks;
    job.output.reserve(static_cast<size_t>((map.end_bit_of(job.end_block - 1) - map.blocks[job.first_block].bit) / 8 + 8));
    BitWriter out(job.output);
    for (size_t i = job.first_block; i < job.end_block; ++i) {
      const DeflateBlock& b = map.blocks[i];
      if (b.type == DeflateBlock::Stored) continue;  // only empty ones join a run
      uint64_t from = b.bit;
      if (b.final) {
        out.put(0, 1);
        ++from;
      }
      out.append(source->stream, from, map.end_bit_of(i));
    }
    out.put(0, 3);
    out.align();
    job.output.append(kAlign);
    return true;
  }

  void enqueue(std::unique_ptr<Job> job) {
    start_workers();
    sending = true;
    if (workers.empty()) {
      job->ok = execute_here(*job);
      job->done = true;
      sent.push_back(std::move(job));
      return;
    }
    {
      std::lock_guard lock(m);
      Job* queued = job.get();
      sent.push_back(std::move(job));
      try {
        waiting.push_back(queued);
      } catch (...) {
        sent.pop_back();
        throw;
      }
    }
    wake.notify_one();
  }

  void slide_window(std::string_view bytes) {
    if (bytes.size() >= kWindow) {
      window.assign(bytes.substr(bytes.size() - kWindow));
      return;
    }
    window.append(bytes);
    if (window.size() > kWindow) window.erase(0, window.size() - kWindow);
  }

  Result<void, Error> send_pending() {
    auto job = std::make_unique<Job>();
    job->dictionary = window;
    slide_window(pending);
    job->input = std::exchange(pending, std::string());
    enqueue(std::move(job));
    return drain(limit());
  }

  Result<void, Error> send_group() {
    grouping = false;
    auto job = std::make_unique<Job>();
    job->run = true;
    job->first_block = group_first;
    job->end_block = group_end;
    const DeflateBlocks& map = *source->blocks;
    const uint64_t begin = map.blocks[group_first].start, end = map.end_of(group_end - 1);
    job->size = end - begin;
    job->crc = group_crc;
    slide_window(source->text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
    enqueue(std::move(job));
    return drain(limit());
  }

  // Appends finished jobs, oldest first, until at most `keep` are in flight and the oldest is
  // not done: what is done is let go at once.
  Result<void, Error> drain(size_t keep) {
    while (!sent.empty()) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(m);
        if (sent.size() > keep) finished.wait(lock, [&] { return sent.front()->done; });
        else if (!sent.front()->done) break;
        job = std::move(sent.front());
        sent.pop_front();
      }
      if (!job->ok) return Err{Error{ErrorCode::CompressFailed}};
      emit(job->output);
      if (job->run) reused += job->size;
      crc = static_cast<uint32_t>(crc32_combine(crc, job->crc, static_cast<z_off_t>(job->size)));
    }
    return {};
  }

  void emit(std::string_view bytes) {
    if (sink) sink(bytes);
    else collected.append(bytes);
  }

  Result<void, Error> close_group() { return grouping ? send_group() : Result<void, Error>(); }

  Result<void, Error> literal(std::string_view data) {
    if (data.empty()) return {};
    QX_CHECK(close_group());
    while (!data.empty()) {
      // A full chunk is sent only once more data follows it, so the last one is never empty.
      if (pending.size() == kChunk) QX_CHECK(send_pending());
      const size_t take = std::min(kChunk - pending.size(), data.size());
      // Grown by doubling up to exactly one chunk, which is what a chunk job then holds.
      if (pending.size() + take > pending.capacity())
        pending.reserve(std::min(kChunk, std::max(pending.size() + take, 2 * pending.capacity())));
      pending.append(data.substr(0, take));
      data.remove_prefix(take);
    }
    return {};
  }

  Result<void, Error> end_run() {
    if (!in_run) return {};
    in_run = false;
    QX_CHECK(close_group());
    return literal(source->text.substr(static_cast<size_t>(held), static_cast<size_t>(run_end - held)));
  }

  Result<void, Error> join_group(size_t i, uint64_t bits) {
    if (grouping && group_bits + bits > kReuseBits) QX_CHECK(send_group());
    if (!grouping) {
      if (!pending.empty()) QX_CHECK(send_pending());
      grouping = true;
      group_first = i;
      group_bits = 0;
      group_crc = 0;
    }
    const DeflateBlocks& map = *source->blocks;
    const uint64_t begin = map.blocks[i].start;
    group_crc = static_cast<uint32_t>(
        libdeflate_crc32(group_crc, source->text.data() + begin, static_cast<size_t>(map.end_of(i) - begin)));
    group_end = i + 1;
    group_bits += bits;
    return {};
  }

  Result<void, Error> copy(uint64_t at, uint64_t n) {
    const DeflateBlocks& map = *source->blocks;
    if (!in_run || at != run_end) {
      QX_CHECK(end_run());
      in_run = true;
      run_begin = run_end = held = at;
      // A block may reach 32 KiB back: it is kept only where all of that is in the run.
      const uint64_t first = at == 0 ? 0 : at + kWindow;
      next_block = static_cast<size_t>(
          std::lower_bound(map.blocks.begin(), map.blocks.end(), first,
                           [](const DeflateBlock& b, uint64_t v) { return b.start < v; }) -
          map.blocks.begin());
    }
    run_end += n;
    for (; next_block < map.blocks.size() && map.end_of(next_block) <= run_end; ++next_block) {
      const DeflateBlock& b = map.blocks[next_block];
      const uint64_t end = map.end_of(next_block);
      if (b.type == DeflateBlock::Stored) {
        // An empty one is nothing to write; the bytes of a full one are compressed again.
        if (end == b.start && grouping && group_end == next_block) group_end = next_block + 1;
        continue;
      }
      if (held < b.start) QX_CHECK(literal(source->text.substr(static_cast<size_t>(held), static_cast<size_t>(b.start - held))));
      QX_CHECK(join_group(next_block, map.end_bit_of(next_block) - b.bit));
      held = end;
    }
    return {};
  }

  uint64_t read_from() const {
    if (!source) return UINT64_MAX;
    const DeflateBlocks& map = *source->blocks;
    uint64_t at = source->text.size();
    if (in_run) at = std::min(at, held);
    // Sending the run of blocks slides the window over its last bytes.
    if (grouping) {
      const uint64_t begin = map.blocks[group_first].start, end = map.end_of(group_end - 1);
      at = std::min(at, end - begin > kWindow ? end - kWindow : begin);
    }
    return at;
  }

  void reset() {
    if (!sent.empty()) {
      std::unique_lock lock(m);
      finished.wait(lock, [&] { return std::all_of(sent.begin(), sent.end(), [](const auto& j) { return j->done; }); });
      sent.clear();
    }
    source = nullptr;
    collected.clear();
    pending.clear();
    window.clear();
    total = reused = 0;
    crc = 0;
    sending = in_run = grouping = false;
  }
};

Deflater::Deflater(unsigned threads) : impl_(std::make_unique<Impl>(threads)) {}
Deflater::Deflater(Deflater&&) noexcept = default;
Deflater& Deflater::operator=(Deflater&&) noexcept = default;
Deflater::~Deflater() = default;

void Deflater::start(const ReusableStream* source) {
  impl_->reset();
  if (source && source->blocks && !source->blocks->blocks.empty() && source->blocks->size == source->text.size()) {
    impl_->source = source;
    // A stream made from another is about its size: room for it once, not grown by doubling.
    if (!impl_->sink) impl_->collected.reserve(source->stream.size() + source->stream.size() / 8 + 4096);
  }
}

void Deflater::set_sink(std::function<void(std::string_view)> sink) { impl_->sink = std::move(sink); }

uint64_t Deflater::size() const { return impl_->total; }

uint64_t Deflater::source_read_from() const { return impl_->read_from(); }

Result<void, Error> Deflater::write(std::string_view data) {
  Impl& d = *impl_;
  if (data.empty()) return {};
  d.total += data.size();
  if (d.source) {
    const std::string_view text = d.source->text;
    const auto at = reinterpret_cast<uintptr_t>(data.data()), base = reinterpret_cast<uintptr_t>(text.data());
    if (at >= base && at - base <= text.size() && data.size() <= text.size() - (at - base))
      return d.copy(at - base, data.size());
    QX_CHECK(d.end_run());
  }
  return d.literal(data);
}

Result<Deflated, Error> Deflater::finish() {
  Impl& d = *impl_;
  QX_CHECK(d.end_run());
  QX_CHECK(d.close_group());
  Deflated out;
  out.size = d.total;
  if (!d.sending) {
    if (!d.whole) d.whole.reset(libdeflate_alloc_compressor(kLevel));
    if (!d.whole) return Err{Error{ErrorCode::CompressFailed}};
    std::string compressed(libdeflate_deflate_compress_bound(d.whole.get(), d.pending.size()), '\0');
    const size_t n =
        libdeflate_deflate_compress(d.whole.get(), d.pending.data(), d.pending.size(), compressed.data(), compressed.size());
    if (n == 0) return Err{Error{ErrorCode::CompressFailed}};
    d.emit(std::string_view(compressed.data(), n));
    out.crc32 = static_cast<uint32_t>(libdeflate_crc32(0, d.pending.data(), d.pending.size()));
  } else {
    if (!d.pending.empty()) QX_CHECK(d.send_pending());
    QX_CHECK(d.drain(0));
    d.emit(kEnd);
    out.crc32 = d.crc;
  }
  out.stream = std::move(d.collected);
  out.reused = d.reused;
  d.reset();
  return out;
}

Result<std::string, Error> inflate_known(std::string_view stream, uint64_t size, uint32_t crc) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                libdeflate_free_decompressor);
  if (!d) throw std::bad_alloc();
  std::string out(static_cast<size_t>(size), '\0');
  size_t got = 0;
  if (libdeflate_deflate_decompress(d.get(), stream.data(), stream.size(), out.data(), out.size(), &got) !=
          LIBDEFLATE_SUCCESS ||
      got != size)
    return Err{Error{ErrorCode::CorruptData}};
  if (libdeflate_crc32(0, out.data(), out.size()) != crc) return Err{Error{ErrorCode::CrcMismatch, crc}};
  return out;
}

uint32_t crc32_of(std::string_view data) { return static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size())); }

}  // namespace qx::zip
