// One piece of work run on a pool thread, its result (or exception) taken by get().
#pragma once

#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/parallel.h"

namespace qx::parallel {

// Like std::async with std::launch::async, but on a pool thread, and when none is idle the work
// runs on the thread that asks for its result. Destroying a task that was started waits for it.
template <class R>
class Task {
 public:
  Task() = default;
  template <class F>
  explicit Task(F&& fn) : work_(std::make_unique<std::packaged_task<R()>>(std::forward<F>(fn))) {
    result_ = work_->get_future();
    try {
      thread_ = start_thread([w = work_.get()] { (*w)(); });
    } catch (...) {
      // left to get()
    }
  }
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    wait();
    work_ = std::move(other.work_);
    result_ = std::move(other.result_);
    thread_ = std::move(other.thread_);
    ran_ = other.ran_;
    return *this;
  }
  ~Task() { wait(); }

  R get() {
    if (thread_.joinable()) thread_.join();
    else if (work_ && !ran_) (*work_)();
    ran_ = true;
    return result_.get();
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::unique_ptr<std::packaged_task<R()>> work_;
  std::future<R> result_;
  Thread thread_;
  bool ran_ = false;
};

template <class F>
Task<std::invoke_result_t<std::decay_t<F>&>> start(F&& fn) {
  return Task<std::invoke_result_t<std::decay_t<F>&>>(std::forward<F>(fn));
}

}  // namespace qx::parallel
