/*
 * Checks the writing side of zip packages: the checks made on an entry list before it is written,
 * fresh archives, and raw copies of entries from a source archive. The corpus test writes each
 * workbook both ways, collects the results in a list file and leaves the verdict to a Python
 * script. The smaller tests pin down limits, error texts and the conditions under which an entry
 * counts as unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture.h"
#include "opc/caps.h"
#include "opc/entries.h"

namespace qx {
namespace {

using testing::slurp;
using testing::spit;
using testing::TempDir;

std::vector<PackageEntry> entries_of(const std::string& path) {
  // A failed read is recorded as a test failure and gives an empty list, so the caller carries on
  // without touching a missing value.
  auto r = opc::read_entries(slurp(path));
  EXPECT_TRUE(r.ok()) << path << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? std::move(r).value() : std::vector<PackageEntry>{};
}

// Copies every entry it can from `source`, writing the others anew.
std::string save_into(std::string_view source_bytes, const std::vector<PackageEntry>& entries,
                      size_t* copied = nullptr) {
  auto source = zip::Archive::open(source_bytes);
  EXPECT_TRUE(source.ok());
  zip::Writer out;
  for (const PackageEntry& e : entries) {
    auto r = opc::copy_unchanged_entry(*source, out, e.name, e.data);
    EXPECT_TRUE(r.ok()) << r.error().message();
    if (*r == opc::CopyOutcome::Copied) {
      // Adds to the caller's counter without resetting it, so it must start at zero; a null
      // pointer means that no count is wanted.
      if (copied) ++*copied;
    } else {
      EXPECT_TRUE(package::write_new_entry(out, e).ok());
    }
  }
  auto bytes = out.finish();
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? std::move(bytes).value() : std::string();
}

TEST(CheckEntries, RefusesWhatReadingRefuses) {
  std::vector<PackageEntry> many(kMaxZipEntries);
  // Names p0, p1 and so on are distinct and harmless, which leaves the count as the one thing that
  // can fail.
  for (size_t i = 0; i < many.size(); ++i) many[i].name = "p" + std::to_string(i);
  EXPECT_TRUE(package::check_entries(many).ok());
  many.push_back({"extra", ""});
  EXPECT_EQ(package::check_entries(many).error().message(), "zip entry count exceeds 5000");

  // The first entry is fine in each case, so the message has to come from the second. "a/" and
  // "a\" both come down to the key "a".
  const std::pair<std::vector<PackageEntry>, const char*> cases[] = {
      {{{"a.xml", ""}, {"../b.xml", ""}}, "unsafe zip entry path: ../b.xml"},
      {{{"xl/a.xml", ""}, {"XL\\A.xml", ""}}, "duplicate normalized zip entry path: XL\\A.xml"},
      {{{"a/", ""}, {"a\\", ""}}, "duplicate normalized zip entry path: a\\"},  // directories count
      {{{"a.xml", ""}, {"", ""}}, "unsafe zip entry path: "},
  };
  for (const auto& [entries, message] : cases) EXPECT_EQ(package::check_entries(entries).error().message(), message);
}

TEST(CheckEntries, InflatedTotalAtTheCapAndOneOver) {
  // One byte less than the cap plus one byte is exactly the cap and passes. Giving the second
  // entry two bytes makes the total one too many.
  std::vector<PackageEntry> entries{{"a.bin", std::string(kMaxInflatedBytes - 1, '\0')}, {"b.bin", "x"}};
  EXPECT_TRUE(package::check_entries(entries).ok());
  entries[1].data = "xy";
  EXPECT_EQ(package::check_entries(entries).error().message(), "inflated size exceeds 536870912 bytes");
}

// Fresh archives of the corpus and copies of it into its own source: zipfile reads every
// entry back (testzip), new entries carry the fixed time and mode, and copied ones keep
// their compressed bytes.
TEST(WriteEntries, CorpusReadsBackWithZipfile) {
  TempDir dir;
  std::string list;
  size_t n = 0;
  for (const auto& f : std::filesystem::directory_iterator(testing::kCorpus)) {
    std::string source = f.path().string();
    std::string bytes = slurp(source);
    auto entries = entries_of(source);
    auto fresh = package::write_entries(entries);
    ASSERT_TRUE(fresh.ok()) << fresh.error().message();
    EXPECT_EQ(*package::write_entries(entries), *fresh) << "not deterministic";
    size_t copied = 0;
    std::string raw = save_into(bytes, entries, &copied);
    // Checks that no corpus entry fell back to being written anew, so the raw archive consists of
    // copied entries alone.
    EXPECT_EQ(copied, entries.size()) << source;
    std::string base = dir.file(std::to_string(n++));
    spit(base + ".fresh.zip", *fresh);
    spit(base + ".raw.zip", raw);
    // Two rows for each workbook: source path, written archive and the word telling how it was
    // made, separated by tabs.
    list += source + "\t" + base + ".fresh.zip\tfresh\n" + source + "\t" + base + ".raw.zip\traw\n";
  }
  // Guards against a missing or shrunken corpus, with which the loop would pass while checking
  // little.
  ASSERT_GT(n, 400u);
  spit(dir.file("list.tsv"), list);
  // The script's silence is the pass: what it prints shows up as the difference. Its exit status
  // is checked inside run_python.
  EXPECT_EQ(testing::run_python(QX_SOURCE_DIR "/tests/opc/check_written.py", dir.file("list.tsv")), "");
}

TEST(CopyUnchangedEntry, CopiesOnlyWhatComparesEqual) {
  TempDir dir;
  testing::make_fixtures(dir, "damaged");
  std::string bad_crc = slurp(dir.file("bad_crc.zip"));
  std::string stored = slurp(dir.file("stored.zip"));
  auto crc_archive = zip::Archive::open(bad_crc);
  auto stored_archive = zip::Archive::open(stored);
  ASSERT_TRUE(crc_archive.ok() && stored_archive.ok());

  std::string hello;
  for (int i = 0; i < 10; ++i) hello += "<a>hello</a>";
  struct Case {
    const zip::Archive* source;
    const char* name;
    std::string data;
    opc::CopyOutcome want;
  };
  // Against the entry "fine", "fin" differs in length and "fina" has the same length but another
  // last byte, so both size and content must decide. A missing name is an ordinary NotCopied, not
  // an error.
  const Case cases[] = {
      {&*crc_archive, "ok.xml", "fine", opc::CopyOutcome::Copied},
      {&*crc_archive, "a.xml", hello, opc::CopyOutcome::NotCopied},  // equal bytes, bad CRC
      {&*crc_archive, "OK.xml", "fine", opc::CopyOutcome::NotCopied},  // lookups are exact
      {&*crc_archive, "ok.xml", "fin", opc::CopyOutcome::NotCopied},
      {&*crc_archive, "ok.xml", "fina", opc::CopyOutcome::NotCopied},
      {&*crc_archive, "missing.xml", "", opc::CopyOutcome::NotCopied},
      {&*stored_archive, "a.xml", "<a>stored</a>", opc::CopyOutcome::Copied},
      {&*stored_archive, "b.xml", "", opc::CopyOutcome::Copied},
  };
  for (const Case& c : cases) {
    zip::Writer out;
    auto r = opc::copy_unchanged_entry(*c.source, out, c.name, c.data);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want) << c.name << " " << c.data;
    if (*r != opc::CopyOutcome::Copied) continue;
    std::string bytes = *out.finish();
    auto back = zip::Archive::open(bytes);
    ASSERT_TRUE(back.ok());
    // The copy is the sole entry of the new archive, so it sits at 0 there, while its place in the
    // source has to be looked up.
    size_t i = *c.source->find(c.name);
    // Equal compressed bytes, method and CRC show that the entry was carried over as it was, not
    // inflated and packed again.
    EXPECT_EQ(*back->raw_data(0), *c.source->raw_data(i));
    EXPECT_EQ(back->entry(0).method, c.source->entry(i).method);
    EXPECT_EQ(back->entry(0).crc32, c.source->entry(i).crc32);
  }
}

}  // namespace
}  // namespace qx
