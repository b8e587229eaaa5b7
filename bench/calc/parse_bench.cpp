// Parse throughput on the corpus formulas and on texts at the length cap.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calc/lexer.h"
#include "calc/parser/printer.h"

namespace {

// The corpus formulas that parse, read by the same script the round-trip test uses.
const std::vector<std::string>& corpus() {
  static const auto* formulas = [] {
    auto* out = new std::vector<std::string>;
    const std::string cmd = std::string(QX_SOURCE_DIR) + "/.venv/bin/python " + QX_SOURCE_DIR +
                            "/tests/calc/corpus_formulas.py " + QX_SHARED_DIR + "/corpus/excel";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string cur;
    for (int c; p && (c = fgetc(p.get())) != EOF;) {
      if (c != 0) {
        cur += static_cast<char>(c);
        continue;
      }
      if (qx::lexer::parse_formula(cur).ok()) out->push_back(cur);
      cur.clear();
    }
    return out;
  }();
  return *formulas;
}

void run(benchmark::State& state, const std::vector<std::string>& texts) {
  size_t bytes = 0;
  for (const auto& t : texts) bytes += t.size();
  if (texts.empty()) {
    state.SkipWithError("no formulas");
    return;
  }
  for (auto _ : state) {
    for (const auto& t : texts) {
      auto r = qx::lexer::parse_formula(t);
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
}

void BM_ParseCorpus(benchmark::State& state) { run(state, corpus()); }
BENCHMARK(BM_ParseCorpus);

// Typical cell formulas of a financial model.
void BM_ParseTypical(benchmark::State& state) {
  static const std::vector<std::string> texts = {
      "SUM(B2:B200)",
      "IF(AND($C5>0,D5<>\"\"),VLOOKUP($A5,Rates!$A$2:$F$400,3,FALSE)*D5,0)",
      "IFERROR(INDEX(Data!$B:$B,MATCH($A7,Data!$A:$A,0)),\"n/a\")",
      "'Cash Flow'!E12*(1+Assumptions!$C$4)^(E$3-$D$3)",
      "SUMIFS(Sales[Amount],Sales[Region],$B3,Sales[Month],C$2)",
      "ROUND(AVERAGE(F10:F20)-STDEV(F10:F20)/SQRT(COUNT(F10:F20)),2)",
      "_xlfn.XLOOKUP(A2,Table1[[#Data],[Key]],Table1[[#Data],[Value]],,0)",
      "A1&\" \"&TEXT(B1,\"yyyy-mm-dd\")",
  };
  run(state, texts);
}
BENCHMARK(BM_ParseTypical);

// Texts of close to 32 KB, each within the token and nesting caps.
std::vector<std::string> worst_cases() {
  std::vector<std::string> out;
  auto fill = [](std::string head, const std::string& item, const std::string& sep, std::string tail) {
    std::string s = std::move(head);
    while (s.size() + item.size() + sep.size() + tail.size() <= qx::kMaxFormulaBytes) s += item + sep;
    if (!s.empty() && s.back() == sep.back()) s.pop_back();
    return s + tail;
  };
  out.push_back(fill("SUM(", "'Quarterly Report'!$AB$1024:$XFD$1048576", ",", ")"));  // references
  out.push_back(fill("{", "123456.789012345678", ",", "}"));                       // numbers
  out.push_back(fill("CONCAT(", "Gr\xC3\xB6\xC3\x9F" "enma\xC3\x9F" "1", ",", ")"));  // non-ASCII names
  out.push_back("\"" + std::string(qx::kMaxFormulaBytes / 2 - 1, 'x') + std::string(qx::kMaxFormulaBytes / 2 - 2, '"') + "\"");
  out.push_back(fill("SUM(", "Sales[[#This Row],[Unit Price]]", ",", ")"));  // structured references
  std::string many = "SUM(";  // the most tokens: 9999
  for (int i = 0; i < 4997; ++i) many += "A1,";
  out.push_back(many + "A1)");
  for (auto& s : out) {
    auto r = qx::lexer::parse_formula(s);
    if (!r.ok()) std::fprintf(stderr, "worst case does not parse: %s\n", r.error().to_string().c_str());
  }
  return out;
}

void BM_ParseWorstCase(benchmark::State& state) {
  static const auto texts = worst_cases();
  run(state, {texts[static_cast<size_t>(state.range(0))]});
}
BENCHMARK(BM_ParseWorstCase)->DenseRange(0, 5)->ArgName("case");

void BM_PrintCorpus(benchmark::State& state) {
  std::vector<qx::Expr> trees;
  size_t bytes = 0;
  for (const auto& t : corpus()) {
    trees.push_back(std::move(qx::lexer::parse_formula(t).value()));
    bytes += t.size();
  }
  for (auto _ : state)
    for (const auto& e : trees) benchmark::DoNotOptimize(qx::parser::print_formula(e));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trees.size()));
}
BENCHMARK(BM_PrintCorpus);

}  // namespace
