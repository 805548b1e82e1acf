#!/usr/bin/env bash
# demo.sh - the demonstration `make demo` runs after building.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/bin
echo "== the library starts and looks for a player =="
"$bin/qmx560_hello"
