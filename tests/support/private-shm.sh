#!/bin/sh
# Runs a program in a mount namespace of its own whose /dev/shm is a new
# tmpfs of SIZE, with a jackd dummy server of its own inside (JACK keeps its shared
# memory and sockets in /dev/shm, so the servers outside are out of reach):
#
#   private-shm.sh DIR SIZE PROGRAM ARGUMENT...
#
# The program replaces this script's process (same process id). DIR receives
# the server's files; stop the server with `virtual-audio.sh stop DIR`. The
# namespace ends with the last process in it. Exits 125 when no namespace or
# tmpfs can be made (it takes root), 124 when the server does not start.
set -eu
support=$(cd "$(dirname "$0")" && pwd)
dir=$1
size=$2
shift 2
exec unshare --mount --propagation private sh -c '
    support=$1 dir=$2 size=$3
    shift 3
    mount -t tmpfs -o size="$size" vorn-private-shm /dev/shm || exit 125
    sh "$support/virtual-audio.sh" start "$dir" "vorn_private_$$" 48000 >&2 || exit 124
    set -a
    . "$dir/env"
    set +a
    exec "$@"' private-shm "$support" "$dir" "$size" "$@" || exit 125
