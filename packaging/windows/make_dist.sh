#!/usr/bin/env bash
# make_dist.sh [SOURCE_DIR] - the zip for Windows host developers (`make
# dist-windows`): cross-builds with the mingw preset (in SOURCE_DIR/build-mingw)
# and packs the stripped QMX560USB.dll with its program database for Windows
# debuggers (QMX560USB.pdb, which the DLL's debug directory names), qmx560.exe,
# the COFF import library for Microsoft's linker (made from the DLL's .def with
# LLVM's lld-link and checked with llvm-readobj), the mingw import library, the
# .def, the header, the README for Windows hosts and the example programs'
# sources (list and copy a file; the progress window with Cancel) into
# build-mingw/dist/QMX560USB-VERSION-win32.zip. Prints the zip's path last.
# Exits 77 when a tool it needs is missing (scripts/deps.sh installs them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "${1:-$here/../..}" && pwd)
bin=$src/build-mingw
triplet=i686-w64-mingw32

for tool in cmake ninja zip "$triplet-gcc" "$triplet-strip" lld-link llvm-readobj; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "make_dist.sh: $tool is not installed (scripts/deps.sh installs it where it can)" >&2; exit 77; }
done

version=$(sed -n 's/^project(qmx560usb VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
name=QMX560USB-$version-win32

if [ ! -f "$bin/build.ninja" ]; then (cd "$src" && cmake --preset mingw >/dev/null); fi
targets=(qmx560usb)
if ninja -C "$bin" -t targets all 2>/dev/null | grep -q '^qmx560:'; then targets+=(qmx560); fi
cmake --build "$bin" --target "${targets[@]}" >/dev/null

stage=$bin/dist/$name
rm -rf "$stage" "$bin/dist/$name.zip"
mkdir -p "$stage/bin" "$stage/lib" "$stage/include" "$stage/examples"

# Stripping keeps the debug directory that names the program database.
"$triplet-strip" --strip-all -o "$stage/bin/QMX560USB.dll" "$bin/bin/QMX560USB.dll"
cp "$bin/bin/QMX560USB.pdb" "$stage/bin/"
[ ! -f "$bin/bin/qmx560.exe" ] || "$triplet-strip" --strip-all -o "$stage/bin/qmx560.exe" "$bin/bin/qmx560.exe"
cp "$bin/lib/libQMX560USB.dll.a" "$stage/lib/"
cp "$src/resources/qmx560usb.def" "$stage/lib/QMX560USB.def"
cp "$src/include/qmx560usb.h" "$stage/include/"
cp "$src/examples/list_copy.c" "$src/examples/progress_window.c" "$stage/examples/"
sed 's/$/\r/' "$here/README.txt" > "$stage/README.txt"

# The COFF import library. Microsoft's linker reads a .def by its own rules: a
# name holding "@" is taken as decorated, as it stands, so each export is listed
# by its exported name alone ("_Name@N = Name@N" becomes "_Name@N").
sed -E 's/^([[:space:]]+_[A-Za-z0-9_]+@[0-9]+)[[:space:]]*=.*$/\1/' "$src/resources/qmx560usb.def" > "$bin/dist/QMX560USB-msvc.def"
# With a .def and no objects, lld-link writes the import library alone, named
# after the DLL of /out.
rm -rf "$bin/dist/coff" && mkdir -p "$bin/dist/coff"
lld-link /machine:x86 /def:"$bin/dist/QMX560USB-msvc.def" /out:"$bin/dist/coff/QMX560USB.dll" >/dev/null
[ ! -f "$bin/dist/coff/QMX560USB.dll" ] || { echo "make_dist.sh: lld-link wrote a DLL" >&2; exit 1; }
mv "$bin/dist/coff/QMX560USB.lib" "$stage/lib/QMX560USB.lib"

# Check it: every export of the .def, and nothing else, imported by its exact
# name from QMX560USB.dll, under the symbol a 32-bit C compiler makes for it
# (_Name for the __cdecl calls, _Name@N for the two __stdcall calls).
listed=$(llvm-readobj "$stage/lib/QMX560USB.lib" | awk '
  /^File: / { dll = $2 } /^Name type: / { type = $3 }
  /^Symbol: / && $2 !~ /^__imp_/ && type != "" {
    sym = $2; imp = sym
    if (type == "noprefix") sub(/^_/, "", imp)
    else if (type != "name") imp = "?" type
    print dll, sym, imp; type = "" }' | sort)
expected=$(grep -E '^[[:space:]]+[A-Za-z_]' "$src/resources/qmx560usb.def" | awk '
  { name = $1; sym = (name ~ /@/) ? name : "_" name; print "QMX560USB.dll", sym, name }' | sort)
if [ "$listed" != "$expected" ]; then
  diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$listed") >&2 || true
  echo "make_dist.sh: QMX560USB.lib does not import exactly the DLL's exports (- expected, + in the library)" >&2
  exit 1
fi

(cd "$bin/dist" && zip -qr -X "$name.zip" "$name")
echo "$bin/dist/$name.zip"
