#!/usr/bin/env bash
# Builds everything in build/ and runs every test.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_TEST_PACKAGES[@]}"
configure_and_build "$VUQ_ROOT/build" -DCMAKE_BUILD_TYPE=Release
(cd "$VUQ_ROOT/build" && ctest --output-on-failure -j "$(jobs)")
