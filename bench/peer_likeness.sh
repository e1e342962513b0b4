#!/usr/bin/env bash
# The MOD and S3M songs of a directory, rendered by a vuqplay binary (first
# 20 s, the tracker's rules) and compared with libopenmpt's render by
# vuq_peer_likeness: one line per song with its loudness and spectrum
# likeness. Running it with two binaries compares a change.
#
# Usage: bench/peer_likeness.sh [VUQPLAY] [CORPUS] [LIKENESS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vuqplay=${1:-$root/build/vuqplay}
corpus=${2:-$root/../shared/corpus}
likeness=${3:-$root/build/bench/vuq_peer_likeness}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for song in "$corpus"/*.mod "$corpus"/*.s3m; do
    [ -e "$song" ] || continue
    name=$(basename "$song")
    if "$vuqplay" render --seconds 20 -o "$work/song.wav" "$song" 2>/dev/null; then
        printf '%-28s %s\n' "$name" "$("$likeness" "$song" "$work/song.wav" 20 || echo refused)"
    else
        printf '%-28s vuqplay refused it\n' "$name"
    fi
done
