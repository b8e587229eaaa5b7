#!/usr/bin/env bash
# Builds the update/state-vector fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: tests/ydoc/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/update_fuzz" "$root/tests/ydoc/fuzz/update_fuzz.cpp" "$root"/src/ydoc/*.cpp
echo "$out/update_fuzz"
