#!/bin/sh
# Builds the libFuzzer targets (tests/fuzz) with clang-22 and runs each in
# turn for the given number of seconds (default 600), at the lowest priority.
# New corpus inputs collect in build/fuzz/corpus/<target>; an input that
# finds a fault is written to build/fuzz/findings/ and belongs, once fixed,
# in tests/fuzz/regressions/<target>/, which the normal test build replays.
#   scripts/fuzz.sh [seconds] [target...]    targets: Request Curve CommandQueue
set -eu
seconds="${1:-600}"
[ $# -gt 0 ] && shift
targets="${*:-Request Curve CommandQueue}"
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"

launcher=""
if command -v ccache >/dev/null 2>&1; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-22 -DCMAKE_BUILD_TYPE=Release $launcher >/dev/null
nice cmake --build "$build" -j2

mkdir -p "$build/findings"
for target in $targets; do
    mkdir -p "$build/corpus/$target"
    echo "== $target: $seconds s"
    nice -n 19 "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target-" \
        "$build/corpus/$target" "$root/tests/fuzz/seeds/$target" 2>&1 | grep -E "^#[0-9]+.*DONE|stat::|ERROR|SUMMARY|Test unit written|INFO: seed corpus" || true
    echo "corpus: $(ls "$build/corpus/$target" | wc -l) inputs"
done
