#!/usr/bin/env bash
# Builds vuqplay in build/ and plays the built-in song (or the arguments given).
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}"
configure_and_build "$VUQ_ROOT/build" -DCMAKE_BUILD_TYPE=Release -- vuqplay
exec "$VUQ_ROOT/build/vuqplay" "$@"
