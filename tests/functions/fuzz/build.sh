#!/usr/bin/env bash
# Builds the regular-expression fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/regex_fuzz -max_len=16384 -timeout=10 build-fuzz/regex.corpus tests/functions/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/regex_fuzz" \
  "$root/tests/functions/fuzz/regex_fuzz.cpp" "$root/src/functions/regex.cpp" -- -licuuc
echo "$out/regex_fuzz"
