#!/usr/bin/env bash
# The MOD, S3M and IT songs of a directory, rendered by a vuqplay binary
# (first 20 s, the tracker's rules) and compared with libopenmpt's render by
# vuq_peer_likeness: one line per song with its loudness and spectrum
# likeness. Running it with two binaries compares a change. With
# VUQ_PER_CHANNEL=1 each channel is also compared alone (the others muted
# on both sides), one line per channel under its song.
#
# Usage: bench/peer_likeness.sh [VUQPLAY] [CORPUS] [LIKENESS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vuqplay=${1:-$root/build/vuqplay}
corpus=${2:-$root/../shared/corpus}
likeness=${3:-$root/build/bench/vuq_peer_likeness}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "2,3,...,N" without `solo`: the channels to mute so that only it sounds.
others() {
    local solo=$1 count=$2 list="" c
    for ((c = 1; c <= count; ++c)); do
        [ "$c" -eq "$solo" ] || list+="${list:+,}$c"
    done
    printf '%s' "$list"
}

for song in "$corpus"/*.mod "$corpus"/*.s3m "$corpus"/*.it; do
    [ -e "$song" ] || continue
    name=$(basename "$song")
    if ! "$vuqplay" render --seconds 20 -o "$work/song.wav" "$song" 2>/dev/null; then
        printf '%-28s vuqplay refused it\n' "$name"
        continue
    fi
    printf '%-28s %s\n' "$name" "$("$likeness" "$song" "$work/song.wav" 20 || echo refused)"
    [ "${VUQ_PER_CHANNEL:-0}" = 1 ] || continue
    channels=$("$vuqplay" info "$song" 2>/dev/null | sed -n 's/^channels \([0-9]*\),.*/\1/p')
    for ((c = 1; c <= ${channels:-0}; ++c)); do
        muted=$(others "$c" "$channels")
        if [ -n "$muted" ]; then
            "$vuqplay" render --seconds 20 --mute "$muted" -o "$work/solo.wav" "$song" 2>/dev/null || continue
        else
            cp "$work/song.wav" "$work/solo.wav"
        fi
        printf '  channel %-18s %s\n' "$c" "$("$likeness" "$song" "$work/solo.wav" 20 "$c" 2>/dev/null || echo silent)"
    done
done
