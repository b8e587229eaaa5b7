#!/usr/bin/env bash
# Builds the checked-decoder fuzz target with clang and libFuzzer, then runs it.
# Usage: tests/collab/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
out=${QX_FUZZ_DIR:-build-collab/fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  src/ydoc/*.cpp src/collab/*.cpp tests/collab/fuzz/checked_update_fuzz.cpp -o "$out/checked_update_fuzz"
# Seeds: small valid updates and state vectors.
printf '\x00\x00' > "$out/corpus/empty"
printf '\x01\x01\x05\x00\x0a\x03\x00' > "$out/corpus/skip"
printf '\x00\x01\x05\x01\x02\x03' > "$out/corpus/ds"
printf '\x01\x02\x01\x00\x27\x01\x01\x6d\x05inner\x01\x28\x00\x01\x00\x01\x78\x01\x7d\x01\x00' > "$out/corpus/nested"
printf '\x01\x01\x01\x00\x08\x01\x01a\x03\x76\x01\x01k\x75\x02\x7d\x40\x74\x01\xff\x7a\x00\x00\x00\x00\x00\x00\x00\x01\x7c\x3f\xc0\x00\x00\x00' > "$out/corpus/values"
secs=${1:-60}
shift || true
"$out/checked_update_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$@" "$out/corpus"
