// The edit request reader on arbitrary bytes: every input reads or fails with a located
// malformed-request message, never a crash, a hang or undefined behaviour.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "requests/edit_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = qx::requests::read_edit_request(text);
  if (!read && read.error().kind() != qx::EngineErrorKind::InvalidRequest) std::abort();
  return 0;
}
