// Splitting one large piece of work into contiguous slices run on several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace qx::parallel {

// How many slices `items` are worth: one below `min_per_slice` items each, else up to the
// hardware's thread count (at least one).
inline unsigned slice_count(size_t items, size_t min_per_slice) {
  const size_t slices = items / std::max<size_t>(min_per_slice, 1);
  // The thread count is read from the system on every call: small work never asks.
  if (slices < 2) return 1;
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min(slices, hw));
}

// Calls fn(i) for i in [0, n), slice 0 on the calling thread and each other on a thread of its
// own, and returns when all have ended. fn must not throw.
template <class F>
void run_slices(unsigned n, F&& fn) {
  if (n <= 1) {
    if (n == 1) fn(0u);
    return;
  }
  std::vector<std::thread> workers;
  workers.reserve(n - 1);
  for (unsigned i = 1; i < n; ++i) workers.emplace_back([&fn, i] { fn(i); });
  fn(0u);
  for (std::thread& w : workers) w.join();
}

}  // namespace qx::parallel
