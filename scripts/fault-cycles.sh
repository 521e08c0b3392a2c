#!/bin/sh
# Runs the fault-cycle test with many cycles (default 100): one engine session
# whose sandboxed plug-in crashes, hangs and is killed while a mix plays,
# reloaded after each fault. Prints the session's footprint and resident
# memory before and after ("fault cycles:" lines) and any failure.
#   ./scripts/fault-cycles.sh [cycles]
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh --target session_fault_tests VornVstHost >/dev/null
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
VORN_FAULT_CYCLES=${1:-100} ctest --test-dir build --output-on-failure --verbose --timeout 7200 \
    -R SessionFaultCycles >"$log" 2>&1 || status=$?
grep -E "fault cycles:|Failure|exception|Expected|Which is|before:|after:|tests passed" "$log" || cat "$log"
exit "$status"
