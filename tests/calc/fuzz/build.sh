#!/usr/bin/env bash
# Builds the formula parser fuzzer with clang and libFuzzer into build-fuzz/ (or $1), from the
# parser's sources only: the evaluator's sources need a newer clang. The function table comes in
# for its names; the routines its rows point at are left unlinked, since parsing never calls one.
# Run: build-fuzz/parse_fuzz -max_len=4096 -timeout=10 tests/calc/fuzz/corpus
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
"$root/scripts/fuzz-cxx" "$out/parse_fuzz" \
  "$root/tests/calc/fuzz/parse_fuzz.cpp" "$root"/src/calc/{lexer,expr_count}.cpp "$root"/src/calc/parser/{parser,printer}.cpp "$root/src/functions/registry.cpp" \
  "$root/src/model/addr.cpp" "$root/src/model/value.cpp" "$root/src/base/parallel.cpp" -- -licuuc -Wl,--unresolved-symbols=ignore-in-object-files
echo "$out/parse_fuzz"
