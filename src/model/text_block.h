// A text in one heap block: its length, then its bytes. The long texts of cell values and the
// formulas of cells are held this way.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qx::text_block {

char* make(std::string_view text);
// A null block is ignored.
void release(char* block) noexcept;
inline std::string_view view(const char* block) {
  size_t n;
  std::memcpy(&n, block, sizeof n);
  return std::string_view(block + sizeof n, n);
}

}  // namespace qx::text_block
