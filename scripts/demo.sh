#!/bin/sh
# Installs what is missing, builds the program and runs its main jobs on
# built-in defaults, printing each request and its result line.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh --target VornVstHost >/dev/null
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

# What the host supports, then its self-test through the built-in test plug-in.
run '{"action": "status"}'
run '{"action": "selftest"}'

# A two-second mix of built-in effects: a 220 Hz tone through an equaliser and
# a chorus, pink noise through a swept filter, a limiter on the master, and the
# master's spectrum in the reply. Mono assets, 32-bit float.
sox -q -n -r 48000 -c 1 -t f32 "$work/tone.raw" synth 2 sine 220 gain -6
sox -q -n -r 48000 -c 1 -t f32 "$work/noise.raw" synth 2 pinknoise gain -12
run '{"action": "mixtest", "sampleRate": 48000,
  "assets": [{"id": 1, "channels": 1, "frames": 96000, "path": "'"$work"'/tone.raw"},
             {"id": 2, "channels": 1, "frames": 96000, "path": "'"$work"'/noise.raw"}],
  "mix": {"sampleRate": 48000, "tempo": 120, "timeSig": {"num": 4, "den": 4}, "length": 96000,
    "tracks": [
      {"clips": [{"asset": 1, "start": 0, "offset": 0, "length": 96000, "fadeIn": 480, "fadeOut": 4800, "gain": 1}],
       "gain": 1, "pan": -0.3, "audible": true,
       "chain": [{"fx": "eq", "slot": "eq", "params": {"lowCut": 40, "mid1Gain": 3, "mid1Freq": 800, "mid1Q": 1, "highCut": 18000}},
                 {"fx": "chorus", "slot": "chorus", "params": {"rate": 0.8, "depth": 3, "delay": 12, "mix": 0.4}}]},
      {"clips": [{"asset": 2, "start": 0, "offset": 0, "length": 96000, "fadeIn": 4800, "fadeOut": 4800, "gain": 1}],
       "gain": 0.8, "pan": 0.3, "audible": true,
       "chain": [{"fx": "filter", "slot": "sweep", "params": {"type": 0, "cutoff": 1200, "resonance": 2, "lfoRate": 0.5, "lfoDepth": 2}}]}],
    "master": {"chain": [{"fx": "limiter", "slot": "limit", "params": {"gain": 3, "ceiling": -1, "release": 50}}]}},
  "frames": 96000, "block": 512, "scope": -1, "outputPath": "'"$work"'/mix.raw"}'

# A few seconds of a live engine session: the reference client loads two
# tones, plays them through a mix of built-in effects on the audio device and
# prints the events it receives, ending with the levels it heard. Without an
# audio device the session plays on a virtual one (a jackd dummy server
# reached through ALSA's default device), started here and stopped after.
echo "live engine session (examples/engine_session.py):"
status=0
python3 examples/engine_session.py --host "$host" --seconds 3 > "$work/session.txt" 2>&1 || status=$?
if [ "$status" != 0 ] && grep -q "No audio output device" "$work/session.txt"; then
    echo "(no audio device here: playing on a virtual one)"
    server="vorn_demo_$$"
    sh tests/support/virtual-audio.sh start "$work/audio" "$server" 48000
    trap 'sh tests/support/virtual-audio.sh stop "$work/audio"; rm -rf "$work"' EXIT
    status=0
    env $(cat "$work/audio/env") python3 examples/engine_session.py --host "$host" --seconds 3 \
        > "$work/session.txt" 2>&1 || status=$?
fi
cat "$work/session.txt"
echo "exit status: $status"
