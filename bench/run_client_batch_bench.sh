#!/usr/bin/env bash
# run_client_batch_bench.sh - what the command-line client's batch costs over the
# library's own calls: `qmx560 --sim DIR put` of N small files into one directory
# against a loop of QMX560_Download on the same files into the same directory
# (bench/download_loop.c), each on a fresh copy of the same simulated player, the
# best of R runs each. A batch lists the directory once and keeps that listing
# current, so the client must stay within 20 % of the loop that makes the same
# library calls: with a window callback, as the client has one for its progress,
# Ctrl-C and the new file's index. The loop without windows is shown too: the
# difference is the library's own window work.
#
# Usage: bench/run_client_batch_bench.sh [N [R]]   (default: 1000 files, 3 runs)
# QMX560_CLI names the client (default: build/bin/qmx560). Prints the times and
# the ratios; exits 0 when the client is within 1.20 of the loop with windows.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
count=${1:-1000}
runs=${2:-3}
[ -x "$cli" ] || { echo "run_client_batch_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
lib=$(dirname "$(dirname "$cli")")/lib
command -v cc >/dev/null || { echo "run_client_batch_bench.sh: no C compiler" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -I"$root/include" "$root/bench/download_loop.c" -L"$lib" -Wl,-rpath,"$lib" -lqmx560usb -o "$work/download_loop"

# The files: small, with long lower-case names (long-name records on the wire).
mkdir "$work/files"
for i in $(seq -w 1 "$count"); do
  head -c $((700 + 10#$i % 300)) /dev/zero | tr '\0' 'x' >"$work/files/track $i.mp3"
done
files=("$work/files"/*)

# A pristine player with the empty directory /batch, copied for every run.
"$cli" --sim "$work/pristine" -q mkdir /batch 2>/dev/null

now() { date +%s.%N; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

client_times=() loop_times=() bare_times=()
fresh() { rm -rf "$work/player" && cp -a --sparse=always "$work/pristine" "$work/player"; }
for run in $(seq 1 "$runs"); do
  fresh
  start=$(now)
  "$cli" --sim "$work/player" -q put "${files[@]}" /batch
  client_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')")
  listed=$("$cli" --sim "$work/player" ls /batch | wc -l)
  [ "$listed" -eq "$count" ] || { echo "run_client_batch_bench.sh: the client put $listed of $count files" >&2; exit 1; }

  fresh
  start=$(now)
  QMX560_SIM="$work/player" "$work/download_loop" --windows batch "${files[@]}"
  loop_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')")

  fresh
  start=$(now)
  QMX560_SIM="$work/player" "$work/download_loop" batch "${files[@]}"
  bare_times+=("$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')")
done

client=$(best "${client_times[@]}")
loop=$(best "${loop_times[@]}")
bare=$(best "${bare_times[@]}")
ratio=$(awk -v a="$client" -v b="$loop" 'BEGIN { print a / b }')
bare_ratio=$(awk -v a="$client" -v b="$bare" 'BEGIN { print a / b }')
printf 'client batch: put of %d small files into one directory, best of %d runs\n' "$count" "$runs"
printf '  qmx560 put:                            %8.3f s\n' "$client"
printf '  QMX560_Download loop, with windows:    %8.3f s   ratio %.3f (at most 1.20)\n' "$loop" "$ratio"
printf '  QMX560_Download loop, without windows: %8.3f s   ratio %.3f\n' "$bare" "$bare_ratio"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.20) }'
