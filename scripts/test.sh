#!/usr/bin/env bash
# Builds everything in build/ and runs every test; then the Windows build in
# build-windows/ with its tests under wine, and the Windows program's runs
# from the Linux side (scripts/windows-test.sh); then the browser target in
# headless Chromium (scripts/test-web.sh); then the suite built by clang
# (build-clang/), built for size (build-minsize/, where the mixer keeps
# only its frame loop and zeroes before it adds) and built without IT songs
# (build-noit/, -DVUQ_IT=OFF, which refuses to play them); then the whole suite under
# the address and undefined-behaviour checks, the threaded tests under the
# thread checks, and the fuzz targets (scripts/sanitize.sh, scripts/fuzz.sh).
# The first stage's tests include the installed package with a song linked
# in (embedding) and the player's two-file form, written by
# scripts/amalgamate.sh and built by GCC and Clang alone (two_files).
# VUQ_QUICK=1 stops after the first stage, for quick rounds while working;
# VUQ_SKIP_WINDOWS=1 and VUQ_SKIP_WEB=1 leave out the Windows and the
# browser stage. In CI (CI=true) these two stages always run.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_TEST_PACKAGES[@]}"
configure_and_build "$VUQ_ROOT/build" -DCMAKE_BUILD_TYPE=Release
(cd "$VUQ_ROOT/build" && ctest --output-on-failure -j "$(jobs)")

if [ "${CI:-}" != true ] && { [ "${VUQ_QUICK:-0}" = 1 ] || [ "${VUQ_SKIP_WINDOWS:-0}" = 1 ]; }; then
    echo "vuqplay: the Windows stage skipped (VUQ_QUICK=1 or VUQ_SKIP_WINDOWS=1)" >&2
else
    bash "$VUQ_ROOT/scripts/windows-test.sh"
fi

if [ "${CI:-}" != true ] && { [ "${VUQ_QUICK:-0}" = 1 ] || [ "${VUQ_SKIP_WEB:-0}" = 1 ]; }; then
    echo "vuqplay: the browser stage skipped (VUQ_QUICK=1 or VUQ_SKIP_WEB=1)" >&2
else
    bash "$VUQ_ROOT/scripts/test-web.sh"
fi

if [ "${VUQ_QUICK:-0}" = 1 ]; then
    echo "vuqplay: VUQ_QUICK=1: clang, size, no-IT, sanitizer and fuzz stages skipped" >&2
    exit 0
fi
# The other compiler and the build for size run the same tests, without the
# benchmarks and without the check of the installed library, which builds
# the examples once more and adds nothing that the first stage has not shown.
echo "vuqplay: tests built by clang (build-clang)" >&2
configure_and_build "$VUQ_ROOT/build-clang" -DCMAKE_BUILD_TYPE=Release -DVUQ_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
(cd "$VUQ_ROOT/build-clang" && ctest --output-on-failure -j "$(jobs)" -E '^embedding$')
echo "vuqplay: tests built for size (build-minsize)" >&2
configure_and_build "$VUQ_ROOT/build-minsize" -DCMAKE_BUILD_TYPE=MinSizeRel -DVUQ_BENCH=OFF
(cd "$VUQ_ROOT/build-minsize" && ctest --output-on-failure -j "$(jobs)" -E '^embedding$')
echo "vuqplay: tests built without IT songs (build-noit)" >&2
configure_and_build "$VUQ_ROOT/build-noit" -DCMAKE_BUILD_TYPE=Release -DVUQ_BENCH=OFF -DVUQ_IT=OFF
(cd "$VUQ_ROOT/build-noit" && ctest --output-on-failure -j "$(jobs)" -E '^embedding$')

bash "$VUQ_ROOT/scripts/sanitize.sh"
bash "$VUQ_ROOT/scripts/fuzz.sh"
