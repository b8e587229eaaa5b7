#!/usr/bin/env bash
# Builds the tree fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/tree_fuzz -max_len=16384 -timeout=10 build-fuzz/tree.corpus tests/tree/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/tree_fuzz" \
  "$root/tests/tree/fuzz/tree_fuzz.cpp" "$root/tests/tree/fuzz/sheet_stub.cpp" "$root"/src/tree/{decode,tree,rewrite,query}.cpp "$root"/src/chart/area.cpp "$root"/src/package/{template,write,paths}.cpp "$root"/src/xml/*.cpp \
  "$root"/src/read/stream.cpp "$root"/src/opc/error.cpp "$root"/src/opc/part_bytes.cpp "$root"/src/zip/*.cpp "$root"/src/model/addr.cpp \
  -- -lz -ldeflate
echo "$out/tree_fuzz"
