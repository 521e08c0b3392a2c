#!/bin/sh
# Builds everything against JUCE 8 in ./build-juce8 and runs the test suite
# there (the default build uses Debian's JUCE 7).
#
#   scripts/test-juce8.sh [juce-8 tarball or checkout] [ctest arguments...]
#
# The framework comes from ../shared/juce-8.0.6.tar.xz unless a tarball or an
# extracted checkout is given; a tarball is extracted once to ../juce-8.0.6,
# outside the repository.
set -eu
cd "$(dirname "$0")/.."
source="${1:-../shared/juce-8.0.6.tar.xz}"
[ $# -gt 0 ] && shift

if [ -d "$source" ]; then
    juce_dir="$(cd "$source" && pwd)"
else
    juce_dir="$(cd .. && pwd)/juce-8.0.6"
    if [ ! -f "$juce_dir/CMakeLists.txt" ]; then
        mkdir -p "$juce_dir"
        tar -xJf "$source" -C "$juce_dir" --strip-components=1
    fi
fi

cmake -S . -B build-juce8 -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_JUCE_DIR="$juce_dir" >/dev/null
cmake --build build-juce8 -j "$(nproc)"
ctest --test-dir build-juce8 --output-on-failure --timeout 1200 -j "$(nproc)" "$@"
