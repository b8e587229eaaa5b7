// Mutated documents are accepted or refused exactly as Python's strict json module does
// (with NaN/Infinity refused and float overflow counted as a refusal), and a refused text
// is refused with a position inside the text.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "json/value.h"
#include "python_oracle.h"

namespace qx::json {
namespace {

// Makes 4000 damaged variants of one valid document and compares the verdict of parse on each with
// Python's. All texts go to a single Python run, which answers one digit per text in the same
// order. The generator has a fixed seed, so each run tests the same texts.
TEST(JsonAcceptance, MutatedDocumentsMatchPython) {
  const std::string seed =
      R"({"sheets":[{"name":"S\u00e9 \"1\"","cells":[{"a1":"B2","v":-12.5e-3,"n":null},)"
      R"({"a1":"C3","v":1234567890123456789012,"b":true,"f":false}],"rows":[0,1,2]}],"t":""})";
  const std::string alphabet = "{}[],:\"\\ 0123456789.eE+-ntfalsrx\t\n";
  std::mt19937 rng(99);
  std::vector<std::string> texts;
  for (int k = 0; k < 4000; ++k) {
    std::string t = seed;
    int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // The position may be one past the end so that an insertion can append; replacing and
      // erasing skip that position.
      size_t at = rng() % (t.size() + 1);
      char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0: if (at < t.size()) t[at] = c; break;
        case 1: if (at < t.size()) t.erase(at, 1); break;
        default: t.insert(at, 1, c);
      }
    }
    texts.push_back(t);
  }
  std::string input;
  for (const std::string& t : texts) {
    // Each text must fill exactly one input line, so newlines and backslashes are escaped. Python
    // parks doubled backslashes as NUL before restoring newlines; otherwise a real backslash
    // followed by n would turn into a line break.
    for (char c : t) input += c == '\n' ? std::string("\\n") : c == '\\' ? std::string("\\\\") : std::string(1, c);
    input += '\n';
  }
  std::string oracle = testing::run_python(
      "import sys, json, math\n"
      "def bad(_): raise ValueError('constant')\n"
      "def num(s):\n"
      "    x = float(s)\n"
      "    if math.isinf(x): raise ValueError('range')\n"
      "    return x\n"
      "out = []\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    t = line.replace('\\\\\\\\', '\\0').replace('\\\\n', '\\n').replace('\\0', '\\\\')\n"
      "    try:\n"
      "        json.loads(t, parse_constant=bad, parse_float=num)\n"
      "        out.append('1')\n"
      "    except (ValueError, RecursionError):\n"
      "        out.append('0')\n"
      "print(''.join(out))\n",
      input);
  // One digit per text plus the newline that print adds.
  ASSERT_EQ(oracle.size(), texts.size() + 1);
  int accepted = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    auto v = parse(texts[k]);
    EXPECT_EQ(v.ok(), oracle[k] == '1') << texts[k] << (v.ok() ? "" : " : " + v.error().located());
    if (v.ok()) {
      ++accepted;
      continue;
    }
    // The position lies within the text.
    std::istringstream lines(texts[k]);
    std::string line;
    uint32_t n = 0;
    while (n < v.error().line && std::getline(lines, line)) ++n;
    EXPECT_EQ(n, v.error().line) << texts[k];
    EXPECT_LE(v.error().column, line.size()) << texts[k];
  }
  // Both verdicts must occur often, or agreement would prove little.
  EXPECT_GT(accepted, 100);
  EXPECT_LT(accepted, 3900);
}

}  // namespace
}  // namespace qx::json
