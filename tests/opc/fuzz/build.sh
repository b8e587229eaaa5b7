#!/usr/bin/env bash
# Builds the entry-reading fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/read_entries_fuzz -max_len=65536 -timeout=10 build-fuzz/read_entries.corpus tests/opc/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/read_entries_fuzz" \
  "$root/tests/opc/fuzz/read_entries_fuzz.cpp" "$root"/src/zip/*.cpp "$root"/src/opc/*.cpp \
  -- -lz -ldeflate -licuuc
echo "$out/read_entries_fuzz"
