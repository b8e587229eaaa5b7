/*
 * Checks that formulas keep their meaning when moved to another cell, and that shared formula
 * groups expand to the right text. The first test moves references by given row and column steps,
 * both into a new string and into a reused buffer. The second compares the same function with
 * openpyxl, run as a separate Python process that exchanges cases through temporary files. The
 * last feeds f tags to a SharedFormulas object, which first collects masters and followers with
 * add and then fills in the followers with expand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "read/shared_formula.h"
#include "read/stream.h"

namespace qx {
namespace {

// The steps are signed: positive moves down and right, negative up and left.
struct MoveCase {
  const char* text;
  int64_t drow, dcol;
  const char* want;
};

// A part marked with $ stays and an unmarked one moves, so A$1 moved by one row and one column
// becomes B$1, and $A1 becomes $A2. Quoted strings, names, numbers and table references pass
// through unchanged.
TEST(MoveReferences, MovesRelativePartsOnly) {
  // A reference pushed off the sheet becomes #REF! while the others still move: one column right
  // of XFD1 there is nothing, but A1048576 becomes B1048576. A moved reference is written in
  // capitals, while a move by zero leaves a1 as it was.
  const MoveCase cases[] = {
      {"A1+$A$1+A$1+$A1", 1, 1, "B2+$A$1+B$1+$A2"},
      {"SUM(A1:A1)", 2, 0, "SUM(A3:A3)"},
      {"A:A", 0, 1, "B:B"},
      {"1:1", 1, 0, "2:2"},
      {"$A:B", 0, 1, "$A:C"},
      {"A1", -1, 0, "#REF!"},
      {"Sheet1!A1", 1, 0, "Sheet1!A2"},
      {"'My Sheet'!A1", 0, 1, "'My Sheet'!B1"},
      {"Sheet1:Sheet3!A1", 1, 0, "Sheet1:Sheet3!A2"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"a1+1", 1, 0, "A2+1"},
      {"a1+1", 0, 0, "a1+1"},
      {"Total+TRUE+1.5+Table1[Col]", 3, 3, "Total+TRUE+1.5+Table1[Col]"},
      {"A1 : B2", 1, 0, "A2 : B3"},
      {"XFD1+A1048576", 0, 1, "#REF!+B1048576"},
      {"IF(A1>0,\"x\"\"A1\",B1)", 1, 0, "IF(A2>0,\"x\"\"A1\",B2)"},
      {"A1*A1:A1", 1048575, 16383, "XFD1048576*XFD1048576:XFD1048576"},
  };
  for (const MoveCase& c : cases) {
    auto r = formula::move_references(c.text, c.drow, c.dcol, 32768);
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The last argument caps the length of the result: A2+A2 has 5 characters, over the limit of 4.
  EXPECT_FALSE(formula::move_references("A1+A1", 1, 0, 4).ok());

  // One buffer through all of them, longer and shorter texts in turn, a failure among them.
  std::string buffer;
  // The second pass runs the cases backwards, so each text follows a different neighbour and
  // leftovers from a longer one would show.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      const MoveCase& c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
      // The references found belong to this exact text, so both must be handed to the renderer
      // together.
      auto refs = formula::movable_references(c.text);
      ASSERT_TRUE(formula::render_moved_into(buffer, c.text, refs, c.drow, c.dcol, 32768).ok()) << c.text;
      EXPECT_EQ(buffer, c.want) << c.text;
      // Fails on purpose between two cases: whatever this leaves in the buffer must not reach the
      // next result.
      EXPECT_FALSE(formula::render_moved_into(buffer, "A1+A1", formula::movable_references("A1+A1"), 1, 0, 4).ok());
    }
  }
}

// openpyxl's formula translator as the oracle for references it moves the same way.
TEST(MoveReferences, AgreesWithOpenpyxlTranslator) {
  // The formula is taken to stand in origin and be moved to dest; the step is the difference of
  // the two cells.
  struct Case {
    const char* text;
    const char* origin;
    const char* dest;
  };
  const Case cases[] = {
      {"VLOOKUP(A1,Sheet2!$A$1:$C$10,2,FALSE)*B$1", "C1", "D5"},
      {"OFFSET(A1,1,1)+SUM(A1:A10)/COUNT(B:B)", "A1", "C3"},
      {"A1:B2 C1", "A1", "B2"},
      {"'Q1 data'!B2:B9&\"B2\"", "B2", "B7"},
      {"INDEX($A:$A,ROW())+C5-D$2", "E5", "E9"},
      {"SUMPRODUCT((A2:A100>0)*(B2:B100))", "C2", "C40"},
      {"IF(ISBLANK(Z10),\"\",Z10*AA10)", "AB10", "AC11"},
      {"[1]Sheet1!A1+2:2", "A1", "A3"},
      {"-A1%+B1^2", "C1", "F8"},
      {"Sheet2!$B3*1.5E+3", "A3", "A4"},
  };
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running side by side from writing over each
  // other's files.
  fs::path in = fs::temp_directory_path() / ("reader_translate_" + std::to_string(::getpid()) + ".txt");
  fs::path out = in;
  out += ".out";
  {
    // The inner block closes the stream, so the cases are flushed to disk before the script reads
    // them.
    std::ofstream f(in);
    for (const Case& c : cases) f << c.text << "\t" << c.origin << "\t" << c.dest << "\n";
  }
  // Needs the Python environment in .venv under the source directory; a missing interpreter or a
  // failing script ends the test at the check below.
  std::string cmd = std::string(QX_SOURCE_DIR) + "/.venv/bin/python " + QX_SOURCE_DIR +
                    "/tests/read/reader_translate.py < " + in.string() + " > " + out.string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out);
  // The script's output is matched by position, one line for each case in the order written.
  for (const Case& c : cases) {
    std::string want;
    std::getline(f, want);
    auto o = CellRef::parse_a1(c.origin), d = CellRef::parse_a1(c.dest);
    // Widening to int64_t before subtracting lets a step be negative. From C1 to D5 it is 4 rows
    // and 1 column, so A1 becomes B5.
    auto got = formula::move_references(c.text, int64_t{d->row} - o->row, int64_t{d->col} - o->col, 32768);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, want) << c.text;
  }
  fs::remove(in);
  fs::remove(out);
}

// A worksheet-like run: register from real f tags, then expand.
struct Group {
  read::SharedFormulas groups;
  CellMap cells;
  // Stores the text in the cell and registers the tag with the group under the same position,
  // because expand later works on cells by position. Rows and columns count from 0.
  Result<void, PackageError> add(const char* tag, uint32_t row, uint32_t col, const char* text) {
    cells[{row, col}].formula = text;
    xml::Tokenizer t = read::stream(tag);
    auto ev = t.next();
    return groups.add(*ev, row, col, text);
  }
};

// The master sits at row 1, column 1, which is B2, and the follower at C3. One row down and one
// column right turns A1*2 into B2*2, while the master keeps its own text.
TEST(SharedFormulas, ExpandsFollowersAndReportsFaults) {
  Group ok;
  ASSERT_TRUE(ok.add(R"(<f t="shared" ref="B2:C3" si="0"/>)", 1, 1, "A1*2").ok());
  ASSERT_TRUE(ok.add(R"(<f t="shared" si="0"/>)", 2, 2, "").ok());
  ASSERT_TRUE(ok.groups.expand(ok.cells).ok());
  EXPECT_EQ(ok.cells[(CellPos{2, 2})].formula, "B2*2");
  EXPECT_EQ(ok.cells[(CellPos{1, 1})].formula, "A1*2");

  // Returns the first failure's text, whether add or expand raised it, or an empty string when
  // both pass. A case therefore fixes the message but not the step it comes from.
  auto fails = [](std::initializer_list<std::tuple<const char*, uint32_t, uint32_t, const char*>> fs) {
    Group r;
    for (auto [tag, row, col, text] : fs) {
      auto a = r.add(tag, row, col, text);
      if (!a.ok()) return a.error().text;
    }
    auto e = r.groups.expand(r.cells);
    return e.ok() ? std::string() : e.error().text;
  };
  EXPECT_EQ(fails({{R"(<f t="shared" si="x"/>)", 0, 0, ""}}), "shared formula has no valid group index");
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="A1:"/>)", 0, 0, "A1"}}), "shared formula has an invalid range");
  // A master must lie inside its own range, and A1 is not in B2:C3. It must also have text, so
  // blanks alone give the same message.
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="B2:C3"/>)", 0, 0, "A1"}}), "shared formula has an invalid master");
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="A1:C3"/>)", 0, 0, "  "}}), "shared formula has an invalid master");
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="A1:C3"/>)", 0, 0, "1"}, {R"(<f t="shared" si="0" ref="A1:C3"/>)", 1, 0, "1"}}),
            "shared formula group has multiple masters");
  EXPECT_EQ(fails({{R"(<f t="shared" si="7"/>)", 1, 0, "A1"}}), "shared formula group has no master");
  // Row 5, column 0 is A6, outside the master's A1:A2, although the group index matches.
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="A1:A2"/>)", 0, 0, "1"}, {R"(<f t="shared" si="0"/>)", 5, 0, ""}}),
            "shared formula is outside its master's range");
  // One character over the 32768 limit.
  std::string big(32769, '1');
  EXPECT_EQ(fails({{R"(<f t="shared" si="0" ref="A1:A2"/>)", 0, 0, big.c_str()}}),
            "shared formula exceeds the formula length limit");
}

}  // namespace
}  // namespace qx
