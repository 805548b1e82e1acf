#!/usr/bin/env bash
# run_client_scale_bench.sh - the command-line client's batches at scale, each as a
# whole program beside its peer, on fresh copies of one simulated player:
#   - mkdir of 10 × N operands in one run against the put of as many files (at most
#     twice its time), and the transfers the mkdir of N made (the player's count);
#   - get of 10 × N operands against their put (at most twice its time);
#   - at QMX560_SIM_BUS=high, `ls -l` of a directory of 5 × N files against the
#     library's one listing of it (bench/download_loop.c --list): their transfers (at
#     most 1.1 times) and times, and the paced bus's ceiling for one listing;
#   - at high, a put of 5 × N files that lasts past FAT's two-second steps: the
#     listings it made against those of a put of 20 (the root's, to find the
#     directory, the directory's, and the directory's at the end for the times the
#     new files take: no more, however long it lasts) and its transfers;
#   - the cost of put, get, mkdir and rm against the number of operands (N/2 to
#     10 × N), drawn in batch_scale.png.
# Every time is the best of R runs. Prints a table of each row against its goal;
# exits 0 when every goal is met.
#
# Usage: bench/run_client_scale_bench.sh [N [R]]   (default: 1000, 3 runs)
# QMX560_CLI names the client (default: build/bin/qmx560); with QMX560_BUILD the
# plot's data goes to $QMX560_BUILD/bench-results/batch_scale.dat.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
count=${1:-1000}
runs=${2:-3}
[ -x "$cli" ] || { echo "run_client_scale_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
lib=$(dirname "$(dirname "$cli")")/lib
results=${QMX560_BUILD:+$QMX560_BUILD/bench-results}
command -v cc >/dev/null || { echo "run_client_scale_bench.sh: no C compiler" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-scale-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -I"$root/include" "$root/bench/download_loop.c" -L"$lib" -Wl,-rpath,"$lib" -lqmx560usb -o "$work/download_loop"

big=$((10 * count))
mkdir "$work/files"
for i in $(seq -w 1 "$big"); do
  head -c $((700 + 10#$i % 300)) /dev/zero | tr '\0' 'x' >"$work/files/track $i.mp3"
done
all=("$work/files"/*)
names=() dirs=()
for f in "${all[@]}"; do names+=("/batch/$(basename "$f")"); done
for i in $(seq -w 1 "$big"); do dirs+=("/batch/dir $i"); done
"$cli" --sim "$work/pristine" -q mkdir /batch 2>/dev/null

seconds() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$(seconds)" -v b="$1" 'BEGIN { print a - b }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
failed=0
# judge RATIO GOAL: $verdict is "met" or "NOT MET" (a miss fails the run).
judge() { if awk -v r="$1" -v g="$2" 'BEGIN { exit !(r <= g) }'; then verdict=met; else verdict="NOT MET"; failed=1; fi; }
fresh() { keep "${1:-$work/pristine}" "$work/player"; }
keep() { rm -rf "$2" && cp -a --sparse=always "$1" "$2"; }
# counted CMD...: runs it with the player's count, then $transfers and $listings hold it.
counted() {
  rm -f "$work/counts"
  QMX560_SIM_TRANSFERS="$work/counts" "$@"
  read -r _ transfers _ listings <"$work/counts"
}
# timed PLAYER_SOURCE CMD...: the best of $runs runs of CMD, each on a fresh player.
timed() {
  local from=$1 times=() start
  shift
  for _ in $(seq 1 "$runs"); do
    fresh "$from"
    rm -rf "$work/out" && mkdir "$work/out"
    start=$(seconds)
    "$@" >/dev/null
    times+=("$(since "$start")")
  done
  best "${times[@]}"
}

# --- unpaced: the host's and the player's own work ---------------------------------
put_big=$(timed "$work/pristine" "$cli" --sim "$work/player" -q put "${all[@]}" /batch)
keep "$work/player" "$work/full"
mkdir_big=$(timed "$work/pristine" "$cli" --sim "$work/player" -q mkdir "${dirs[@]}")
get_big=$(timed "$work/full" "$cli" --sim "$work/player" -q get "${names[@]}" "$work/out")
[ "$(ls "$work/out" | wc -l)" -eq "$big" ] || { echo "run_client_scale_bench.sh: get wrote $(ls "$work/out" | wc -l) of $big files" >&2; exit 1; }
fresh
counted "$cli" --sim "$work/player" -q mkdir "${dirs[@]:0:$count}"
mkdir_transfers=$transfers mkdir_listings=$listings

# --- at high: what a user of a high-speed player sees -------------------------------
export QMX560_SIM_BUS=high
listed=$((5 * count))
fresh
"$cli" --sim "$work/player" -q put "${all[@]:0:$listed}" /batch
keep "$work/player" "$work/listed"
ls_time=$(timed "$work/listed" "$cli" --sim "$work/player" ls -l /batch)
list_time=$(timed "$work/listed" env QMX560_SIM="$work/player" "$work/download_loop" --list batch)
fresh "$work/listed"
counted "$cli" --sim "$work/player" ls -l /batch >/dev/null
ls_transfers=$transfers
fresh "$work/listed"
counted env QMX560_SIM="$work/player" "$work/download_loop" --list batch >/dev/null
list_transfers=$transfers
# The paced bus: 125 µs and 512 bytes at 40 MB/s for each of one listing's transfers.
ceiling=$(awk -v t="$list_transfers" 'BEGIN { printf "%.4f", t * (125e-6 + 512 / 40e6) }')
fresh
start=$(seconds)
counted "$cli" --sim "$work/player" -q put "${all[@]:0:$listed}" /batch
put_paced=$(since "$start")
put_transfers=$transfers put_listings=$listings
# Beside it a put of 20 files, within one step: what a put lists whatever its length
# (the root, the directory, and the directory again at the end for the times the new
# files take, in one listing for all of them).
fresh
counted "$cli" --sim "$work/player" -q put "${all[@]:0:20}" /batch
short_listings=$listings
unset QMX560_SIM_BUS

# --- cost against the number of operands --------------------------------------------
data=$work/batch_scale.dat
echo "# operands  put_s  get_s  mkdir_s  rm_s" >"$data"
for n in $((count / 2)) "$count" $((5 * count / 2)) $((5 * count)) "$big"; do
  p=$(timed "$work/pristine" "$cli" --sim "$work/player" -q put "${all[@]:0:$n}" /batch)
  keep "$work/player" "$work/part"
  g=$(timed "$work/part" "$cli" --sim "$work/player" -q get "${names[@]:0:$n}" "$work/out")
  m=$(timed "$work/pristine" "$cli" --sim "$work/player" -q mkdir "${dirs[@]:0:$n}")
  r=$(timed "$work/part" "$cli" --sim "$work/player" -q rm "${names[@]:0:$n}")
  echo "$n $p $g $m $r" >>"$data"
done
if [ -n "$results" ] && [ -d "$results" ]; then cp "$data" "$results/batch_scale.dat"; fi

echo "Whole programs, each the best of $runs runs; N = $count. Unpaced rows are the host's and the"
echo "player's own work; the rows at \`high\` are what a user of a high-speed player sees."
echo
echo "| work | measured | beside it | ratio | goal | |"
echo "|---|---:|---:|---:|---|---|"
judge "$(ratio "$mkdir_big" "$put_big")" 2
printf '| `qmx560 mkdir` of %d operands / put of %d files | %.3f s | %.3f s | %s | at most 2 | %s |\n' \
  "$big" "$big" "$mkdir_big" "$put_big" "$(ratio "$mkdir_big" "$put_big")" "$verdict"
judge "$(ratio "$mkdir_transfers" "$((2 * count + 50))")" 1
printf '| transfers of `qmx560 mkdir` of %d operands / two per directory | %d | %d | %s | at most 2 a directory and 50 | %s |\n' \
  "$count" "$mkdir_transfers" "$((2 * count))" "$(ratio "$mkdir_transfers" "$((2 * count))")" "$verdict"
judge "$(ratio "$get_big" "$put_big")" 2
printf '| `qmx560 get` of %d operands / their put | %.3f s | %.3f s | %s | at most 2 | %s |\n' \
  "$big" "$get_big" "$put_big" "$(ratio "$get_big" "$put_big")" "$verdict"
judge "$(ratio "$ls_transfers" "$list_transfers")" 1.1
printf '| at high, transfers of `ls -l` of %d files / the library'"'"'s one listing | %d | %d | %s | at most 1.1 | %s |\n' \
  "$listed" "$ls_transfers" "$list_transfers" "$(ratio "$ls_transfers" "$list_transfers")" "$verdict"
printf '| at high, `ls -l` of %d files / the library'"'"'s one listing, whole programs | %.4f s | %.4f s | %s | | |\n' \
  "$listed" "$ls_time" "$list_time" "$(ratio "$ls_time" "$list_time")"
printf '| at high, the paced bus'"'"'s ceiling for one listing / `ls -l` | %.4f s | %.4f s | %s | | |\n' \
  "$ceiling" "$ls_time" "$(ratio "$ceiling" "$ls_time")"
judge "$put_listings" "$short_listings"
printf '| at high, listings of a put of %d files over %.1f s (past FAT'"'"'s two-second steps) / of a put of 20 | %d | %d | | no more: none at a step | %s |\n' \
  "$listed" "$put_paced" "$put_listings" "$short_listings" "$verdict"
printf '| at high, transfers of that put / five per file (three to send it, two to give it its source'"'"'s time) | %d | %d | %s | | |\n' \
  "$put_transfers" "$((5 * listed))" "$(ratio "$put_transfers" "$((5 * listed))")"
echo
echo "Cost against the number of operands (unpaced, seconds):"
echo
echo "| operands | put | get | mkdir | rm |"
echo "|---:|---:|---:|---:|---:|"
grep -v '^#' "$data" | while read -r n p g m r; do printf '| %d | %.3f | %.3f | %.3f | %.3f |\n' "$n" "$p" "$g" "$m" "$r"; done
echo
echo "![Cost of a batch against its operands](batch_scale.png)"
exit $failed
