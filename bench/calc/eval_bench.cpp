// Evaluation throughput: ranges read as arrays, broadcasting, the array forms and computed references.
#include <benchmark/benchmark.h>

#include <string>

#include "calc/eval/eval.h"
#include "calc/lexer.h"
#include "model/workbook.h"

namespace {

constexpr uint32_t kRows = 100000;

// A: 1..100000, B: row mod 10, C1:CV100 a 100 x 100 block; table T over A1:B100001 with a header.
const qx::WorkbookModel& book() {
  static const auto* model = [] {
    auto* m = new qx::WorkbookModel;
    m->sheets.push_back(qx::Sheet::empty("Sheet1"));
    qx::Sheet& s = m->sheets.back();
    for (uint32_t r = 0; r < kRows; ++r) {
      s.set_cell(r + 1, 0, qx::Cell{std::nullopt, qx::CellValue::number(r + 1), std::nullopt});
      s.set_cell(r + 1, 1, qx::Cell{std::nullopt, qx::CellValue::number(r % 10), std::nullopt});
    }
    for (uint32_t r = 0; r < 100; ++r)
      for (uint32_t c = 0; c < 100; ++c)
        s.set_cell(r, 2 + c, qx::Cell{std::nullopt, qx::CellValue::number((r * 7 + c) % 13), std::nullopt});
    s.set_cell(0, 0, qx::Cell{std::nullopt, qx::CellValue::text("Id"), std::nullopt});
    s.set_cell(0, 1, qx::Cell{std::nullopt, qx::CellValue::text("Amount"), std::nullopt});
    m->tables.push_back(qx::Table{"T", {"Id", "Amount"}, *qx::CellRange::parse_a1("A1:B100001"), 0, 1, 0});
    m->defined_names.push_back(qx::DefinedName{"N", "Sheet1!$B$2*2", std::nullopt, false});
    return m;
  }();
  return *model;
}

void run(benchmark::State& state, const char* formula, bool full) {
  const auto parsed = qx::lexer::parse_formula(formula);
  if (!parsed) {
    state.SkipWithError("does not parse");
    return;
  }
  const qx::ModelAccess access(book());
  for (auto _ : state) {
    qx::EvalContext ctx(access);
    if (full) {
      qx::Value v = qx::eval::eval_value(*parsed, ctx);
      benchmark::DoNotOptimize(v);
    } else {
      qx::CellValue v = qx::eval::eval_scalar(*parsed, ctx);
      benchmark::DoNotOptimize(v);
    }
  }
}

void BM_SumWholeColumn(benchmark::State& s) { run(s, "SUM(A:A)", false); }
void BM_ColumnAsArray(benchmark::State& s) { run(s, "A2:A100001", true); }
void BM_BroadcastProduct(benchmark::State& s) { run(s, "A2:A100001*B2:B100001", true); }
void BM_SumOfProducts(benchmark::State& s) { run(s, "SUM(A2:A100001*B2:B100001)", true); }
void BM_ArraySumproduct(benchmark::State& s) { run(s, "SUMPRODUCT((B2:B100001>4)*A2:A100001)", true); }
void BM_ScalarSumproduct(benchmark::State& s) { run(s, "SUMPRODUCT(A2:A100001,B2:B100001)", false); }
void BM_Mmult100(benchmark::State& s) { run(s, "MMULT(C1:CX100,C1:CX100)", true); }
void BM_SumOffset(benchmark::State& s) { run(s, "SUM(OFFSET(A1,1,0,100000,1))", false); }
void BM_SumIndirect(benchmark::State& s) { run(s, "SUM(INDIRECT(\"A2:A100001\"))", false); }
void BM_SumTableColumn(benchmark::State& s) { run(s, "SUM(T[Amount])", false); }
void BM_NamesUnderLet(benchmark::State& s) { run(s, "LET(x,1,N+N+N+N+N+N+N+N+x)", false); }

BENCHMARK(BM_SumWholeColumn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ColumnAsArray)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BroadcastProduct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumOfProducts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArraySumproduct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScalarSumproduct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Mmult100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumOffset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumIndirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SumTableColumn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NamesUnderLet)->Unit(benchmark::kMicrosecond);

}  // namespace
