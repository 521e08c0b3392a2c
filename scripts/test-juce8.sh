#!/bin/sh
# Builds everything against JUCE 8 in ./build-juce8 and runs the whole test
# suite there, real-time sanitizer tests included (the default build uses
# Debian's JUCE 7).
#
#   scripts/test-juce8.sh [juce-8 tarball or checkout] [ctest arguments...]
#
# The framework comes from ../shared/juce-8.0.6.tar.xz unless a tarball or an
# extracted checkout is given; a tarball is unpacked once into
# build-juce8/JUCE-8.0.6.
set -eu
cd "$(dirname "$0")/.."
source="${1:-../shared/juce-8.0.6.tar.xz}"
[ $# -gt 0 ] && shift
build=build-juce8

if [ -d "$source" ]; then
    juce_dir="$(cd "$source" && pwd)"
else
    [ -f "$source" ] || { echo "No JUCE 8 tarball at $source" >&2; exit 1; }
    mkdir -p "$build"
    juce_dir="$(pwd)/$build/JUCE-8.0.6"
    if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
        rm -rf "$juce_dir"
        mkdir -p "$juce_dir.partial"
        tar -xJf "$source" -C "$juce_dir.partial" --strip-components=1
        mv "$juce_dir.partial" "$juce_dir"
    fi
fi

jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_JUCE_DIR="$juce_dir" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure --timeout 1200 -j "$jobs" "$@"
