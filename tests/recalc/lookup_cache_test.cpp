// Lookups recalculated with the run's line indexes: every cell holds what its formula gives when
// searched without them, over the values the recalculation left.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "../calc/eval_fixture.h"
#include "recalc/engine.h"
#include "recalc/graph/graph.h"

namespace qx {
namespace {

using namespace qx::fixture;

// Also after edits of a searched line, which the next run searches afresh.
TEST(LookupCache, RecalculatedLookupsAreTheirFormulas) {
  std::mt19937 rng(7);
  WorkbookModel m;
  m.sheets.push_back(Sheet::empty("Sheet1"));
  Sheet& s = m.sheets[0];
  for (uint32_t r = 0; r < 300; ++r) {
    s.set_cell(r, 0, Cell{std::nullopt, num(static_cast<double>(rng() % 200)), std::nullopt});
    // Column B is itself computed, so the lines searched below hold results of the same run.
    s.set_cell(r, 1, Cell{"A" + std::to_string(r + 1) + "*2", CellValue(), std::nullopt});
    const std::string key = std::to_string(rng() % 400);
    s.set_cell(r, 2, Cell{"MATCH(" + key + ",B1:B300,0)", CellValue(), std::nullopt});
    s.set_cell(r, 3, Cell{"XLOOKUP(" + key + ",B:B,A:A,-1,-1,-1)", CellValue(), std::nullopt});
    s.set_cell(r, 4, Cell{"VLOOKUP(" + key + ",B1:C300,2,FALSE)", CellValue(), std::nullopt});
  }
  auto graph = engine::build_and_recalculate(m, std::nullopt).first;
  const auto check = [&](const char* when) {
    const ModelAccess access(m);
    for (uint32_t r = 0; r < 300; ++r)
      for (uint32_t c = 2; c <= 4; ++c) {
        const Cell* cell = s.cell(r, c);
        EvalContext ctx(access);
        ctx.cell = CellRef{r, c};
        CellValue want = eval::eval_scalar(*lexer::parse_formula(*cell->formula), ctx);
        if (want.is_empty()) want = num(0);
        ASSERT_EQ(show(cell->value), show(want)) << when << " " << *cell->formula;
      }
  };
  check("full");
  for (int edit = 0; edit < 5; ++edit) {
    const uint32_t r = rng() % 300;
    s.set_cell(r, 0, Cell{std::nullopt, num(static_cast<double>(rng() % 200)), std::nullopt});
    graph::update_cell(graph, 0, r, 0, std::nullopt);
    engine::recalculate(m, graph, {CellAddress{0, CellRef{r, 0}}}, std::nullopt);
    check("after an edit");
  }
}

}  // namespace
}  // namespace qx
