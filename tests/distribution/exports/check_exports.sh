#!/usr/bin/env bash
# check_exports.sh - the shared library exports exactly the calls its public headers
# declare: every QMX560USB_API function of qmx560usb.h and qmx560sim.h, nothing else.
set -euo pipefail
lib=$1 include=$2
declared=$(grep -hv '^ *#' "$include/qmx560usb.h" "$include/qmx560sim.h" |
  tr '\n' ' ' | grep -oE 'QMX560USB_API [^;(]*\(' | grep -oE '[A-Za-z0-9_]+ *\($' | tr -d ' (' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort -u)
if [ "$declared" != "$exported" ]; then
  echo "declared but not exported:"; comm -23 <(echo "$declared") <(echo "$exported")
  echo "exported but not declared:"; comm -13 <(echo "$declared") <(echo "$exported")
  exit 1
fi
echo "$(echo "$declared" | wc -l) exports, each declared in the public headers"
