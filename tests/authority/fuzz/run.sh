#!/usr/bin/env bash
# Builds the checked-decoder fuzz target with clang and libFuzzer, then runs it on its seeds
# (small valid updates and state vectors; text, xml and binary-doc made by yjs).
# Usage: tests/authority/fuzz/run.sh [seconds] [libFuzzer options...]
set -euo pipefail
cd "$(dirname "$0")/../../.."
out=${QX_FUZZ_DIR:-build-authority/fuzz}
mkdir -p "$out/corpus"
bin=$(tests/authority/fuzz/build.sh "$out")
secs=${1:-60}
shift || true
mapfile -t options < tests/authority/fuzz/options
"$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 "${options[@]}" "$@" "$out/corpus" tests/authority/fuzz/seeds
