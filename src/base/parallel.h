// Splitting one large piece of work into contiguous slices run on several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <system_error>
#include <exception>
#include <mutex>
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

// A new thread's thread-local blocks of this library and of the C++ runtime are allocated on
// their first use, and a failure there ends the process: each thread touches them as it starts,
// and none is started unless a little memory is there for them.
inline thread_local volatile char t_started = 0;
inline void touch_thread_locals() noexcept {
  t_started = 1;
  try {
    throw t_started;  // the runtime's exception state is thread-local
  } catch (char) {
  }
}
inline bool room_for_thread() noexcept {
  void* p = std::malloc(size_t{1} << 20);
  std::free(p);
  return p != nullptr;
}
// A thread running fn(), or none when there is no room for one (std::system_error).
template <class F>
std::thread start_thread(F&& fn) {
  if (!room_for_thread()) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  return std::thread([f = std::forward<F>(fn)]() mutable {
    touch_thread_locals();
    f();
  });
}

// Calls fn(i) for i in [0, n), slice 0 on the calling thread and each other on a thread of its
// own, and returns when all have ended. A slice whose thread cannot be started runs on the
// calling thread; the first exception a slice throws is thrown here once all have ended.
template <class F>
void run_slices(unsigned n, F&& fn) {
  if (n <= 1) {
    if (n == 1) fn(0u);
    return;
  }
  std::mutex mu;
  std::exception_ptr failure;
  auto slice = [&](unsigned i) noexcept {
    try {
      fn(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  unsigned started = 1;
  try {
    workers.reserve(n - 1);
    for (; started < n; ++started) workers.push_back(start_thread([&slice, started] { slice(started); }));
  } catch (...) {
    // No memory or no thread left: the calling thread takes the rest.
  }
  slice(0u);
  for (unsigned i = started; i < n; ++i) slice(i);
  for (std::thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qx::parallel
