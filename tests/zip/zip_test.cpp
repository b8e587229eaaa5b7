#include "zip/zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <sstream>

#include "../opc/fixture.h"

namespace qx::zip {
namespace {

using qx::testing::slurp;
using qx::testing::TempDir;

std::string read_all(const Archive& a, size_t i, size_t chunk = 0) {
  auto r = a.open_entry(i);
  EXPECT_TRUE(r.ok()) << r.error().message();
  if (!r.ok()) return {};
  std::string out;
  if (chunk == 0) {
    auto done = r->read_into(out, SIZE_MAX - 1);
    EXPECT_TRUE(done.ok()) << done.error().message();
    return out;
  }
  std::string buf(chunk, '\0');
  for (;;) {
    auto n = r->read(buf.data(), chunk);
    EXPECT_TRUE(n.ok()) << n.error().message();
    if (!n.ok() || *n == 0) return out;
    out.append(buf.data(), *n);
  }
}

uint32_t adler(std::string_view s) {
  return static_cast<uint32_t>(adler32_z(adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

// Zip64 records, CP437 names and data descriptors read as zipfile reads them, in any chunking;
// raw copies of them read back with zipfile.
TEST(Archive, ReadsAsZipfileDoes) {
  TempDir dir;
  qx::testing::run_python(QX_SOURCE_DIR "/tests/zip/fixtures.py", dir.path);
  std::istringstream tsv(slurp(dir.file("expected.tsv")));
  std::map<std::string, std::vector<std::string>> expected;
  std::string line;
  while (std::getline(tsv, line)) {
    size_t tab = line.find('\t');
    expected[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  ASSERT_EQ(expected.size(), 3u);
  std::string list;
  for (const auto& [file, lines] : expected) {
    std::string bytes = slurp(dir.file(file));
    auto a = Archive::open(bytes);
    ASSERT_TRUE(a.ok()) << file << ": " << a.error().message();
    std::vector<std::string> got;
    Writer copy;
    for (size_t i = 0; i < a->size(); ++i) {
      std::string data = read_all(*a, i);
      EXPECT_EQ(read_all(*a, i, 1), data);
      EXPECT_EQ(read_all(*a, i, 7), data);
      EXPECT_EQ(a->find(a->entry(i).name), i);
      got.push_back(a->entry(i).name + "\t" + std::to_string(data.size()) + "\t" + std::to_string(adler(data)) +
                    "\t" + std::to_string(a->entry(i).flags & 8));
      ASSERT_TRUE(copy.copy_raw(*a, i, a->entry(i).name).ok());
    }
    EXPECT_EQ(got, lines) << file;
    std::string copied = dir.file("copy-" + file);
    qx::testing::spit(copied, *copy.finish());
    list += dir.file(file) + "\t" + copied + "\traw\n";
  }
  qx::testing::spit(dir.file("list.tsv"), list);
  EXPECT_EQ(qx::testing::run_python(QX_SOURCE_DIR "/tests/opc/check_written.py", dir.file("list.tsv")), "");
}

TEST(Writer, NamesModesAndStates) {
  Writer w;
  EXPECT_EQ(w.write("x").error().code, ErrorCode::NoOpenFile);
  ASSERT_TRUE(w.start_file("caf\xC3\xA9.xml").ok());
  ASSERT_TRUE(w.write("<a>").ok());
  ASSERT_TRUE(w.write("</a>").ok());
  ASSERT_TRUE(w.start_file("d/").ok());
  ASSERT_TRUE(w.start_file("empty").ok());
  auto bytes = w.finish();
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(w.start_file("late").error().code, ErrorCode::Finished);

  auto a = Archive::open(*bytes);
  ASSERT_TRUE(a.ok());
  ASSERT_EQ(a->size(), 3u);
  EXPECT_EQ(a->entry(0).name, "caf\xC3\xA9.xml");
  EXPECT_EQ(a->entry(0).flags & 0x800, 0x800);
  EXPECT_EQ(read_all(*a, 0), "<a></a>");
  EXPECT_EQ(a->entry(0).external_attrs >> 16, 0100644u);
  EXPECT_EQ(a->entry(1).external_attrs >> 16, 040755u);
  EXPECT_EQ(a->entry(1).external_attrs & 0x10, 0x10u);
  EXPECT_EQ(a->entry(0).mod_date, 0x21);
  EXPECT_EQ(a->entry(0).mod_time, 0);
  EXPECT_EQ(read_all(*a, 2), "");
}

// Every truncation of an archive is refused or read, never read past its bytes.
TEST(Archive, TruncationsFailCleanly) {
  Writer w;
  ASSERT_TRUE(w.start_file("a.xml").ok());
  ASSERT_TRUE(w.write(std::string(3000, 'q') + "tail").ok());
  ASSERT_TRUE(w.start_file("b.xml").ok());
  ASSERT_TRUE(w.write("b").ok());
  std::string bytes = *w.finish();
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::string part = bytes.substr(0, cut);
    auto a = Archive::open(part);
    if (!a.ok()) continue;
    for (size_t i = 0; i < a->size(); ++i) {
      auto r = a->open_entry(i);
      if (!r.ok()) continue;
      std::string out;
      (void)r->read_into(out, 1 << 20);
    }
  }
  // Damage inside the compressed data of the first entry.
  std::string damaged = bytes;
  damaged[40] ^= 0x55;
  auto a = Archive::open(damaged);
  ASSERT_TRUE(a.ok());
  auto r = a->open_entry(0);
  ASSERT_TRUE(r.ok());
  std::string out;
  auto read = r->read_into(out, 1 << 20);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().code == ErrorCode::CorruptData || read.error().code == ErrorCode::CrcMismatch ||
              read.error().code == ErrorCode::SizeMismatch || read.error().code == ErrorCode::TruncatedData);
}

TEST(EntryReader, StopsOneBytePastTheLimit) {
  Writer w;
  ASSERT_TRUE(w.start_file("z").ok());
  ASSERT_TRUE(w.write(std::string(1 << 20, '\0')).ok());
  std::string bytes = *w.finish();
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.ok());
  for (size_t limit : {size_t{0}, size_t{1000}, size_t{(1 << 20) - 1}, size_t{1 << 20}}) {
    auto r = a->open_entry(0);
    std::string out;
    ASSERT_TRUE(r->read_into(out, limit).ok());
    EXPECT_EQ(out.size(), std::min<size_t>(limit + 1, 1 << 20));
  }
}

// An entry of several read steps, after text already in the buffer: whole, checked, and cut
// one byte past a limit that falls inside a step.
TEST(EntryReader, LargeEntryInSteps) {
  std::string text;
  // Above the size whose buffer is faulted in at once.
  for (uint64_t k = 0; text.size() < (size_t{17} << 20) / 2; ++k) text += std::to_string(k * 7919 % 100003) + ";";
  Writer w;
  ASSERT_TRUE(w.start_file("big").ok());
  ASSERT_TRUE(w.write(text).ok());
  std::string bytes = *w.finish();
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.ok());
  for (size_t limit : {SIZE_MAX - 1, text.size(), text.size() - 1, (size_t{5} << 20) / 2 + 3}) {
    auto r = a->open_entry(0);
    std::string out = "head";
    ASSERT_TRUE(r->read_into(out, limit).ok());
    size_t want = std::min(limit + 1, text.size());
    EXPECT_EQ(out.size(), 4 + want) << limit;
    EXPECT_TRUE(out.compare(4, want, text, 0, want) == 0) << limit;
  }
  // A wrong checksum is found at the end of the last step.
  bytes[bytes.rfind("big") - 46 + 16] ^= 1;  // the central directory's CRC-32
  auto damaged = Archive::open(bytes);
  ASSERT_TRUE(damaged.ok());
  auto r = damaged->open_entry(0);
  std::string out;
  auto done = r->read_into(out, SIZE_MAX - 1);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, ErrorCode::CrcMismatch);
}

// Around the chunk size: the bytes do not depend on how the data was handed over, and read back.
TEST(Writer, ChunkedEntriesWhateverThePieces) {
  std::string text;
  for (uint64_t k = 0; text.size() < 3 * Writer::kChunk + 5; ++k) text += std::to_string(k * 2654435761u % 1000003) + ",";
  for (size_t size : {Writer::kChunk - 1, Writer::kChunk, Writer::kChunk + 1, 3 * Writer::kChunk + 5}) {
    const std::string data = text.substr(0, size);
    auto written = [&](size_t piece) {
      Writer w;
      EXPECT_TRUE(w.start_file("a").ok());
      for (size_t at = 0; at < data.size(); at += piece) EXPECT_TRUE(w.write(data.substr(at, piece)).ok());
      EXPECT_TRUE(w.start_file("b").ok());
      EXPECT_TRUE(w.write("tail").ok());
      return *w.finish();
    };
    const std::string whole = written(data.size());
    EXPECT_EQ(written(1000), whole) << size;
    auto a = Archive::open(whole);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(read_all(*a, 0), data) << size;
    EXPECT_EQ(read_all(*a, 1), "tail");
  }
}

// A recorded size that the data does not inflate to is refused, whether the entry is taken in
// one call or in small reads.
TEST(EntryReader, RecordedSizeOffByOne) {
  std::string text;
  for (int k = 0; k < 50000; ++k) text += std::to_string(k) + " ";
  Writer w;
  ASSERT_TRUE(w.start_file("sized").ok());
  ASSERT_TRUE(w.write(text).ok());
  const std::string bytes = *w.finish();
  const size_t field = bytes.rfind("sized") - 46 + 24;  // the central directory's inflated size
  for (int delta : {-1, +1}) {
    std::string changed = bytes;
    uint32_t size;
    std::memcpy(&size, changed.data() + field, 4);
    size += delta;
    std::memcpy(changed.data() + field, &size, 4);
    auto a = Archive::open(changed);
    ASSERT_TRUE(a.ok());
    for (size_t chunk : {size_t{0}, size_t{4096}}) {
      auto r = a->open_entry(0);
      ASSERT_TRUE(r.ok());
      std::string out;
      Result<void, Error> done;
      if (chunk == 0) {
        done = r->read_into(out, SIZE_MAX - 1);
      } else {
        std::string buf(chunk, '\0');
        for (;;) {
          auto n = r->read(buf.data(), chunk);
          if (!n.ok()) {
            done = Err{n.error()};
            break;
          }
          if (*n == 0) break;
        }
      }
      ASSERT_FALSE(done.ok()) << delta << " " << chunk;
      EXPECT_EQ(done.error().code, ErrorCode::SizeMismatch) << delta << " " << chunk;
    }
  }
}

// One shared state serves entry after entry, also after a reader left its entry half read or
// failed on a damaged one; each entry reads as with a state of its own.
TEST(InflateState, SharedAcrossEntries) {
  Writer w;
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    std::string t;
    for (int k = 0; k < 20000; ++k) t += std::to_string(k * (i + 3)) + ",";
    texts.push_back(t);
    ASSERT_TRUE(w.start_file("e" + std::to_string(i)).ok());
    ASSERT_TRUE(w.write(t).ok());
  }
  std::string bytes = *w.finish();
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.ok());
  // Damage the middle of entry 2's compressed data.
  std::string damaged = bytes;
  auto raw = a->raw_data(2);
  ASSERT_TRUE(raw.ok());
  size_t at = static_cast<size_t>(raw->data() - bytes.data()) + raw->size() / 2;
  for (size_t k = 0; k < 64; ++k) damaged[at + k] = static_cast<char>(damaged[at + k] ^ 0x5A);
  auto d = Archive::open(damaged);
  ASSERT_TRUE(d.ok());

  InflateState shared;
  char buf[100];
  auto half = a->open_entry(0, shared);
  ASSERT_TRUE(half.ok() && half->read(buf, sizeof buf).ok());
  auto bad = d->open_entry(2, shared);
  ASSERT_TRUE(bad.ok());
  std::string ignored;
  EXPECT_FALSE(bad->read_into(ignored, SIZE_MAX - 1).ok());
  for (size_t i : {size_t{1}, size_t{0}, size_t{3}, size_t{2}}) {
    auto r = a->open_entry(i, shared);
    ASSERT_TRUE(r.ok());
    std::string out;
    ASSERT_TRUE(r->read_into(out, SIZE_MAX - 1).ok()) << i;
    EXPECT_EQ(out, texts[i]) << i;
    EXPECT_EQ(out, read_all(*a, i)) << i;
  }
}

}  // namespace
}  // namespace qx::zip

namespace qx::zip {
namespace {

// The last 20 bytes of the last name sit where a Zip64 locator would: they must not be taken
// for one.
TEST(Archive, NameShapedLikeAZip64Locator) {
  std::string name = std::string("a/PK\x06\x07", 6) + std::string(16, 'b');
  Writer w;
  ASSERT_TRUE(w.start_file(name).ok());
  ASSERT_TRUE(w.write("x").ok());
  std::string bytes = *w.finish();
  ASSERT_EQ(bytes.substr(bytes.size() - 22 - 20, 4), std::string("PK\x06\x07", 4));
  auto a = Archive::open(bytes);
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->entry(0).name, name);
}

}  // namespace
}  // namespace qx::zip
