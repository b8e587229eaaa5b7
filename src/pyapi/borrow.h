// The borrow word of an object: 0 free, n > 0 shared borrows, -1 one exclusive borrow. It never
// blocks: a conflicting borrow fails at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "pyapi/error.h"

namespace qx::pyapi {

// Hands out shared or exclusive access as move-only tokens over one atomic word. A successful
// borrow returns a token that points back at the flag, and its destructor gives the borrow back,
// so the flag must outlive its tokens. That release pairs with the next borrower's acquire, which
// makes earlier writes visible to it.
class BorrowFlag {
 public:
  class Shared;
  class Exclusive;

  PyResult<Shared> shared();
  PyResult<Exclusive> exclusive();
  intptr_t load() const { return v_.load(std::memory_order_acquire); }

 private:
  std::atomic<intptr_t> v_{0};
};

class BorrowFlag::Shared {
 public:
  // The source is left null, so a token moved through a result gives its borrow back once.
  Shared(Shared&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  Shared& operator=(Shared&&) = delete;
  ~Shared() {
    if (f_) f_->v_.fetch_sub(1, std::memory_order_release);
  }

 private:
  friend class BorrowFlag;
  explicit Shared(BorrowFlag* f) : f_(f) {}
  BorrowFlag* f_;
};

class BorrowFlag::Exclusive {
 public:
  Exclusive(Exclusive&& o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
  Exclusive& operator=(Exclusive&&) = delete;
  ~Exclusive() {
    if (f_) f_->v_.store(0, std::memory_order_release);
  }

 private:
  friend class BorrowFlag;
  explicit Exclusive(BorrowFlag* f) : f_(f) {}
  BorrowFlag* f_;
};

inline PyResult<BorrowFlag::Shared> BorrowFlag::shared() {
  intptr_t cur = v_.load(std::memory_order_relaxed);
  while (cur != -1) {
    // A failed exchange reloads `cur`: the loop retries with the new count, or ends at -1.
    if (v_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire, std::memory_order_relaxed))
      return Shared(this);
  }
  return Err{Error::runtime_error("Already mutably borrowed")};
}

inline PyResult<BorrowFlag::Exclusive> BorrowFlag::exclusive() {
  intptr_t expected = 0;
  if (v_.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed))
    return Exclusive(this);
  return Err{Error::runtime_error("Already borrowed")};
}

}  // namespace qx::pyapi
