/*
 * Reads zip packages and checks the entries or the exact error text that comes back, then checks
 * how entry names turn into comparison keys and how PartBytes shares, releases and inflates its
 * content. The archive tests have a Python script write a fixture group into a temporary
 * directory, then read those files by name, so the group must be made before the first read. The
 * corpus test works from a listing the script wrote and compares name, size and Adler-32 entry by
 * entry. Tests share no state: one that needs files makes its own directory, which goes away with
 * it.
 */
#include "opc/entries.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <set>
#include <string>

#include "fixture.h"
#include "opc/caps.h"
#include "zip/deflate.h"

namespace qx {
namespace {

using testing::make_fixtures;
using testing::slurp;
using testing::TempDir;

Result<std::vector<PackageEntry>, opc::EntryError> read_file(const TempDir& dir, const std::string& name) {
  // The string dies on return while callers go on to use the entries, so the list handed back has
  // to keep what it needs alive by itself.
  std::string bytes = slurp(dir.file(name));
  return opc::read_entries(bytes);
}

// Success folds into the text "(read)", so one string comparison checks both that reading failed
// and why. An archive that reads by mistake shows up as a mismatch.
std::string read_failure(const TempDir& dir, const std::string& name) {
  auto r = read_file(dir, name);
  return r.ok() ? "(read)" : r.error().message();
}

TEST(NormalizeEntryPath, KeysAndRefusals) {
  // A null key marks a path that must be refused. Both slashes separate segments, empty and "."
  // segments drop out, and letters are lowercased, so "xl//./styles.xml" gives "xl/styles.xml".
  // Paths with nothing left, such as "./", are refused, and so is ".." even where it would stay
  // inside the package. The two Greek rows differ because a slash ends the word, giving the final
  // sigma, while after an ignorable dot the "x" continues it, giving the ordinary one.
  const std::pair<const char*, const char*> cases[] = {
      {"XL\\Worksheets\\Sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl//./styles.xml", "xl/styles.xml"},
      {"xl/", "xl"},
      {"a/b/./c/", "a/b/c"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/a.xml", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82/a.xml"},  // final sigma
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3.xml", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83.xml"},  // "." is case-ignorable
      {"\xC4\xB0.xml", "i\xCC\x87.xml"},  // full mapping: dotted capital I
      {"/xl/workbook.xml", nullptr},
      {"\\xl\\workbook.xml", nullptr},
      {"C:/x.xml", nullptr},
      {"a:b.xml", nullptr},
      {"xl/../x.xml", nullptr},
      {"..", nullptr},
      {"", nullptr},
      {"./", nullptr},
      {"//", nullptr},
  };
  for (auto [path, key] : cases) {
    auto got = opc::normalize_entry_path(path);
    if (key) {
      // Stops the test here, since the next line would otherwise dereference an empty optional.
      ASSERT_TRUE(got.has_value()) << path;
      EXPECT_EQ(*got, key) << path;
    } else {
      EXPECT_FALSE(got.has_value()) << path;
    }
  }
}

TEST(ReadEntries, EntryCountCountsDirectories) {
  TempDir dir;
  make_fixtures(dir, "counts");
  auto ok = read_file(dir, "count_5000.zip");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The limit itself still passes: 5000 entries come back, and the refusal below is worded as
  // exceeding that same number.
  EXPECT_EQ(ok->size(), 5000u);
  EXPECT_EQ(read_failure(dir, "count_5001.zip"), "zip entry count exceeds 5000");
}

TEST(ReadEntries, InflatedBudget) {
  TempDir dir;
  make_fixtures(dir, "sizes");
  {
    auto ok = read_file(dir, "size_at_cap.zip");
    ASSERT_TRUE(ok.ok()) << ok.error().message();
    ASSERT_EQ(ok->size(), 2u);
    // The two sizes add up to exactly the cap, which shows that the budget is spent across the
    // whole archive and that reaching it is still allowed.
    EXPECT_EQ((*ok)[0].data.size() + (*ok)[1].data.size(), kMaxInflatedBytes);
  }
  EXPECT_EQ(read_failure(dir, "size_over_cap.zip"), "inflated size exceeds 536870912 bytes");
  // The entry's CRC is wrong: reading it to its end would report that instead.
  EXPECT_EQ(read_failure(dir, "size_one_entry.zip"), "inflated size exceeds 536870912 bytes");
}

TEST(ReadEntries, UnsafePathsAreRefused) {
  TempDir dir;
  make_fixtures(dir, "paths");
  // Position i belongs to the file unsafe_i.zip, so this order has to match the one in which the
  // fixture script writes them. The message repeats the name as stored, backslashes included; for
  // the empty name it ends after the colon and space.
  const char* names[] = {"../x", "/x", "C:x", "a:b.xml", "xl/../x.xml", "xl\\..\\x.xml", "", ".", "a/./../b"};
  for (size_t i = 0; i < std::size(names); ++i)
    EXPECT_EQ(read_failure(dir, "unsafe_" + std::to_string(i) + ".zip"),
              std::string("unsafe zip entry path: ") + names[i]);
}

TEST(ReadEntries, NamesKeptAsStoredAndDirectoriesSkipped) {
  TempDir dir;
  make_fixtures(dir, "paths");
  auto r = read_file(dir, "paths_ok.zip");
  ASSERT_TRUE(r.ok()) << r.error().message();
  // The stored spelling comes back, not the normalised key, and the vector comparison also fixes
  // the order of the entries.
  std::vector<PackageEntry> want = {{"xl\\workbook.xml", "<w/>"}, {"xl//./styles.xml", "<s/>"}};
  EXPECT_EQ(*r, want);
}

TEST(ReadEntries, CollisionsAfterNormalisationNameTheLaterEntry) {
  TempDir dir;
  make_fixtures(dir, "paths");
  // Again position i belongs to collide_i.zip. The name expected is the one that found its key
  // already taken, in its stored spelling: "XL/workbook.xml" is reported although the key that
  // clashed is "xl/workbook.xml".
  const char* later[] = {"XL/workbook.xml", "xl\\a.xml", "xl//./a.xml",
                         "\xCF\x83\xCE\xB1\xCF\x82/a.xml", "i\xCC\x87.xml"};
  for (size_t i = 0; i < std::size(later); ++i)
    EXPECT_EQ(read_failure(dir, "collide_" + std::to_string(i) + ".zip"),
              std::string("duplicate normalized zip entry path: ") + later[i]);
}

TEST(ReadEntries, DamagedEntries) {
  TempDir dir;
  make_fixtures(dir, "damaged");
  // A size mismatch quotes the recorded size, not the inflated one, whether the record is too
  // small (10) or too large (100000).
  const std::pair<const char*, const char*> cases[] = {
      {"bad_crc.zip", "read failed for a.xml: crc-32 mismatch"},
      {"encrypted.zip", "bad zip entry: encrypted entries are not supported"},
      {"size_smaller.zip", "read failed for a.xml: inflated size differs from the recorded size 10"},
      {"size_larger.zip", "read failed for a.xml: inflated size differs from the recorded size 100000"},
      {"not_a_zip.zip", "bad zip: end of central directory not found"},
  };
  for (auto [file, message] : cases) EXPECT_EQ(read_failure(dir, file), message) << file;
  auto stored = read_file(dir, "stored.zip");
  ASSERT_TRUE(stored.ok()) << stored.error().message();
  // An entry of zero bytes is still an entry and stays in the list, unlike a directory.
  std::vector<PackageEntry> want = {{"a.xml", "<a>stored</a>"}, {"b.xml", ""}};
  EXPECT_EQ(*stored, want);
}

// An entry's bytes are shared by its copies and compared by content; the empty forms are equal.
TEST(PartBytes, SharedByCopiesComparedByContent) {
  std::vector<PackageEntry> list = {{"a.xml", "<a>stored</a>"}, {"b.xml", ""}, {"c.xml", {}}};
  std::vector<PackageEntry> copy = list;
  EXPECT_TRUE(copy[0].data.shares(list[0].data));
  EXPECT_EQ(copy, list);
  PartBytes same(std::string("<a>stored</a>"));
  // Equal content in a separate buffer compares equal without being shared, so equality must not
  // be taken as a sign of sharing.
  EXPECT_FALSE(same.shares(list[0].data));
  EXPECT_EQ(same, list[0].data);
  EXPECT_EQ(list[1].data, list[2].data);
  EXPECT_TRUE(list[2].data.empty());
  EXPECT_EQ(std::string_view(list[2].data), "");
  // Assignment gives this holder new bytes and leaves the buffer it shared alone, so the copy
  // still reads the old text.
  list[0].data = "<b/>";
  EXPECT_EQ(copy[0].data, "<a>stored</a>");
  EXPECT_NE(copy, list);
  const std::string& text = copy[0].data;
  EXPECT_EQ(text.size(), copy[0].data.size());
}

// Bytes let go or held as their stream are sized without inflating them, and a copy at hand
// leaves every other holder as it was.
TEST(PartBytes, LetGoOrDeflatedSizedWithoutInflating) {
  std::string text;
  for (int k = 0; text.size() < 200000; ++k) text += "<row r=\"" + std::to_string(k) + "\"/>";
  zip::Deflater d;
  d.start();
  ASSERT_TRUE(d.write(text).ok());
  const PartBytes deflated = PartBytes::deflated(std::move(*d.finish()));
  auto archive = package::write_entries(std::vector<PackageEntry>{{"a.xml", text}});
  ASSERT_TRUE(archive.ok());
  // The archive's bytes go in as a shared buffer here, and the entry read from them can then
  // release its text and still produce it again later.
  auto read = opc::read_entries(share_bytes(std::move(*archive)));
  ASSERT_TRUE(read.ok());
  const PartBytes& stored = (*read)[0].data;
  ASSERT_TRUE(stored.release());
  ASSERT_TRUE(stored.stored_entry());
  EXPECT_EQ(stored.stored_entry()->index, 0u);
  EXPECT_FALSE(deflated.stored_entry());
  // The order of checks matters. Asking for the size or for a copy at hand leaves the holder
  // without its text, so the copy has a buffer of its own. Then view() makes the holder keep the
  // text, although it is const, and from there on at_hand() shares that buffer.
  for (const PartBytes* p : {&deflated, &stored}) {
    EXPECT_FALSE(p->held());
    EXPECT_EQ(p->size(), text.size());
    const PartBytes mine = p->at_hand();
    EXPECT_FALSE(p->held());
    EXPECT_FALSE(mine.shares(*p));
    EXPECT_EQ(mine, text);
    EXPECT_EQ(p->view(), text);
    EXPECT_TRUE(p->held());
    EXPECT_TRUE(p->at_hand().shares(*p));
  }
  // Holding the inflated text does not drop the stream it came from.
  EXPECT_TRUE(deflated.deflated_stream());
  EXPECT_FALSE(stored.deflated_stream());
}

// Every corpus workbook reads as Python's zipfile reads it.
TEST(ReadEntries, CorpusMatchesZipfile) {
  TempDir dir;
  make_fixtures(dir, "corpus");
  std::map<std::string, std::vector<std::string>> expected;
  std::istringstream tsv(slurp(dir.file("corpus_entries.tsv")));
  std::string line;
  while (std::getline(tsv, line)) {
    // Splits at the first tab alone. The rest stays one string, "name, size, Adler-32" with tabs
    // between, and is compared whole, in the order listed.
    size_t tab = line.find('\t');
    expected[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  // Without this an empty or cut listing would make the loop below pass with little or nothing
  // compared.
  ASSERT_GT(expected.size(), 400u);
  for (const auto& [workbook, lines] : expected) {
    auto r = opc::read_entries(slurp(testing::kCorpus + "/" + workbook));
    ASSERT_TRUE(r.ok()) << workbook << ": " << r.error().message();
    std::vector<std::string> got;
    for (const PackageEntry& e : *r) {
      // The inner call with a null buffer yields zlib's starting value, 1, which is therefore also
      // the checksum of an empty entry.
      auto adler = adler32_z(adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(e.data.data()), e.data.size());
      got.push_back(e.name + "\t" + std::to_string(e.data.size()) + "\t" + std::to_string(adler));
    }
    EXPECT_EQ(got, lines) << workbook;
  }
}

TEST(EntryError, EveryKindHasItsOwnTextAndNamesAreCut) {
  using opc::EntryError;
  using K = opc::EntryErrorKind;
  std::set<std::string> seen;
  // Insertion reports false for a text already in the set, so two kinds with the same wording fail
  // here. The loop relies on the kinds being numbered from 0 without gaps.
  for (int k = 0; k < opc::kEntryErrorKinds; ++k)
    EXPECT_TRUE(seen.insert(EntryError::named(static_cast<K>(k), "a.xml").message()).second) << k;
  const zip::Error crc{zip::ErrorCode::CrcMismatch};
  EXPECT_EQ(EntryError::of_zip(K::ReadFailed, crc, "xl/a.xml").message(), "read failed for xl/a.xml: crc-32 mismatch");
  EXPECT_EQ(EntryError::of_zip(K::Finish, {zip::ErrorCode::Finished}).message(), "finish: archive already finished");
  const std::string long_name(5000, 'n');
  const std::string shown = EntryError::named(K::UnsafePath, long_name).message();
  // The name alone is 5000 bytes, so a message under 300 proves the cut, and the next check proves
  // that the beginning is what remains.
  EXPECT_LT(shown.size(), 300u);
  EXPECT_EQ(shown.rfind("unsafe zip entry path: nnn", 0), 0u);
}

}  // namespace
}  // namespace qx
