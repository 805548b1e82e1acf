#!/usr/bin/env bash
# run_mount_bench.sh - what `qmx560 mount` costs over the client's own commands,
# in one run on the simulated player: cp of one file (200 MiB by default, on the
# card target S) into and out of the mount against `qmx560 put` and `qmx560 get`
# of the same file, and `ls -l` of a directory of 5000 files in the mount against
# `qmx560 ls -l` of it. Each mount is fresh, so a copy out receives the file and
# the ls lists the directory. The best of R runs each.
#
# Usage: bench/run_mount_bench.sh [MIB [FILES [R]]]   (default: 200 MiB, 5000 files, 3 runs)
# QMX560_CLI names the client (default: build/bin/qmx560). Prints a table with the
# ratios; exits 0 when cp is within 1.25 of put/get and ls -l within 1.50 of the
# client's, 77 when FUSE cannot be used here.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
mib=${1:-200}
count=${2:-5000}
runs=${3:-3}
[ -x "$cli" ] || { echo "run_mount_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
if [ ! -e /dev/fuse ] || ! command -v fusermount3 >/dev/null; then
  echo "run_mount_bench.sh: skipped: /dev/fuse or fusermount3 (Debian fuse3) is not usable here"
  exit 77
fi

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
server=
mount_sim() {  # DIR [options] mount: mounted (in the foreground of a child) when this returns
  "$cli" --sim "$@" -f "$mnt" 2>/dev/null &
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

put_t=() cpin_t=() get_t=() cpout_t=()
for run in $(seq 1 "$runs"); do
  fresh
  start=$(now)
  "$cli" --sim "$work/player" --target S -q put "$work/song.bin" /song.bin
  put_t+=("$(since "$start")")
  rm -f "$work/got.bin"
  start=$(now)
  "$cli" --sim "$work/player" --target S -q get /song.bin "$work/got.bin"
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
done

# A directory of FILES small files, made once with the client.
fresh
mkdir "$work/many"
for i in $(seq -w 1 "$count"); do printf '%s' "$i" >"$work/many/track $i.mp3"; done
"$cli" --sim "$work/player" -q mkdir /many
"$cli" --sim "$work/player" -q put "$work/many"/* /many
ls_t=() lsmnt_t=()
for run in $(seq 1 "$runs"); do
  start=$(now)
  listed=$("$cli" --sim "$work/player" ls -l /many | wc -l)
  ls_t+=("$(since "$start")")
  mount_sim "$work/player" mount
  start=$(now)
  shown=$(ls -l "$mnt/many" | grep -c '^-')
  lsmnt_t+=("$(since "$start")")
  unmount_sim
  [ "$shown" -eq "$count" ] || { echo "run_mount_bench.sh: the mount showed $shown of $count files" >&2; exit 1; }
done

put=$(best "${put_t[@]}") cpin=$(best "${cpin_t[@]}") get=$(best "${get_t[@]}") cpout=$(best "${cpout_t[@]}")
ls=$(best "${ls_t[@]}") lsmnt=$(best "${lsmnt_t[@]}")
echo "qmx560 mount against the client, on the simulated player (best of $runs runs, seconds)"
echo
echo "| what | client | mount | ratio | limit |"
echo "|---|---|---|---|---|"
status=0
row() {  # WHAT CLIENT MOUNT LIMIT
  local ratio
  ratio=$(awk -v m="$3" -v c="$2" 'BEGIN { printf "%.2f", m / c }')
  printf '| %s | %.3f | %.3f | %s | %s |\n' "$1" "$2" "$3" "$ratio" "$4"
  awk -v r="$ratio" -v l="$4" 'BEGIN { exit !(r <= l) }' || status=1
}
row "${mib} MiB in: put / cp" "$put" "$cpin" 1.25
row "${mib} MiB out: get / cp" "$get" "$cpout" 1.25
row "ls -l of $count files" "$ls" "$lsmnt" 1.50
exit $status
