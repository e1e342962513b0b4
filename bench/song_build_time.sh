#!/usr/bin/env bash
# The build time of a song linked in as C source, by each route: a song of
# about 4 MB converted by vuqplay convert --symbol, then its source compiled
# (cc -O2 -c) in the fast form (.incbin), in the portable C array form
# (VUQ_SONG_ARRAY) and, where emscripten is installed, by emcc, which takes
# the array.
#
#   song_build_time.sh BUILD_DIR [MEGABYTES]
set -euo pipefail
build_dir=$(cd "${1:?usage: song_build_time.sh BUILD_DIR [MEGABYTES]}" && pwd)
megabytes=${2:-4}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$build_dir/tests/vuq_example_xm" "$tmp/big.xm" 0 $((megabytes * 1024 * 1024 / 2))
"$build_dir/vuqplay" convert "$tmp/big.xm" "$tmp/big.c" --symbol big
echo "image: $(stat -c %s "$tmp/big.bin") bytes, source: $(stat -c %s "$tmp/big.c") bytes"

# seconds COMMAND...: the wall time the command took.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$tmp/command.log" 2>&1 || { cat "$tmp/command.log" >&2; echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f s", b - a }'
}
for cc in gcc clang; do
    [ -n "$(command -v $cc)" ] || continue
    echo "$cc .incbin:  $(seconds $cc -O2 -c "$tmp/big.c" -o "$tmp/big.o")"
    echo "$cc C array:  $(seconds $cc -O2 -DVUQ_SONG_ARRAY -c "$tmp/big.c" -o "$tmp/big.o")"
done
if [ -n "$(command -v emcc)" ]; then
    echo "emcc C array: $(seconds emcc -O2 -c "$tmp/big.c" -o "$tmp/big.o")"
fi
