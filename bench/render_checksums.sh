#!/usr/bin/env bash
# Render checksums: every song of the corpus, converted with the tracker's
# rules and without them (--plain), and the built-in song, rendered by a
# vuqplay for a fixed time; one SHA-256 of the WAV file a line. A change that
# must not alter a sample is run before and after, and the two lists compared.
#
# Usage: bash bench/render_checksums.sh VUQPLAY [SECONDS] [corpus directory]
# The corpus defaults to VUQ_CORPUS_DIR or ../shared/corpus beside the
# checkout; songs the converter refuses are listed as refused.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
vuqplay=$(realpath "${1:?usage: render_checksums.sh VUQPLAY [SECONDS] [CORPUS]}")
seconds=${2:-30}
corpus=${3:-${VUQ_CORPUS_DIR:-$source_dir/../shared/corpus}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sum_of() { sha256sum "$1" | cut -c1-16; }

"$vuqplay" render --seconds "$seconds" -o "$work/builtin.wav" >/dev/null 2>&1
printf '%-40s %-8s %s\n' "(built-in song)" image "$(sum_of "$work/builtin.wav")"
if [[ ! -d $corpus ]]; then
    echo "no corpus at $corpus: the built-in song only" >&2
    exit 0
fi
for song in "$corpus"/*; do
    case $song in *.xm | *.mod | *.s3m | *.stm | *.it) ;; *) continue ;; esac
    name=$(basename "$song")
    for rules in tracker plain; do
        option=()
        [[ $rules == plain ]] && option=(--plain)
        if "$vuqplay" convert "${option[@]}" "$song" "$work/song.vuq" >/dev/null 2>&1 &&
            "$vuqplay" render --seconds "$seconds" -o "$work/song.wav" "$work/song.vuq" >/dev/null 2>&1; then
            printf '%-40s %-8s %s\n' "$name" "$rules" "$(sum_of "$work/song.wav")"
        else
            printf '%-40s %-8s %s\n' "$name" "$rules" refused
        fi
    done
done
