// RANDBETWEEN over SplitMix64. A cell's draws form one sequence, started from the cell's seed or,
// without one, from a process-wide counter that every fresh sequence advances.
#include <atomic>
#include <cmath>

#include "functions/args.h"
#include "functions/core_functions.h"

namespace qx::functions {
namespace {

constexpr uint64_t kCounterStep = 0x2545F4914F6CDD1DULL;
constexpr uint64_t kStateIncrement = 0x9E3779B97F4A7C15ULL;

std::atomic<uint64_t>& rng_counter() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

// A number in [0, 1) from the next state of the cell's sequence.
double draw(EvalContext& ctx) {
  std::optional<uint64_t>& state = ctx.shared->rng_state;
  uint64_t s = state       ? *state
               : ctx.seed  ? *ctx.seed
                           : rng_counter().fetch_add(kCounterStep, std::memory_order_relaxed);
  s += kStateIncrement;
  state = s;
  uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

}  // namespace

CellResult randbetween(std::span<const Expr> args, EvalContext& ctx) {
  const auto bottom = number_arg(args, ctx, 0);
  const auto top = number_arg(args, ctx, 1);
  if (!bottom) return Err{bottom.error()};
  if (!top) return Err{top.error()};
  if (*bottom > *top) return Err{ErrorCode::Num};
  const double lo = std::ceil(*bottom), hi = std::floor(*top);
  if (lo > hi) return number_result(lo);
  const double span = hi - lo;
  return number_result(lo + std::min(std::floor((span + 1) * draw(ctx)), span));
}

}  // namespace qx::functions
