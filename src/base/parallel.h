// Splitting one large piece of work into contiguous slices run on several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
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

// Work runs on a pool of threads started once, where memory is still there, and never on a
// thread started for it: a thread's thread-local blocks (this library's and the C++ runtime's)
// and the records that destroy its thread-local objects are allocated on first use, and glibc
// ends the process when that allocation fails. Each pool thread makes all of them before it
// takes any work.

// Registers, while the library loads, a function that makes one file's thread-local objects;
// every pool thread and every calling thread calls it before its first work.
struct ThreadLocals {
  explicit ThreadLocals(void (*make)()) noexcept;
  void (*make)();
  const ThreadLocals* next;
};

// The calling thread's own T for the place named by Tag: to be used in place of a thread_local
// object whose type has a destructor, so that pool threads and calling threads make it before
// their first work.
template <class T, class Tag = T>
T& per_thread();
template <class T, class Tag>
inline const ThreadLocals per_thread_made{[] { (void)per_thread<T, Tag>(); }};
template <class T, class Tag>
T& per_thread() {
  (void)&per_thread_made<T, Tag>;
  thread_local T t;
  return t;
}

// Makes the calling thread's thread-local blocks and objects (once per thread), and starts the
// pool unless it is there. Called on entry to the library, before its work.
void prepare_this_thread() noexcept;

// A piece of work running on a pool thread; join() waits for its end (so does the destructor).
class Thread {
 public:
  struct Job {
    virtual ~Job() = default;
    virtual void run() noexcept = 0;
  };

  Thread() = default;
  Thread(Thread&& o) noexcept : job_(std::move(o.job_)), worker_(std::exchange(o.worker_, nullptr)) {}
  Thread& operator=(Thread&& o) noexcept {
    join();
    job_ = std::move(o.job_);
    worker_ = std::exchange(o.worker_, nullptr);
    return *this;
  }
  ~Thread() { join(); }
  bool joinable() const { return worker_ != nullptr; }
  void join() noexcept;

  // Hands `job` to an idle pool thread; throws std::system_error when none is idle.
  static Thread start(std::unique_ptr<Job> job);

 private:
  std::unique_ptr<Job> job_;
  void* worker_ = nullptr;
};

// A pool thread running fn(), or none when no pool thread is idle (std::system_error). An
// exception leaving fn ends the process, as it does from a std::thread.
template <class F>
Thread start_thread(F&& fn) {
  struct Call final : Thread::Job {
    explicit Call(F&& fn) : f(std::forward<F>(fn)) {}
    void run() noexcept override { f(); }
    std::decay_t<F> f;
  };
  return Thread::start(std::make_unique<Call>(std::forward<F>(fn)));
}

// Calls fn(i) for i in [0, n), slice 0 on the calling thread and each other on a pool thread,
// and returns when all have ended. A slice that finds no idle pool thread runs on the calling
// thread; the first exception a slice throws is thrown here once all have ended.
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
  std::vector<Thread> workers;
  unsigned started = 1;
  try {
    workers.reserve(n - 1);
    for (; started < n; ++started) workers.push_back(start_thread([&slice, started] { slice(started); }));
  } catch (...) {
    // No memory or no thread left: the calling thread takes the rest.
  }
  slice(0u);
  for (unsigned i = started; i < n; ++i) slice(i);
  for (Thread& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qx::parallel
