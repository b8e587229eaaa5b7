// Reading test inputs: whole files, and the workbooks of the shared corpus in name order.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "slurp.h"

namespace qx::testing {

inline const std::filesystem::path kCorpusDir = std::filesystem::path(QX_SHARED_DIR) / "corpus" / "excel";

inline std::vector<std::filesystem::path> corpus_files() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(kCorpusDir))
    if (e.path().extension() == ".xlsx") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace qx::testing
