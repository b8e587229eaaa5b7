#!/usr/bin/env bash
# Builds the streaming-reader fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/stream_fuzz -max_len=8192 -timeout=10 build-fuzz/stream.corpus
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
  -fno-sanitize-recover=undefined -I"$root/src" \
  "$root/tests/read/fuzz/stream_fuzz.cpp" "$root"/src/read/*.cpp "$root"/src/xml/*.cpp \
  "$root"/src/opc/*.cpp "$root"/src/zip/*.cpp "$root"/src/model/addr.cpp "$root"/src/model/value.cpp "$root"/src/model/workbook.cpp "$root"/src/model/styles.cpp "$root"/src/model/intern.cpp \
  -lz -licuuc -o "$out/stream_fuzz"
echo "$out/stream_fuzz"
