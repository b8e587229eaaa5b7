// DEFLATE streams outside the archive: where a stream's blocks lie, and a compressor fed in pieces
// whose bytes do not depend on the number of threads, which keeps another stream's blocks where
// it writes that stream's bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zip/zip.h"

namespace qx::zip {

// A raw DEFLATE stream with the CRC-32 and length of what it inflates to.
struct Deflated {
  std::string stream;
  uint32_t crc32 = 0;
  uint64_t size = 0;
  uint64_t reused = 0;  // inflated bytes whose blocks were taken over from a source stream
};

struct DeflateBlock {
  enum Type : uint8_t { Stored = 0, Fixed = 1, Dynamic = 2 };
  uint64_t bit = 0;    // its header, in bits from the stream's start
  uint64_t start = 0;  // its first inflated byte
  Type type = Stored;
  bool final = false;
};

struct DeflateBlocks {
  std::vector<DeflateBlock> blocks;  // in stream order; each ends where the next begins
  uint64_t end_bit = 0;              // just past the final block
  uint64_t size = 0;                 // inflated bytes in all

  uint64_t end_of(size_t i) const { return i + 1 < blocks.size() ? blocks[i + 1].start : size; }
  uint64_t end_bit_of(size_t i) const { return i + 1 < blocks.size() ? blocks[i + 1].bit : end_bit; }
};

// The blocks of a raw DEFLATE stream, found by decoding it without writing what it inflates to.
// Fails (CorruptData, TruncatedData) where the stream is not valid DEFLATE.
Result<DeflateBlocks, Error> map_deflate_blocks(std::string_view stream);

// A stream whose blocks a Deflater may take over, with what it inflates to; the caller keeps all
// three alive while the Deflater uses them.
struct ReusableStream {
  std::string_view stream;
  const DeflateBlocks* blocks = nullptr;
  std::string_view text;
};

// Compresses one stream after another, each written in pieces. A stream of at most kChunk bytes
// is compressed whole (libdeflate, level 6); a longer one is cut into chunks of kChunk bytes,
// each compressed at level 6 with the 32 KiB before it as its dictionary and ended on a byte
// boundary, on a few threads, followed by an empty final block. Only a few chunks are held at a
// time.
//
// Given a ReusableStream, pieces that are views into its text are runs of its bytes: a block of
// it lying wholly inside such a run, 32 KiB or more past the run's start (or in a run from its
// very first byte), inflates to the same bytes in the new stream and is copied over instead of
// compressed again, bit for bit (its final flag cleared), ended by an empty stored block. The
// bytes depend only on the pieces and the source, never on the threads.
class Deflater {
 public:
  static constexpr size_t kChunk = Writer::kChunk;
  static constexpr int kLevel = Writer::kLevel;

  explicit Deflater(unsigned threads = Writer::kThreads);
  Deflater(Deflater&&) noexcept;
  Deflater& operator=(Deflater&&) noexcept;
  ~Deflater();

  // Starts the next stream, with `source` to take blocks from if given.
  void start(const ReusableStream* source = nullptr);
  // Where the compressed bytes go as they are ready; without one, finish() returns them.
  void set_sink(std::function<void(std::string_view)> sink);
  Result<void, Error> write(std::string_view data);
  uint64_t size() const;
  // The first byte of the source's text that the stream being written may still read: every
  // byte before it was compressed or had its blocks copied. UINT64_MAX without a source.
  uint64_t source_read_from() const;
  // Ends the stream: its CRC-32, its length and, without a sink, its bytes.
  Result<Deflated, Error> finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Inflates a raw DEFLATE stream that is known to give exactly `size` bytes with CRC-32 `crc`.
Result<std::string, Error> inflate_known(std::string_view stream, uint64_t size, uint32_t crc);

uint32_t crc32_of(std::string_view data);

}  // namespace qx::zip
