#!/usr/bin/env bash
# run_hex2bin_bench.sh - `qmx560 hex2bin` as a program against `objcopy -I ihex -O
# binary`: a random 32 MiB image, its HEX written by objcopy at 0x1000000 (extended
# linear address records) and at 0 (extended segment address records below 1 MiB),
# each converted by both, the best of R runs each; the outputs must equal the image.
# hex2bin checks the whole file strictly before it converts (every record, its
# checksum, overlaps, the end record), so the check is part of its time. Goal: at
# least 3 times faster than objcopy. Exits 0 when it is met on both files.
#
# Usage: bench/run_hex2bin_bench.sh [R]   (default: 5 runs)
# QMX560_CLI names the client (default: build/bin/qmx560).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
runs=${1:-5}
[ -x "$cli" ] || { echo "run_hex2bin_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
command -v objcopy >/dev/null || { echo "run_hex2bin_bench.sh: objcopy (binutils) is missing" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-hex2bin-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

head -c $((32 << 20)) /dev/urandom >"$work/image.bin"
objcopy -I binary -O ihex --change-addresses 0x1000000 "$work/image.bin" "$work/linear.hex"
objcopy -I binary -O ihex "$work/image.bin" "$work/segments.hex"

seconds() { echo "${EPOCHREALTIME/,/.}"; }
best_of() {
  local times=() start
  for _ in $(seq 1 "$runs"); do
    rm -f "$work/out.bin"
    start=$(seconds)
    "$@" >/dev/null
    times+=("$(awk -v a="$(seconds)" -v b="$start" 'BEGIN { print a - b }')")
    cmp -s "$work/out.bin" "$work/image.bin" || { echo "run_hex2bin_bench.sh: $1 wrote another image" >&2; exit 1; }
  done
  printf '%s\n' "${times[@]}" | sort -g | head -1
}
failed=0
echo "32 MiB random image, best of $runs runs, whole programs; hex2bin's strict check included"
echo
echo "| HEX | qmx560 hex2bin | objcopy | objcopy / hex2bin | goal | |"
echo "|---|---:|---:|---:|---|---|"
for kind in linear segments; do
  hex=$work/$kind.hex
  start=0
  [ "$kind" = linear ] && start=0x1000000
  ours=$(best_of "$cli" -q hex2bin --start "$start" "$hex" "$work/out.bin")
  peer=$(best_of objcopy -I ihex -O binary "$hex" "$work/out.bin")
  times=$(awk -v a="$peer" -v b="$ours" 'BEGIN { printf "%.1f", a / b }')
  if awk -v t="$times" 'BEGIN { exit !(t >= 3) }'; then verdict=met; else verdict="NOT MET"; failed=1; fi
  label="hex2bin of the HEX at 0x1000000 (type 04), $(stat -c %s "$hex") bytes / objcopy"
  [ "$kind" = segments ] && label="hex2bin of the HEX at 0 (types 02 and 04), $(stat -c %s "$hex") bytes / objcopy"
  printf '| %s | %.3f s | %.3f s | %s | at least 3 | %s |\n' "$label" "$ours" "$peer" "$times" "$verdict"
done
exit $failed
