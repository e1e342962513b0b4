#!/usr/bin/env bash
# Cross-builds the Windows programs with Debian's mingw-w64 into
# build-windows/: vuqplay.exe (every command, statically linked: no MinGW
# DLLs needed beside it), the library and the tests, which CTest runs under
# wine (cd build-windows && ctest).
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_WINDOWS_PACKAGES[@]}"
configure_and_build "$VUQ_ROOT/build-windows" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$VUQ_ROOT/cmake/mingw-w64-x86_64.cmake" -DVUQ_BENCH=OFF "$@"
