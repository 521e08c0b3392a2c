#!/bin/sh
# An X11 display without a screen, for tests that open windows.
#
#   virtual-display.sh start DIR   starts Xvfb on a free display number and
#                                  writes DIR/display (e.g. ":64")
#   virtual-display.sh stop DIR    stops it
set -eu

command=$1
dir=$2

case "$command" in
start)
    mkdir -p "$dir"
    # Display numbers from 64 up. A program that finds no DISPLAY may fall
    # back to :0 (the framework's plug-ins do): it must not find a test's
    # server there, since that server ends with its tests and takes every
    # program connected to it along.
    number=64
    while [ "$number" -lt 200 ]; do
        if [ -e "/tmp/.X$number-lock" ]; then
            number=$((number + 1))
            continue
        fi
        rm -f "$dir/display.number"
        # -displayfd tells us when the server is ready; a number another
        # server took meanwhile makes this one exit, and the next is tried.
        # -noreset keeps atoms (such as the window-manager protocol atoms)
        # alive when the last client disconnects, as a desktop session does.
        Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
            3> "$dir/display.number" > "$dir/xvfb.log" 2>&1 &
        pid=$!
        for _ in $(seq 1 100); do
            if [ -s "$dir/display.number" ]; then
                echo "$pid" > "$dir/xvfb.pid"
                printf ':%s\n' "$number" > "$dir/display"
                exit 0
            fi
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.1
        done
        if kill -0 "$pid" 2> /dev/null; then
            kill "$pid" 2> /dev/null || true
            break
        fi
        number=$((number + 1))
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
