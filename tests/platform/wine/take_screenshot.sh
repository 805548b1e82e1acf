#!/usr/bin/env bash
# take_screenshot.sh [SOURCE_DIR [OUTPUT.png]] - takes the screenshot of the
# progress window during a download, as the README shows it: the end-to-end
# suite's screenshot case (qmx560_dll_e2e_test.exe) runs under Wine on a virtual
# X display, stops its download at about half way with the window painted and
# writes the window's place; ImageMagick's import then takes the screen, cut to
# the window. Writes SOURCE_DIR/docs/progress-window.png unless told otherwise.
# Uses the cross build and Wine prefix in SOURCE_DIR/build-mingw (made by the
# wine_cross_build test, or here when missing; QMX560_MINGW_DIR names another).
# Not part of make check.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd)
out=${2:-$src/docs/progress-window.png}
bin=${QMX560_MINGW_DIR:-$src/build-mingw}  # the cross build to use

for tool in wine wineserver xvfb-run xauth import; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed (Debian: wine, xvfb, xauth, imagemagick)"; exit 77; }
done

if [ ! -f "$bin/qmx560-dll-status" ] || [ ! -f "$bin/bin/qmx560_dll_e2e_test.exe" ]; then
  bash "$here/wine_checks.sh" build "$src"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$bin/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The suite writes its window's place into this folder, through Wine's drive Z:.
export QMX560_SCREENSHOT="Z:${work//\//\\}"

xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -u
  exe=$1 work=$2
  wine "$exe" --gtest_filter="*Screenshot*" > "$work/run.log" 2>&1 &
  host=$!
  for _ in $(seq 300); do
    [ -s "$work/window.txt" ] && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
  done
  status=1
  if [ -s "$work/window.txt" ]; then
    import -window root -crop "$(cat "$work/window.txt")" +repage -strip "$work/shot.png" && status=0
  fi
  touch "$work/taken"
  wait "$host" || status=1
  exit $status
' take_screenshot "$bin/bin/qmx560_dll_e2e_test.exe" "$work" || {
  cat "$work/run.log" 2>/dev/null
  wineserver -w
  echo "FAIL: no screenshot"
  exit 1
}
wineserver -w

mkdir -p "$(dirname "$out")"
cp "$work/shot.png" "$out"
echo "$out: $(cat "$work/window.txt") ($(stat -c %s "$out") bytes)"
