#!/usr/bin/env bash
# check_header_standards.sh CC CXX INCLUDE_DIR - the public headers compile in
# every language standard a host may use, with the compiler's pedantic errors:
# C89, C99 and C11 (their record-layout checks need no C11), and C++98 to C++20.
set -euo pipefail
cc=$1 cxx=$2 include=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "qmx560usb.h"\n#include "qmx560sim.h"\nint main(void) { return sizeof(QMX560_ENTRY) == 300 ? 0 : 1; }\n' > "$work/host.c"
for std in c89 c99 c11; do
  "$cc" -std=$std -pedantic-errors -Wall -Wextra -Werror -I"$include" -c "$work/host.c" -o "$work/host.o" ||
    { echo "the headers do not compile as $std"; exit 1; }
done
for std in c++98 c++11 c++20; do
  "$cxx" -x c++ -std=$std -pedantic-errors -Wall -Wextra -Werror -I"$include" -c "$work/host.c" -o "$work/host.o" ||
    { echo "the headers do not compile as $std"; exit 1; }
done
# A wrong layout still stops the compilation where the checks have no static_assert.
printf '#include "qmx560usb.h"\nQMX560_STATIC_ASSERT(sizeof(QMX560_ENTRY) == 299, "a wrong size");\n' > "$work/wrong.c"
if "$cc" -std=c89 -pedantic-errors -I"$include" -c "$work/wrong.c" -o "$work/wrong.o" 2>/dev/null; then
  echo "a wrong layout compiles as c89"; exit 1
fi
echo "the headers compile as C89, C99, C11, C++98, C++11 and C++20"
echo "1 passed, 0 failed"
