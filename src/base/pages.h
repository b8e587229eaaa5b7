// Memory taken straight from the system, for large buffers that live briefly. Given back whole
// when freed, it leaves no holes in the allocator's per-thread arenas, which would otherwise
// stay resident long after a burst of work on many threads.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace qx::pages {

// At least n bytes (n > 0), zero-filled; throws std::bad_alloc when the system refuses.
inline void* take(size_t n) {
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

// Faults in every page of [p, p + n) at once, writable: far cheaper than a fault per page
// where a large buffer is about to be written end to end. Advice only.
inline void populate(void* p, size_t n) {
  const uintptr_t page = 4096;
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(p) + n;
#ifdef MADV_POPULATE_WRITE
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
}

inline void give_back(void* p, size_t n) {
  if (p) ::munmap(p, n);
}

// A byte buffer in such memory: moved, never copied.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(size_t n) : p_(n ? static_cast<char*>(take(n)) : nullptr), n_(n) {}
  Buffer(Buffer&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)) {}
  Buffer& operator=(Buffer&& o) noexcept {
    if (this != &o) {
      give_back(p_, n_);
      p_ = std::exchange(o.p_, nullptr);
      n_ = std::exchange(o.n_, 0);
    }
    return *this;
  }
  ~Buffer() { give_back(p_, n_); }

  char* data() const { return p_; }
  size_t size() const { return n_; }

 private:
  char* p_ = nullptr;
  size_t n_ = 0;
};

// For vectors that grow large and live briefly: blocks of kMin bytes or more come from pages.
template <class T>
struct Allocator {
  using value_type = T;
  static constexpr size_t kMin = size_t{1} << 18;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n * sizeof(T) >= kMin) return static_cast<T*>(take(n * sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) >= kMin) give_back(p, n * sizeof(T));
    else std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const Allocator&, const Allocator&) { return true; }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace qx::pages
