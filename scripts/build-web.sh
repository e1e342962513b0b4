#!/usr/bin/env bash
# Builds the browser target into build-web/site: the player and the XM
# converter as WebAssembly (Debian's emscripten), the page, its module and
# worklet, and the built-in song, which a small native build writes
# (build-web/host). Serve build-web/site with any static server.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_WEB_PACKAGES[@]}"

WEB="$VUQ_ROOT/build-web"
configure_and_build "$WEB/host" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVUQ_BENCH=OFF -- vuq_make_builtin_song
"$WEB/host/songs/builtin/vuq_make_builtin_song" "$WEB/host/builtin.vuq"
emcmake cmake -S "$VUQ_ROOT" -B "$WEB/wasm" -DCMAKE_BUILD_TYPE=Release \
    -DVUQ_BUILTIN_IMAGE="$WEB/host/builtin.vuq" -DVUQ_WEB_SITE="$WEB/site" >/dev/null || exit 1
cmake --build "$WEB/wasm" -j "$(jobs)" || exit 1
echo "vuqplay: the page is in $WEB/site (serve it, e.g. python3 -m http.server -d build-web/site)" >&2
