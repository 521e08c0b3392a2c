#!/bin/sh
# An X11 display without a screen, for tests that open windows.
#
#   virtual-display.sh start DIR   starts Xvfb on a free display number and
#                                  writes DIR/display (e.g. ":17")
#   virtual-display.sh stop DIR    stops it
set -eu

command=$1
dir=$2

case "$command" in
start)
    mkdir -p "$dir"
    rm -f "$dir/display.number"
    # -displayfd lets the server pick a free number and tell us which.
    # -noreset keeps atoms (such as the window-manager protocol atoms) alive
    # when the last client disconnects, as a desktop session does.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3> "$dir/display.number" > "$dir/xvfb.log" 2>&1 &
    echo $! > "$dir/xvfb.pid"
    for _ in $(seq 1 100); do
        if [ -s "$dir/display.number" ]; then
            printf ':%s\n' "$(head -n 1 "$dir/display.number")" > "$dir/display"
            exit 0
        fi
        sleep 0.1
    done
    cat "$dir/xvfb.log" >&2
    echo "virtual-display: Xvfb did not start" >&2
    exit 1
    ;;
stop)
    if [ -f "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2> /dev/null || true
        rm -f "$dir/xvfb.pid"
    fi
    ;;
*)
    echo "usage: virtual-display.sh start DIR | stop DIR" >&2
    exit 2
    ;;
esac
