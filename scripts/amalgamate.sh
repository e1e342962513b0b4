#!/usr/bin/env bash
# Writes the player as two files, vuq_player.h and vuq_player.cpp, from the
# sources of its layers: module, engine, mixer and player, in that order.
# A host compiles them with a C++20 compiler alone:
#
#   c++ -std=c++20 -O2 host.cpp vuq_player.cpp
#
# vuq_player.h is the calling interface (player/vuq.h) and, for C++ hosts,
# the image validator. vuq_player.cpp holds the source files of the layers,
# found by folder: each layer's .cpp files in name order, and the headers
# they include, each once, where they are first included (as the compiler
# would see them). A source with a header of its own name that neither
# vuq_player.h carries nor any file of the layers includes serves tools
# alone (the image writer) and is left out.
#
# The device and thread layers (player/device_*, thread*, feeder*, and
# player.cpp with PlayerInit and PlayerClose) stand behind
# VUQ_PLAYER_NO_DEVICE: a host that defines it gets the pull API alone.
# Files for one system only are named for it (*_sdl*, *_posix* or *_win*,
# *_dsound*; thread.cpp is the POSIX one) and stand behind _WIN32.
#
#   amalgamate.sh SOURCE_DIR OUT_DIR
set -euo pipefail

source_dir=$(cd "${1:?usage: amalgamate.sh SOURCE_DIR OUT_DIR}" && pwd)
out_dir=${2:?usage: amalgamate.sh SOURCE_DIR OUT_DIR}
layers=(module engine mixer player)
public_headers=(player/vuq.h module/validator.h)

fail() { echo "amalgamate: $*" >&2; exit 1; }
mkdir -p "$out_dir"
out_dir=$(cd "$out_dir" && pwd)
version=$(sed -n 's/^project(vuq VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

declare -A emitted=()
clang_header_open='#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wunused-const-variable"
#endif'
clang_header_close='#ifdef __clang__
#pragma clang diagnostic pop
#endif'

# A local include names a file of one of the layers: "layer/name.h".
is_layer_path() {
    local layer
    for layer in "${layers[@]}"; do [[ $1 == "$layer/"* ]] && return 0; done
    return 1
}

# emit FILE: FILE (relative to the source folder) with its local includes
# replaced by the headers themselves, each header once.
emit() {
    local file=$1 line target number=0
    [ -f "$source_dir/$file" ] || fail "$file is included but not there"
    emitted[$file]=1
    # A header's constants go unused in some files, as in any header; here
    # the compiler would take them for the one file's own.
    [[ $file == *.h ]] && printf '%s\n' "$clang_header_open"
    echo "#line 1 \"$file\""
    while IFS= read -r line || [ -n "$line" ]; do
        number=$((number + 1))
        if [[ $line =~ ^[[:space:]]*#[[:space:]]*pragma[[:space:]]+once ]]; then
            echo
            continue
        fi
        if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            target=${BASH_REMATCH[1]}
            is_layer_path "$target" || fail "$file:$number: includes $target, which is no file of the player's layers"
            if [ -z "${emitted[$target]:-}" ]; then
                emit "$target"
                echo "#line $((number + 1)) \"$file\""
            else
                echo
            fi
            continue
        fi
        printf '%s\n' "$line"
    done <"$source_dir/$file"
    [[ $file == *.h ]] && printf '%s\n' "$clang_header_close"
    return 0
}

# emit_headers_of FILE: the headers FILE includes that are not out yet, so
# that a guard around FILE keeps none of them from the files after it.
emit_headers_of() {
    local target
    while IFS= read -r target; do
        [ -n "${emitted[$target]:-}" ] || emit "$target"
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$source_dir/$1")
}

# wanted FILE: false for a source whose interface nothing here can reach.
wanted() {
    local header=${1%.cpp}.h public layer other
    [ -f "$source_dir/$header" ] || return 0
    for public in "${public_headers[@]}"; do [ "$public" = "$header" ] && return 0; done
    for layer in "${layers[@]}"; do
        for other in "$source_dir/$layer"/*.h "$source_dir/$layer"/*.cpp; do
            [ "$other" = "$source_dir/$1" ] && continue
            grep -qsE "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"$header\"" "$other" && return 0
        done
    done
    return 1
}

# The guard around a source file: the device and thread layers, and the
# files for one system.
opening_guard() {
    local file=$1 name
    name=$(basename "$file" .cpp)
    local device=0 system=""
    if [[ $file == player/* ]]; then
        case $name in
            device_* | thread* | feeder* | player) device=1 ;;
        esac
    fi
    case $name in
        *_win* | *_dsound*) system="defined(_WIN32)" ;;
        *_sdl* | *_posix*) system="!defined(_WIN32)" ;;
    esac
    # The POSIX thread layer is the one without a system in its name.
    if [[ $name == thread ]]; then system="!defined(_WIN32)"; fi
    local conditions=()
    [ $device = 1 ] && conditions+=("!defined(VUQ_PLAYER_NO_DEVICE)")
    [ -n "$system" ] && conditions+=("$system")
    if [ ${#conditions[@]} -gt 0 ]; then
        local joined=${conditions[0]} c
        for c in "${conditions[@]:1}"; do joined="$joined && $c"; done
        echo "#if $joined"
        return 0
    fi
    return 1
}

write_header() {
    cat <<EOF
/* vuq_player.h: the vuq player $version, the header of its two-file form.
 * Written by scripts/amalgamate.sh from the player's sources; do not edit.
 * Compile vuq_player.cpp beside it with any C++20 compiler; define
 * VUQ_PLAYER_NO_DEVICE there for the pull API without the sound device and
 * the feeder thread. */
#ifndef VUQ_PLAYER_H
#define VUQ_PLAYER_H
EOF
    emit player/vuq.h
    cat <<'EOF'

#ifdef __cplusplus
EOF
    emit module/validator.h
    echo "#endif /* __cplusplus */"
    echo "#endif /* VUQ_PLAYER_H */"
}

write_source() {
    cat <<EOF
// vuq_player.cpp: the vuq player $version, the source of its two-file form.
// Written by scripts/amalgamate.sh from the player's sources; do not edit.
//
// Needs only a C++20 compiler. The sound device plays through SDL2, which
// it opens at run time (silent where there is none). With
// VUQ_PLAYER_NO_DEVICE defined the player has the pull API alone
// (PlayerLoad, PlayerRender and the control operations), without the
// device and the feeder thread.
#include "vuq_player.h"
EOF
    local header
    for header in "${public_headers[@]}"; do emitted[$header]=1; done
    local layer file guard
    for layer in "${layers[@]}"; do
        local sources=("$source_dir/$layer"/*.cpp)
        [ -e "${sources[0]}" ] || fail "the layer $layer has no sources"
        for file in "${sources[@]}"; do
            file=${file#"$source_dir/"}
            wanted "$file" || continue
            echo
            guard=$(opening_guard "$file" || true)
            if [ -n "$guard" ]; then
                emit_headers_of "$file"
                echo "$guard"
                emit "$file"
                echo "#endif"
            else
                emit "$file"
            fi
        done
    done
    cat <<'EOF'

#line 1 "vuq_player.cpp"
#ifdef VUQ_PLAYER_NO_DEVICE
// Without the thread layer no feeder thread can be running.
namespace vuq {
bool AnyThreadRunning() { return false; }
}  // namespace vuq
#endif
EOF
}

# Whole or not at all: each file is written beside its place and renamed.
temporary=""
trap '[ -z "$temporary" ] || rm -f "$temporary"' EXIT
publish() {
    local name=$1 writer=$2
    temporary=$(mktemp "$out_dir/.$name.XXXXXX")
    "$writer" >"$temporary"
    chmod 644 "$temporary"
    mv -f "$temporary" "$out_dir/$name"
    temporary=""
}
publish vuq_player.h write_header
emitted=()
publish vuq_player.cpp write_source
