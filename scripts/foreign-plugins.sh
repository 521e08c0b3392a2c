#!/bin/sh
# Development check over VST3 and LV2 plug-ins nobody on this project wrote (not part
# of the test command): every class through "inspect", "render" (effects with
# noise, instruments with a note) and an engine session in this process and
# sandboxed (it plays, then its editor opens and is closed through the window
# system), on a virtual display and a virtual audio device. Prints a table:
# class, each path's outcome, latency, time.
#
#   scripts/foreign-plugins.sh [tarball or folder of .vst3 and .lv2 bundles]
#   scripts/foreign-plugins.sh /usr/lib/lv2     # every installed LV2 bundle
#
# The bundles come from ../shared/foreign-vst3.tar.xz unless a tarball or a
# folder is given; a tarball is unpacked into a scratch folder outside the
# repository, removed at the end with everything else the check started.
set -eu
cd "$(dirname "$0")/.."
source="${1:-../shared/foreign-vst3.tar.xz}"

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
cmake --build build -j "$(nproc)" --target VornVstHost vorn_x_windows vorn_x_protocol_atoms >&2

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vorn-foreign-plugins.XXXXXX")
cleanup() {
    sh tests/support/virtual-audio.sh stop "$scratch/audio" 2> /dev/null || true
    sh tests/session/display-fixture.sh stop "$scratch/display" 2> /dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT INT TERM

if [ -d "$source" ]; then
    bundles="$(cd "$source" && pwd)"
else
    [ -f "$source" ] || { echo "No bundles at $source" >&2; exit 1; }
    mkdir -p "$scratch/bundles"
    tar -xJf "$source" -C "$scratch/bundles"
    # The folder that holds the bundles (the tarball's top folder, if any).
    bundles=$(dirname "$(find "$scratch/bundles" -maxdepth 2 -name '*.vst3' | head -n 1)")
fi

sh tests/session/display-fixture.sh start "$scratch/display" "$(pwd)/build/tests/vorn_x_protocol_atoms"
sh tests/support/virtual-audio.sh start "$scratch/audio" "vorn_foreign_$$" 48000 converting

python3 scripts/foreign-plugins.py --host "$(pwd)/build/VornVstHost" --windows "$(pwd)/build/tests/vorn_x_windows" \
    --bundles "$bundles" --scratch "$scratch" --audio-env "$scratch/audio/env" --display "$(cat "$scratch/display/display")"
