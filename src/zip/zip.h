// The ZIP container: reading an archive held in memory (stored and DEFLATE entries, Zip64
// sizes and offsets) and writing one (stored copies and DEFLATE, no Zip64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "zip/error.h"

namespace qx::zip {

// One central-directory record.
struct EntryInfo {
  std::string name;  // as stored, decoded as UTF-8 (general-purpose flag 11) or CP437
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t internal_attrs = 0;
  uint32_t external_attrs = 0;
  uint64_t local_header_offset = 0;

  bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool encrypted() const { return (flags & 0x0041) != 0 || method == 99; }
};

class EntryReader;

// A DEFLATE state that entry readers can share, one reader at a time: opening an entry with it
// resets the state instead of allocating a new one. Made on first use.
class InflateState {
 public:
  InflateState();
  InflateState(InflateState&&) noexcept;
  InflateState& operator=(InflateState&&) noexcept;
  ~InflateState();

 private:
  friend class Archive;
  friend class EntryReader;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An archive over bytes the caller keeps alive for the archive's lifetime.
class Archive {
 public:
  static Result<Archive, Error> open(std::string_view bytes);

  size_t size() const { return entries_.size(); }
  const EntryInfo& entry(size_t i) const { return entries_[i]; }
  // Exact match on the stored name; the first of equal names.
  std::optional<size_t> find(std::string_view name) const;

  // Checks the local header, encryption and method; inflating happens in EntryReader::read.
  Result<EntryReader, Error> open_entry(size_t i) const;
  // The same with `shared` as the reader's state; the reader must be done with before
  // `shared` serves another or goes away.
  Result<EntryReader, Error> open_entry(size_t i, InflateState& shared) const;
  // The entry's compressed bytes, as stored.
  Result<std::string_view, Error> raw_data(size_t i) const;

 private:
  std::string_view bytes_;
  std::vector<EntryInfo> entries_;
  std::vector<uint32_t> by_name_;  // entry indexes sorted by name, then index
};

// Streams an entry's inflated bytes. The inflated length and CRC-32 are checked against the
// central directory: going past the recorded size fails at once, and the length and CRC-32
// at the end are checked by the read that reports the end.
class EntryReader {
 public:
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  const EntryInfo& info() const { return *info_; }
  // Reads up to `cap` (> 0) bytes into `out`; 0 means the verified end of the entry.
  Result<size_t, Error> read(char* out, size_t cap);
  // Appends the rest of the entry to `out`, but stops once more than `limit` bytes were
  // appended (the caller sees out growing by limit + 1).
  Result<void, Error> read_into(std::string& out, size_t limit);

 private:
  friend class Archive;
  EntryReader(const EntryInfo* info, std::string_view data);
  Result<void, Error> finish_check();
  // Inflates a DEFLATE entry not yet read in one step; false, with `out` as it was, when it does
  // not give exactly the recorded size and CRC-32.
  bool inflate_whole(std::string& out);

  const EntryInfo* info_;
  std::string_view data_;
  size_t in_pos_ = 0;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;  // all data produced, not yet verified
  bool done_ = false;
  InflateState own_;                        // the state of a reader opened without a shared one
  InflateState::Impl* inflater_ = nullptr;  // the state in use, none for a stored entry
};

class Deflater;
struct Deflated;

// Writes an archive into memory. New entries are DEFLATE at level 6 with the time 1980-01-01
// 00:00:00 and Unix mode 0644 (directories, by a trailing "/" or "\", 0755 and the MS-DOS
// directory bit), so equal input gives equal bytes. An entry of at most kChunk bytes is
// compressed whole (libdeflate); a larger one is cut into kChunk-byte chunks, each compressed
// with the 32 KiB before it as its dictionary on a few threads, which gives the same bytes
// whatever the number of threads (zip::Deflater). Only a few chunks are held at a time, so an
// entry written in pieces is never held whole.
class Writer {
 public:
  static constexpr size_t kChunk = size_t{1} << 16;
  static constexpr int kLevel = 6;

  // Few threads by default: the chunks and deflate states in flight stay a few megabytes, and
  // XML is written about as fast as three threads compress it. Data at hand all at once is
  // worth more.
  static constexpr unsigned kThreads = 3;
  Writer();
  explicit Writer(unsigned threads);  // compressing a large entry's chunks, at most one per core but one
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  Result<void, Error> start_file(std::string_view name);
  Result<void, Error> write(std::string_view data);
  // Copies entry `index` of `src` under `name`: compressed data, method, CRC-32, sizes,
  // times and attributes unchanged.
  Result<void, Error> copy_raw(const Archive& src, size_t index, std::string_view name);
  // A new entry whose DEFLATE stream is already made.
  Result<void, Error> write_deflated(std::string_view name, const Deflated& entry);
  Result<std::string, Error> finish();
  // The archive as the blocks it was written in, in order, for a caller that copies them on
  // (into a file, a Python bytes object) without first joining them.
  Result<std::vector<std::string>, Error> finish_blocks();

 private:
  // The archive written so far, in blocks of kBlock bytes: growing it never moves what is there.
  class Output {
   public:
    static constexpr size_t kBlock = size_t{1} << 18;
    uint64_t size() const { return size_; }
    void append(std::string_view data);
    void set32(uint64_t at, uint32_t v);
    std::vector<std::string> take();

   private:
    std::vector<std::string> blocks_;
    uint64_t size_ = 0;
  };
  struct Record;
  Result<void, Error> end_file();
  Result<void, Error> begin_record(Record rec, std::string_view name);
  Result<void, Error> close_record(uint32_t crc);

  Output out_;
  std::vector<Record> records_;
  std::unique_ptr<Deflater> deflater_;  // made on first use
  bool open_ = false;
  bool finished_ = false;
  unsigned threads_ = kThreads;
};

}  // namespace qx::zip
