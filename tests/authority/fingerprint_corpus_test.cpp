// Fingerprints of every workbook of the corpora that reads, damaged ones included, against the
// digests stored in data/corpus_fingerprints.txt: the current one, every accepted variant in
// order, and each schema version's digest or its error. QX_MILLION_XLSX names the benchmark's
// 1,000,000-cell workbook to check as well; QX_WRITE_FINGERPRINTS writes the file afresh.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "authority/fingerprint.h"
#include "opc/entries.h"
#include "read/workbook.h"
#include "support/slurp.h"

namespace fs = std::filesystem;
using namespace qx;

namespace {

const fs::path kStored = fs::path(QX_SOURCE_DIR) / "tests" / "authority" / "data" / "corpus_fingerprints.txt";

// Renders the versions in the container's order and keeps each list's own order, so a change of
// order alone alters the text. The first 16 characters of each fingerprint are enough to tell them
// apart here.
std::string accepted_text(const authority::AcceptedFingerprints& accepted) {
  std::string out;
  for (const auto& [version, list] : accepted) {
    out += " " + std::to_string(version) + ":";
    for (const std::string& fp : list) out += fp.substr(0, 16) + ",";
  }
  return out;
}

// The rest of a line, kept short: FNV-1a.
std::string digest_of(const std::string& text) {
  // Each byte is xored in and then multiplied, with the unsigned product wrapping modulo 2^64. An
  // empty text leaves the starting value, printed as cbf29ce484222325.
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  // Sixteen hexadecimal digits and the terminating zero; the format pads with zeros, so the digest
  // has a fixed width.
  char out[17];
  std::snprintf(out, sizeof(out), "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// One line per workbook that reads; nothing for one that does not.
std::optional<std::string> fingerprints_of(const fs::path& file) {
  const std::string bytes = qx::testing::slurp(file);
  auto entries = opc::read_entries(bytes);
  if (!entries) return std::nullopt;
  auto parsed = read::read_workbook(*entries);
  if (!parsed) return std::nullopt;
  std::ostringstream out;
  auto started = authority::WorkbookBaseBuilder::start(parsed->model, parsed->source_dimensions, parsed->source_styles);
  // A workbook that reads but cannot be fingerprinted still gets a line, so its error is compared
  // like a digest.
  if (!started) return "start " + started.error().message();
  const std::string current = "current " + started->current().text + " " + std::to_string(started->current().bootstrap_id);
  // later() consumes the builder, so the current fingerprint and bootstrap id must be copied into
  // the string above first.
  authority::WorkbookBase later = std::move(*started).later();
  out << " later" << accepted_text(later.accepted_fingerprints());
  // The base built in one call is recorded beside the one built in two stages, each with its own
  // label.
  auto base = authority::build_workbook_base(parsed->model, parsed->source_dimensions, parsed->source_styles);
  if (!base) out << " base " << base.error().message();
  else out << " base" << accepted_text(base->accepted_fingerprints());
  // Versions 2 and 7 lie just outside the supported 3 to 6. Bit 0 of flags sets the second option
  // and bit 1 the third, so "6.3" is version 6 with both on; 24 results in all.
  for (int64_t v = 2; v <= 7; ++v)
    for (int flags = 0; flags < 4; ++flags) {
      auto fp = authority::fingerprint_workbook(parsed->model, {v, (flags & 1) != 0, (flags & 2) != 0});
      out << " " << v << "." << flags << "=" << (fp ? fp->text.substr(0, 16) : fp.error().message());
    }
  // The current fingerprint stays readable in the stored file, while everything else is folded
  // into one digest.
  return current + " rest " + digest_of(out.str());
}

std::vector<std::pair<std::string, fs::path>> workbooks() {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const char* corpus : {"excel", "calc", "poi"}) {
    const fs::path dir = fs::path(QX_SHARED_DIR) / "corpus" / corpus;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".xlsx") files.push_back(e.path());
    // Directory iteration has no specified order; sorting makes runs and their traces repeatable.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) out.emplace_back(std::string(corpus) + "/" + f.filename().string(), f);
  }
  if (const char* million = std::getenv("QX_MILLION_XLSX")) out.emplace_back("million.xlsx", million);
  return out;
}

TEST(FingerprintCorpus, DigestsEqualTheStoredOnes) {
  std::map<std::string, std::string> stored;
  {
    std::ifstream in(kStored);
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find('\t');
      // The name ends at the first tab and the rest is the expected line; a line without a tab is
      // ignored.
      if (tab != std::string::npos) stored[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  const bool write = std::getenv("QX_WRITE_FINGERPRINTS") != nullptr;
  // Writing starts from the stored lines, so an entry for a workbook absent from this run, such as
  // the optional million-cell one, is kept.
  std::map<std::string, std::string> now = write ? stored : std::map<std::string, std::string>{};
  size_t checked = 0;
  for (const auto& [name, file] : workbooks()) {
    SCOPED_TRACE(name);
    std::optional<std::string> line = fingerprints_of(file);
    if (!line) continue;
    ++checked;
    if (write) {
      now[name] = *line;
      continue;
    }
    auto it = stored.find(name);
    // A workbook that reads but has no stored line ends the test here, whereas a differing digest
    // lets the loop go on.
    ASSERT_NE(it, stored.end());
    EXPECT_EQ(*line, it->second);
  }
  if (write) {
    std::ofstream out(kStored);
    for (const auto& [name, line] : now) out << name << "\t" << line << "\n";
  }
  // Workbooks that do not read are skipped silently, so this floor keeps the test from passing
  // with few or none compared.
  EXPECT_GT(checked, 500u);
}

}  // namespace
