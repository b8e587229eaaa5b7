#!/usr/bin/env bash
# Builds the update/state-vector fuzz target with clang and libFuzzer, then runs it.
# Usage: tests/ydoc/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
out=${QX_FUZZ_DIR:-build-ydoc/fuzz}
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc \
  src/ydoc/*.cpp tests/ydoc/fuzz/update_fuzz.cpp -o "$out/update_fuzz"
secs=${1:-60}
shift || true
"$out/update_fuzz" -max_total_time="$secs" -max_len=4096 -timeout=10 -rss_limit_mb=2048 "$@" "$out/corpus"
