// Parses any bytes; whatever parses must print to text that parses back to the same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = qx::lexer::parse_formula(text);
  if (!r.ok()) return 0;
  const qx::roundtrip::Outcome o = qx::roundtrip::check(*r);
  if (!o.ok) {
    std::fputs("round trip failed: ", stderr);
    std::fwrite(o.detail.data(), 1, o.detail.size(), stderr);
    std::fputc('\n', stderr);
    std::abort();
  }
  return 0;
}
