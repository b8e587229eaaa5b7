/*
 * Times number formatting along two paths and parsing on its own. format_hit repeats one code that
 * has already been formatted, so its loop reuses the cached parse, while format_miss cycles
 * through so many codes that each has to be parsed again; parse_only gives the share of that
 * parsing.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/numfmt.h"

namespace {

using qx::CellValue;
using qx::numfmt::format_value;

void format_hit(benchmark::State& state, const char* code, double x) {
  const CellValue v = CellValue::number(x);
  // This untimed call fills the cache.
  benchmark::DoNotOptimize(format_value(v, code, false));
  for (auto _ : state) benchmark::DoNotOptimize(format_value(v, code, false));
}

BENCHMARK_CAPTURE(format_hit, plain_0, "0", 1234.0);
BENCHMARK_CAPTURE(format_hit, plain_0_00, "0.00", 1234.5678);
BENCHMARK_CAPTURE(format_hit, grouped, "#,##0.00", 1234567.891);
// A negative number uses the second of the four sections.
BENCHMARK_CAPTURE(format_hit, accounting, "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)", -1234.5);
BENCHMARK_CAPTURE(format_hit, percent, "0.00%", 0.123456);
BENCHMARK_CAPTURE(format_hit, scientific, "0.00E+00", 98764.0);
BENCHMARK_CAPTURE(format_hit, date, "yyyy-mm-dd", 45000.0);
// The fraction .75 of a day is 18:00.
BENCHMARK_CAPTURE(format_hit, datetime, "m/d/yy h:mm", 45000.75);
BENCHMARK_CAPTURE(format_hit, general_shortcut, "General", 1234.5678);

// Every call misses: more distinct codes than the two generations hold, used round robin.
void format_miss(benchmark::State& state) {
  std::vector<std::string> codes;
  // Only the quoted number differs, so all codes have the same structure.
  for (int i = 0; i < 1024; ++i) codes.push_back("#,##0.00\"" + std::to_string(i) + "\"");
  const CellValue v = CellValue::number(1234.5);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_value(v, codes[i], false));
    i = (i + 1) % codes.size();
  }
}
BENCHMARK(format_miss);

// Parsing alone, without the cache.
void parse_only(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qx::numfmt::parse_format("#,##0.00_);[Red](#,##0.00)"));
}
BENCHMARK(parse_only);

}  // namespace
