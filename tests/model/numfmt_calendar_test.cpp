// Every date serial from 0 to 2958465 in both date systems against Python's datetime. Python
// sends one CRC-32 per block of serials (numfmt_calendar.py); it runs while ours are computed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "model/numfmt.h"
#include "numfmt_oracle.h"

namespace qx::numfmt {
namespace {

// Calls can be chained: starting from 0 and passing each result into the next call gives the CRC
// of the joined data, because the inversion on entry undoes the one on exit. Bytes are read as
// unsigned char so that values above 127 do not sign-extend.
uint32_t crc32_update(uint32_t crc, std::string_view data) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

TEST(NumFmtCalendar, EverySerialMatchesPythonDatetime) {
  const std::string cmd = std::string("'") + QX_SOURCE_DIR + "/.venv/bin/python' '" + QX_SOURCE_DIR +
                          "/tests/model/numfmt_calendar.py'";
  FILE* py = popen(cmd.c_str(), "r");
  ASSERT_NE(py, nullptr);

  // The range holds 2958466 serials, so each date system gives 45 full blocks and a last one of
  // 9346, which is 92 lines in total.
  constexpr uint32_t kLast = 2958465, kBlock = 65536;
  std::vector<std::string> ours;
  for (bool d1904 : {false, true}) {
    uint32_t crc = 0, first = 0, count = 0;
    for (uint32_t s = 0; s <= kLast; ++s) {
      std::string t = format_value(CellValue::number(s), "yyyy-mm-dd ddd", d1904).text;
      t.push_back('\n');
      crc = crc32_update(crc, t);
      // The second condition flushes the short last block. The first serial and the count go into
      // the line, so a mismatch points to a range of serials.
      if (++count == kBlock || s == kLast) {
        ours.push_back(std::to_string(d1904 ? 1904 : 1900) + " " + std::to_string(first) + " " +
                       std::to_string(count) + " " + std::to_string(crc));
        crc = 0, count = 0, first = s + 1;
      }
    }
  }

  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, py)) > 0) out.append(buf, n);
  // popen succeeds even when the interpreter is missing, since it only starts a shell. The failure
  // shows up in this exit status.
  ASSERT_EQ(pclose(py), 0) << "python side failed (run scripts/setup)";
  std::vector<std::string> theirs;
  for (auto line : test::split(out, '\n'))
    if (!line.empty()) theirs.emplace_back(line);
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << "block of serials differs (system, first, count, crc)";
}

}  // namespace
}  // namespace qx::numfmt
