#!/usr/bin/env bash
# Installs vuq into a temporary prefix, builds the examples against it once
# through find_package and once through pkg-config, and plays the built-in
# song through sdl_pull into SDL's disk driver: the bytes its audio callback
# gave must be those of the offline render, from the first frame on. Then
# links an XM song into a program of its own with vuq_add_song, and with the
# Makefile rule: the program renders what vuqplay renders from the XM, and a
# changed XM is converted again. The two players of two_songs mix as the
# render says.
#
#   embedding_test.sh SOURCE_DIR BUILD_DIR CMAKE CC CXX EXAMPLE_XM
set -euo pipefail
source_dir=$1 build_dir=$2 cmake=$3 cc=$4 cxx=$5 example_xm=$6

fail() { echo "embedding: $*" >&2; exit 1; }
skip() { echo "embedding: skipped: $*"; exit 77; }
[ -n "$(command -v pkg-config)" ] || skip "pkg-config is not installed"
pkg-config --exists sdl2 || skip "the SDL2 development files are not installed"
[ -n "$(command -v make)" ] || skip "make is not installed"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Programs read an empty file of ours and write into files of ours, never
# into the machine's device files.
: >"$tmp/empty"
prefix=$tmp/prefix

"$cmake" --install "$build_dir" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install failed"; }
for file in bin/vuqplay include/vuq/vuq.h include/vuq/image_writer.h include/vuq/validator.h share/vuq/builtin.vuq \
    share/vuq/two_files/vuq_player.h share/vuq/two_files/vuq_player.cpp; do
    [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
library=$(find "$prefix" -name libvuq.a)
[ -n "$library" ] || fail "the install lacks libvuq.a"
pc_dir=$(dirname "$(find "$prefix" -name vuq.pc)")
song=$prefix/share/vuq/builtin.vuq

# The find_package route, with nothing of the build tree in sight.
"$cmake" -S "$source_dir/examples" -B "$tmp/cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "configuring the examples failed"; }
grep -qx "vuq_DIR:PATH=$prefix/.*" "$tmp/cmake/CMakeCache.txt" || fail "find_package(vuq) found a vuq outside the prefix"
"$cmake" --build "$tmp/cmake" -j2 >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the examples failed"; }

# The pkg-config route: the C example linked by the C compiler.
mkdir "$tmp/pc"
PKG_CONFIG_PATH=$pc_dir make -s -C "$source_dir/examples" OUT="$tmp/pc" CC="$cc" CXX="$cxx" \
    >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; fail "building the examples through pkg-config failed"; }

"$build_dir/vuqplay" render --seconds 10 -o - "$song" >"$tmp/render.wav"
[ "$(head -c 40 "$tmp/render.wav" | tail -c 4)" = data ] || fail "the render's WAV header is not 44 bytes long"
tail -c +45 "$tmp/render.wav" >"$tmp/render.raw"

# from_sound IN OUT: IN from its first frame that is not silent on. SDL writes
# silence while a device is still paused, so a loaded machine can put a
# buffer of zeros before the first callback's samples.
from_sound() {
    local first
    first=$(LC_ALL=C cmp "$1" /dev/zero 2>"$tmp/cmp.log" | sed -n 's/.* \(byte\|char\) \([0-9]*\).*/\2/p' || true)
    [ -n "$first" ] || fail "$1 holds nothing but silence"
    tail -c +$(( (first - 1) / 4 * 4 + 1 )) "$1" >"$2"
}
from_sound "$tmp/render.raw" "$tmp/render.sound"

# plays SDL_PULL SECONDS OUT: the bytes must be the render's first ones, and
# at least a second of them.
plays() {
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$3 "$1" "$song" "$2" <"$tmp/empty" >"$tmp/sdl.out" 2>"$tmp/sdl.log" \
        || { cat "$tmp/sdl.log"; fail "$1 failed"; }
    from_sound "$3" "$3.sound"
    local size
    size=$(stat -c %s "$3.sound")
    [ "$size" -ge 176400 ] || fail "$1 played $size bytes of sound in $2 seconds"
    cmp -n "$size" "$3.sound" "$tmp/render.sound" || fail "$1 played other samples than the offline render"
}
plays "$tmp/cmake/sdl_pull" 3 "$tmp/cmake.raw"
plays "$tmp/pc/sdl_pull" 1.5 "$tmp/pc.raw"

# two_songs: music and a jingle on two caller-owned players, mixed by the
# host. Up to the jingle's entry at 2 s the mix is the music alone, the
# render at the music's level; from there on the jingle sounds over it.
for route in cmake pc; do
    "$tmp/$route/two_songs" "$tmp/two_$route.wav" >"$tmp/two.log" || { cat "$tmp/two.log"; fail "two_songs failed"; }
    [ "$(stat -c %s "$tmp/two_$route.wav")" -eq $((44 + 8 * 176400)) ] || fail "two_songs wrote other than 8 seconds"
done
cmp "$tmp/two_cmake.wav" "$tmp/two_pc.wav" || fail "two_songs built two ways mixed two ways"
"$build_dir/vuqplay" render --seconds 8 --amplification 40 -o - "$song" | tail -c +45 >"$tmp/music.raw"
tail -c +45 "$tmp/two_cmake.wav" >"$tmp/two.raw"
cmp -n $((2 * 176400)) "$tmp/two.raw" "$tmp/music.raw" || fail "two_songs did not play the music alone before the jingle"
first=$(LC_ALL=C cmp "$tmp/two.raw" "$tmp/music.raw" | sed -n 's/.* \(byte\|char\) \([0-9]*\).*/\2/p' || true)
[ "$first" = $((2 * 176400 + 1)) ] || fail "the jingle did not come in at 2 s (first change at byte ${first:-none})"

# demo_sync through the player's own device: the heard position moves.
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$tmp/demo.raw "$tmp/pc/demo_sync" "$song" 2 <"$tmp/empty" >"$tmp/demo.log" 2>"$tmp/demo.errors" \
    || fail "demo_sync failed"
grep -q "heard 00:00 " "$tmp/demo.log" || { cat "$tmp/demo.log"; fail "demo_sync did not show the first row heard"; }
grep -q "heard 00:0[1-9A-F] " "$tmp/demo.log" || { cat "$tmp/demo.log"; fail "demo_sync did not show the song moving"; }
# A file with the magic and nothing behind it is refused, with the reason.
printf 'VUQ\0' >"$tmp/short.vuq"
"$tmp/cmake/demo_sync" "$tmp/short.vuq" 1 2>"$tmp/refused.log" && fail "demo_sync played a file that is no song"
grep -q "demo_sync: $tmp/short.vuq: ." "$tmp/refused.log" || fail "demo_sync refused a bad file without saying why"

# A song linked in: the example project as a host would write it, with its
# music.xm beside it and nothing of the build tree in sight.
game=$tmp/game
cp -r "$source_dir/examples/linked_song" "$game"
"$example_xm" "$game/music.xm"
# game_renders DIR: the program's samples are vuqplay's for music.xm.
game_renders() {
    "$1/game" "$tmp/game.raw" 4 >"$tmp/game.out" || fail "$1/game failed"
    "$prefix/bin/vuqplay" render --seconds 4 -o - "$game/music.xm" | tail -c +45 >"$tmp/game.render"
    [ -s "$tmp/game.raw" ] || fail "$1/game rendered nothing"
    cmp "$tmp/game.raw" "$tmp/game.render" || fail "$1/game rendered other samples than vuqplay from the XM"
}
# game_build: builds the CMake project; true when it converted the song.
game_build() {
    "$cmake" --build "$tmp/game-cmake" >"$tmp/game.log" 2>&1 || { cat "$tmp/game.log"; fail "building the game failed"; }
    grep -q "Converting the song music.xm" "$tmp/game.log"
}
"$cmake" -S "$game" -B "$tmp/game-cmake" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" >"$tmp/game.log" 2>&1 || { cat "$tmp/game.log"; fail "configuring the game failed"; }
game_build || fail "the game's first build did not convert the song"
game_renders "$tmp/game-cmake"
game_build && fail "the game's build converted the song again with nothing changed"
touch "$game/music.xm"
game_build || fail "touching music.xm did not convert it again"
"$example_xm" "$game/music.xm" 1
game_build || fail "a new music.xm was not converted"
game_renders "$tmp/game-cmake"

# The same through make and the two-line rule.
mkdir "$tmp/game-make"
PKG_CONFIG_PATH=$pc_dir make -s -C "$game" OUT="$tmp/game-make" CC="$cc" >"$tmp/make.log" 2>&1 \
    || { cat "$tmp/make.log"; fail "building the game through make failed"; }
game_renders "$tmp/game-make"
echo "embedding: installed, built both ways, played as rendered; a linked song plays as vuqplay renders it"
