// Parse, print, parse again over the corpus formulas and over generated ones.
#include "roundtrip.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../functions/function_names.h"
#include "dump.h"

namespace qx {
namespace {

// Checks that formulas survive parsing, printing and parsing again. Formula texts come from a
// corpus, read through a Python script, or from a seeded random generator; each text that parses
// goes to a Tally, which runs roundtrip::check on the tree and counts the kind of drift found.
// Texts the parser refuses never reach the Tally and must instead fail with an expected message.
// Lower bounds on the number checked keep a run from passing on too few formulas. A last test
// bypasses the Tally and compares names, ids and printed text directly.
struct Tally {
  std::map<std::string, int> drifts;
  int checked = 0;

  // The check works on the tree alone; text only labels a failure. The drift is counted before the
  // expectation, so failed formulas appear in the summary too.
  void add(std::string_view text, const Expr& e) {
    const roundtrip::Outcome o = roundtrip::check(e);
    ++checked;
    ++drifts[roundtrip::drift_name(o.drift)];
    EXPECT_TRUE(o.ok) << text << ": " << o.detail;
  }
  std::string summary() const {
    std::string s;
    for (const auto& [k, n] : drifts) s += k + "=" + std::to_string(n) + " ";
    return s;
  }
};

// Returns an empty list when the folder does not exist or the pipe cannot be opened, which the
// caller turns into a skipped test rather than a failure.
std::vector<std::string> corpus_formulas() {
  const std::string folder = std::string(QX_SHARED_DIR) + "/corpus/excel";
  std::vector<std::string> out;
  if (!std::filesystem::exists(folder)) return out;
  const std::string cmd = std::string(QX_SOURCE_DIR) + "/.venv/bin/python " + QX_SOURCE_DIR +
                          "/tests/calc/corpus_formulas.py " + folder;
  // pclose as the deleter closes the pipe on every return; unique_ptr does not call it when popen
  // gave null.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::string cur;
  // c is an int so that EOF stays distinct from the byte 0xFF. Formulas end with a zero byte, so
  // line breaks inside them are kept; bytes after the last zero are dropped.
  for (int c; (c = fgetc(p.get())) != EOF;) {
    if (c == 0) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  return out;
}

TEST(RoundTrip, CorpusFormulas) {
  const auto formulas = corpus_formulas();
  if (formulas.empty()) GTEST_SKIP() << "no corpus under " QX_SHARED_DIR;
  // Formulas of the corpus the grammar does not accept, with the reason.
  const std::map<std::string, std::string> refused = {
      {"(Sheet1!$A$1:$A$2,Sheet1!$A$4:$A$5)", "formula error at 17: expected ')'"},
      {"(Sheet1!$B$1:$B$2,Sheet1!$B$4:$B$5)", "formula error at 17: expected ')'"},
  };
  Tally tally;
  int unparsed = 0;
  for (const std::string& f : formulas) {
    auto r = lexer::parse_formula(f);
    if (!r.ok()) {
      ++unparsed;
      const std::string msg = r.error().to_string();
      // Unqualified structured references ([Column1]) are outside the grammar.
      if (f.find('[') != std::string::npos && r.error().message == "unexpected character '['") continue;
      // A known refusal must match in both text and message, so a changed error position fails as
      // well.
      auto it = refused.find(f);
      EXPECT_TRUE(it != refused.end() && it->second == msg) << f << ": " << msg;
      continue;
    }
    tally.add(f, *r);
  }
  std::printf("corpus: %zu formulas, %d refused by the grammar; drifts: %s\n", formulas.size(), unparsed,
              tally.summary().c_str());
  EXPECT_GT(tally.checked, 100);
}

// Random formula texts in many written forms.
class Generator {
 public:
  // A fixed seed repeats the same formulas in the same build. The standard leaves the
  // distributions' algorithms to the library, so another library may produce others.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string formula() { return expr(0); }

  // Cycles through every registry name, with a random prefix and letter case.
  std::string function_name() {
    const auto& names = test::function_names();
    std::string n = names[next_name_++ % names.size()].first;
    n = random_case(n);
    switch (pick(6)) {
      case 0: return "_xlfn." + n;
      case 1: return "_XLFN._xlws." + n;
      case 2: return "_xlws." + n;  // unknown
      default: return n;
    }
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. Where it indexes an array, the literal argument
  // must not exceed the array's length.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string space() { return chance(15) ? std::string(1, " \t\n"[pick(3)]) : ""; }

  // Mode 0 writes capitals, mode 1 small letters, mode 2 decides per letter. Only ASCII letters
  // change, by setting or clearing bit 0x20: 'a' (0x61) becomes 'A' (0x41).
  std::string random_case(std::string s) {
    const int mode = pick(3);
    for (char& c : s) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) continue;
      const bool up = mode == 0 || (mode == 2 && chance(50));
      c = up ? static_cast<char>(c & ~0x20) : static_cast<char>(c | 0x20);
    }
    return s;
  }

  // Covers spellings that denote doubles in unusual ways: a trailing zero, no digit before the
  // point, both exponent letters, more digits than a double holds, and exponents down to -329,
  // where 0.5e-329 is too small for a double and rounds to zero.
  std::string number() {
    switch (pick(8)) {
      case 0: return std::to_string(pick(1000));
      case 1: return std::to_string(pick(100)) + "." + std::to_string(pick(1000)) + "0";
      case 2: return "." + std::to_string(pick(100000));
      case 3: return std::to_string(pick(10)) + "e" + std::to_string(pick(30));
      case 4: return std::to_string(1 + pick(9)) + "E+" + std::to_string(pick(25));
      case 5: return std::to_string(pick(100)) + ".5e-" + std::to_string(pick(330));
      case 6: return "123456789012345678901234567890";
      default: {
        std::uniform_real_distribution<double> d(0, 1e6);
        std::string s;
        parser::append_number(s, d(rng_));
        return s;
      }
    }
  }

  // A quote inside the text is written as two, so the part "" does not end the literal.
  std::string text() {
    static const char* parts[] = {"a", "\"\"", "b c", "Größe", "'", "#N/A", ",", "\n", "=1", "€"};
    std::string s = "\"";
    for (int i = pick(4); i > 0; --i) s += parts[pick(10)];
    return s + "\"";
  }

  std::string sheet() {
    static const char* bare[] = {"Sheet1", "Data_2024", "TRUE", "ab_1", "_x", "Rx", "sheet"};
    static const char* quoted[] = {"My Sheet", "It's", "Größe", "a1", "R1C1", "rc", "C", "2019", "", "x:y", "''", "a!b"};
    std::string s;
    if (chance(50)) {
      s = bare[pick(7)];
      if (chance(20)) s = "'" + s + "'";
    } else {
      std::string q = quoted[pick(12)];
      s = "'";
      // Apostrophes are doubled inside the quotes: It's is written 'It''s'!.
      for (char c : q) s += c == '\'' ? std::string("''") : std::string(1, c);
      s += "'";
    }
    return s + "!";
  }

  std::string cell() {
    // One draw in five ranges over the full grid, up to column XFD and row 1048576; the others
    // stay near A1.
    const uint32_t col = chance(80) ? static_cast<uint32_t>(pick(30)) : static_cast<uint32_t>(pick(16384));
    const uint32_t row = chance(80) ? static_cast<uint32_t>(pick(100)) : static_cast<uint32_t>(pick(1048576));
    CellRef c{row, col, chance(30), chance(30)};
    return c.to_a1();
  }

  std::string column(bool lower) {
    std::string s = addr::column_letters(static_cast<uint32_t>(chance(80) ? pick(26) : pick(16384)));
    if (lower) s = random_case(s);
    return (chance(30) ? "$" : "") + s;
  }

  // After a colon a spill is parenthesized: A1:B2# reads as a range and a stray "#".
  std::string reference(bool after_colon = false) {
    const std::string prefix = chance(35) ? sheet() : "";
    switch (pick(9)) {
      case 0:
        if (chance(30)) return after_colon ? "(" + prefix + cell() + "#)" : prefix + cell() + "#";
        return prefix + cell();
      case 1: return prefix + cell();
      case 2:
      case 3: return prefix + cell() + ":" + cell();
      case 4: return prefix + column(true) + space() + ":" + space() + column(true);
      case 5: {
        auto r = [&] { return (chance(30) ? "$" : "") + std::to_string(1 + pick(chance(80) ? 100 : 1048576)); };
        return prefix + r() + space() + ":" + space() + r();
      }
      case 6: return table_ref();
      case 7: return prefix + (chance(50) ? "Total1" : "My_Range");
      default: return "INDEX(" + cell() + ":" + cell() + "," + std::to_string(pick(5)) + ")";
    }
  }

  std::string table_ref() {
    static const char* tables[] = {"Table1", "T", "Sales_2024", "tbl.x"};
    static const char* bands[] = {"#All", "#headers", "#Data", "#TOTALS", "#This Row"};
    static const char* cols[] = {"Price", "Col 2", "a']b", "x'#y", "  padded  ", "'@at", "Größe", "[q']"};
    std::string t = tables[pick(4)];
    switch (pick(5)) {
      case 0: return t + "[]";
      // Here pick(7) leaves out the last name, [q'], and the this-row form below uses just the
      // first four; the list form draws from all eight.
      case 1: return t + "[" + cols[pick(7)] + "]";
      case 2: return t + "[@" + cols[pick(4)] + "]";
      case 3: return t + "[" + bands[pick(5)] + "]";
      default: {
        std::string s = t + "[";
        int columns = 0;
        for (int n = 1 + pick(4), i = 0; i < n; ++i) {
          if (i > 0) s += chance(80) ? "," : ":";
          // At most two columns go into one list; after that the remaining parts are bands.
          if (chance(50) || columns == 2) {
            s += std::string("[") + bands[pick(5)] + "]";
          } else {
            s += std::string("[") + cols[pick(8)] + "]";
            ++columns;
          }
        }
        return s + "]";
      }
    }
  }

  std::string literal() {
    switch (pick(6)) {
      case 0:
      case 1: return number();
      case 2: return text();
      case 3: return random_case(chance(50) ? "TRUE" : "FALSE");
      case 4: {
        static const char* errors[] = {"#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!", "#REF!", "#VALUE!", "#SPILL!", "#CALC!"};
        return errors[pick(9)];
      }
      default: return chance(50) ? "Rate" : sheet() + "Rate";
    }
  }

  std::string array() {
    const int rows = 1 + pick(3), cols = 1 + pick(3);
    std::string s = "{";
    for (int r = 0; r < rows; ++r) {
      if (r > 0) s += ";" + space();
      for (int c = 0; c < cols; ++c) {
        if (c > 0) s += "," + space();
        // About 20% of items are negative numbers, 64% literals and 16% expr(5), which is already
        // at the depth limit and so adds a single literal or reference.
        s += chance(20) ? "-" + number() : chance(80) ? literal() : expr(5);
      }
    }
    return s + "}";
  }

  std::string call(int depth) {
    std::string s = chance(85) ? function_name() : random_case(chance(50) ? "NoSuchFn" : "my.udf");
    // White space before "(" keeps a call only when the name is no boolean or cell.
    const bool spaced = chance(10) && CellRef::parse_a1(s).ok() == false && lexer::tokenize(s + " ").value().tokens[0].kind == TokenKind::Ident;
    s += (spaced ? " (" : "(") + space();
    const int n = pick(5);
    for (int i = 0; i < n; ++i) {
      if (i > 0) s += ",";
      // A skipped argument leaves only its comma, giving forms such as F(,) or F(1,).
      if (!chance(15)) s += space() + expr(depth + 1) + space();
    }
    return s + ")";
  }

  std::string expr(int depth) {
    // The nested calls pass depth + 1, so recursion ends at depth 5 with a literal or a reference.
    if (depth >= 5) return chance(50) ? literal() : reference();
    static const char* ops[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<", "<=", ">", ">="};
    switch (pick(14)) {
      case 0:
      case 1: return literal();
      case 2:
      case 3: return reference();
      case 4: return (chance(50) ? "-" : "+") + space() + expr(depth + 1);
      case 5:
      case 6: return expr(depth + 1) + space() + ops[pick(12)] + space() + expr(depth + 1);
      case 7: return "(" + space() + expr(depth + 1) + space() + ")";
      case 8: return (chance(50) ? number() : "(" + expr(depth + 1) + ")") + "%";
      case 9: return call(depth);
      case 10: return array();
      case 11: return reference() + (chance(50) ? " :" : ":") + space() + reference(true);
      // The fixed space is the intersection operator; space() may add more white space after it.
      case 12: return reference() + " " + space() + (chance(70) ? reference() : expr(depth + 1));
      default: {
        // The parentheses make the commas a union; bare commas in an argument list would separate
        // arguments.
        std::string s = "(" + reference();
        for (int n = 1 + pick(3), i = 0; i < n; ++i) s += "," + space() + (chance(70) ? reference() : expr(depth + 1));
        return s + ")";
      }
    }
  }

  std::mt19937 rng_;
  size_t next_name_ = 0;
};

TEST(RoundTrip, GeneratedFormulas) {
  Generator g(20261215);
  Tally tally;
  int refused = 0;
  for (int i = 0; i < 12000; ++i) {
    const std::string f = g.formula();
    auto r = lexer::parse_formula(f);
    if (!r.ok()) {
      // Chaining with ":" may put a name of letters only or a literal next to the operator.
      // So may a space or a comma put a literal next to a reference.
      const bool joins = r.error().message == "':' joins two references" ||
                         r.error().message == "a union joins references" ||
                         r.error().message == "unexpected trailing token" ||
                         r.error().message == "expected ',' or ')'" || r.error().message == "expected ')'";
      // A refusal is accepted only with one of these messages, so a new kind of parse error fails
      // the test.
      EXPECT_TRUE(joins || r.error().message == "unknown table band selector") << f << ": " << r.error().to_string();
      ++refused;
      continue;
    }
    tally.add(f, *r);
  }
  std::printf("generated: %d parsed, %d refused; drifts: %s\n", tally.checked, refused, tally.summary().c_str());
  // Of the 12000 texts at most 2000 may be refused.
  EXPECT_GE(tally.checked, 10000);
}

TEST(RoundTrip, EveryFunctionNameKeepsItsWrittenFormAndId) {
  for (const auto& [name, id] : test::function_names()) {
    // The prefix, in whatever letter case, must not change the id, while the call keeps its name
    // as written. The trailing comma in (1,) also checks that an empty last argument is printed
    // again.
    for (const std::string& written : {name, "_xlfn." + name, "_xLfN._XLWS." + name}) {
      auto r = lexer::parse_formula(written + "(1,)");
      ASSERT_TRUE(r.ok()) << written;
      const auto* c = r->get<expr::Call>();
      ASSERT_NE(c, nullptr) << written;
      EXPECT_EQ(c->name, written);
      EXPECT_EQ(c->id, id) << written;
      EXPECT_EQ(parser::print_formula(*r), written + "(1,)");
    }
  }
}

}  // namespace
}  // namespace qx
