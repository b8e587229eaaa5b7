#!/usr/bin/env bash
# Builds the streaming-reader and worksheet-reader fuzzers with clang and libFuzzer into
# build-fuzz/ (or $1).
# Run: build-fuzz/stream_fuzz -max_len=8192 -timeout=10 build-fuzz/stream.corpus
#      build-fuzz/worksheet_fuzz -max_len=16384 -timeout=10 build-fuzz/worksheet.corpus tests/read/fuzz/worksheet_seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
# Every part reader but the workbook entry, which reads chart frames through the package tree.
read_sources=()
for f in "$root"/src/read/*.cpp; do [ "$(basename "$f")" = workbook.cpp ] || read_sources+=("$f"); done
lib_sources=("${read_sources[@]}" "$root"/src/xml/*.cpp "$root"/src/opc/*.cpp "$root"/src/zip/*.cpp
  "$root"/src/model/addr.cpp "$root"/src/model/value.cpp "$root"/src/model/workbook.cpp
  "$root"/src/model/styles.cpp "$root"/src/model/numfmt_parse.cpp "$root"/src/model/numfmt_format.cpp
  "$root"/src/model/decimal15.cpp "$root"/src/model/intern.cpp "$root"/src/model/cell_map.cpp)
for target in stream worksheet; do
  "$root/scripts/fuzz-cxx" "$out/${target}_fuzz" "$root/tests/read/fuzz/${target}_fuzz.cpp" "${lib_sources[@]}" \
    -- -lz -ldeflate -licuuc
  echo "$out/${target}_fuzz"
done
