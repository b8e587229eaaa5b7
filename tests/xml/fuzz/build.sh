#!/usr/bin/env bash
# Builds the XML tokenizer fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/tokenizer_fuzz -max_len=8192 -timeout=10 build-fuzz/tokenizer.corpus tests/xml/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/tokenizer_fuzz" "$root/tests/xml/fuzz/tokenizer_fuzz.cpp" "$root"/src/xml/*.cpp
echo "$out/tokenizer_fuzz"
