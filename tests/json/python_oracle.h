// Runs the project's Python on a script with the given standard input; answers its output.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

namespace qx::json::testing {

// Puts input and script into temporary files, runs the interpreter from the project's .venv on
// them and collects its standard output. The result is empty when the temporary file or the pipe
// cannot be made.
inline std::string run_python(const std::string& script, const std::string& input) {
  char in_path[] = "/tmp/qx_json_oracle_XXXXXX";
  int fd = mkstemp(in_path);
  if (fd < 0) return "";
  close(fd);
  {
    std::ofstream f(in_path, std::ios::binary);
    f << input;
  }
  std::string py_path = std::string(in_path) + ".py";
  {
    // The block closes the stream, so the whole script is on disk before Python starts.
    std::ofstream f(py_path, std::ios::binary);
    f << script;
  }
  std::string cmd = std::string(QX_SOURCE_DIR "/.venv/bin/python ") + py_path + " < " + in_path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  std::remove(in_path);
  std::remove(py_path.c_str());
  return out;
}

}  // namespace qx::json::testing
