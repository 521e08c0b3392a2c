#!/bin/sh
# A sound card without hardware, for tests that play audio: a jackd dummy
# server, and an ALSA default device routed into it by the ALSA jack plug-in.
#
#   virtual-audio.sh start DIR NAME RATE [MODE]
#                                          starts server NAME at RATE Hz; writes
#                                          DIR/home/.asoundrc and DIR/env. MODE
#                                          "fixed" (the default): the device
#                                          offers only RATE, like a sound card
#                                          fixed at that rate; "converting":
#                                          ALSA converts any rate a program
#                                          asks for, like a card with many rates
#   virtual-audio.sh stop DIR              stops the server started in DIR
#
# A program that should play on it runs with the variables of DIR/env
# (HOME pointing at DIR/home and JACK_DEFAULT_SERVER=NAME); the playback ports
# system:playback_1 and system:playback_2 carry what it plays, so a JACK
# client such as jack_rec can record it.
set -eu

command=$1
dir=$2

case "$command" in
start)
    name=$3
    rate=$4
    mode=${5:-fixed}
    mkdir -p "$dir/home"
    case "$mode" in
    # The plug converts sample formats but not the rate ("unchanged").
    fixed) slave='slave { pcm "j" rate "unchanged" }' ;;
    converting) slave='slave.pcm "j"' ;;
    *) echo "virtual-audio: MODE is fixed or converting" >&2; exit 2 ;;
    esac
    cat > "$dir/home/.asoundrc" <<ASOUND
pcm.!default { type plug $slave }
pcm.j { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }
ASOUND
    printf 'HOME=%s\nJACK_DEFAULT_SERVER=%s\nJACK_NO_START_SERVER=1\n' "$dir/home" "$name" > "$dir/env"
    JACK_NO_AUDIO_RESERVATION=1 jackd -n "$name" --no-realtime -d dummy -r "$rate" -p 256 \
        > "$dir/jackd.log" 2>&1 &
    echo $! > "$dir/jackd.pid"
    # Ready once a client can connect. A JACK client's notification socket is
    # named after the client alone, not its server: two clients of one name,
    # even on different servers, take each other's socket and one is dropped
    # in its handshake. So the waiting client carries the server's name.
    ready=false
    for _ in 1 2 3; do
        if JACK_DEFAULT_SERVER=$name JACK_NO_START_SERVER=1 timeout 20 jack_wait -s "$name" -n "wait_$name" -w -t 15 > /dev/null 2>&1; then
            ready=true
            break
        fi
        kill -0 "$(cat "$dir/jackd.pid")" 2> /dev/null || break
        sleep 0.5
    done
    if ! $ready; then
        cat "$dir/jackd.log" >&2
        kill "$(cat "$dir/jackd.pid")" 2> /dev/null || true
        echo "virtual-audio: jackd server $name did not start" >&2
        exit 1
    fi
    ;;
stop)
    if [ -f "$dir/jackd.pid" ]; then
        pid=$(cat "$dir/jackd.pid")
        kill "$pid" 2> /dev/null || true
        # Give it a moment to remove its shared-memory files, then insist.
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$pid" 2> /dev/null || break
            sleep 0.2
        done
        # Only a server that is still there: an ended one's id may be another process's now.
        if kill -0 "$pid" 2> /dev/null; then
            kill -9 "$pid" 2> /dev/null || true
        fi
        rm -f "$dir/jackd.pid"
    fi
    ;;
*)
    echo "usage: virtual-audio.sh start DIR NAME RATE | stop DIR" >&2
    exit 2
    ;;
esac
