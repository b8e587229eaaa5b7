// Byte offsets of every event on every XML part of the corpus, checked against expat.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "../opc/fixture.h"
#include "opc/entries.h"
#include "xml/tokenizer.h"

namespace qx::xml {
namespace {

// Reads offsets separated by whitespace and stops at the first thing that is not a number. An
// empty field gives an empty list.
std::vector<size_t> numbers(const std::string& s) {
  std::vector<size_t> out;
  std::istringstream in(s);
  size_t n;
  while (in >> n) out.push_back(n);
  return out;
}

// A Python script runs expat over the corpus and writes one line per part. Each part is then
// tokenized here and compared with that line.
TEST(TokenizerOffsets, MatchExpatOnTheCorpus) {
  testing::TempDir dir;
  testing::run_python(QX_SOURCE_DIR "/tests/xml/expat_offsets.py", testing::kCorpus + " " + dir.file("offsets.tsv"));
  // workbook -> part -> (markup, text offsets)
  std::map<std::string, std::map<std::string, std::pair<std::string, std::vector<size_t>>>> expected;
  std::istringstream tsv(testing::slurp(dir.file("offsets.tsv")));
  std::string line;
  size_t parts = 0;
  while (std::getline(tsv, line)) {
    // A part without text has an empty last field, and a field missing from the line stays an
    // empty string.
    std::string fields[4];
    std::istringstream in(line);
    for (auto& f : fields) std::getline(in, f, '\t');
    expected[fields[0]][fields[1]] = {fields[2], numbers(fields[3])};
    ++parts;
  }
  // Guards against passing with little or nothing to compare, as when the script finds no corpus.
  ASSERT_GT(parts, 5000u);

  size_t compared = 0;
  for (const auto& [workbook, by_part] : expected) {
    auto entries = opc::read_entries(testing::slurp(testing::kCorpus + "/" + workbook));
    ASSERT_TRUE(entries.ok()) << workbook;
    for (const PackageEntry& e : *entries) {
      auto it = by_part.find(e.name);
      // Entries the script did not list are skipped.
      if (it == by_part.end()) continue;
      const auto& [want_markup, expat_text] = it->second;
      Tokenizer t(e.data);
      std::string markup;
      std::vector<std::pair<size_t, size_t>> text_spans;  // our text, references and CDATA inside elements
      // Starts at the tokenizer's own position rather than 0, since a byte order mark is passed
      // over before the first event.
      size_t last_end = t.position();
      for (;;) {
        auto ev = t.next();
        ASSERT_TRUE(ev.ok()) << workbook << " " << e.name << ": " << ev.error().message();
        ASSERT_EQ(ev->begin, last_end) << workbook << " " << e.name << ": events must tile the part";
        last_end = ev->end;
        // Kinds without a letter, such as text and references, stay out of the markup list. An
        // empty tag counts twice: a part holding just <a/> gives "S0 E4".
        char kind = 0;
        switch (ev->kind) {
          case EventKind::Start: kind = 'S'; break;
          case EventKind::End: kind = 'E'; break;
          case EventKind::Comment: kind = 'C'; break;
          case EventKind::PI: kind = 'P'; break;
          case EventKind::Decl: kind = 'X'; break;
          case EventKind::CData: kind = 'D'; break;
          default: break;
        }
        if (kind) markup += (markup.empty() ? "" : " ") + std::string(1, kind) + std::to_string(ev->begin);
        bool texty = ev->kind == EventKind::Text || ev->kind == EventKind::Ref || ev->kind == EventKind::CData;
        // Text outside the root element is left out.
        if (texty && t.depth() > 0) text_spans.emplace_back(ev->begin, ev->end);
        if (ev->kind == EventKind::Eof) break;
      }
      EXPECT_EQ(last_end, e.data.size());
      EXPECT_EQ(markup, want_markup) << workbook << " " << e.name;
      // Expat splits character data further (at line ends): each of our runs starts where one
      // of expat's does, and each of expat's lies inside one of ours.
      for (auto [b, end] : text_spans)
        if (!std::binary_search(expat_text.begin(), expat_text.end(), b))
          ADD_FAILURE() << workbook << " " << e.name << ": text at " << b;
      for (size_t x : expat_text) {
        // Pairing x with SIZE_MAX makes the search land on the first span that starts after x, so
        // the one before it is the only candidate. With spans 3-8 and 12-15, x = 5 finds 3-8 and
        // passes, while x = 9 also finds 3-8 but lies past its end.
        auto span = std::upper_bound(text_spans.begin(), text_spans.end(), std::pair{x, SIZE_MAX});
        if (span == text_spans.begin() || x >= std::prev(span)->second)
          ADD_FAILURE() << workbook << " " << e.name << ": expat text at " << x;
      }
      ++compared;
    }
  }
  // A listed part that its workbook does not contain would leave this count short.
  EXPECT_EQ(compared, parts);
}

}  // namespace
}  // namespace qx::xml
