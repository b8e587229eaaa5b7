// JSON throughput on an export-like document: 100k cell objects with numbers and texts.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace qx::json {
namespace {

constexpr int kCells = 100000;

// The fixed seed gives every benchmark the same numbers. The low bit of one draw picks the kind:
// either a uniform double within a million of zero, mostly with many digits, or a value from 0 to
// 999.99 with at most two decimals, as 12345 becomes 123.45.
std::vector<double> make_numbers(size_t n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e6, 1e6);
  std::vector<double> out(n);
  for (auto& v : out) v = (rng() & 1) ? d(rng) : static_cast<double>(rng() % 100000) / 100;
  return out;
}

// The keys and nesting written here must agree with the field tables and read_cell below, or
// BM_ReadTyped fails.
void write_cell(Writer& w, int k, double v) {
  // The digits go in after the "B" and no terminator is written, so the view takes its length from
  // the end pointer. k = 0 gives B1 and k = 99999 gives B100000, 7 of the 16 bytes.
  char a1[16] = "B";
  std::string_view a1v(a1, static_cast<size_t>(std::to_chars(a1 + 1, a1 + 16, k + 1).ptr - a1));
  w.begin_object();
  w.key("id");
  w.u64(static_cast<uint64_t>(k));
  w.key("anchor");
  w.begin_object();
  w.key("kind");
  w.string("cell");
  w.key("sheet");
  w.begin_object();
  w.key("index");
  w.u64(0);
  w.key("name");
  // The quotes here and the tab in displayText have to be escaped in JSON, so the string code
  // can't just copy plain text.
  w.string("Sheet \"one\"");
  w.key("sheetId");
  w.u64(1);
  w.end_object();
  w.key("a1");
  w.string(a1v);
  w.end_object();
  w.key("value");
  w.begin_object();
  w.key("kind");
  w.string("number");
  w.key("value");
  w.f64(v);
  w.end_object();
  w.key("displayText");
  w.string("text with\ttab and caf\xc3\xa9");
  w.key("formula");
  // One cell in three has a formula, so readers meet both a string and a null under this key.
  if (k % 3 == 0) w.string("SUM(A1:A10)*2");
  else w.null();
  w.key("merge");
  w.null();
  w.end_object();
}

std::string make_document() {
  std::vector<double> nums = make_numbers(kCells);
  Writer w;
  w.begin_array();
  for (int k = 0; k < kCells; ++k) write_cell(w, k, nums[static_cast<size_t>(k)]);
  w.end_array();
  return w.take();
}

// The writer is made inside the loop, so growing its buffer is part of the time. Each pass writes
// the same document, which lets the last size stand for all of them in the byte count.
void BM_Write(benchmark::State& state) {
  std::vector<double> nums = make_numbers(kCells);
  size_t bytes = 0;
  for (auto _ : state) {
    Writer w;
    w.begin_array();
    for (int k = 0; k < kCells; ++k) write_cell(w, k, nums[static_cast<size_t>(k)]);
    w.end_array();
    bytes = w.size();
    benchmark::DoNotOptimize(w.view().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  std::string doc = make_document();
  for (auto _ : state) {
    auto v = parse(doc);
    benchmark::DoNotOptimize(v.ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size() * state.iterations()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

// The position of a name is the number read_cell switches on, so reordering a table means changing
// its cases too. The last member of the spec has one bit set for each name.
constexpr std::string_view kCellFields[] = {"id", "anchor", "value", "displayText", "formula", "merge"};
constexpr RecordSpec kCell{"struct Cell", "", kCellFields, 0b111111};
constexpr std::string_view kAnchorFields[] = {"kind", "sheet", "a1"};
constexpr RecordSpec kAnchor{"struct Anchor", "", kAnchorFields, 0b111};
constexpr std::string_view kSheetFields[] = {"index", "name", "sheetId"};
constexpr RecordSpec kSheet{"struct Sheet", "", kSheetFields, 0b111};
constexpr std::string_view kValueFields[] = {"kind", "value"};
constexpr RecordSpec kValue{"struct Value", "", kValueFields, 0b11};

// The nested records of a cell are flattened into this one struct; an empty formula stands for
// null.
struct Cell {
  uint32_t id = 0;
  std::string a1, sheet, display, formula;
  double value = 0;
};

// Calls field with the index of each member until next() returns a negative number. The callback
// must consume exactly that member's value, since the reader stands right before it; the first
// error ends the record and is passed up.
Res<void> read_record(Reader& r, const RecordSpec& spec, auto&& field) {
  auto rec = QX_TRY(r.begin_record(spec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) QX_CHECK(field(f));
  return {};
}

// All the nested callbacks share one reader and fill the same c, so values are taken strictly in
// document order.
Res<Cell> read_cell(Reader& r) {
  Cell c;
  QX_CHECK(read_record(r, kCell, [&](int f) -> Res<void> {
    switch (f) {
      case 0: c.id = QX_TRY(r.read_u32()); return {};
      case 1:
        return read_record(r, kAnchor, [&](int g) -> Res<void> {
          if (g == 0) return r.skip();
          if (g == 2) {
            c.a1 = QX_TRY(r.read_str());
            return {};
          }
          return read_record(r, kSheet, [&](int h) -> Res<void> {
            // Only the name is kept; index and sheetId are still read as numbers, to move past
            // them.
            if (h == 1) c.sheet = QX_TRY(r.read_str());
            else QX_CHECK(r.read_u32());
            return {};
          });
        });
      case 2:
        return read_record(r, kValue, [&](int g) -> Res<void> {
          if (g == 0) return r.skip();
          c.value = QX_TRY(r.read_f64());
          return {};
        });
      case 3: c.display = QX_TRY(r.read_str()); return {};
      case 4:
        // Null has to be tried first: if it is there it is consumed and formula stays empty,
        // otherwise the string is read.
        if (!QX_TRY(r.read_null_if())) c.formula = QX_TRY(r.read_str());
        return {};
      // Only field 5, merge, gets here, and the document always writes it as null.
      default: return r.read_null();
    }
  }));
  return c;
}

void BM_ReadTyped(benchmark::State& state) {
  std::string doc = make_document();
  for (auto _ : state) {
    Reader r(doc);
    std::vector<Cell> cells;
    // Room for all cells is taken up front, so the time holds no moves of cells from a growing
    // vector.
    cells.reserve(kCells);
    auto res = r.read_array([&]() -> Res<void> {
      cells.push_back(QX_TRY(read_cell(r)));
      return {};
    });
    if (!res.ok() || cells.size() != kCells) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(cells.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size() * state.iterations()));
}
BENCHMARK(BM_ReadTyped)->Unit(benchmark::kMillisecond);

// Passes over the whole document without building a value, a floor to compare the two reading
// benchmarks with.
void BM_SkipValue(benchmark::State& state) {
  std::string doc = make_document();
  for (auto _ : state) {
    Reader r(doc);
    benchmark::DoNotOptimize(r.skip().ok());
  }
  state.SetBytesProcessed(static_cast<int64_t>(doc.size() * state.iterations()));
}
BENCHMARK(BM_SkipValue)->Unit(benchmark::kMillisecond);

void BM_WriteF64(benchmark::State& state) {
  std::mt19937_64 rng(11);
  std::vector<double> nums(4096);
  for (auto& v : nums) {
    uint64_t b;
    // Any 64 random bits make a double, including infinities and NaN, which JSON can't express;
    // those are drawn again. The result spans the whole exponent range.
    do {
      b = rng();
      std::memcpy(&v, &b, 8);
    } while (!std::isfinite(v));
  }
  // About half of these are the two-decimal values of make_numbers, the rest its uniform draws.
  std::vector<double> decimals = make_numbers(4096);
  const auto& src = state.range(0) ? decimals : nums;
  for (auto _ : state) {
    Writer w(size_t{4096 * 25});
    for (double v : src) w.f64(v);
    benchmark::DoNotOptimize(w.view().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(src.size() * state.iterations()));
  state.SetLabel(state.range(0) ? "short decimals" : "random bits");
}
BENCHMARK(BM_WriteF64)->Arg(0)->Arg(1);

}  // namespace
}  // namespace qx::json
