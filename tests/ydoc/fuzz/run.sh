#!/usr/bin/env bash
# Builds the update/state-vector fuzz target with clang and libFuzzer, then runs it.
# Usage: tests/ydoc/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
out=${QX_FUZZ_DIR:-build-ydoc/fuzz}
mkdir -p "$out/corpus"
bin=$(tests/ydoc/fuzz/build.sh "$out")
secs=${1:-60}
shift || true
mapfile -t options < tests/ydoc/fuzz/options
"$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "${options[@]}" "$@" "$out/corpus"
