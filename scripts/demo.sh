#!/bin/sh
# Installs what is missing, builds the program and runs its main jobs on
# built-in defaults, printing each request and its result line.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh --target VornVstHost
host=build/VornVstHost
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
    printf '%s\n' "$1" > "$work/request.json"
    echo "request: $1"
    status=0
    "$host" "$work/request.json" || status=$?
    echo "exit status: $status"
    echo
}

run '{"action": "status"}'
run '{"action": "selftest"}'
