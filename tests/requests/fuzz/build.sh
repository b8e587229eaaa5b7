#!/usr/bin/env bash
# Builds the edit request reader fuzzer with clang and libFuzzer into build-fuzz/ (or $1), from
# the reader's sources only.
# Run: build-fuzz/request_fuzz -max_len=16384 -timeout=10 build-fuzz/request.corpus tests/requests/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/request_fuzz" \
  "$root/tests/requests/fuzz/request_fuzz.cpp" "$root"/src/requests/{edit_request,style_patch,target,members}.cpp \
  "$root"/src/json/*.cpp \
  "$root"/src/model/{addr,value,quote}.cpp -- -licuuc
echo "$out/request_fuzz"
