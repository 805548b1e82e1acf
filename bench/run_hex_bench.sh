#!/usr/bin/env bash
# run_hex_bench.sh - runs the HEX conversion benchmark: a random 32 MiB image, its
# HEX written by objcopy -I binary -O ihex, and ConvertHexToBin, objcopy -I ihex -O
# binary and srec_cat timed side by side on it, with their peak memory and ratios.
#   bench/run_hex_bench.sh [BUILD_DIR]     (default: $QMX560_BUILD, else build, as `make` builds it)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${QMX560_BUILD:-$here/build}}"
for tool in objcopy srec_cat; do
  command -v "$tool" >/dev/null || echo "note: $tool is not installed (bash scripts/deps.sh installs it)" >&2
done
if [ ! -x "$build/bin/bench_hex" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" --target bench_hex
fi
exec "$build/bin/bench_hex"
