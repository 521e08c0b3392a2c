#!/bin/sh
# Builds everything, the framework included, under a sanitizer in its own
# folder and runs the tests there. Any report fails the test it happens in.
#   ./scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                the whole suite            (build-asan/)
#   ./scripts/sanitize.sh tsan   ThreadSanitizer, the suites labelled
#                                "threaded": engine, session, sandbox,
#                                preview                    (build-tsan/)
#   ./scripts/sanitize.sh asan --host-only
#                                only the program itself under the sanitizers
#                                (build-asan/VornVstHost), run by the whole
#                                suite of ./build: far quicker to build, and
#                                it covers every end-to-end test
# Further arguments go to ctest (e.g. -R Sandbox). Suppressions, each for a
# finding inside the framework, a system library or a plug-in, live in
# tests/sanitizers/; modules are kept loaded (keep-modules.c) so that a
# plug-in's own leak names its module.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=${1:-}
[ $# -gt 0 ] && shift
supp="$root/tests/sanitizers"

case "$mode" in
asan)
    sanitize="address,undefined"
    # A plug-in that crashes on purpose is the program's own crash handler's
    # to report, so the sanitizer leaves fatal signals alone; memory errors
    # are caught by the instrumentation, not by signals.
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_stack_use_after_return=0:strict_string_checks=1:verify_asan_link_order=0"
    export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
    tests=""
    ;;
tsan)
    sanitize="thread"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:handle_segv=0:handle_sigbus=0:handle_abort=0:suppressions=$supp/tsan.supp"
    # The suites labelled "threaded": engine, session, sandbox and preview.
    tests="-L threaded"
    ;;
*)
    echo "usage: $0 asan [--host-only] | tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

host_only=false
if [ "${1:-}" = "--host-only" ]; then
    [ "$mode" = asan ] || { echo "--host-only is for asan: the thread sanitizer must see the plug-ins' locks too" >&2; exit 2; }
    host_only=true
    shift
fi

./scripts/install-deps.sh
build="build-$mode"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_SANITIZE="$sanitize" -DVORN_BUILD_BENCH=OFF >/dev/null
jobs="${VORN_JOBS:-$(nproc)}"
if $host_only; then
    nice cmake --build "$build" -j "$jobs" --target VornVstHost
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    nice cmake --build build -j "$jobs"
    export VORN_TEST_HOST="$root/$build/VornVstHost"
else
    nice cmake --build "$build" -j "$jobs"
fi
cc -shared -fPIC -o "$build/keep-modules.so" tests/sanitizers/keep-modules.c
export LD_PRELOAD="$root/$build/keep-modules.so"
# A forked child that has not yet started its program can hang for good in
# the thread sanitizer's runtime (forked while another thread held one of
# the runtime's locks; the framework's window code forks to ask the desktop
# for its colour scheme) and outlive its test, spinning. Whatever of this
# build still runs when the tests end is listed and ended.
end_leftovers() {
    pids=$(pgrep -f "^$root/$build/" || true)
    [ -n "$pids" ] || return 0
    echo "Left behind by the tests, now ended:" >&2
    ps -o pid,etime,args -p "$(echo $pids | tr ' ' ',')" >&2 || true
    kill -KILL $pids 2>/dev/null || true
}
trap end_leftovers EXIT
if $host_only; then cd build; else cd "$build"; fi
# Sanitized programs run several times slower: the tests get longer limits.
ctest --output-on-failure --timeout 2400 -j "$(nproc)" $tests "$@"
