#!/bin/sh
# Builds the fuzz targets with clang 22's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, then runs them side by side for
# SECONDS each (default 600). Targets: Request (the request file up to the
# first file access), Curve (automation curves), Mix (a mix document with
# in-memory assets, chains, curves and routing, rendered for a few blocks),
# CommandQueue (standard-input lines), EngineCommands (engine command lines),
# SandboxCommands (the sandbox host's command lines), SharedBlock (a shared
# block written by a hostile other side).
#   ./scripts/fuzz.sh [SECONDS [TARGET...]]
# Each run starts from the regression cases in tests/fuzz/<target>/ and grows
# a working corpus in build-fuzz/corpus/<target>/; a finding is written
# as build-fuzz/<target>-crash-*. Once it is fixed, copy the input into
# tests/fuzz/<target>/: the normal test suite replays every file there
# (FuzzReplay.<target>).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-Request Curve Mix CommandQueue EngineCommands SandboxCommands SharedBlock}

./scripts/install-deps.sh
./scripts/build.sh --target vorn_juce >/dev/null
out="$root/build-fuzz"
launcher=""
if command -v ccache >/dev/null; then launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
cmake -S tests/fuzz/libfuzzer -B "$out" -G Ninja -DCMAKE_CXX_COMPILER=clang++-22 -DCMAKE_BUILD_TYPE=Release \
    -DVORN_SOURCE="$root" -DVORN_JUCE_LIBRARY="$root/build/libvorn_juce.a" $launcher >/dev/null
nice cmake --build "$out" -j "${VORN_JOBS:-$(nproc)}"

export ASAN_OPTIONS="detect_leaks=0:handle_abort=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
    export ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
fi
pids=""
for target in $targets; do
    mkdir -p "$out/corpus/$target"
    dictionary=""
    [ -f "tests/fuzz/$target.dict" ] && dictionary="-dict=$root/tests/fuzz/$target.dict"
    # Standard output closed: the targets' answer lines would only slow them
    # down. Absolute folders: a target may change its working folder.
    "$out/fuzz_$target" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 -timeout=20 \
        -rss_limit_mb=4096 -artifact_prefix="$out/$target-" $dictionary \
        "$out/corpus/$target" "$root/tests/fuzz/$target" >"$out/$target.log" 2>&1 &
    pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
for target in $targets; do
    echo "== $target"
    grep -E "^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|ERROR|SUMMARY" \
        "$out/$target.log" | tail -8
    echo "corpus: $(ls "$out/corpus/$target" | wc -l) files in build-fuzz/corpus/$target"
done
exit "$status"
