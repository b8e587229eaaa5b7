// Canonical number texts of JSON output: integers in decimal, finite doubles in the
// shortest round-trip digits with a fixed layout (0.0, -0.0, 1e-6, 1e+16). The size
// functions agree with the writers to the byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx::json {

// Room that every number form below fits in.
inline constexpr size_t kMaxNumberChars = 24;

// Writes a double into `out` (kMaxNumberChars bytes); returns the length. A value that
// is not finite is written as null, as JSON has no form for it.
size_t write_f64(char* out, double v);
size_t write_u64(char* out, uint64_t v);
size_t write_i64(char* out, int64_t v);

size_t f64_size(double v);
size_t u64_size(uint64_t v);
size_t i64_size(int64_t v);

}  // namespace qx::json
