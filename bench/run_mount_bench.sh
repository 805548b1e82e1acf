#!/usr/bin/env bash
# run_mount_bench.sh - what `qmx560 mount` costs over the client's own commands,
# in one run on the simulated player, at two paces of its bus: cp of one file
# (200 MiB by default, on the card target S) into and out of the mount against
# `qmx560 put` and `qmx560 get` of the same file, `cp -r` of an album of small
# files (500 of 3 KB by default) into the mount against `qmx560 put -r` of it, and
# `ls -l` of a directory of 5000 files in the mount against `qmx560 ls -l` of it.
#
# Unpaced, the simulated bus moves data at memory speed: the figures are the
# host's own work alone, the mount's worst case. At QMX560_SIM_BUS=high the bus
# takes what a high-speed player's takes (40 MB/s and 125 µs per transfer): the
# figures are what a user of such a player sees. Each mount is fresh, so a copy
# out receives the file and the ls lists the directory; each run of the copies
# starts from a fresh player, and every file brought back is compared with the
# one sent. The best of R runs unpaced, of RP at the high pace (fewer by default:
# a 200 MiB file takes about 7 s each way there, a paced run about half a minute;
# the whole script about a minute and a half).
#
# Usage: bench/run_mount_bench.sh [MIB [FILES [R [RP [ALBUM]]]]]
#        (default: 200 MiB, 5000 files, 3 runs unpaced, 2 at the high pace, an
#        album of 500 files)
# QMX560_CLI names the client (default: build/bin/qmx560). Prints a table for each
# pace with the ratios and the goals, then the rows that miss; exits 0 when every
# judged row holds, 1 when one misses, 77 when FUSE cannot be used here. Judged:
# unpaced, cp of the one file in within 1.5 of put and out within 1.1 of get; at
# the high pace, cp in and out within 1.25 of put and get, cp -r of the album
# within 1.25 of put -r, ls -l within 1.5 of the client's. (ls -l and the album
# unpaced are shown, not judged: there the host's own work is all there is.)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
mib=${1:-200}
count=${2:-5000}
runs=${3:-3}
paced_runs=${4:-2}
album_files=${5:-500}
paced=high
[ -x "$cli" ] || { echo "run_mount_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "run_mount_bench.sh: skipped: /dev/fuse or fusermount3 (Debian fuse3) is not usable here"
  exit 77
fi
# Setting up runs unpaced, whatever the caller's environment holds; only the
# measured commands get a pace.
export QMX560_SIM_BUS=

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-mount-bench.XXXXXX")
mnt="$work/mnt"
mkdir "$mnt"
cleanup() {
  mountpoint -q "$mnt" && fusermount3 -u "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$(now)" -v b="$1" 'BEGIN { print a - b }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
pace=
client() { QMX560_SIM_BUS=$pace "$cli" "$@"; }  # the client at the pace being measured
server=
mount_sim() {  # DIR [options] mount: mounted (in the foreground of a child) when this returns
  QMX560_SIM_BUS=$pace "$cli" --sim "$@" -f "$mnt" 2>/dev/null &
  server=$!
  for _ in $(seq 1 200); do mountpoint -q "$mnt" && return 0; sleep 0.05; done
  echo "run_mount_bench.sh: the mount did not come up" >&2
  exit 1
}
unmount_sim() {  # the mount's end gives the player up
  fusermount3 -u "$mnt"
  wait "$server"
}

head -c $((mib << 20)) /dev/urandom >"$work/song.bin"
"$cli" --sim "$work/pristine" -q ls >/dev/null 2>&1
fresh() { rm -rf "$work/player" && cp -a --sparse=always "$work/pristine" "$work/player"; }

# A player with a directory of FILES small files, made once with the client.
mkdir "$work/many"
for i in $(seq -w 1 "$count"); do printf '%s' "$i" >"$work/many/track $i.mp3"; done
fresh
"$cli" --sim "$work/player" -q mkdir /many
"$cli" --sim "$work/player" -q put "$work/many"/* /many
mv "$work/player" "$work/listed"

# An album of ALBUM small files (3 KB each).
mkdir "$work/album"
for i in $(seq -w 1 "$album_files"); do head -c 3000 /dev/urandom >"$work/album/track $i.mp3"; done

# measure PACE RUNS: the best times of RUNS runs at PACE ("" unpaced) into
# put get cpin cpout ls lsmnt.
measure() {
  pace=$1
  local runs=$2 run start listed shown
  local put_t=() cpin_t=() get_t=() cpout_t=() ls_t=() lsmnt_t=() putr_t=() cpr_t=()
  for run in $(seq 1 "$runs"); do
    fresh
    start=$(now)
    client --sim "$work/player" --target S -q put "$work/song.bin" /song.bin
    put_t+=("$(since "$start")")
    rm -f "$work/got.bin"
    start=$(now)
    client --sim "$work/player" --target S -q get /song.bin "$work/got.bin"
    get_t+=("$(since "$start")")
    cmp -s "$work/song.bin" "$work/got.bin" || { echo "run_mount_bench.sh: get brought back other data" >&2; exit 1; }

    fresh
    mount_sim "$work/player" --target S mount
    start=$(now)
    cp "$work/song.bin" "$mnt/song.bin"
    cpin_t+=("$(since "$start")")
    unmount_sim
    mount_sim "$work/player" --target S mount
    rm -f "$work/got.bin"
    start=$(now)
    cp "$mnt/song.bin" "$work/got.bin"
    cpout_t+=("$(since "$start")")
    unmount_sim
    cmp -s "$work/song.bin" "$work/got.bin" || { echo "run_mount_bench.sh: cp out brought back other data" >&2; exit 1; }

    # The album takes well under a second: three tries each run.
    for _ in 1 2 3; do
      fresh
      start=$(now)
      client --sim "$work/player" -q put -r "$work/album" /
      putr_t+=("$(since "$start")")
      fresh
      mount_sim "$work/player" mount
      start=$(now)
      cp -r "$work/album" "$mnt/album"
      cpr_t+=("$(since "$start")")
      unmount_sim
    done
    "$cli" --sim "$work/player" -q get -r /album "$work/album.back"
    diff -r "$work/album" "$work/album.back" >/dev/null || { echo "run_mount_bench.sh: cp -r put other files" >&2; exit 1; }
    rm -rf "$work/album.back"

    start=$(now)
    listed=$(client --sim "$work/listed" ls -l /many | wc -l)
    ls_t+=("$(since "$start")")
    [ "$listed" -ge "$count" ] || { echo "run_mount_bench.sh: the client listed $listed of $count files" >&2; exit 1; }
    mount_sim "$work/listed" mount
    start=$(now)
    shown=$(ls -l "$mnt/many" | grep -c '^-')
    lsmnt_t+=("$(since "$start")")
    unmount_sim
    [ "$shown" -eq "$count" ] || { echo "run_mount_bench.sh: the mount showed $shown of $count files" >&2; exit 1; }
  done
  put=$(best "${put_t[@]}") cpin=$(best "${cpin_t[@]}") get=$(best "${get_t[@]}") cpout=$(best "${cpout_t[@]}")
  ls=$(best "${ls_t[@]}") lsmnt=$(best "${lsmnt_t[@]}")
  putr=$(best "${putr_t[@]}") cpr=$(best "${cpr_t[@]}")
}

runs_text() { if [ "$1" = 1 ]; then echo "one run"; else echo "best of $1 runs"; fi; }
missed=()
# table TITLE PACED: the rows of the last measure against their goals at that
# pace; a row that misses a judged goal counts against the exit status.
table() {
  echo "$1"
  echo
  echo "| what | client | mount | ratio | goal | |"
  echo "|---|---:|---:|---:|---:|---|"
  if [ "$2" = 1 ]; then
    row "${mib} MiB in: put / cp" "$put" "$cpin" 1.25 1
    row "${mib} MiB out: get / cp" "$get" "$cpout" 1.25 1
    row "album of $album_files files in: put -r / cp -r" "$putr" "$cpr" 1.25 1
    row "ls -l of $count files" "$ls" "$lsmnt" 1.50 1
  else
    row "${mib} MiB in: put / cp" "$put" "$cpin" 1.50 1
    row "${mib} MiB out: get / cp" "$get" "$cpout" 1.10 1
    row "album of $album_files files in: put -r / cp -r" "$putr" "$cpr" 1.25 0
    row "ls -l of $count files" "$ls" "$lsmnt" 1.50 0
  fi
  echo
}
row() {  # WHAT CLIENT MOUNT GOAL JUDGED
  local ratio verdict=met
  ratio=$(awk -v m="$3" -v c="$2" 'BEGIN { printf "%.2f", m / c }')
  if ! awk -v r="$ratio" -v l="$4" 'BEGIN { exit !(r <= l) }'; then
    verdict=missed
    [ "$5" = 1 ] && missed+=("$1 ($pace_name: ratio $ratio, goal $4)")
  fi
  [ "$5" = 1 ] || verdict="$verdict (shown)"
  printf '| %s | %.3f | %.3f | %s | %s | %s |\n' "$1" "$2" "$3" "$ratio" "$4" "$verdict"
}

# The same work on this computer's own disk, with no player at all, beside the
# unpaced rows: under them lies one more pass over the data for a cp through any
# file system (the mount's stage or copy), and a status of each file for ls -l.
floor() {
  local cp_t=() ls_t=() run start
  for run in $(seq 1 "$runs"); do
    rm -f "$work/local.bin"
    start=$(now)
    cp "$work/song.bin" "$work/local.bin"
    cp_t+=("$(since "$start")")
    start=$(now)
    ls -l "$work/many" | grep -c '^-' >/dev/null
    ls_t+=("$(since "$start")")
  done
  rm -f "$work/local.bin"
  awk -v m="$mib" -v n="$count" -v c="$(best "${cp_t[@]}")" -v p="$put" -v l="$(best "${ls_t[@]}")" -v q="$ls" \
    'BEGIN { printf "For scale, the same work on this computer'"'"'s own disk, no player at all: cp of the %d MiB file from one local file to another took %.3f s (%.2f of the put), ls -l of the %d files in a local folder %.3f s (%.2f of qmx560 ls -l).\n\n", m, c, c / p, n, l, l / q }'
}

echo "qmx560 mount against the client, on the simulated player (seconds, the best of each pace's runs)"
echo
pace_name=unpaced
measure "" "$runs"
table "Unpaced, the bus at memory speed ($(runs_text "$runs")): the host's own work alone, the mount's worst case" 0
floor
pace_name=$paced
measure "$paced" "$paced_runs"
table "At QMX560_SIM_BUS=$paced, 40 MB/s and 125 µs per transfer ($(runs_text "$paced_runs")): what a user of a high-speed player sees" 1
if [ ${#missed[@]} -eq 0 ]; then
  echo "Every judged goal holds."
  exit 0
fi
echo "These rows miss their goals:"
for m in "${missed[@]}"; do echo "- $m"; done
exit 1
