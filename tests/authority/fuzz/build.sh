#!/usr/bin/env bash
# Builds the checked-decoder fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: tests/authority/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/checked_update_fuzz" "$root/tests/authority/fuzz/checked_update_fuzz.cpp" \
  "$root"/src/ydoc/*.cpp "$root"/src/authority/{checked_update,framed_reader}.cpp
echo "$out/checked_update_fuzz"
