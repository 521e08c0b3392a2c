#!/bin/sh
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only runs dpkg-query and exits.
set -eu

PACKAGES="build-essential cmake ninja-build ccache pkg-config git patch
juce-modules-source libasound2-dev libfreetype-dev libfontconfig1-dev
libx11-dev libjack-jackd2-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxext-dev
libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libsndfile1-dev
clang-22 libclang-rt-22-dev
jackd2 libasound2-plugins alsa-utils xvfb x11-apps imagemagick sox ecasound python3
x42-plugins zam-plugins lilv-utils lv2file"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
echo "Installing:$missing" >&2
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
# jackd2 asks whether to enable real-time scheduling; answer no without a prompt.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >&2
