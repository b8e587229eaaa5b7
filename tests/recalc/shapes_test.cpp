// Formula shapes against the parser: random formulas filled down, across and anywhere, each
// cell's tree from its shape equal to the parse of the cell's own text.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calc/lexer.h"
#include "recalc/graph/graph.h"

namespace qx {
namespace {

constexpr int64_t kRows = 1048576;
constexpr int64_t kCols = 16384;

std::string column_letters(int64_t col) {
  std::string out;
  for (int64_t c = col + 1; c > 0; c = (c - 1) / 26) out.insert(out.begin(), static_cast<char>('A' + (c - 1) % 26));
  return out;
}

// One end of a reference: absolute, or a distance from the formula's cell.
struct Line {
  bool absolute = false;
  int64_t at = 0;

  std::optional<int64_t> place(int64_t from, int64_t limit) const {
    const int64_t v = absolute ? at : from + at;
    if (v < 0 || v >= limit) return std::nullopt;
    return v;
  }
};

// A formula written relative to its cell; `render` gives its text at one cell, or nothing where
// a reference would fall off the sheet.
class Template {
 public:
  explicit Template(std::mt19937& rng) : rng_(rng) { root_ = expr(3); }

  std::optional<std::string> render(int64_t row, int64_t col) const {
    std::string out;
    for (const Part& p : root_) {
      if (p.kind == Part::Literal) {
        out += p.text;
        continue;
      }
      if (p.kind == Part::Cell || p.kind == Part::Column || p.kind == Part::Row) {
        if (p.kind != Part::Row) {
          const auto c = p.col.place(col, kCols);
          if (!c) return std::nullopt;
          out += (p.col.absolute ? "$" : "") + column_letters(*c);
        }
        if (p.kind != Part::Column) {
          const auto r = p.row.place(row, kRows);
          if (!r) return std::nullopt;
          out += (p.row.absolute ? "$" : "") + std::to_string(*r + 1);
        }
      }
    }
    return out;
  }

 private:
  struct Part {
    enum Kind { Literal, Cell, Column, Row } kind = Literal;
    std::string text;
    Line row, col;
  };
  using Parts = std::vector<Part>;

  Line line(int64_t limit) {
    Line l;
    l.absolute = rng_() % 3 == 0;
    if (l.absolute) {
      l.at = rng_() % 4 == 0 ? limit - 1 - rng_() % 3 : rng_() % 40;
    } else {
      l.at = static_cast<int64_t>(rng_() % 21) - 10;
      if (rng_() % 10 == 0) l.at = rng_() % 2 ? limit - 1 : -(limit - 1);
    }
    return l;
  }
  static Parts lit(std::string s) { return {Part{Part::Literal, std::move(s), {}, {}}}; }
  static void add(Parts& to, const Parts& from) { to.insert(to.end(), from.begin(), from.end()); }

  Parts sheet() {
    switch (rng_() % 4) {
      case 0: return lit("Data!");
      case 1: return lit("'My Sheet'!");
      default: return {};
    }
  }

  Parts reference() {
    Parts out = sheet();
    const auto cell = [&] { out.push_back(Part{Part::Cell, "", line(kRows), line(kCols)}); };
    switch (rng_() % 5) {
      case 0:
      case 1: cell(); break;
      case 2:
        cell();
        add(out, lit(":"));
        cell();
        break;
      case 3:
        out.push_back(Part{Part::Column, "", {}, line(kCols)});
        add(out, lit(":"));
        out.push_back(Part{Part::Column, "", {}, line(kCols)});
        break;
      default:
        out.push_back(Part{Part::Row, "", line(kRows), {}});
        add(out, lit(":"));
        out.push_back(Part{Part::Row, "", line(kRows), {}});
        break;
    }
    return out;
  }

  Parts expr(int depth) {
    const uint32_t pick = depth == 0 ? rng_() % 6 : rng_() % 14;
    switch (pick) {
      case 0:
      case 1:
      case 2: return reference();
      case 3: return lit(std::to_string(rng_() % 1000) + (rng_() % 2 ? ".5" : ""));
      case 4: {
        static const char* const fixed[] = {"\"A1\"", "TRUE", "#N/A", "Total", "T[Col1]", "T[[#This Row],[Col2]]",
                                            "{1,2;3,\"B7\"}", "LOG10(100)", "_xlfn.CONCAT(\"x\",\"y\")"};
        return lit(fixed[rng_() % std::size(fixed)]);
      }
      case 5: return lit("PI()");
      case 6:
      case 7: {
        static const char* const ops[] = {"+", "-", "*", "/", "^", "&", "=", "<>", "<=", ">"};
        Parts out = expr(depth - 1);
        add(out, lit(ops[rng_() % std::size(ops)]));
        add(out, expr(depth - 1));
        return out;
      }
      case 8: {
        Parts out = lit("-");
        add(out, expr(depth - 1));
        return out;
      }
      case 9: {
        Parts out = lit("(");
        add(out, expr(depth - 1));
        add(out, lit(")%"));
        return out;
      }
      case 10: {
        Parts out = lit("OFFSET(");
        add(out, reference());
        add(out, lit("," + std::to_string(rng_() % 5) + ",-" + std::to_string(rng_() % 3) + ")"));
        return out;
      }
      default: {
        static const char* const names[] = {"SUM", "max", "IF", "INDEX", "ROWS", "CHOOSE"};
        Parts out = lit(std::string(names[rng_() % std::size(names)]) + "(");
        const uint32_t n = 1 + rng_() % 3;
        for (uint32_t i = 0; i < n; ++i) {
          if (i) add(out, lit(","));
          if (rng_() % 8 != 0) add(out, expr(depth - 1));  // now and then an omitted argument
        }
        add(out, lit(")"));
        return out;
      }
    }
  }

  std::mt19937& rng_;
  Parts root_;
};

struct Placed {
  std::string text;
  Expr want;
  FormulaParse parse;
};

TEST(FormulaShapesTest, EveryCellGetsTheTreeOfItsOwnText) {
  std::mt19937 rng(41);
  FormulaShapes shapes;
  std::vector<Placed> placed;
  for (int t = 0; t < 300; ++t) {
    const Template tmpl(rng);
    // A run down a column, a run along a row, and cells anywhere, the sheet's edges included.
    const int64_t r0 = rng() % 4 == 0 ? kRows - 6 : rng() % 50, c0 = rng() % 4 == 0 ? kCols - 6 : rng() % 30;
    std::vector<std::pair<int64_t, int64_t>> cells;
    for (int64_t i = 0; i < 6; ++i) cells.emplace_back(r0 + i, c0);
    for (int64_t i = 1; i < 6; ++i) cells.emplace_back(r0, c0 + i);
    for (int i = 0; i < 4; ++i) cells.emplace_back(rng() % kRows, rng() % kCols);
    for (const auto& [row, col] : cells) {
      const auto text = tmpl.render(row, col);
      if (!text) continue;
      auto parsed = lexer::parse_formula(*text);
      ASSERT_TRUE(parsed) << *text << ": " << parsed.error().to_string();
      Expr want = *parsed;
      FormulaParse p = shapes.share(std::move(*parsed), static_cast<uint32_t>(row), static_cast<uint32_t>(col));
      ASSERT_TRUE(p);
      placed.push_back(Placed{*text, std::move(want), std::move(p)});
    }
  }
  // Reversed corners are put in order by the parser, so a template can give several shapes.
  EXPECT_LT(shapes.size(), placed.size() / 2);
  ASSERT_GT(placed.size(), 2000u);

  // Asked in random order, some trees kept a while: moved copies are reused only once free.
  std::vector<std::pair<std::shared_ptr<const Expr>, const Placed*>> held;
  for (int step = 0; step < 20000; ++step) {
    const Placed& p = placed[rng() % placed.size()];
    std::shared_ptr<const Expr> tree = p.parse.tree();
    ASSERT_TRUE(tree);
    ASSERT_EQ(*tree, p.want) << p.text;
    if (rng() % 5 == 0) held.emplace_back(std::move(tree), &p);
    if (held.size() > 8) {
      const auto it = held.begin() + static_cast<std::ptrdiff_t>(rng() % held.size());
      ASSERT_EQ(*it->first, it->second->want) << "a kept tree changed: " << it->second->text;
      held.erase(it);
    }
  }
  for (const auto& [tree, p] : held) ASSERT_EQ(*tree, p->want) << p->text;
}

// Texts filled over several cells, written as the fill writes them: `{r}` is the cell's row,
// `{c}` the letter of its column and `{d}` of the third column to its right.
TEST(FormulaShapesTest, FilledFormulasShareOneShape) {
  struct Case {
    const char* text;
    size_t shapes;
  };
  const Case cases[] = {
      {"SUM({c}{r}:{d}{r})*2", 1},
      {"{c}{r}+$A$1+{c}$1+$A{r}", 1},
      {"Data!{c}:{c}+{r}:{r}", 1},
      {"IF({c}{r}>0,\"A1\",LOG10({c}{r}))", 1},
      // The parser orders the corners, and a relative corner passes the absolute one on the
      // way down: above it, on its row and below it are three shapes.
      {"SUM({c}$3:{c}{r})", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FormulaShapes shapes;
    for (uint32_t row = 0; row < 6; ++row)
      for (uint32_t col = 1; col < 4; ++col) {
        std::string text = c.text;
        for (size_t at; (at = text.find("{r}")) != std::string::npos;) text.replace(at, 3, std::to_string(row + 1));
        for (size_t at; (at = text.find("{c}")) != std::string::npos;) text.replace(at, 3, column_letters(col));
        for (size_t at; (at = text.find("{d}")) != std::string::npos;) text.replace(at, 3, column_letters(col + 3));
        auto parsed = lexer::parse_formula(text);
        ASSERT_TRUE(parsed) << text;
        const Expr want = *parsed;
        const FormulaParse p = shapes.share(std::move(*parsed), row, col);
        EXPECT_EQ(*p.tree(), want) << text;
      }
    EXPECT_EQ(shapes.size(), c.shapes);
  }
}

TEST(FormulaShapesTest, AbsoluteFormulasShareOneTreeUnmoved) {
  FormulaShapes shapes;
  const std::vector<std::pair<uint32_t, uint32_t>> cells{{0, 0}, {5, 9}, {1048575, 16383}};
  for (const char* text : {"$A$1*2", "SUM(Data!$B$2:$C$9)+$3:$4", "PI()", "\"A1\"&LOG10(10)"}) {
    std::shared_ptr<const Expr> first;
    for (const auto& [row, col] : cells) {
      const FormulaParse p = shapes.share(*lexer::parse_formula(text), row, col);
      EXPECT_EQ(p.rows(), 0);
      EXPECT_EQ(p.cols(), 0);
      if (!first) first = p.tree();
      EXPECT_EQ(p.tree(), first) << text;
    }
  }
  EXPECT_EQ(shapes.size(), 4u);
}

}  // namespace
}  // namespace qx
