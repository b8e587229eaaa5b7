// Prints the A1 text of a few cells and ranges.
#include <cstdio>

#include "model/addr.h"

int main() {
  for (const char* text : {"A1", "$B$7", "XFD1048576", "C3:A1", "A0"}) {
    auto range = qx::CellRange::parse_a1(text);
    if (range) std::printf("%-12s -> %s\n", text, range->to_a1().c_str());
    else std::printf("%-12s -> error: %s\n", text, std::string(qx::message(range.error())).c_str());
  }
  return 0;
}
