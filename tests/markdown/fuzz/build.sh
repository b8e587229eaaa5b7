#!/usr/bin/env bash
# Builds the structured-document reading and Markdown rendering fuzzer with clang and libFuzzer
# into build-fuzz/ (or $1).
# Run: build-fuzz/render_fuzz -max_len=16384 -timeout=10 build-fuzz/render.corpus tests/markdown/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/render_fuzz" \
  "$root/tests/markdown/fuzz/render_fuzz.cpp" "$root"/src/markdown/*.cpp "$root"/src/structured/*.cpp \
  "$root"/src/json/*.cpp "$root/src/model/addr.cpp" "$root/src/model/value.cpp"
echo "$out/render_fuzz"
