// The entry guard of every C entry function, and release of the interpreter lock.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "pyapi/error.h"

namespace qx::pyapi {

// The thread's count of entries holding the interpreter lock. Negative forbids attaching.
int& lock_count();

// Raises the exception in flight (called inside a catch handler): MemoryError for
// std::bad_alloc, an internal fault for anything else.
void raise_current_exception() noexcept;

class LockCount {
 public:
  LockCount();
  ~LockCount() { --count_; }
  LockCount(const LockCount&) = delete;
  LockCount& operator=(const LockCount&) = delete;

 private:
  int& count_;  // the thread's count, found once: each lookup is a call
};

// Runs `body` (returning PyResult<T>) under the guard. On failure, raises the error and returns
// `fail`; on success returns `done(value)`.
template <class R, class Body, class Done>
R guarded(R fail, Body&& body, Done&& done) noexcept {
  LockCount count;
  try {
    auto r = body();
    if (r.ok()) return done(std::move(r).value());
    std::move(r).error().restore();
  } catch (...) {
    raise_current_exception();
  }
  return fail;
}

template <class Body>
PyObject* guard_object(Body&& body) noexcept {
  return guarded<PyObject*>(nullptr, std::forward<Body>(body), [](Ref r) { return r.release(); });
}

template <class R, class Body>
R guard_value(R fail, Body&& body) noexcept {
  return guarded<R>(fail, std::forward<Body>(body), [](R v) { return v; });
}

// Releases the interpreter lock for the scope: the work inside touches no Python object.
class ReleasedLock {
 public:
  ReleasedLock() : count_(lock_count()), saved_count_(std::exchange(count_, 0)), state_(PyEval_SaveThread()) {}
  ~ReleasedLock() {
    count_ = saved_count_;
    PyEval_RestoreThread(state_);
  }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

 private:
  int& count_;
  int saved_count_;
  PyThreadState* state_;
};

template <class F>
decltype(auto) allow_threads(F&& work) {
  ReleasedLock released;
  return work();
}

// A process-wide object made once on first use. A thread that finds the making under way waits
// for it without holding the interpreter lock.
class LazyObject {
 public:
  // `make` returns PyResult<Ref>; the result is a borrowed reference kept to process end.
  template <class Make>
  PyResult<PyObject*> get(Make&& make) {
    if (PyObject* p = obj_.load(std::memory_order_acquire)) return p;
    {
      ReleasedLock released;
      mu_.lock();
    }
    std::lock_guard<std::mutex> lock(mu_, std::adopt_lock);
    if (PyObject* p = obj_.load(std::memory_order_acquire)) return p;
    PyResult<Ref> made = make();
    if (!made) return Err{std::move(made).error()};
    PyObject* p = made->release();
    obj_.store(p, std::memory_order_release);
    return p;
  }

  // Takes `o` as the object when none is made yet; returns whether the cell now holds `o`.
  bool adopt(PyObject* o) {
    {
      ReleasedLock released;
      mu_.lock();
    }
    std::lock_guard<std::mutex> lock(mu_, std::adopt_lock);
    if (PyObject* p = obj_.load(std::memory_order_acquire)) return p == o;
    Py_INCREF(o);
    obj_.store(o, std::memory_order_release);
    return true;
  }

 private:
  std::atomic<PyObject*> obj_{nullptr};
  std::mutex mu_;
};

}  // namespace qx::pyapi
