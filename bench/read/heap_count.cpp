/*
 * Counts the heap bytes in use by replacing global new and delete. An allocation stores its size
 * in front of the block, adds it to the live total and raises the peak if passed; a deletion reads
 * that size back and subtracts it. Resetting the peak before some work makes the later peak belong
 * to that work.
 */
#include "heap_count.h"

#include <cstdlib>
#include <new>

namespace {

size_t live_bytes = 0, peak_bytes = 0;

// Each block carries its size in front so that the unsized delete can count it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* counted_new(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = n;
  live_bytes += n;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  // The header is as wide as the strictest fundamental alignment, so the shifted pointer stays
  // aligned.
  return static_cast<char*>(p) + kHeader;
}

void counted_delete(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - kHeader;
  live_bytes -= *static_cast<size_t*>(base);
  std::free(base);
}

}  // namespace

void* operator new(size_t n) { return counted_new(n); }
void* operator new[](size_t n) { return counted_new(n); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }

namespace qx::bench {

size_t heap_live() { return live_bytes; }
void heap_reset_peak() { peak_bytes = live_bytes; }
size_t heap_peak() { return peak_bytes; }

}  // namespace qx::bench
