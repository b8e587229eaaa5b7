/*
 * Checks two things about DEFLATE streams: where their blocks lie, and that a new text can be
 * compressed while taking over blocks of an older stream. Generated sheet text goes through zlib,
 * libdeflate and the Deflater itself, and zlib's own inflater serves as the reference for block
 * positions and content. The block map and source text then feed a Deflater, whose calls run in
 * the order start, write for each piece, finish. A table of edits supplies those pieces as views,
 * and a piece counts as copied from the source by its address, not by its content.
 */
#include "zip/deflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <functional>
#include <random>

namespace qx::zip {
namespace {

// Rows of a sheet with numbers that repeat now and then, so that DEFLATE finds matches near and
// far and cuts its output into many blocks.
std::string sheet_text(size_t rows, uint32_t seed) {
  // The sequence of mt19937 is fixed by the standard, so equal rows and seed give equal text on
  // every run.
  std::mt19937 rng(seed);
  std::string out = "<sheetData>";
  for (size_t r = 1; r <= rows; ++r) {
    out += "<row r=\"" + std::to_string(r) + "\">";
    // The modulus grows with the row: row 1 draws from 0 to 19, row 100 from 0 to 712, so values
    // repeat often at the top and less often further down.
    for (char c = 'A'; c <= 'F'; ++c)
      out += "<c r=\"" + std::string(1, c) + std::to_string(r) + "\"><v>" + std::to_string(rng() % (r * 7 + 13)) +
             "</v></c>";
    out += "</row>";
  }
  return out + "</sheetData>";
}

struct Compressor {
  std::string name;
  std::function<std::string(const std::string&)> run;
};

// Raw DEFLATE, without zlib header or trailer (window bits -15). With flush_every set, the input
// goes in pieces of that size: 100000 bytes at 30001 make three full pieces and one of 9997. The
// input must not be empty, as the loop would then never call deflate.
std::string zlib_stream(const std::string& in, int level, int mem, int strategy, size_t flush_every = 0,
                        int flush = Z_NO_FLUSH) {
  z_stream s{};
  EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, -15, mem, strategy), Z_OK);
  // The output buffer is never refilled, so it must hold everything at once. deflateBound reckons
  // with a single finishing call; the extra one percent and 1 KiB leave room for the bytes that
  // flushes add.
  std::string out(deflateBound(&s, in.size()) + in.size() / 100 + 1024, '\0');
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const size_t step = flush_every ? flush_every : in.size();
  for (size_t at = 0; at < in.size(); at += step) {
    const size_t n = std::min(step, in.size() - at);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + at));
    s.avail_in = static_cast<uInt>(n);
    // Only the last piece is sent with Z_FINISH, which ends the stream with a final block; the
    // pieces before it use the chosen flush.
    EXPECT_NE(deflate(&s, at + n < in.size() ? flush : Z_FINISH), Z_STREAM_ERROR);
  }
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Compresses in one call. The buffer has libdeflate's worst-case size, since the call returns 0
// when the output does not fit.
std::string libdeflate_stream(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::string out(libdeflate_deflate_compress_bound(c, in.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string our_stream(const std::string& in) {
  Deflater d(4);
  d.start();
  EXPECT_TRUE(d.write(in).ok());
  return std::move(d.finish()->stream);
}

// Tests depend on this table's order and names: one takes the first two entries by index, another
// looks for "zlib stored" by name. Memory level 1 gives zlib a very small symbol buffer and thus
// many short blocks, the opposite of the large ones at level 8 or 9.
const std::vector<Compressor>& compressors() {
  static const std::vector<Compressor> all = {
      {"zlib 6", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_DEFAULT_STRATEGY); }},
      {"zlib 1 small blocks", [](const std::string& s) { return zlib_stream(s, 1, 1, Z_DEFAULT_STRATEGY); }},
      {"zlib 9 filtered", [](const std::string& s) { return zlib_stream(s, 9, 9, Z_FILTERED); }},
      {"zlib fixed codes", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_FIXED); }},
      {"zlib huffman only", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_HUFFMAN_ONLY); }},
      {"zlib rle", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_RLE); }},
      {"zlib stored", [](const std::string& s) { return zlib_stream(s, 0, 8, Z_DEFAULT_STRATEGY); }},
      {"zlib full flushes", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_DEFAULT_STRATEGY, 50000, Z_FULL_FLUSH); }},
      {"zlib partial flushes", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_DEFAULT_STRATEGY, 7777, Z_PARTIAL_FLUSH); }},
      {"zlib block flushes", [](const std::string& s) { return zlib_stream(s, 6, 8, Z_DEFAULT_STRATEGY, 30001, Z_BLOCK); }},
      {"libdeflate 1", [](const std::string& s) { return libdeflate_stream(s, 1); }},
      {"libdeflate 6", [](const std::string& s) { return libdeflate_stream(s, 6); }},
      {"libdeflate 12", [](const std::string& s) { return libdeflate_stream(s, 12); }},
      {"ours", our_stream},
  };
  return all;
}

// A block boundary: the bit position in the compressed stream and the number of inflated bytes
// before it.
struct Stop {
  uint64_t bit, out;
  bool operator==(const Stop&) const = default;
};

// Where zlib's inflater stops before each block header (Z_BLOCK), and everything it gives.
std::vector<Stop> zlib_block_stops(const std::string& stream, std::string& inflated) {
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  s.avail_in = static_cast<uInt>(stream.size());
  std::vector<Stop> stops{{0, 0}};  // the first header, where raw inflation starts
  std::string buf(1 << 16, '\0');
  for (;;) {
    s.next_out = reinterpret_cast<Bytef*>(buf.data());
    s.avail_out = static_cast<uInt>(buf.size());
    // Z_BLOCK makes inflate return at block boundaries, but it also returns when the 64 KiB buffer
    // is full, so a return alone does not mean a new block.
    const int rc = inflate(&s, Z_BLOCK);
    inflated.append(buf.data(), buf.size() - s.avail_out);
    if (rc == Z_STREAM_END) break;
    EXPECT_EQ(rc, Z_OK);
    // Cut or damaged input ends the loop here; otherwise it would go round forever without
    // progress.
    if (rc != Z_OK) break;
    // The low six bits of data_type count the unread bits of the last byte taken in. With 10 bytes
    // consumed and 3 bits unread, the position is 10 * 8 - 3 = 77.
    const Stop at{s.total_in * 8 - (s.data_type & 63), s.total_out};
    // The 128 flag is set only right after an end of block, which sorts out returns for a full
    // buffer. A stop equal to the last one is not recorded twice.
    if ((s.data_type & 128) && (stops.empty() || !(stops.back() == at))) stops.push_back(at);
  }
  inflateEnd(&s);
  return stops;
}

// The blocks found are those zlib's inflater steps through, with every compressor and flush.
TEST(MapDeflateBlocks, WhereZlibsInflaterStops) {
  const std::string text = sheet_text(6000, 1);
  for (const Compressor& c : compressors()) {
    const std::string stream = c.run(text);
    auto map = map_deflate_blocks(stream);
    ASSERT_TRUE(map.ok()) << c.name << ": " << map.error().message();
    std::string inflated;
    const std::vector<Stop> stops = zlib_block_stops(stream, inflated);
    ASSERT_EQ(inflated, text) << c.name;
    EXPECT_EQ(map->size, text.size()) << c.name;
    // zlib stops once more, after the final block.
    ASSERT_EQ(map->blocks.size() + 1, stops.size()) << c.name;
    for (size_t i = 0; i < map->blocks.size(); ++i) {
      EXPECT_EQ(map->blocks[i].bit, stops[i].bit) << c.name << " block " << i;
      EXPECT_EQ(map->blocks[i].start, stops[i].out) << c.name << " block " << i;
      EXPECT_EQ(map->blocks[i].final, i + 1 == map->blocks.size()) << c.name;
    }
    EXPECT_EQ(map->end_bit, stops.back().bit) << c.name;
    // Only padding up to the byte boundary may follow the final block: for a 100-byte stream,
    // end_bit must be at least 793.
    EXPECT_GT(map->end_bit + 8, stream.size() * 8) << c.name;
  }
}

TEST(MapDeflateBlocks, RefusesCutAndDamagedStreams) {
  const std::string stream = zlib_stream(sheet_text(300, 2), 6, 1, Z_DEFAULT_STRATEGY);
  // Prefixes grow by 7 bytes from the empty one, and each lacks at least the last two bytes of the
  // stream.
  for (size_t n = 0; n + 1 < stream.size(); n += 7) EXPECT_FALSE(map_deflate_blocks(stream.substr(0, n)).ok()) << n;
  std::string reserved = stream;
  // Bit 0 of the first byte is the final flag and bits 1 and 2 are the type, so the mask sets both
  // type bits and leaves the flag alone.
  reserved[0] = static_cast<char>(reserved[0] | 0x06);  // block type 3
  EXPECT_EQ(map_deflate_blocks(reserved).error().code, ErrorCode::CorruptData);
  // Fixed codes, in stream order: a final block, literal 0, then length 3 from `distance` back.
  auto stream_of = [](std::string_view distance) {
    // Header fields go lowest bit first, so type 1 reads "10", while Huffman codes go highest bit
    // first. The last seven zeros are the end-of-block code. In total 30 bits, which round up to 4
    // bytes.
    const std::string bits = std::string("1") + "10" + "00110000" + "0000001" + std::string(distance) + "0000000";
    std::string out((bits.size() + 7) / 8, '\0');
    // Bytes fill from the low bit up: bit 9 of the string lands in byte 1 at bit 1.
    for (size_t i = 0; i < bits.size(); ++i) out[i / 8] = static_cast<char>(out[i / 8] | (bits[i] == '1') << (i % 8));
    return out;
  };
  // Only one byte has been put out when the match asks for the one 2 back, so the distance reaches
  // before the start of the text.
  EXPECT_EQ(map_deflate_blocks(stream_of("00001")).error().code, ErrorCode::CorruptData);  // 2 back
  auto near = map_deflate_blocks(stream_of("00000"));  // 1 back
  ASSERT_TRUE(near.ok());
  // One literal plus a match of 3 that repeats it, overlapping its own output.
  EXPECT_EQ(near->size, 4u);
}

// A way to build a new text: the pieces joined in order. The caller must reserve room in
// `literals` first, because growth would move the strings and leave earlier views dangling.
struct Edit {
  std::string name;
  // The pieces of the new text: views into the source text and into `literals`.
  std::function<std::vector<std::string_view>(std::string_view, std::vector<std::string>&)> pieces;
};

// Cuts by byte count, not at row tags: 10 bytes at step 4 give 4, 4 and 2. An empty text gives no
// pieces, and step must not be 0.
std::vector<std::string_view> rows_of(std::string_view text, size_t step) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size(); at += step) out.push_back(text.substr(at, step));
  return out;
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      {"copied in one piece", [](std::string_view t, auto&) { return std::vector<std::string_view>{t}; }},
      {"copied in small pieces", [](std::string_view t, auto&) { return rows_of(t, 97); }},
      {"one value changed in the middle",
       [](std::string_view t, auto& lit) {
         const size_t at = t.size() / 2;
         lit.push_back("<v>7.5</v>");
         // The literal is 10 bytes long and replaces 10 bytes, so all text after it keeps its
         // offset.
         return std::vector<std::string_view>{t.substr(0, at), lit.back(), t.substr(at + 10)};
       }},
      {"inserted at the start, cut at the end",
       [](std::string_view t, auto& lit) {
         // These 12 bytes shift everything copied after them, so blocks can only be reused at a
         // new offset.
         lit.push_back("<row r=\"0\"/>");
         std::vector<std::string_view> out{lit.back()};
         // The text must be longer than 5000 bytes, or the subtraction wraps around.
         for (std::string_view p : rows_of(t.substr(0, t.size() - 5000), 4096)) out.push_back(p);
         return out;
       }},
      {"scattered edits",
       [](std::string_view t, auto& lit) {
         std::vector<std::string_view> out;
         size_t at = 0;
         for (size_t k = 1; k <= 9; ++k) {
           const size_t cut = t.size() * k / 10 + k * 131;
           out.push_back(t.substr(at, cut - at));
           // Edit k drops k source bytes and puts in 3k letters: 1 byte becomes "bbb" at k = 1, 9
           // bytes become 27 letters at k = 9. Over the nine edits the text grows by 90 bytes.
           lit.push_back(std::string(k * 3, static_cast<char>('a' + k)));
           out.push_back(lit.back());
           at = cut + k;
         }
         out.push_back(t.substr(at));
         return out;
       }},
      {"halves swapped",
       [](std::string_view t, auto&) {
         // Source offsets jump back to 0 between the pieces, so copies need not come in ascending
         // order.
         return std::vector<std::string_view>{t.substr(t.size() / 2), t.substr(0, t.size() / 2)};
       }},
      {"a literal copy of the source",
       [](std::string_view t, auto& lit) {
         // The bytes equal the source's but lie at another address, so the Deflater has to treat
         // them as new text.
         lit.emplace_back(t);
         return std::vector<std::string_view>{lit.back()};
       }},
  };
  return all;
}

std::string inflate_all(const std::string& stream) {
  std::string inflated;
  zlib_block_stops(stream, inflated);
  return inflated;
}

// Whatever the source's compressor and the edit, the stream inflates to the new text with its
// CRC-32 and does not depend on the threads; blocks the edit left alone are taken over.
TEST(Deflater, KeepsTheSourcesBlocksWhereTheyInflateTheSame) {
  const std::string text = sheet_text(4000, 3);
  for (const Compressor& c : compressors()) {
    const std::string stream = c.run(text);
    auto map = map_deflate_blocks(stream);
    ASSERT_TRUE(map.ok()) << c.name;
    const ReusableStream source{stream, &*map, text};
    for (const Edit& e : edits()) {
      std::vector<std::string> literals;
      literals.reserve(16);  // views into them stay valid
      const std::vector<std::string_view> pieces = e.pieces(text, literals);
      std::string expected;
      for (std::string_view p : pieces) expected += p;
      std::optional<Deflated> first;
      // The run with one thread is kept in `first`, and the run with five must give the same
      // bytes.
      for (unsigned threads : {1u, 5u}) {
        Deflater d(threads);
        d.start(&source);
        for (std::string_view p : pieces) ASSERT_TRUE(d.write(p).ok());
        auto done = d.finish();
        ASSERT_TRUE(done.ok());
        ASSERT_EQ(inflate_all(done->stream), expected) << c.name << ", " << e.name;
        EXPECT_EQ(done->crc32, crc32_of(expected)) << c.name << ", " << e.name;
        EXPECT_EQ(done->size, expected.size());
        if (first) EXPECT_EQ(done->stream, first->stream) << c.name << ", " << e.name;
        else first = std::move(*done);
      }
      const bool stored = c.name == "zlib stored";
      if (e.name == "one value changed in the middle" && !stored) {
        // All but the edited block, the 32 KiB after the edit and the block they end in.
        uint64_t largest = 0;
        for (size_t i = 0; i < map->blocks.size(); ++i) largest = std::max(largest, map->end_of(i) - map->blocks[i].start);
        const uint64_t lost = 2 * largest + 32768 + 10;
        // With blocks so large that the allowance covers the whole text, the unsigned subtraction
        // below would wrap, so only the weaker check that something was reused remains.
        if (lost < expected.size()) {
          EXPECT_GE(first->reused, expected.size() - lost) << c.name;
        }
        EXPECT_GT(first->reused, 0u) << c.name;
      }
      if (e.name == "a literal copy of the source" || stored) {
        EXPECT_EQ(first->reused, 0u) << c.name << ", " << e.name;
      }
    }
  }
}

// The bytes before source_read_from() are never read again: spoiling them after every piece
// (but for those the pieces still to come view) changes nothing in the stream, and on a long
// text they are nearly all of it.
TEST(Deflater, ReadsNothingBeforeWhereItSaysItReadsFrom) {
  const std::string text = sheet_text(40000, 5);
  for (const Compressor& c : {compressors()[0], compressors()[1]}) {
    const std::string stream = c.run(text);
    auto map = map_deflate_blocks(stream);
    ASSERT_TRUE(map.ok()) << c.name;
    uint64_t largest = 0;
    for (size_t i = 0; i < map->blocks.size(); ++i) largest = std::max(largest, map->end_of(i) - map->blocks[i].start);
    for (const Edit& e : edits()) {
      std::vector<std::string> literals;
      literals.reserve(16);
      const std::vector<std::string_view> pieces = e.pieces(text, literals);
      // Tells a copied piece from a literal by address and gives its offset in the text; a literal
      // gives nullopt.
      auto offset = [&](std::string_view p) -> std::optional<uint64_t> {
        if (p.data() < text.data() || p.data() > text.data() + text.size()) return std::nullopt;
        return static_cast<uint64_t>(p.data() - text.data());
      };
      // Compresses the pieces with `own`, a copy of the text, as the source. Spoiling overwrites
      // `own` only, while `text` stays whole for working out offsets and for the other run.
      auto run = [&](std::string& own, bool spoil) {
        const ReusableStream source{stream, &*map, own};
        // Entry i is the lowest source offset that piece i or a later one views, with the text's
        // size as the end value. For the swapped halves it is 0, 0, size, so nothing may be
        // spoiled after the first piece.
        std::vector<uint64_t> still_viewed(pieces.size() + 1, own.size());
        for (size_t i = pieces.size(); i-- > 0;)
          still_viewed[i] = std::min(still_viewed[i + 1], offset(pieces[i]).value_or(own.size()));
        Deflater d(5);
        d.start(&source);
        uint64_t spoiled = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
          const std::optional<uint64_t> at = offset(pieces[i]);
          // Copied pieces are turned into views of `own`, so that they lie inside the source given
          // to this Deflater.
          EXPECT_TRUE(d.write(at ? std::string_view(own).substr(*at, pieces[i].size()) : pieces[i]).ok());
          const uint64_t until = std::min(d.source_read_from(), still_viewed[i + 1]);
          if (spoil && until > spoiled) {
            // The byte 0x01 never occurs in the sheet text, so a read of a spoiled place would
            // meet a byte that differs from the real one.
            std::fill(own.begin() + static_cast<ptrdiff_t>(spoiled), own.begin() + static_cast<ptrdiff_t>(until), '\x01');
            spoiled = until;
          }
        }
        auto done = d.finish();
        EXPECT_TRUE(done.ok());
        return std::pair{std::move(*done), spoiled};
      };
      std::string kept = text, spoilt = text;
      const auto [expected, none] = run(kept, false);
      const auto [got, spoiled] = run(spoilt, true);
      // Compared inside EXPECT_TRUE so that a failure does not print both long streams.
      EXPECT_TRUE(got.stream == expected.stream) << c.name << ", " << e.name;
      EXPECT_EQ(got.crc32, expected.crc32) << c.name << ", " << e.name;
      if (e.name == "copied in small pieces" || e.name == "one value changed in the middle") {
        // Checked just for edits that go through the source from front to back; what stays
        // unspoiled is at most two of the largest blocks and the 32 KiB window.
        EXPECT_GE(spoiled + 2 * largest + 32768, text.size()) << c.name << ", " << e.name;
      }
    }
  }
}

// Without a source the stream is the Writer's: whole up to one chunk, else chunked.
TEST(Deflater, WithoutASourceAsTheWriterCompresses) {
  const std::string text = sheet_text(3000, 4);
  // The sizes sit on both sides of the chunk limit, and size 0 makes no write call at all between
  // start and finish.
  for (size_t size : {size_t{0}, size_t{100}, Deflater::kChunk, Deflater::kChunk + 1, text.size()}) {
    const std::string data = text.substr(0, size);
    Writer w;
    ASSERT_TRUE(w.start_file("a").ok());
    ASSERT_TRUE(w.write(data).ok());
    const std::string archive = *w.finish();
    auto a = Archive::open(archive);
    ASSERT_TRUE(a.ok());
    Deflater d;
    d.start();
    // The Writer got the data in one call and the Deflater gets it 1000 bytes at a time, so equal
    // streams also show that the cuts between writes leave no trace.
    for (std::string_view p : rows_of(data, 1000)) ASSERT_TRUE(d.write(p).ok());
    auto done = d.finish();
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->stream, *a->raw_data(0)) << size;
    EXPECT_EQ(done->crc32, a->entry(0).crc32);
    auto back = inflate_known(done->stream, done->size, done->crc32);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, data);
  }
}

}  // namespace
}  // namespace qx::zip
