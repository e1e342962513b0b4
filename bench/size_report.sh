#!/usr/bin/env bash
# Size report: the code a host links to play a module image, and the static
# memory of the player.
#
# The player's sources are compiled with -Os and with -O2, each function and
# datum in its own section. Two tiny hosts are linked with --gc-sections: one
# plays an image through the C pull API (PlayerLoad, PlayerStart,
# PlayerRender), the other through the C++ calls on a state of its own
# (LoadModule, StartSong, RenderPcm16). Each host is linked once more with
# the player calls compiled out; the difference in text is the player's code.
# The symbols of the player that the linker kept are summed as a check.
#
# Usage: bash bench/size_report.sh [C++ compiler]   (default: g++)
# VUQ_SIZE_FLAGS adds compiler flags: -DVUQ_TRACKER_RULES=0 measures the
# player without the tracker's rules.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compiler=${1:-${CXX:-g++}}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything below the calling interface; what a host does not reach (the
# device backend, the feeder thread, the validator, the image writer) is
# dropped by the linker.
sources=("$source_dir"/module/*.cpp "$source_dir"/engine/*.cpp "$source_dir"/mixer/*.cpp
         "$source_dir"/player/*.cpp)

cat > "$work/host_c.cpp" <<'EOF'
#include <cstdint>
#include "player/vuq.h"
static uint8_t image[1 << 16];
static int16_t samples[2 * 1024];
int main() {
#ifdef WITH_PLAYER
    if (PlayerLoad(image) == 0) return 1;
    PlayerStart(0);
    PlayerRender(samples, 1024);
#endif
    return samples[0] + image[0];
}
EOF

cat > "$work/host_cpp.cpp" <<'EOF'
#include <cstdint>
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
static uint8_t image[1 << 16];
static int16_t samples[2 * 1024];
static vuq::SongState state;
static vuq::MixFrame scratch[1024];
int main() {
#ifdef WITH_PLAYER
    if (vuq::LoadModule(state, image) == 0) return 1;
    vuq::StartSong(state, 0);
    vuq::RenderPcm16(state, scratch, samples, 1024);
#endif
    return samples[0] + image[0];
}
EOF

cat > "$work/sizes.cpp" <<'EOF'
#include <cstdio>
#include "player/player_state.h"
int main() {
    std::printf("%zu %zu %zu %zu\n", sizeof(vuq::PlayerState), sizeof(vuq::SongState),
                sizeof(vuq::PlayerState::mixBuffer), sizeof(vuq::ChannelState));
}
EOF

flags=(-std=c++20 -I"$source_dir" -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
read -r -a extra_flags <<< "${VUQ_SIZE_FLAGS:-}"
flags+=("${extra_flags[@]}")
link=(-Wl,--gc-sections -pthread -ldl)

text_of() { size -A "$1" | awk '$1 == ".text" { print $2 }'; }

# Code of our own namespace and C interface that the linker kept.
kept_symbols() {
    nm -t d --size-sort -S -C "$1" | awk '
        ($3 == "t" || $3 == "T" || $3 == "W" || $3 == "w") &&
        ($4 ~ /^vuq::/ || $4 ~ /^Player/ || $4 ~ /^\(anonymous namespace\)/) { total += $2 }
        END { print total + 0 }'
}

# The player's static data that the linker kept: the total, then the
# larger pieces.
kept_bss() {
    nm -t d --size-sort -r -S -C "$1" | awk '
        ($3 == "b" || $3 == "B" || $3 == "d" || $3 == "D") && ($4 ~ /^vuq::/ || $4 ~ /^\(anonymous namespace\)/) {
            total += $2
            name = $0
            sub(/^[^ ]+ +[^ ]+ +[^ ]+ +/, "", name)
            if ($2 + 0 >= 64) pieces = pieces sprintf("  %-32s %10d\n", name, $2)
        }
        END { printf "%-34s %10d\n%s", "static data the C pull API keeps", total, pieces }'
}

printf '%-34s %10s %10s %14s\n' "player code (text bytes)" "-Os" "-O2" "symbols at -Os"
for host in host_c host_cpp; do
    declare -A measured=()
    for level in Os O2; do
        objects=()
        mkdir -p "$work/$level"
        for source in "${sources[@]}"; do
            objects+=("$work/$level/$(basename "$source" .cpp).o")
        done
        if [[ ! -f "${objects[0]}" ]]; then
            # Two compilers at a time.
            jobs=0
            for source in "${sources[@]}"; do
                "$compiler" "${flags[@]}" "-$level" -c "$source" -o "$work/$level/$(basename "$source" .cpp).o" &
                if (( ++jobs % 2 == 0 )); then wait; fi
            done
            wait
            for object in "${objects[@]}"; do
                [[ -f "$object" ]] || { echo "size_report: $object did not compile" >&2; exit 1; }
            done
        fi
        "$compiler" "${flags[@]}" "-$level" -DWITH_PLAYER "$work/$host.cpp" "${objects[@]}" "${link[@]}" \
            -o "$work/$host.$level"
        "$compiler" "${flags[@]}" "-$level" "$work/$host.cpp" "${objects[@]}" "${link[@]}" \
            -o "$work/$host.$level.bare"
        measured[$level]=$(( $(text_of "$work/$host.$level") - $(text_of "$work/$host.$level.bare") ))
    done
    case $host in
        host_c) label="C pull API (PlayerLoad..Render)" ;;
        host_cpp) label="C++ calls (LoadModule..Pcm16)" ;;
    esac
    printf '%-34s %10d %10d %14d\n' "$label" "${measured[Os]}" "${measured[O2]}" "$(kept_symbols "$work/$host.Os")"
    printf '%-34s %10.1f %10.1f\n' "  in KiB" "$(echo "${measured[Os]} / 1024" | bc -l)" \
        "$(echo "${measured[O2]} / 1024" | bc -l)"
done

"$compiler" -std=c++20 -I"$source_dir" "$work/sizes.cpp" -o "$work/sizes"
read -r player_state song_state mix_buffer channel_state < <("$work/sizes")
echo
printf '%-34s %10s\n' "static memory (bytes)" ""
printf '%-34s %10d\n' "PlayerState (the one block)" "$player_state"
printf '%-34s %10d\n' "  of it SongState" "$song_state"
printf '%-34s %10d\n' "  of it MixBuffer (65536 frames)" "$mix_buffer"
printf '%-34s %10d\n' "ChannelState (32 in SongState)" "$channel_state"
kept_bss "$work/host_c.Os"
