// Fixtures made by Python's zipfile in a temporary directory, removed with it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/corpus.h"

namespace qx::testing {

inline const std::string kPython = QX_SOURCE_DIR "/.venv/bin/python";
inline const std::string kCorpus = kCorpusDir.string();

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/qx-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

inline void spit(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Runs a Python script with arguments; returns its standard output, or fails the test.
inline std::string run_python(const std::string& script, const std::string& args) {
  std::string cmd = kPython + " " + script + " " + args;
  FILE* p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

// Makes the fixture groups named (see fixtures.py) in `dir`.
inline void make_fixtures(const TempDir& dir, const std::string& groups) {
  run_python(QX_SOURCE_DIR "/tests/opc/fixtures.py", dir.path + " " + kCorpus + " " + groups);
}

}  // namespace qx::testing
