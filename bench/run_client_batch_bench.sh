#!/usr/bin/env bash
# run_client_batch_bench.sh - what the command-line client's batch costs over the
# library's own calls: `qmx560 --sim DIR put` of N small files into one directory
# against a loop of QMX560_Download on the same files into the same directory
# (bench/download_loop.c), each on a fresh copy of the same simulated player, the
# best of R runs each. A batch lists the directory once and keeps that listing
# current, so the client must stay within 20 % of the loop that makes the same
# library calls: with a window callback, as the client has one for its progress,
# Ctrl-C and the new file's index, and the files then given their host files'
# times as put gives them (one listing, a rename of each to its own name). The loop
# without windows and times is shown too: the difference is the library's own
# window work and the dating.
#
# Then the same at scale, as whole programs: the put of 10 × N files against the
# put of N (at most 11 times its time: a create costs what it touches, not the
# whole directory), `qmx560 rm` of those 10 × N files against their put (at most
# twice its time; beside it the library's loop of QMX560_Delete on the same
# player, the player's and the library's share without the client), and a small
# `qmx560 --target S ls /` on a card holding 6000 files against `mdir` of the same
# image (at most its time, the best of 500 interleaved runs each started without a
# shell; beside it the same ls on a card holding nothing else, the client's start
# alone and the exec of a program that does nothing: what every run pays before it
# reaches the player).
#
# Usage: bench/run_client_batch_bench.sh [N [R]]   (default: 1000 files, 3 runs)
# QMX560_CLI names the client (default: build/bin/qmx560). Prints the times and
# the ratios against their goals; exits 0 when every goal is met.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
count=${1:-1000}
runs=${2:-3}
[ -x "$cli" ] || { echo "run_client_batch_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
lib=$(dirname "$(dirname "$cli")")/lib
command -v cc >/dev/null || { echo "run_client_batch_bench.sh: no C compiler" >&2; exit 1; }
command -v mdir >/dev/null || { echo "run_client_batch_bench.sh: mdir (mtools) is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-batch-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -I"$root/include" "$root/bench/download_loop.c" -L"$lib" -Wl,-rpath,"$lib" -lqmx560usb -o "$work/download_loop"
cc -O2 "$root/bench/spawn_times.c" -o "$work/spawn_times"

# The files: small, with long lower-case names (long-name records on the wire), all
# of one width so that the first N are named as the 10 × N are.
big=$((10 * count))
card=6000
mkdir "$work/files"
for i in $(seq -w 1 "$big"); do
  head -c $((700 + 10#$i % 300)) /dev/zero | tr '\0' 'x' >"$work/files/track $i.mp3"
done
all=("$work/files"/*)
files=("${all[@]:0:$count}")

# A pristine player with the empty directory /batch, copied for every run.
"$cli" --sim "$work/pristine" -q mkdir /batch 2>/dev/null

seconds() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$(seconds)" -v b="$1" 'BEGIN { print a - b }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
# judge RATIO GOAL: $verdict says whether the ratio is within its goal; a miss fails the run.
judge() { if awk -v r="$1" -v g="$2" 'BEGIN { exit !(r <= g) }'; then verdict=met; else verdict="NOT MET"; failed=1; fi; }
failed=0

client_times=() loop_times=() bare_times=()
fresh() { rm -rf "$work/player" && cp -a --sparse=always "${1:-$work/pristine}" "$work/player"; }
listed() { "$cli" --sim "$work/player" ls /batch | wc -l; }
for run in $(seq 1 "$runs"); do
  fresh
  start=$(seconds)
  "$cli" --sim "$work/player" -q put "${files[@]}" /batch
  client_times+=("$(since "$start")")
  [ "$(listed)" -eq "$count" ] || { echo "run_client_batch_bench.sh: the client put $(listed) of $count files" >&2; exit 1; }

  fresh
  start=$(seconds)
  QMX560_SIM="$work/player" "$work/download_loop" --windows --times batch "${files[@]}"
  loop_times+=("$(since "$start")")

  fresh
  start=$(seconds)
  QMX560_SIM="$work/player" "$work/download_loop" batch "${files[@]}"
  bare_times+=("$(since "$start")")
done

client=$(best "${client_times[@]}")
loop=$(best "${loop_times[@]}")
bare=$(best "${bare_times[@]}")
printf 'client batch: put of %d small files into one directory, best of %d runs\n' "$count" "$runs"
printf '  qmx560 put:                            %8.3f s\n' "$client"
judge "$(ratio "$client" "$loop")" 1.20
printf '  QMX560_Download loop, with windows and the times: %8.3f s   ratio %.3f (at most 1.20): %s\n' "$loop" "$(ratio "$client" "$loop")" "$verdict"
printf '  QMX560_Download loop, without windows or times: %8.3f s   ratio %.3f\n' "$bare" "$(ratio "$client" "$bare")"

# --- at scale ------------------------------------------------------------------------
put_times=() rm_times=() delete_times=()
for run in $(seq 1 "$runs"); do
  fresh
  start=$(seconds)
  "$cli" --sim "$work/player" -q put "${all[@]}" /batch
  put_times+=("$(since "$start")")
  [ "$(listed)" -eq "$big" ] || { echo "run_client_batch_bench.sh: the client put $(listed) of $big files" >&2; exit 1; }
  [ "$run" -eq 1 ] && cp -a --sparse=always "$work/player" "$work/full"
done
names=()
for f in "${all[@]}"; do names+=("/batch/$(basename "$f")"); done
for run in $(seq 1 "$runs"); do
  fresh "$work/full"
  start=$(seconds)
  "$cli" --sim "$work/player" -q rm "${names[@]}"
  rm_times+=("$(since "$start")")
  [ "$(listed)" -eq 0 ] || { echo "run_client_batch_bench.sh: rm left $(listed) of $big files" >&2; exit 1; }

  fresh "$work/full"
  start=$(seconds)
  QMX560_SIM="$work/player" "$work/download_loop" --delete "$big" batch
  delete_times+=("$(since "$start")")
done
put_big=$(best "${put_times[@]}")
rm_big=$(best "${rm_times[@]}")
delete_big=$(best "${delete_times[@]}")
printf '\nat scale, whole programs, best of %d runs\n' "$runs"
judge "$(ratio "$put_big" "$client")" 11
printf '  qmx560 put of %5d files:             %8.3f s   %.1f times the put of %d (at most 11): %s\n' "$big" "$put_big" \
  "$(ratio "$put_big" "$client")" "$count" "$verdict"
judge "$(ratio "$rm_big" "$put_big")" 2
printf '  qmx560 rm of those %5d files:        %8.3f s   %.2f times their put (at most 2): %s\n' "$big" "$rm_big" \
  "$(ratio "$rm_big" "$put_big")" "$verdict"
printf '  QMX560_Delete loop of as many files:   %8.3f s   the player and the library without the client\n' "$delete_big"

# A card holding $card files in /D and one file in its root; a card holding that one file only.
cardfiles=("${all[@]:0:$card}")
"$cli" --sim "$work/card" -q --target S mkdir /D 2>/dev/null
"$cli" --sim "$work/card" -q --target S put "${cardfiles[@]}" /D
"$cli" --sim "$work/card" -q --target S put "${files[0]}" /
"$cli" --sim "$work/small" -q --target S put "${files[0]}" / 2>/dev/null
export MTOOLS_SKIP_CHECK=1
# The small ls, interleaved with its peer and with what lies under every run of
# the client (best of 500 rounds each; each started by bench/spawn_times.c with
# posix_spawn, not by this shell, whose fork would count): the exec of a program
# that does nothing, and `qmx560 --version`, the client's start (the program and
# the library loaded, its commands set up) without a player.
true_program=$(type -P true)
mdir_program=$(type -P mdir)
small_rounds=500
{ read -r ls_card; read -r mdir_card; read -r ls_small; read -r version; read -r nothing; } < <(
  "$work/spawn_times" "$small_rounds" "$cli" --sim "$work/card" --target S ls / \
    -- "$mdir_program" -i "$work/card/S.img" :: \
    -- "$cli" --sim "$work/small" --target S ls / \
    -- "$cli" --version \
    -- "$true_program")
[ -n "$nothing" ] || { echo "run_client_batch_bench.sh: the small ls could not be timed" >&2; exit 1; }
printf '\na small ls on a card holding %d files, best of %d interleaved runs each\n' "$card" "$small_rounds"
judge "$(ratio "$ls_card" "$mdir_card")" 1.00
ms() { awk -v s="$1" 'BEGIN { printf "%7.3f ms", s * 1000 }'; }
printf '  qmx560 --target S ls /:               %s   %.2f times mdir (at most 1.00): %s\n' "$(ms "$ls_card")" \
  "$(ratio "$ls_card" "$mdir_card")" "$verdict"
printf '  mdir -i S.img :: of the same card:     %s\n' "$(ms "$mdir_card")"
printf '  the same ls, the card holding 1 file:  %s   the client without a card to check\n' "$(ms "$ls_small")"
printf '  qmx560 --version:                      %s   the client'"'"'s start alone, no player\n' "$(ms "$version")"
printf '  a program that does nothing (true):    %s   the exec every run pays\n' "$(ms "$nothing")"
exit $failed
