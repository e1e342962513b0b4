#!/usr/bin/env bash
# Whole-process render speed: `vuqplay render` against a program that does
# the same with libxmp and with libopenmpt (vuq_peer_render), on every XM
# song of the corpus (VUQ_BENCH_FORMAT=it: every IT song; mod, s3m alike). Each program runs once a song and is timed from start
# to exit (CPU seconds, user and system, from the shell's clock), rendering
# the same seconds of 44100 Hz 16-bit stereo into a WAV file under a private
# directory; loading, converting, writing and the process's start and exit
# all count. The table gives each ratio and their medians.
#
# Usage: bash bench/process_bench.sh BUILD_DIR [SECONDS] [corpus directory]
# BUILD_DIR holds vuqplay and bench/vuq_peer_render (built where libxmp and
# libopenmpt are installed). SECONDS defaults to 60.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:?usage: process_bench.sh BUILD_DIR [SECONDS] [CORPUS]}")
seconds=${2:-60}
corpus=${3:-${VUQ_CORPUS_DIR:-$source_dir/../shared/corpus}}
[[ -d $corpus ]] || { echo "process_bench: no corpus at $corpus" >&2; exit 1; }
[[ -x $build/bench/vuq_peer_render ]] || { echo "process_bench: $build/bench/vuq_peer_render not built" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cpu_seconds COMMAND...: the CPU seconds the command took, user and system.
cpu_seconds() {
    local TIMEFORMAT='%3U %3S' times
    times=$({ time "$@" >/dev/null 2>&1; } 2>&1) || return 1
    echo "$times" | awk '{ printf "%.3f", $1 + $2 }'
}

printf '%-28s %9s %9s %10s %8s %8s\n' song vuqplay libxmp libopenmpt /libxmp /openmpt
xmp_ratios=() openmpt_ratios=()
format=${VUQ_BENCH_FORMAT:-xm}
for song in "$corpus"/*."$format"; do
    [[ -e $song ]] || continue
    name=$(basename "$song" ".$format")
    vuq=$(cpu_seconds "$build/vuqplay" render --seconds "$seconds" -o "$work/vuq.wav" "$song") || continue
    xmp=$(cpu_seconds "$build/bench/vuq_peer_render" xmp "$song" "$seconds" "$work/xmp.wav") || xmp=-
    openmpt=$(cpu_seconds "$build/bench/vuq_peer_render" openmpt "$song" "$seconds" "$work/openmpt.wav") || openmpt=-
    ratio() { [[ $1 == - ]] && { echo -; return; }; echo "$1 $vuq" | awk '{ printf "%.2f", $1 / ($2 > 0 ? $2 : 0.001) }'; }
    rx=$(ratio "$xmp")
    ro=$(ratio "$openmpt")
    [[ $rx != - ]] && xmp_ratios+=("$rx")
    [[ $ro != - ]] && openmpt_ratios+=("$ro")
    printf '%-28.28s %9s %9s %10s %7sx %7sx\n' "$name" "$vuq" "$xmp" "$openmpt" "$rx" "$ro"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-28s %9s %9s %10s %7sx %7sx\n' "median (CPU s; speed ratio)" "" "" "" \
    "$(median "${xmp_ratios[@]}")" "$(median "${openmpt_ratios[@]}")"
