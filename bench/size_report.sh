#!/usr/bin/env bash
# Size report: the code a host links to play a module image, where those
# bytes go, and what the measure leaves out.
#
# The player's sources (everything below the device layer) are compiled
# with -Os and with -O2, each function and datum in its own section, and put
# in one archive, libvuq.a. Two tiny hosts are linked from it with
# --gc-sections: a C program that plays an image through the pull API
# (PlayerLoad, PlayerStart, PlayerRender), and a C++ one through the calls
# on a state of its own (LoadModule, StartSong, RenderPcm16). Each host is
# linked once more with the player calls compiled out; the difference in
# .text is the player's code. For the C host at -Os the report then lists:
#   - the kept code by source file (from the linker's map) and the largest
#     functions (nm --size-sort of what the host with the calls adds);
#   - what the .text measure does not count: the unwind tables the same
#     code has when built with the compiler's default asynchronous tables,
#     the dynamic relocations the player adds to a position-independent
#     host (the handler table's pointers among them), and its static state.
#
# Usage: bash bench/size_report.sh [C++ compiler]   (default: g++)
# VUQ_SIZE_FLAGS adds compiler flags: -DVUQ_TRACKER_RULES=0 measures the
# player without the tracker's rules. VUQ_SIZE_TOP sets how many functions
# the table lists (default 25).
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
compiler=${1:-${CXX:-g++}}
c_compiler=${CC:-gcc}
[[ $compiler == clang++* ]] && c_compiler=clang
top=${VUQ_SIZE_TOP:-25}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything below the calling interface; what a host does not reach (the
# device backend, the feeder thread, the validator, the image writer) is
# dropped by the linker. The Windows platform layer is not built here.
sources=()
for source in "$source_dir"/module/*.cpp "$source_dir"/engine/*.cpp "$source_dir"/mixer/*.cpp \
              "$source_dir"/player/*.cpp; do
    [[ $source == *_win32.cpp ]] || sources+=("$source")
done

cat > "$work/host_c.c" <<'EOF_HOST'
#include <stdint.h>
#include "player/vuq.h"
uint8_t image[1 << 16];
int16_t samples[2 * 1024];
int main(void) {
#ifdef WITH_PLAYER
    if (PlayerLoad(image) == 0) return 1;
    PlayerStart(0);
    PlayerRender(samples, 1024);
#endif
    return samples[0] + image[0];
}
EOF_HOST

cat > "$work/host_cpp.cpp" <<'EOF_HOST'
#include <cstdint>
#include "engine/loader.h"
#include "player/player_core.h"
#include "player/render_clock.h"
uint8_t image[1 << 16];
int16_t samples[2 * 1024];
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
EOF_HOST

cat > "$work/sizes.cpp" <<'EOF_HOST'
#include <cstdio>
#include "player/player_state.h"
int main() {
    std::printf("%zu %zu %zu %zu %u\n", sizeof(vuq::PlayerState), sizeof(vuq::SongState),
                sizeof(vuq::PlayerState::mixBuffer), sizeof(vuq::ChannelState), unsigned(vuq::kMaxPlayChannels));
}
EOF_HOST

read -r -a extra_flags <<< "${VUQ_SIZE_FLAGS:-}"
common=(-I"$source_dir" -ffunction-sections -fdata-sections "${extra_flags[@]}")
link=(-Wl,--gc-sections -pthread -ldl)

section_of() { size -A "$1" | awk -v name="$2" '$1 == name { s = $2 } END { print s + 0 }'; }
text_of() { section_of "$1" .text; }

# builds LEVEL VARIANT CFLAGS...: the archive of the player's objects in
# $work/LEVEL.VARIANT/libvuq.a.
build_archive() {
    local dir=$work/$1.$2
    shift 2
    mkdir -p "$dir"
    local objects=() jobs=0 source
    for source in "${sources[@]}"; do
        objects+=("$dir/$(basename "$source" .cpp).o")
        "$compiler" -std=c++20 "${common[@]}" "$@" -c "$source" -o "$dir/$(basename "$source" .cpp).o" &
        if (( ++jobs % 4 == 0 )); then wait; fi
    done
    wait
    local object
    for object in "${objects[@]}"; do
        [[ -f "$object" ]] || { echo "size_report: $object did not compile" >&2; exit 1; }
    done
    ar rcs "$dir/libvuq.a" "${objects[@]}"
}

# links HOST DIR OUT CFLAGS...: the host with and without the calls
# (OUT and OUT.bare), against DIR's archive.
link_host() {
    local host=$1 dir=$2 out=$3
    shift 3
    local driver=("$compiler" -std=c++20)
    [[ $host == *.c ]] && driver=("$c_compiler" -std=c11)
    local with
    for with in -DWITH_PLAYER -UWITH_PLAYER; do
        local target=$out
        [[ $with == -UWITH_PLAYER ]] && target=$out.bare
        "${driver[@]}" "${common[@]}" "$@" "$with" -c "$work/$host" -o "$target.o"
        "$compiler" "$@" "$target.o" "$dir/libvuq.a" "${link[@]}" -Wl,-Map="$target.map" -o "$target"
    done
}

no_unwind=(-fno-asynchronous-unwind-tables -fno-unwind-tables)
for level in Os O2; do build_archive "$level" plain "-$level" "${no_unwind[@]}"; done
build_archive Os unwind -Os
build_archive Os pie -Os "${no_unwind[@]}" -fPIE

printf '%-34s %10s %10s\n' "player code (.text bytes)" "-Os" "-O2"
for host in host_c.c host_cpp.cpp; do
    declare -A measured=()
    for level in Os O2; do
        link_host "$host" "$work/$level.plain" "$work/${host%.*}.$level" "-$level" "${no_unwind[@]}" -no-pie
        measured[$level]=$(( $(text_of "$work/${host%.*}.$level") - $(text_of "$work/${host%.*}.$level.bare") ))
    done
    case $host in
        host_c.c) label="C pull API (PlayerLoad..Render)" ;;
        host_cpp.cpp) label="C++ calls (LoadModule..Pcm16)" ;;
    esac
    printf '%-34s %10d %10d\n' "$label" "${measured[Os]}" "${measured[O2]}"
    printf '%-34s %10.1f %10.1f\n' "  in KiB" "$(echo "${measured[Os]} / 1024" | bc -l)" \
        "$(echo "${measured[O2]} / 1024" | bc -l)"
done

# The kept code of the C host at -Os by the archive member it came from:
# the linker's map lists every input section it kept, with its size.
echo
printf '%-34s %10s\n' "C host at -Os, code by source file" "bytes"
awk '
    function hex(text,    i, value) {
        value = 0
        for (i = 3; i <= length(text); ++i) value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return value
    }
    /^Linker script and memory map/ { kept = 1; next }
    !kept { next }
    /^ \.text/ && NF == 1 { pending = 1; next }
    pending { pending = 0; if (NF == 3) take($2, $3); next }
    /^ \.text/ && NF == 4 { take($3, $4) }
    function take(size, file) {
        if (file ~ /libvuq\.a\(/) {
            sub(/.*libvuq\.a\(/, "", file)
            sub(/\.o\)$/, ".cpp", file)
        } else if (file ~ /\/lib[^\/]*\.a\(/) {
            sub(/\(.*/, "", file)
            sub(/.*\//, "", file)
            file = "(runtime) " file
        } else {
            return
        }
        bytes[file] += hex(size)
    }
    END { for (name in bytes) printf "  %-32s %10d\n", name, bytes[name] }' "$work/host_c.Os.map" | sort -k2 -n -r

# The largest functions the calls add (symbols of the host with them that
# the host without them lacks).
echo
printf '%-60s %8s\n' "C host at -Os, the largest functions added" "bytes"
functions_of() { nm -t d --size-sort -S -C "$1" | awk '$3 ~ /^[tTwW]$/ { $1 = ""; print }' | sort; }
comm -23 <(functions_of "$work/host_c.Os") <(functions_of "$work/host_c.Os.bare") |
    awk '{ size = $1; $1 = ""; $2 = ""; sub(/^ +/, ""); printf "%d\t%s\n", size, $0 }' | sort -n -r -k1,1 |
    head -n "$top" | awk -F'\t' '{ printf "  %-58.58s %8d\n", $2, $1 }'


# What .text leaves out.
echo
printf '%-44s %10s\n' "not counted above (C host at -Os)" "bytes"
link_host host_c.c "$work/Os.unwind" "$work/unwind" -Os -no-pie
unwind_with=$(( $(section_of "$work/unwind" .eh_frame) + $(section_of "$work/unwind" .eh_frame_hdr) ))
unwind_bare=$(( $(section_of "$work/unwind.bare" .eh_frame) + $(section_of "$work/unwind.bare" .eh_frame_hdr) ))
printf '%-44s %10d\n' "unwind tables, default flags (.eh_frame*)" $(( unwind_with - unwind_bare ))
printf '%-44s %10d\n' "  code with them, for comparison (.text)" $(( $(text_of "$work/unwind") - $(text_of "$work/unwind.bare") ))
link_host host_c.c "$work/Os.pie" "$work/pie" -Os "${no_unwind[@]}" -fPIE -pie
relocations() { readelf -W -r "$1" | grep -c 'R_X86_64_' || true; }
reloc_with=$(relocations "$work/pie")
reloc_bare=$(relocations "$work/pie.bare")
printf '%-44s %10d\n' "dynamic relocations in a PIE host (entries)" $(( reloc_with - reloc_bare ))
printf '%-44s %10d\n' "  their table (.rela.dyn, bytes)" \
    $(( $(section_of "$work/pie" .rela.dyn) - $(section_of "$work/pie.bare" .rela.dyn) ))
printf '%-44s %10d\n' "  read-only after relocation (.data.rel.ro)" \
    $(( $(section_of "$work/pie" .data.rel.ro) - $(section_of "$work/pie.bare" .data.rel.ro) ))
for section in .rodata .data .bss; do
    printf '%-44s %10d\n' "$section" \
        $(( $(section_of "$work/host_c.Os" $section) - $(section_of "$work/host_c.Os.bare" $section) ))
done

echo
printf '%-44s %10s\n' "static data the calls add, 64 bytes or more" "bytes"
data_of() { nm -t d -S -C "$1" | awk '$3 ~ /^[bBdD]$/ { $1 = ""; print }' | sort; }
comm -23 <(data_of "$work/host_c.Os") <(data_of "$work/host_c.Os.bare") |
    awk '{ size = $1; $1 = ""; $2 = ""; sub(/^ +/, ""); if (size + 0 >= 64) printf "%d\t%s\n", size, $0 }' |
    sort -n -r -k1,1 | awk -F'\t' '{ printf "  %-42.42s %10d\n", $2, $1 }'

"$compiler" -std=c++20 -I"$source_dir" "${extra_flags[@]}" "$work/sizes.cpp" -o "$work/sizes"
read -r player_state song_state mix_buffer channel_state channels < <("$work/sizes")
echo
printf '%-34s %10s\n' "static memory (bytes)" ""
printf '%-34s %10d\n' "PlayerState (the one block)" "$player_state"
printf '%-34s %10d\n' "  of it SongState" "$song_state"
printf '%-34s %10d\n' "  of it MixBuffer (65536 frames)" "$mix_buffer"
printf '%-34s %10d\n' "ChannelState ($channels in SongState)" "$channel_state"
