#!/usr/bin/env bash
# run.sh - builds the fuzz targets into build-fuzz/ (clang, its fuzzer runtime,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one from its seed
# corpus in fuzz/corpus/<target>/, which keeps every finding as a regression case.
#
#   fuzz/run.sh brief      every corpus case once, then each target for a few
#                          seconds (make check)
#   fuzz/run.sh SECONDS    each target for SECONDS (make fuzz FUZZ_TIME=SECONDS)
#
# The corpus in the repository is only read: what a run finds new goes to a scratch
# folder, and a crash leaves its input as build-fuzz/findings/<target>-crash-*, to be
# copied into fuzz/corpus/<target>/ once the fault is mended. Without clang's fuzzer
# runtime the run is skipped, and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-brief}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! command -v clang++ >/dev/null || ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz: skipped: clang++ with its fuzzer runtime (-fsanitize=fuzzer) is not installed"
  exit 0
fi

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMX560_FUZZ=ON \
    -DQMX560_DEBUG_ASSERTS=ON -DQMX560_BUILD_TESTS=OFF -DQMX560_BUILD_BENCH=OFF >/dev/null
fi
targets=()
for source in fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

if [ "$mode" = brief ]; then seconds=5; else seconds=$mode; fi
mkdir -p build-fuzz/findings
scratch=$(mktemp -d)
trap 'rm -rf "$probe" "$scratch"' EXIT
for target in "${targets[@]}"; do
  mkdir -p "$scratch/$target" "$scratch/tmp" "fuzz/corpus/$target"
  echo "fuzz: $target for ${seconds}s from $(ls "fuzz/corpus/$target" | wc -l) corpus cases"
  if ! TMPDIR="$scratch/tmp" "build-fuzz/bin/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target-" "$scratch/$target" "fuzz/corpus/$target" \
      >"build-fuzz/findings/$target.log" 2>&1; then
    tail -n 60 "build-fuzz/findings/$target.log"
    echo "fuzz: $target FAILED; its input is in build-fuzz/findings/"
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "build-fuzz/findings/$target.log" | tail -n 2 | sed 's/^/  /'
done
