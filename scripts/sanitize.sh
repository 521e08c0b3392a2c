#!/bin/sh
# Builds everything, the framework included, under a sanitizer in its own
# folder and runs the tests there. Any report fails the test it happens in.
#   ./scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                the whole suite            (build-asan/)
#   ./scripts/sanitize.sh tsan   ThreadSanitizer, the suites labelled
#                                "threaded": engine, session, sandbox,
#                                preview                    (build-tsan/)
# Further arguments go to ctest (e.g. -R Sandbox). Suppressions, each for a
# finding inside the framework or a system library, live in tests/sanitizers/.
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
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0:detect_stack_use_after_return=0:strict_string_checks=1"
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
    echo "usage: $0 asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac

./scripts/install-deps.sh
build="build-$mode"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVORN_SANITIZE="$sanitize" -DVORN_BUILD_BENCH=OFF >/dev/null
nice cmake --build "$build" -j "${VORN_JOBS:-$(nproc)}"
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
cd "$build"
# Sanitized programs run several times slower: the tests get longer limits.
ctest --output-on-failure --timeout 2400 -j "$(nproc)" $tests "$@"
