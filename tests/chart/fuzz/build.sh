#!/usr/bin/env bash
# Builds the chart fuzzer with clang and libFuzzer into build-fuzz/ (or $1).
# Run: build-fuzz/chart_fuzz -max_len=16384 -timeout=10 build-fuzz/chart.corpus tests/chart/fuzz/seeds
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-fuzz}
mkdir -p "$out"
sources=("$root"/src/chart/{refs,inventory,element,axis,labels,group,series,load,frames,anchor_patch}.cpp
  "$root"/src/tree/{decode,tree,query,rewrite}.cpp "$root"/src/chart/area.cpp "$root"/src/package/{paths,part_graph}.cpp "$root"/src/read/{stream,theme}.cpp "$root"/src/xml/*.cpp
  "$root"/src/opc/{error,part_bytes}.cpp "$root"/src/zip/*.cpp "$root"/src/model/{addr,value,styles,intern,numfmt_parse}.cpp "$root"/tests/tree/fuzz/sheet_stub.cpp)
"$root/scripts/fuzz-cxx" "$out/chart_fuzz" "$root/tests/chart/fuzz/chart_fuzz.cpp" "${sources[@]}" \
  -- -lz -ldeflate -licuuc
echo "$out/chart_fuzz"
