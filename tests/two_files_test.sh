#!/usr/bin/env bash
# The player's two-file form: it builds without a warning under GCC and
# Clang at -O2 and -Os, with the sound device and without it (and without
# exceptions and run-time types), and a host built from it with nothing but
# the compiler renders the very bytes of vuqplay render.
#
#   two_files_test.sh SOURCE_DIR TWO_FILES_DIR VUQPLAY SONG.vuq
set -euo pipefail
source_dir=$1 two_files=$2 vuqplay=$3 song=$4

fail() { echo "two_files: $*" >&2; exit 1; }
[ -n "$(command -v g++)" ] || { echo "two_files: skipped: g++ is not installed"; exit 77; }
compilers=(g++)
if [ -n "$(command -v clang++)" ]; then compilers+=(clang++); else echo "two_files: clang++ is not installed, GCC only"; fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$two_files/vuq_player.h" "$two_files/vuq_player.cpp" "$source_dir/examples/two_files/host.cpp" "$tmp/"
cd "$tmp"

# The two files are what the script writes from the sources now.
bash "$source_dir/scripts/amalgamate.sh" "$source_dir" "$tmp/fresh"
cmp -s fresh/vuq_player.cpp vuq_player.cpp && cmp -s fresh/vuq_player.h vuq_player.h \
    || fail "the two files in the build are not those of the sources; rebuild"

warnings="-Wall -Wextra -Wpedantic -Werror"
for cxx in "${compilers[@]}"; do
    for level in -O2 -Os; do
        for device in "" -DVUQ_PLAYER_NO_DEVICE; do
            $cxx -std=c++20 $level $device $warnings -c vuq_player.cpp -o "player$level$device.o" 2>"build.log" \
                || { cat build.log; fail "$cxx $level $device: vuq_player.cpp does not build cleanly"; }
        done
    done
done
# Game builds often go without exceptions and run-time types.
g++ -std=c++20 -Os -fno-exceptions -fno-rtti $warnings -c vuq_player.cpp -o player-bare.o 2>build.log \
    || { cat build.log; fail "vuq_player.cpp does not build without exceptions and run-time types"; }
[ "$(size player-Os.o | awk 'NR == 2 { print $1 }')" -gt 0 ] || fail "the -Os build holds no code"
echo "two_files: code at -Os with g++: $(size player-Os.o | awk 'NR == 2 { print $1 }') bytes, pull API alone" \
    "$(size player-Os-DVUQ_PLAYER_NO_DEVICE.o | awk 'NR == 2 { print $1 }') bytes"

# The host as its comment tells to build it, and once without the device.
c++ -std=c++20 -O2 host.cpp vuq_player.cpp -o host 2>build.log || { cat build.log; fail "the host does not build"; }
c++ -std=c++20 -O2 -DVUQ_PLAYER_NO_DEVICE host.cpp vuq_player.cpp -o host_pull 2>build.log \
    || { cat build.log; fail "the host without the device does not build"; }

"$vuqplay" render --seconds 12 -o - "$song" | tail -c +45 >render.raw
[ -s render.raw ] || fail "vuqplay render gave nothing"
for host in host host_pull; do
    "./$host" "$song" "$host.raw" 12 || fail "$host failed"
    cmp "$host.raw" render.raw || fail "$host rendered other bytes than vuqplay render"
done
# A damaged image is refused with the reason.
head -c 100 "$song" >short.vuq
./host short.vuq never.raw 1 2>refused.log && fail "the host played a damaged image"
grep -q "^host: short.vuq: ." refused.log || fail "the host refused a damaged image without saying why"
echo "two_files: built cleanly, rendered as vuqplay does"
