#!/usr/bin/env bash
# run_sync_transcode_bench.sh - the first sync of an album set with --transcode
# against its two halves alone. The album set: 5 albums of 10 tracks, FLAC, stereo
# at 44.1 kHz, 30 to 60 s each (a tone under a little pink noise, so the MP3s come
# out near the size music gives), made once with ffmpeg into a cache folder under
# the build (build/bench-cache/album-set) and kept for later runs. Three measures,
# each the best of R runs:
#   - the encodes alone on all cores: for each track what the client's encode runs
#     (ffmpeg with the same arguments; no folder has a cover, so no ffprobe) into a folder,
#     nproc at a time, begun in the order the sync begins them (the library's);
#   - the transfers alone at QMX560_SIM_BUS=high: `qmx560 put -r` of those MP3s
#     onto a fresh simulated player;
#   - the sync: `qmx560 sync --transcode mp3` of the album set onto a fresh
#     simulated player at the same pace, with an empty encode cache (a first sync:
#     every track encoded, and kept in the cache), its encoders on every core (the
#     default) beside the sends.
# The goal: the sync within 1.1 times the slower of the two halves.
#
# Usage: bench/run_sync_transcode_bench.sh [R]   (default: 5 runs)
# QMX560_CLI names the client (default: build/bin/qmx560), QMX560_BUILD the build
# folder whose bench-cache keeps the album set. Exits 0 when the goal is met.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cli=${QMX560_CLI:-$root/build/bin/qmx560}
build=${QMX560_BUILD:-$root/build}
runs=${1:-5}
[ -x "$cli" ] || { echo "run_sync_transcode_bench.sh: no client at $cli (build it with make)" >&2; exit 1; }
for tool in ffmpeg ffprobe xargs; do
  command -v "$tool" >/dev/null || { echo "run_sync_transcode_bench.sh: $tool is missing (bash scripts/deps.sh installs ffmpeg)" >&2; exit 1; }
done
cores=$(nproc)

# --- the album set, made once ----------------------------------------------------------
set_dir=$build/bench-cache/album-set
if [ ! -f "$set_dir.complete" ]; then
  rm -rf "$set_dir"
  mkdir -p "$set_dir"
  for album in 1 2 3 4 5; do
    mkdir "$set_dir/Album $album"
    for track in $(seq -w 1 10); do
      seconds=$((30 + (album * 10 + 10#$track) * 7 % 31))
      ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "sine=frequency=$((110 * 10#$track + 40 * album)):duration=$seconds:sample_rate=44100" \
        -f lavfi -i "anoisesrc=color=pink:amplitude=0.08:duration=$seconds:sample_rate=44100" \
        -filter_complex "[0:a][1:a]amix=inputs=2,aformat=channel_layouts=stereo" \
        -metadata title="Track $track" -metadata album="Album $album" -metadata artist="The Bench" \
        -metadata track="$((10#$track))/10" "$set_dir/Album $album/$track Track.flac"
    done
  done
  touch "$set_dir.complete"
fi
tracks=$(find "$set_dir" -name '*.flac' | wc -l)
source_bytes=$(find "$set_dir" -name '*.flac' -printf '%s\n' | awk '{ n += $1 } END { print n }')

work=$(mktemp -d "${TMPDIR:-/tmp}/qmx560-sync-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

seconds() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$(seconds)" -v b="$1" 'BEGIN { print a - b }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }
larger() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

# One track as the client encodes it (core/transcode.cpp: ffmpeg with the same
# arguments; the tracks have no art and their folders no cover, so ffprobe is not
# asked for the art).
encode_one() {
  local source=$1 out=$2
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "file:$source" -map 0:a:0 -map '0:v:0?' -map_metadata 0 \
    -c:a libmp3lame -q:a 2 -c:v mjpeg -pix_fmt yuvj420p \
    -filter:v "scale=w='min(500,iw)':h='min(500,ih)':force_original_aspect_ratio=decrease" \
    -disposition:v:0 attached_pic -id3v2_version 3 -f mp3 "file:$out" </dev/null
}
export -f encode_one

encode_times=() put_times=() sync_times=()
for run in $(seq 1 "$runs"); do
  # The encodes alone, every core busy.
  rm -rf "$work/encoded"
  for album in "$set_dir"/*/; do mkdir -p "$work/encoded/$(basename "$album")"; done
  start=$(seconds)
  (cd "$set_dir" && find . -name '*.flac' -printf '%P\0' | sort -z) |
    xargs -0 -P "$cores" -I{} bash -c 'encode_one "$1/$2" "$3/${2%.flac}.mp3"' _ "$set_dir" {} "$work/encoded"
  encode_times+=("$(since "$start")")
  made=$(find "$work/encoded" -name '*.mp3' | wc -l)
  [ "$made" -eq "$tracks" ] || { echo "run_sync_transcode_bench.sh: $made of $tracks tracks encoded" >&2; exit 1; }

  # The transfers alone, at a high-speed player's pace.
  rm -rf "$work/player"
  start=$(seconds)
  QMX560_SIM_BUS=high "$cli" --sim "$work/player" -q put -r "$work/encoded" / 2>/dev/null
  put_times+=("$(since "$start")")

  # The sync, encoding beside the sends, its encode cache empty.
  rm -rf "$work/player" "$work/cache"
  start=$(seconds)
  XDG_CACHE_HOME=$work/cache QMX560_SIM_BUS=high "$cli" --sim "$work/player" -q sync --transcode mp3 \
    "$set_dir" :/encoded 2>/dev/null
  sync_times+=("$(since "$start")")
  sent=$("$cli" --sim "$work/player" ls -R /encoded | grep -c '\.mp3$' || true)
  [ "$sent" -eq "$tracks" ] || { echo "run_sync_transcode_bench.sh: the sync sent $sent of $tracks tracks" >&2; exit 1; }
done
mp3_bytes=$(find "$work/encoded" -name '*.mp3' -printf '%s\n' | awk '{ n += $1 } END { print n }')

pairs=()
for i in $(seq 0 $((runs - 1))); do
  pairs+=("$(awk -v s="${sync_times[$i]}" -v e="${encode_times[$i]}" -v p="${put_times[$i]}" \
    'BEGIN { printf "%.2f", s / (e > p ? e : p) }')")
done
encode=$(best "${encode_times[@]}")
put=$(best "${put_times[@]}")
sync=$(best "${sync_times[@]}")
slower=$(larger "$encode" "$put")
r=$(ratio "$sync" "$slower")
if awk -v r="$r" 'BEGIN { exit !(r <= 1.1) }'; then verdict=met; status=0; else verdict="NOT MET"; status=1; fi
printf 'first sync --transcode of an album set: %d tracks of 30-60 s, %d bytes of FLAC, %d bytes of MP3;\n' \
  "$tracks" "$source_bytes" "$mp3_bytes"
printf '%d cores, the player at QMX560_SIM_BUS=high, best of %d runs (load average %s at the end)\n' "$cores" "$runs" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  the encodes alone, %2d at a time:       %7.2f s\n' "$cores" "$encode"
printf '  the transfers alone (put -r):           %7.2f s\n' "$put"
printf '  sync / the slower of the two:           %7.2f s   ratio %.3f (at most 1.1): %s\n' "$sync" "$r" "$verdict"
printf '  each run'"'"'s sync against its own halves:  %s\n' "${pairs[*]}"
exit $status
