#!/usr/bin/env bash
# performance.sh - what `make bench` runs: every benchmark, then docs/PERFORMANCE.md
# from that run. Every Google Benchmark program (build/bin/bench_*) that no
# bench/run_*.sh runs is run here with its results in JSON; every bench/run_*.sh
# (whole-process runs) is run with its output kept; then bench/performance_report.py
# writes the report, each figure beside its peer or limit, and gnuplot draws the
# throughput of download, upload and the raw loops against the file size.
#   bench/performance.sh [BUILD_DIR [REPORT]]   (default: build docs/PERFORMANCE.md)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
report=${2:-$root/docs/PERFORMANCE.md}
results=$build/bench-results
rm -rf "$results"
mkdir -p "$results" "$(dirname "$report")"

for tool in python3 gnuplot mcopy mdir mmd; do
  command -v "$tool" >/dev/null || { echo "performance.sh: $tool is missing (bash scripts/deps.sh installs it)" >&2; exit 1; }
done

# The machine the figures come from.
{
  echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
  echo "cores=$(nproc)"
  echo "memory=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
  echo "system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME"), Linux $(uname -r)"
  echo "load=$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "mtools=$(mcopy --version 2>/dev/null | head -1)"
} >"$results/machine.txt"

status=0
for program in "$build"/bin/bench_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  if grep -qs "$name" "$root"/bench/run_*.sh; then continue; fi  # a script runs it
  echo "== $name"
  if ! "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json | tee "$results/$name.txt"; then
    echo "performance.sh: $name failed" >&2
    status=1
  fi
done
# The scripts find the build through the environment.
export QMX560_BUILD=$build QMX560_CLI=$build/bin/qmx560
for script in "$root"/bench/run_*.sh; do
  [ -f "$script" ] || continue
  name=$(basename "$script" .sh)
  echo "== $name"
  if ! bash "$script" >"$results/$name.txt" 2>"$results/$name.err"; then
    echo "performance.sh: $name failed (see $results/$name.err)" >&2
    status=1
  fi
  cat "$results/$name.txt"
done

python3 "$root/bench/performance_report.py" "$results" "$report"
plot=$(dirname "$report")/throughput.png
if [ -s "$results/throughput.dat" ]; then
  gnuplot -e "datafile='$results/throughput.dat'; output='$plot'" "$root/bench/throughput.gnuplot"
fi
if [ -s "$results/batch_scale.dat" ]; then
  gnuplot -e "datafile='$results/batch_scale.dat'; output='$(dirname "$report")/batch_scale.png'" "$root/bench/batch_scale.gnuplot"
fi
echo "performance.sh: wrote $report and $plot"
exit $status
