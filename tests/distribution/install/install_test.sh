#!/usr/bin/env bash
# install_test.sh - installs the build tree into a fresh prefix and builds a small
# consumer project against it twice: through the CMake package and through
# pkg-config. Each consumer then opens the simulated player.
#   install_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -euo pipefail
src=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log"
for f in include/qmx560usb.h include/qmx560sim.h bin/qmx560 lib/pkgconfig/qmx560usb.pc \
         lib/cmake/qmx560usb/qmx560usbConfig.cmake lib/udev/rules.d/70-qmx560.rules share/man/man1/qmx560.1 \
         share/bash-completion/completions/qmx560 share/zsh/vendor-completions/_qmx560; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
ls "$prefix"/lib/libqmx560usb.so* >/dev/null
grep -q 'TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-qmx560.rules"
grep -q 'ATTR{idVendor}=="11bb", ATTR{idProduct}=="9003"' "$prefix/lib/udev/rules.d/70-qmx560.rules"
grep -q 'ATTR{idVendor}=="04e8", ATTR{idProduct}=="1003"' "$prefix/lib/udev/rules.d/70-qmx560.rules"

# Under a system prefix the udev rules go where the system's udev reads them.
udevdir=$(pkg-config --variable=udevdir udev 2>/dev/null || true)
DESTDIR=$work/stage cmake --install "$build" --prefix /usr/local >"$work/install-system.log"
[ -e "$work/stage${udevdir:-/usr/lib/udev}/rules.d/70-qmx560.rules" ] || { echo "udev rules not in the system's folder"; exit 1; }
[ ! -e "$work/stage/usr/local/lib/udev" ] || { echo "udev rules under /usr/local, where udev does not read"; exit 1; }

# Through the CMake package.
cmake -S "$src/tests/distribution/install/consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_BUILD_RPATH="$prefix/lib" >"$work/cmake.log"
cmake --build "$work/cmake-build" >>"$work/cmake.log"
QMX560_SIM=$work/player-cmake "$work/cmake-build/consumer" | tee "$work/cmake-run.log"
grep -q '^firmware 0x14300$' "$work/cmake-run.log"

# Through pkg-config.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
pkg-config --exists qmx560usb
cc -o "$work/pc-consumer" "$src/tests/distribution/install/consumer/consumer.c" $(pkg-config --cflags --libs qmx560usb) \
   -Wl,-rpath,"$(pkg-config --variable=libdir qmx560usb)"
QMX560_SIM=$work/player-pc "$work/pc-consumer" | tee "$work/pc-run.log"
grep -q '^firmware 0x14300$' "$work/pc-run.log"
# Its libdir and includedir come from its prefix, so a tree moved elsewhere is found there.
grep -qx 'libdir=${prefix}/lib' "$prefix/lib/pkgconfig/qmx560usb.pc"
grep -qx 'includedir=${prefix}/include' "$prefix/lib/pkgconfig/qmx560usb.pc"
cp -a "$prefix" "$work/moved"
[ "$(PKG_CONFIG_PATH=$work/moved/lib/pkgconfig pkg-config --define-prefix --variable=includedir qmx560usb)" = \
  "$work/moved/include" ] || { echo "the pkg-config file does not move with its tree"; exit 1; }

# The installed client finds its library through its own run path.
QMX560_SIM= "$prefix/bin/qmx560" --sim "$work/player-cli" detect >/dev/null
# It needs no libfuse to start: the mount loads it when it starts, so a system
# without libfuse 3 runs every other command (a package of it depends on libfuse3-3
# by name, not through the program's links).
if readelf -d "$prefix/bin/qmx560" | grep -q 'NEEDED.*libfuse'; then
  echo "the installed client links libfuse: it does not start where libfuse 3 is missing"; exit 1
fi
echo "install test passed"
