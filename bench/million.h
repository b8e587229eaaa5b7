// The bytes of the 1,000,000-cell workbook that bench/open/make_million.py writes, made once per
// call into a file of its own (or read from the file QX_MILLION names) for the benchmarks that
// open it.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qx::bench {

inline std::string read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string million_workbook() {
  if (const char* given = std::getenv("QX_MILLION")) return read_whole(given);
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("million_" + std::to_string(::getpid()) + ".xlsx");
  const std::string cmd =
      QX_SOURCE_DIR "/.venv/bin/python " QX_SOURCE_DIR "/bench/open/make_million.py " + file.string();
  if (std::system(cmd.c_str()) != 0) std::abort();
  std::string bytes = read_whole(file);
  std::filesystem::remove(file);
  return bytes;
}

}  // namespace qx::bench
