#!/usr/bin/env bash
# wine_checks.sh STEP SOURCE_DIR - the 32-bit Windows DLL's checks, for ctest:
#   build           cross-build with the mingw preset (in SOURCE_DIR/build-mingw)
#                   and prepare the Wine prefix
#   export_table    QMX560USB.dll exports exactly the names of its .def file
#                   (objdump -p) and needs no compiler runtime DLLs
#   import_library  a C host linked through the import library runs under Wine
#   dll_host        the LoadLibraryA host suite (qmx560_dll_test.exe) under Wine
#   dll_e2e         the simulated player end to end through the DLL, its windows
#                   read while it works (qmx560_dll_e2e_test.exe)
#   win32_platform  the platform layer suite (qmx560_win32_platform_test.exe)
#   header_calls    qmx560usb.h as a Windows host sees it declares exactly the
#                   DLL's exports, and a C host that imports every declared call
#                   links through the import library and loads under Wine; the
#                   header compiles as C89 and C99 (no C11 needed)
#   client          qmx560.exe on the DLL: its basic commands against the
#                   simulated player under Wine, checked with mtools
#   dist            the zip of make dist-windows, unpacked: the DLL's version
#                   resource (the project's version) and its program database
#                   (named by the stripped DLL, the same GUID, the exports by
#                   name); both examples and a host importing every declared
#                   call built with mingw against it (through either import
#                   library), a host linked by lld-link through the COFF import
#                   library, all run under Wine: the examples against the
#                   simulated player, the progress window's Cancel clicked by
#                   a user of its own while a long download runs on a paced
#                   bus, and a host without the DLL beside it
# Exit 77 (skipped) with the reason when the cross compilers, Wine or Xvfb are
# missing.
set -uo pipefail

step=${1:?step}
src=$(cd "${2:?source dir}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
bin=$src/build-mingw
status=$bin/qmx560-dll-status
triplet=i686-w64-mingw32

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/deps.sh installs the Wine tools where it can)"
  done
}

need cmake ninja flock "$triplet-g++" "$triplet-windres" "$triplet-objdump" "$triplet-dlltool"
case $step in build|import_library|dll_host|dll_e2e|win32_platform|header_calls|dist|client) need wine wineserver xvfb-run xauth ;; esac
case $step in dist) need zip unzip lld-link llvm-readobj llvm-pdbutil mdir "$triplet-strip" ;; client) need mdir mtype ;; esac

mkdir -p "$bin"
exec 9>"$bin/.qmx560-lock"

wine_env() {
  export WINEPREFIX=$bin/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# Runs a Windows program under Wine on a virtual X display of its own, and waits
# for the prefix's processes to end, so that none outlives the display.
run_wine() {
  local rc
  wine_env
  # The display server gets no copy of the lock's descriptor: one that outlives
  # a failed clean-up of xvfb-run must not hold the lock.
  xvfb-run -a -s "-screen 0 1024x768x24" wine "$@" 9>&-
  rc=$?
  wineserver -w
  return $rc
}

# The functions qmx560usb.h declares to a Windows host (include folder $1), one a line.
declared_calls() {
  printf '#include "qmx560usb.h"\n' | "$triplet-gcc" -E -P -I"$1" -x c - | tr '\n' ' ' |
    sed -E 's/__attribute__ *\(\(([a-z_]+)\)\)/@\1@/g' |
    grep -oE '@dllimport@[^;(]*\(' | grep -oE '[A-Za-z0-9_]+ *\($' | tr -d ' (' | sort -u
}

# The DLL's exports by the C names a host calls them with, one a line.
exported_calls() {
  grep -E '^[[:space:]]+[A-Za-z_]' "$src/resources/qmx560usb.def" | awk '{print $1}' |
    sed -E 's/^_([A-Za-z0-9_]+)@[0-9]+$/\1/' | sort -u
}

# Writes a C host (file $2) that imports every call the header (include folder $1)
# declares, and exits 0 when each one was bound at load time.
write_every_call_host() {
  local name
  {
    echo '/* Imports every call qmx560usb.h declares. */'
    echo '#include <stdio.h>'
    echo '#include "qmx560usb.h"'
    echo 'typedef void (*CALL)(void);'
    echo 'int main(void) {'
    echo '    volatile CALL apCalls[] = {'
    for name in $(declared_calls "$1"); do
      echo "        (CALL)&$name,"
    done
    echo '    };'
    echo '    int i, nCalls = (int)(sizeof apCalls / sizeof apCalls[0]), nBound = 0;'
    echo '    for (i = 0; i < nCalls; i++) nBound += apCalls[i] != NULL;'
    echo '    printf("%d of %d declared calls bound\n", nBound, nCalls);'
    echo '    return nBound == nCalls ? 0 : 1;'
    echo '}'
  } > "$2"
}

dll_ready() {
  [ -f "$status" ] || fail "no cross build: the wine_cross_build test has not run or failed"
}

case $step in
build)
  flock -x 9
  rm -f "$status"
  if [ ! -f "$bin/build.ninja" ]; then
    (cd "$src" && cmake --preset mingw) > "$bin/configure.log" 2>&1 || { cat "$bin/configure.log"; fail "configure"; }
  fi
  log=$bin/build.log
  if ! cmake --build "$bin" -j "$(nproc 2>/dev/null || echo 2)" -- -k 0 > "$log" 2>&1; then
    grep -E '^FAILED: |error|cannot export' "$log" | head -n 40
    fail "cross build (the whole log: $log)"
  fi
  echo linked > "$status"
  echo "QMX560USB.dll and the Windows test programs built in $bin"
  wine_env
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    run_wine wineboot --init > "$bin/wineboot.log" 2>&1 || { cat "$bin/wineboot.log"; fail "wine prefix"; }
  fi
  # Wine draws the caption buttons with the Marlett font of its own fonts
  # (Debian: fonts-wine), which it takes from the prefix's Fonts folder.
  fonts=$WINEPREFIX/drive_c/windows/Fonts
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ ! -f "$fonts/marlett.ttf" ]; then
    mkdir -p "$fonts" && cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
  # Xvfb runs no window manager: windows are placed by Wine itself, so that
  # showing one does not wait for a manager that never answers.
  if ! grep -q '"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    run_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >> "$bin/wineboot.log" 2>&1 ||
      { cat "$bin/wineboot.log"; fail "wine prefix settings"; }
  fi
  exit 0
  ;;
export_table)
  flock -s 9
  dll_ready
  dump=$("$triplet-objdump" -p "$bin/bin/QMX560USB.dll") || fail "objdump"
  actual=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/ {f=1; next} f && /^$/ {exit} f {print $NF}' | sort)
  expected=$(grep -E '^[[:space:]]+[A-Za-z_]' "$src/resources/qmx560usb.def" | awk '{print $1}' | sort)
  if [ "$actual" != "$expected" ]; then
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") | sed 's/^/    /'
    fail "export table differs from resources/qmx560usb.def (- expected, + exported)"
  fi
  grep -qE '^Name[[:space:]].*[[:space:]]QMX560USB\.dll$' <<< "$dump" || fail "export directory does not name QMX560USB.dll"
  runtime=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | grep -iE 'libstdc|libgcc|winpthread' || true)
  [ -z "$runtime" ] || fail "QMX560USB.dll needs compiler runtime DLLs: $runtime"
  echo "QMX560USB.dll exports exactly the $(printf '%s\n' "$actual" | wc -l) names of its .def file"
  echo "1 passed, 0 failed"
  ;;
import_library)
  flock -s 9
  dll_ready
  imports=$("$triplet-objdump" -p "$bin/bin/qmx560_import_test.exe") || fail "objdump"
  for name in _QMX560_SendCommandEx2@20 _QMX560_SendCommandExIrregular@32 QMX560_GetModuleHandle; do
    grep -qE "[[:space:]]$name\$" <<< "$imports" || fail "the host does not import $name from QMX560USB.dll"
  done
  run_wine "$bin/bin/qmx560_import_test.exe" || fail "the host linked through the import library"
  echo "1 passed, 0 failed"
  ;;
dll_host)
  flock -s 9
  dll_ready
  run_wine "$bin/bin/qmx560_dll_test.exe" --gtest_filter='-DllSimulated.*' || exit 1
  run_wine "$bin/bin/qmx560_dll_test.exe" --gtest_filter='DllSimulated.*'
  ;;
dll_e2e)
  flock -s 9
  dll_ready
  run_wine "$bin/bin/qmx560_dll_e2e_test.exe"
  ;;
win32_platform)
  flock -s 9
  run_wine "$bin/bin/qmx560_win32_platform_test.exe" || exit 1
  # The double-byte code page, where Wine can give the process a Japanese locale.
  LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 run_wine "$bin/bin/qmx560_win32_platform_test.exe" --gtest_filter='*DoubleByte*'
  ;;
header_calls)
  flock -s 9
  dll_ready
  declared=$(declared_calls "$src/include")
  exported=$(exported_calls)
  if [ "$declared" != "$exported" ]; then
    diff -u <(printf '%s\n' "$exported") <(printf '%s\n' "$declared") | sed 's/^/    /'
    fail "qmx560usb.h on Windows declares other calls than the DLL exports (- exported only, + declared only)"
  fi
  work=$bin/header-calls
  mkdir -p "$work"
  write_every_call_host "$src/include" "$work/every_call.c"
  "$triplet-gcc" -Wall -Werror -o "$work/every_call.exe" "$work/every_call.c" -I"$src/include" \
    -L"$bin/lib" -lQMX560USB || fail "a host calling every declared function does not link"
  # A C compiler without C11 (Microsoft's C compiler is one without /std:c11).
  for std in c89 c99; do
    "$triplet-gcc" -std=$std -pedantic-errors -Wall -Werror -c -o "$work/every_call-$std.o" "$work/every_call.c" \
      -I"$src/include" || fail "qmx560usb.h does not compile as $std"
  done
  cp "$bin/bin/QMX560USB.dll" "$work/"
  run_wine "$work/every_call.exe" || fail "the host calling every declared function"
  echo "1 passed, 0 failed"
  ;;
client)
  flock -s 9
  dll_ready
  [ -f "$bin/bin/qmx560.exe" ] || skip "qmx560.exe was not built (CLI11, Debian libcli11-dev, is missing)"
  work=$bin/client-check
  rm -rf "$work" && mkdir -p "$work/player" "$work/appdata"
  cp "$bin/bin/qmx560.exe" "$bin/bin/QMX560USB.dll" "$work/"
  head -c 150000 /dev/urandom > "$work/Track one.mp3"
  head -c 40000 /dev/urandom > "$work/notes.txt"
  sim="Z:${work//\//\\}\\player"
  # Runs a program on a virtual display and gives its own exit status (xvfb-run's
  # may be its own trouble cleaning up).
  run_status() {
    rm -f "$work/status"
    wine_env
    (cd "$work" && xvfb-run -a -s "-screen 0 1024x768x24" sh -c '"$@"; echo $? > status' sh "$@") > "$work/out.txt" 2>&1
    wineserver -w
    cat "$work/status" 2>/dev/null || echo "no status"
  }
  # Each command as a user types it; its output is shown, and its exit status checked.
  q() {
    local expected=$1 rc
    shift
    printf '$ qmx560 %s\n' "$*"
    rc=$(LOCALAPPDATA="Z:${work//\//\\}\\appdata" run_status wine qmx560.exe --sim "$sim" "$@")
    grep -v '^X connection' "$work/out.txt" | sed 's/^/    /'
    [ "$rc" = "$expected" ] || fail "qmx560 $*: exit status $rc, $expected expected"
  }
  shows() { grep -q -- "$1" "$work/out.txt" || fail "the output does not show $1"; }
  q 0 --help; shows "Exit codes"
  q 0 detect; shows "11bb:9003"; shows "1.43"
  q 0 put "Track one.mp3" notes.txt /
  q 0 mkdir /Album
  q 0 put "Track one.mp3" "/Album/Track one.mp3"
  q 0 ls -l /Album; shows "Track one.mp3"
  q 0 get "/Album/Track one.mp3" back.mp3
  cmp -s "$work/Track one.mp3" "$work/back.mp3" || fail "get: the file differs from the one put"
  q 0 get /notes.txt back.mp3
  cmp -s "$work/notes.txt" "$work/back.mp3" || fail "get over an existing file: the file differs"
  q 0 mv /notes.txt "Read me.txt"
  q 0 rm "/Track one.mp3"
  q 6 rm "/Track one.mp3"; shows "no such file"
  q 0 cd /Album
  q 0 pwd; shows "^/Album"
  q 0 ls; shows "Track one.mp3"
  q 0 cd /
  q 3 rmdir /Album; shows "not empty"
  q 3 -v rmdir /Album; shows "QMX560INT_ERR_NOT_PERMITTED"
  q 0 rm "/Album/Track one.mp3"
  q 0 rmdir /Album
  q 0 df; shows "use%"
  q 0 ls -l /; shows "Read me.txt"
  # Output to standard output goes through a FIFO: refused, with a clear message.
  q 5 get "/Read me.txt" -; shows "not available on Windows"
  # Windows paths: "\" and a drive's ":" separate a host path, the player's name is
  # its last part; a name outside the ANSI code page is said to be one.
  mkdir -p "$work/sub" "$work/album/disc"
  printf inner > "$work/sub/inner.txt"
  printf one > "$work/album/one.txt"
  printf two > "$work/album/disc/two.txt"
  printf lost > "$work/album/Москва.txt"
  q 0 put 'sub\inner.txt' /
  q 0 put 'sub\inner.txt' /Renamed.txt
  q 1 put -r "Z:${work//\//\\}\\album" /; shows "skipped .*ANSI code page"
  q 1 put "album\Москва.txt" /; shows "cannot be passed through the 8-bit calls"
  for name in inner.txt Renamed.txt album/one.txt album/disc/two.txt; do
    mtype -i "$work/player/M.img" "::/$name" > /dev/null 2>&1 || fail "the player's volume does not hold $name"
  done
  mdir -b -i "$work/player/M.img" ::/album | grep -q '?' && fail "a name that lost characters reached the player"
  q 0 rm /inner.txt /Renamed.txt "/album/one.txt" "/album/disc/two.txt"
  q 0 rmdir /album/disc
  q 0 rmdir /album
  listing=$(mdir -b -i "$work/player/M.img" ::) || fail "mdir cannot read the player's volume"
  printf '%s\n' "$listing" | grep -qx '::/Read me.txt' || fail "the player's volume does not hold Read me.txt: $listing"
  [ "$(printf '%s\n' "$listing" | wc -l)" -eq 1 ] || fail "the player's volume holds more than Read me.txt: $listing"
  mtype -i "$work/player/M.img" "::/Read me.txt" | cmp -s - "$work/notes.txt" || fail "Read me.txt on the volume differs"
  # Ctrl-C on the console during a put: the transfer is cancelled (exit 130) and
  # the player keeps nothing of it.
  head -c 20000000 /dev/urandom > "$work/Long take.wav"
  printf '$ qmx560 -v put "Long take.wav" /   (Ctrl-C typed on the console)\n'
  rc=$(run_status python3 "$here/console_interrupt.py" "$sim" "Long take.wav")
  tr -d '\033' < "$work/out.txt" | grep -a -E 'USERBREAK|Ctrl-C|progress' | sed 's/^/    /'
  [ "$rc" = 130 ] || fail "Ctrl-C during put: exit status $rc, 130 expected"
  shows "USERBREAK"
  listing=$(mdir -b -i "$work/player/M.img" ::) || fail "mdir cannot read the player's volume"
  printf '%s\n' "$listing" | grep -qix '::/Long take.wav' && fail "the cancelled put left Long take.wav on the player"
  echo "1 passed, 0 failed"
  ;;
dist)
  flock -s 9
  dll_ready
  zipfile=$(bash "$src/packaging/windows/make_dist.sh" "$src") || fail "make dist-windows"
  zipfile=$(printf '%s\n' "$zipfile" | tail -n 1)
  work=$bin/dist-check
  rm -rf "$work" && mkdir -p "$work/player"
  unzip -q "$zipfile" -d "$work" || fail "unpacking $zipfile"
  kit=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'QMX560USB-*' | head -n 1)
  for part in bin/QMX560USB.dll bin/QMX560USB.pdb lib/QMX560USB.lib lib/libQMX560USB.dll.a lib/QMX560USB.def \
              include/qmx560usb.h README.txt examples/list_copy.c examples/progress_window.c; do
    [ -f "$kit/$part" ] || fail "the zip has no $part"
  done
  if [ -f "$bin/bin/qmx560.exe" ] && [ ! -f "$kit/bin/qmx560.exe" ]; then fail "the zip has no bin/qmx560.exe"; fi
  if "$triplet-objdump" -h "$kit/bin/QMX560USB.dll" | grep -q '\.debug_'; then fail "the zip's DLL is not stripped"; fi
  # The version resource: the project's version, the file's names, no maker.
  version=$(sed -n 's/^project(qmx560usb VERSION \([0-9]*\)\.\([0-9]*\)\.\([0-9]*\).*/\1, \2, \3, 0/p' "$src/CMakeLists.txt")
  text=${version%, 0}; text=${text//, /.}
  resource=$("$triplet-windres" -i "$kit/bin/QMX560USB.dll" -O rc 2>/dev/null | sed -n '/VERSIONINFO/,/^END/p')
  for line in "FILEVERSION $version" "PRODUCTVERSION $version" "VALUE \"FileVersion\", \"$text\"" \
              "VALUE \"ProductVersion\", \"$text\"" 'VALUE "CompanyName", ""' 'VALUE "OriginalFilename", "QMX560USB.dll"' \
              'VALUE "FileDescription", "Client library for QMX560 portable audio players"'; do
    grep -qF -- "$line" <<< "$resource" || { printf '%s\n' "$resource" | sed 's/^/    /'; fail "the DLL's version resource lacks: $line"; }
  done
  # The program database: the stripped DLL's debug directory names it, with its GUID.
  debug=$(llvm-readobj --coff-debug-directory "$kit/bin/QMX560USB.dll")
  grep -qE 'PDBFileName: QMX560USB\.pdb$' <<< "$debug" || fail "the zip's DLL does not name QMX560USB.pdb"
  dll_guid=$(sed -n 's/.*PDBGUID: (\(.*\))/\1/p' <<< "$debug" | tr -d ' ')
  pdb_guid=$(llvm-pdbutil dump -summary "$kit/bin/QMX560USB.pdb" | sed -n 's/.*GUID: {\(.*\)}/\1/p' | tr -d '-')
  # The GUID's first three fields are little-endian in the DLL's record.
  swapped=$(printf '%s' "$dll_guid" | sed -E 's/^(..)(..)(..)(..)(..)(..)(..)(..)/\4\3\2\1\6\5\8\7/')
  [ -n "$pdb_guid" ] && [ "$swapped" = "$pdb_guid" ] || fail "QMX560USB.pdb ($pdb_guid) is not the DLL's ($dll_guid)"
  publics=$(llvm-pdbutil dump -publics "$kit/bin/QMX560USB.pdb")
  grep -qF '`_QMX560_StartDLL`' <<< "$publics" || fail "QMX560USB.pdb does not name the DLL's functions"
  # The example and the every-call host, through each import library in turn.
  write_every_call_host "$kit/include" "$work/every_call.c"
  for lib in "-L$kit/lib -lQMX560USB" "$kit/lib/QMX560USB.lib"; do
    tag=${lib##*/}; tag=${tag%% *}
    # shellcheck disable=SC2086
    "$triplet-gcc" -Wall -Werror -o "$work/list_copy-$tag.exe" "$kit/examples/list_copy.c" -I"$kit/include" $lib ||
      fail "the example does not build against the zip ($lib)"
    # shellcheck disable=SC2086
    "$triplet-gcc" -Wall -Werror -o "$work/progress_window-$tag.exe" "$kit/examples/progress_window.c" \
      -I"$kit/include" $lib -lcomctl32 || fail "the progress window example does not build against the zip ($lib)"
    # shellcheck disable=SC2086
    "$triplet-gcc" -Wall -Werror -o "$work/every_call-$tag.exe" "$work/every_call.c" -I"$kit/include" $lib ||
      fail "a host calling every declared function does not link against the zip ($lib)"
  done
  # Microsoft's linker's way, through the COFF import library alone.
  "$triplet-gcc" -c -O2 -fno-stack-protector -fno-asynchronous-unwind-tables -I"$kit/include" \
    -o "$work/coff_link_host.obj" "$here/coff_link_host.c" || fail "compiling the COFF-linked host"
  lld-link /nologo /safeseh:no /entry:start /subsystem:console /nodefaultlib "$work/coff_link_host.obj" \
    "$kit/lib/QMX560USB.lib" /out:"$work/coff_link_host.exe" || fail "lld-link through QMX560USB.lib"
  # Without the DLL beside it a host does not start: under Wine it ends at once.
  mkdir -p "$work/no-dll" && cp "$work/list_copy-QMX560USB.lib.exe" "$work/no-dll/"
  (cd "$work/no-dll" && run_wine ./list_copy-QMX560USB.lib.exe song.mp3 copy.mp3 > out.txt 2>&1)
  rc=$?
  [ "$rc" -ne 0 ] || fail "a host without QMX560USB.dll beside it ran"
  echo "a host without QMX560USB.dll beside it ends with status $rc"
  cp "$kit/bin/QMX560USB.dll" "$work/"
  run_wine "$work/coff_link_host.exe" || fail "the host linked by lld-link through QMX560USB.lib under Wine"
  head -c 70000 /dev/urandom > "$work/song.mp3"
  for exe in "$work"/every_call-*.exe; do run_wine "$exe" || fail "$(basename "$exe") under Wine"; done
  for exe in "$work"/list_copy-*.exe; do
    rm -rf "$work/player" "$work/copy.mp3" && mkdir -p "$work/player"
    (cd "$work" && QMX560_SIM="Z:${work//\//\\}\\player" run_wine "$exe" song.mp3 copy.mp3) ||
      fail "$(basename "$exe") against the simulated player under Wine"
    cmp -s "$work/song.mp3" "$work/copy.mp3" || fail "$(basename "$exe"): the copy differs from the file sent"
    mdir -b -i "$work/player/M.img" :: | grep -qi 'song.mp3' || fail "$(basename "$exe"): song.mp3 is not on the player's volume"
  done
  # The progress window example: a long download on a full-speed bus, and a user
  # of its own (qmx560_press_cancel.exe, on the same display) who clicks Cancel
  # once the window shows 3 %. The example reports error 14 and that the player
  # kept nothing of the file; the volume agrees.
  head -c 6000000 /dev/urandom > "$work/long take.wav"
  for exe in "$work"/progress_window-*.exe; do
    rm -rf "$work/player" "$work/status" && mkdir -p "$work/player"
    cp "$bin/bin/qmx560_press_cancel.exe" "$work/"
    wine_env
    (cd "$work" && QMX560_SIM="Z:${work//\//\\}\\player" QMX560_SIM_BUS=full xvfb-run -a -s "-screen 0 1024x768x24" \
      sh -c 'wine qmx560_press_cancel.exe Downloading 3 60 > press.txt 2>&1 & presser=$!
             wine "$1" "long take.wav" > example.txt 2>&1; echo $? > status; wait $presser; echo $? >> status' \
      sh "$(basename "$exe")") 9>&-
    wineserver -w
    sed 's/^/    /' "$work/press.txt" "$work/example.txt"
    [ "$(sed -n 2p "$work/status" 2>/dev/null)" = 0 ] || fail "$(basename "$exe"): no Cancel was clicked"
    [ "$(sed -n 1p "$work/status" 2>/dev/null)" = 3 ] || fail "$(basename "$exe"): exit status $(head -n 1 "$work/status" 2>/dev/null), 3 (cancelled) expected"
    grep -q "cancelled: error 14, QMS560USB_ERR_USERBREAK" "$work/example.txt" || fail "$(basename "$exe") does not report error 14"
    grep -q "the player holds no part of long take.wav" "$work/example.txt" || fail "$(basename "$exe"): the player kept part of the file"
    if mdir -b -i "$work/player/M.img" :: 2>/dev/null | grep -qi 'long take'; then
      fail "$(basename "$exe"): the cancelled file is on the player's volume"
    fi
  done
  echo "$(basename "$zipfile"): built against with mingw through both import libraries, run under Wine"
  echo "1 passed, 0 failed"
  ;;
*)
  fail "unknown step $step"
  ;;
esac
