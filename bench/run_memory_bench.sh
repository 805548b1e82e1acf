#!/usr/bin/env bash
# run_memory_bench.sh - the peak memory of the command-line client moving files
# to and from the simulated player: `qmx560 --sim DIR put` and `get` of a 4 KiB,
# a 200 MiB and a 1 GiB file, each run's maximum resident set size (from
# /usr/bin/time) and its difference from the 4 KiB file's. Memory that grows with
# the file means something keeps a copy of the data; the 200 MiB runs must stay
# within 1 MiB of the 4 KiB ones.
#
# Usage: bench/run_memory_bench.sh [SIZE_MIB...]   (default: 200 1024)
# QMX560_CLI names the client (default: build/bin/qmx560). Prints a table; exits 0
# when every transfer worked, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
export PATH="$PATH:/usr/sbin:/sbin"
sizes_mib=("$@")
[ ${#sizes_mib[@]} -gt 0 ] || sizes_mib=(200 1024)

for tool in /usr/bin/time mkfs.fat; do
  command -v "$tool" >/dev/null || { echo "run_memory_bench.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
[ -x "$cli" ] || { echo "run_memory_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-memory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
player=$work/player
mkdir "$player" "$work/out"
# The card (target S) made large enough for the largest file: FAT16 with 32 KiB
# clusters holds up to 2 GiB. The image is sparse; the player keeps its size.
largest=$(printf '%s\n' "${sizes_mib[@]}" | sort -n | tail -1)
card_kib=$(( (largest + 64) * 1024 ))
[ "$card_kib" -ge $((256 * 1024)) ] || card_kib=$((256 * 1024))
mkfs.fat -C -F 16 -s 64 -S 512 -n BENCH "$player/S.img" "$card_kib" >/dev/null

# Peak resident set size in KiB of one client run; the run must succeed.
peak() {
  local log=$work/time.log
  if ! /usr/bin/time -f '%M' -o "$log" "$cli" --sim "$player" --target S -q "$@" >"$work/cli.log" 2>&1; then
    echo "run_memory_bench.sh: qmx560 $* failed:" >&2
    cat "$work/cli.log" >&2
    exit 1
  fi
  tail -1 "$log"
}

# One size: put, get, compare, remove; prints "KiB put_peak get_peak".
measure() {
  local kib=$1 name=f$1.bin
  truncate -s "${kib}K" "$work/$name"
  printf 'QMX560 memory bench\n' | dd of="$work/$name" conv=notrunc status=none
  local put_peak get_peak
  put_peak=$(peak put "$work/$name")
  get_peak=$(peak get "$name" "$work/out/$name")
  cmp -s "$work/$name" "$work/out/$name" || { echo "run_memory_bench.sh: $name came back different" >&2; exit 1; }
  "$cli" --sim "$player" --target S -q rm "$name" >/dev/null
  rm -f "$work/$name" "$work/out/$name"
  echo "$kib $put_peak $get_peak"
}

label() {
  local kib=$1
  if [ "$kib" -ge $((1024 * 1024)) ] && [ $((kib % (1024 * 1024))) -eq 0 ]; then echo "$((kib / 1024 / 1024)) GiB"
  elif [ "$kib" -ge 1024 ]; then echo "$((kib / 1024)) MiB"
  else echo "$kib KiB"; fi
}

read -r _ base_put base_get < <(measure 4)
echo "Peak memory (maximum resident set size) of qmx560 --sim put/get, in KiB"
echo
printf '| %-8s | %9s | %9s | %12s | %12s |\n' "file" "put peak" "get peak" "put vs 4 KiB" "get vs 4 KiB"
printf '|----------|-----------|-----------|--------------|--------------|\n'
printf '| %-8s | %9d | %9d | %12s | %12s |\n' "4 KiB" "$base_put" "$base_get" "-" "-"
verdict=ok
for mib in "${sizes_mib[@]}"; do
  read -r kib put get < <(measure $((mib * 1024)))
  dput=$((put - base_put)) dget=$((get - base_get))
  printf '| %-8s | %9d | %9d | %+12d | %+12d |\n' "$(label "$kib")" "$put" "$get" "$dput" "$dget"
  if [ "$mib" -le 200 ] && { [ "$dput" -gt 1024 ] || [ "$dget" -gt 1024 ]; }; then verdict="over 1 MiB for $mib MiB"; fi
done
echo
echo "Target: a 200 MiB file's runs within 1 MiB (1024 KiB) of the 4 KiB file's: $verdict"
