// Heap bytes in use in this benchmark binary, counted by its replaced global allocation
// functions (heap_count.cpp). The benchmarks run on one thread, so plain counters do.
#pragma once

#include <cstddef>

namespace qx::bench {

size_t heap_live();
// Starts a new peak at the bytes in use now.
void heap_reset_peak();
size_t heap_peak();

}  // namespace qx::bench
