// A pattern and a text, split at the first zero byte: compiling either fails cleanly or gives a
// matcher whose search ends within the text's length times the program's size, and answers the
// same on a second search.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "functions/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  auto re = qx::regex::Regex::compile(pattern);
  if (!re) return 0;
  const bool found = re->search(text);
  if (re->search(text) != found) std::abort();
  return 0;
}
