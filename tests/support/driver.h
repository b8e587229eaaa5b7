// What the test driver programs share: bytes as lowercase hex, and the loop that answers the
// script driving a program, one line of standard input at a time.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::testing {

inline std::string hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (unsigned char c : bytes) {
    r.push_back(d[c >> 4]);
    r.push_back(d[c & 15]);
  }
  return r;
}

inline std::string hex(const std::vector<uint8_t>& bytes) {
  return hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> r;
  for (size_t i = 0; i + 1 < s.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return r;
}

// Answers each line of standard input with the line `answer(line)` gives, flushed at once since
// the script waits for it before it writes the next; a line it gives no answer for gets none.
template <class Answer>
void answer_lines(Answer&& answer) {
  std::ios::sync_with_stdio(false);
  for (std::string line; std::getline(std::cin, line);) {
    const std::optional<std::string> reply = answer(line);
    if (reply) std::cout << *reply << '\n' << std::flush;
  }
}

}  // namespace qx::testing
