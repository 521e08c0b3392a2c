#!/bin/sh
# The session tests' display: Xvfb (tests/support/virtual-display.sh) plus
# the window-manager protocol atoms a desktop would have, held for its life.
#
#   display-fixture.sh start DIR ATOMS_TOOL | stop DIR
set -eu
here=$(dirname "$0")
case "$1" in
start)
    sh "$here/../support/virtual-display.sh" start "$2"
    DISPLAY=$(cat "$2/display") "$3" > "$2/atoms.out" 2>&1 &
    echo $! > "$2/atoms.pid"
    for _ in $(seq 1 100); do
        grep -q ready "$2/atoms.out" && exit 0
        sleep 0.1
    done
    cat "$2/atoms.out" >&2
    exit 1
    ;;
stop)
    if [ -f "$2/atoms.pid" ]; then
        kill "$(cat "$2/atoms.pid")" 2> /dev/null || true
        rm -f "$2/atoms.pid"
    fi
    sh "$here/../support/virtual-display.sh" stop "$2"
    ;;
esac
