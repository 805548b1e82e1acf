#!/usr/bin/env bash
# run_python_scale_bench.sh - the Python package at scale, as a whole program
# against a fresh simulated player: N puts of small files into one directory
# (bench/python_put_scale.py), their time per thousand puts and the listings the
# player answered (QMX560_SIM_TRANSFERS). Goals: at most 4 listings whatever N
# (the top twice, for the name of the directory made and for its cluster; the
# directory; the ls), and the put of N at most 1.5 times as long per thousand as
# the put of N/10 (no growth with the directory's size). Prints a table of each
# row against its goal; exits 0 when every goal is met.
#
# Usage: bench/run_python_scale_bench.sh [N]   (default: 10000)
# QMX560_BUILD names the build (default: build); QMX560_PYTHON_PACKAGE the folder
# the package is imported from (default: python/ of this tree).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QMX560_BUILD:-$root/build}
count=${1:-10000}
library=$build/lib/libqmx560usb.so
[ -f "$library" ] || { echo "run_python_scale_bench.sh: no library at $library (build it with make)" >&2; exit 1; }
package=${QMX560_PYTHON_PACKAGE:-$root/python}
work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-python-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

failed=0
# run N: the put of N into a fresh player; $seconds, $per_thousand, $listings, $transfers.
run() {
  rm -rf "$work/player" "$work/files" "$work/counts"
  out=$(QMX560_SIM="$work/player" QMX560_SIM_TRANSFERS="$work/counts" QMX560_LIBRARY="$library" \
        PYTHONPATH="$package" python3 "$root/bench/python_put_scale.py" "$1" "$work")
  read -r _ _ _ seconds _ per_thousand _ _ <<<"$out"
  read -r _ transfers _ listings <"$work/counts"
  fsck.fat -n "$work/player/M.img" >/dev/null
}
small=$((count / 10))
run "$small"
small_per_thousand=$per_thousand small_listings=$listings
run "$count"
# judge VALUE GOAL: $verdict is "met" or "NOT MET" (a miss fails the run).
judge() { if awk -v v="$1" -v g="$2" 'BEGIN { exit !(v <= g) }'; then verdict=met; else verdict="NOT MET"; failed=1; fi; }
row() { printf '%-44s %12s %12s %s\n' "$@"; }
row "row" "value" "goal" "verdict"
row "put of $small into one directory: s/1000" "$small_per_thousand" "-" "-"
goal=$(awk -v s="$small_per_thousand" 'BEGIN { printf "%.3f", 1.5 * s }')
judge "$per_thousand" "$goal"
row "put of $count into one directory: s/1000" "$per_thousand" "$goal" "$verdict"
row "put of $count: total seconds" "$seconds" "-" "-"
judge "$small_listings" 4
row "listings, put of $small (with one ls)" "$small_listings" 4 "$verdict"
judge "$listings" 4
row "listings, put of $count (with one ls)" "$listings" 4 "$verdict"
row "transfers, put of $count" "$transfers" "-" "-"
exit $failed
