#!/usr/bin/env bash
# demo.sh - the demonstration `make demo` runs after building: a simulated player
# in build/demo-player and a short session with the qmx560 client against it
# (detect, put files with long names and a directory, ls -l, get them back and
# compare, mv, rm, sync, df, hex2bin). Every command is shown before it runs.
#   QMX560_DEMO_BIN: where the programs are (build/bin); QMX560_DEMO_OUT: where the
#   player and the files go (build).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${QMX560_DEMO_BIN:-build/bin}    # the programs `make` built
out=${QMX560_DEMO_OUT:-build}        # where the player and the files go
player=$out/demo-player
files=$out/demo-files
state=$out/demo-state
case $state in /*) ;; *) state=$PWD/$state ;; esac
export XDG_STATE_HOME=$state  # the demo's `cd` memory, apart from yours

[ -x "$bin/qmx560" ] || { echo "build/bin/qmx560 is missing: run 'make demo' (or 'make build') first" >&2; exit 1; }

step() { printf '\n== %s ==\n' "$*"; }
q() {
  printf '$ qmx560 --sim %q' "$player"; printf ' %q' "$@"; printf '\n'
  "$bin/qmx560" --sim "$player" "$@"
}

rm -rf "$player" "$files" "$XDG_STATE_HOME"
mkdir -p "$files/Live at the Harbour" "$files/back"

step "host files for the session"
printf 'Track list\n1. Harbour Lights\n2. Low Tide\n' >"$files/Track list (2026).txt"
head -c 300000 /dev/urandom >"$files/Morning Walk - field recording.wav"
head -c 120000 /dev/urandom >"$files/Live at the Harbour/01 Harbour Lights.mp3"
head -c 90000 /dev/urandom >"$files/Live at the Harbour/02 Low Tide.mp3"
printf ':0400000001020304F2\n:02001000AABB89\n:00000001FF\n' >"$files/codec.hex"
(cd "$files" && ls -lR)

step "a simulated player in $player"
q detect

step "put files with long names, and a directory"
q put "$files/Track list (2026).txt" "$files/Morning Walk - field recording.wav" /
q put -r "$files/Live at the Harbour" /

step "what the player holds"
q ls -l
q ls -l "/Live at the Harbour"
q ls --json "/Live at the Harbour"

step "get them back and compare"
q get "Track list (2026).txt" "morning walk - FIELD RECORDING.wav" "$files/back"
q get -r "Live at the Harbour" "$files/back/Live at the Harbour"
cmp "$files/Track list (2026).txt" "$files/back/Track list (2026).txt"
cmp "$files/Morning Walk - field recording.wav" "$files/back/Morning Walk - field recording.wav"
cmp "$files/Live at the Harbour/01 Harbour Lights.mp3" "$files/back/Live at the Harbour/01 Harbour Lights.mp3"
cmp "$files/Live at the Harbour/02 Low Tide.mp3" "$files/back/Live at the Harbour/02 Low Tide.mp3"
echo "the copies are identical to the originals"

step "rename and delete"
q mv "Track list (2026).txt" "Set list.txt"
q rm "Morning Walk - field recording.wav"
q ls -l

step "keep a folder and the player in step: the second run copies nothing"
printf 'a new track\n' >"$files/Live at the Harbour/03 Last Ferry.mp3"
q sync "$files/Live at the Harbour" ":/Live at the Harbour"
q sync "$files/Live at the Harbour" ":/Live at the Harbour"

step "the medium's size, used and free space"
q df

step "Intel HEX to a binary image (no player needed)"
printf '$ qmx560 hex2bin %s %s\n' "$files/codec.hex" "$files/codec.bin"
"$bin/qmx560" hex2bin "$files/codec.hex" "$files/codec.bin"
od -A x -t x1 "$files/codec.bin"

cat <<EOF

The demo succeeded. The simulated player stays in $player; try for example
  $bin/qmx560 --sim $player ls -l
  $bin/qmx560 --sim $player put README.md /
  $bin/qmx560 --help          (and: man -l packaging/qmx560.1)
EOF
