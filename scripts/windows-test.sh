#!/usr/bin/env bash
# The Windows stage of the tests: builds build-windows/ (scripts/build-windows.sh),
# makes its wine prefix, runs its test suite under wine (with a private
# PulseAudio server, scripts/pulse-session.sh), then, from the Linux
# build in build/ (which scripts/test.sh has made), the Windows program's own
# runs: the same bytes as the Linux program, the console on a pipe, and the
# built-in song through DirectSound into a private PulseAudio server.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_TEST_PACKAGES[@]}"
build=$VUQ_ROOT/build-windows
started=$SECONDS

bash "$VUQ_ROOT/scripts/build-windows.sh"
built=$SECONDS
# The first start of wine is slow: once here, before the tests share the prefix.
: | "$VUQ_ROOT/scripts/wine-run.sh" "$build/wineprefix" cmd /c exit >>"$build/wineprefix.log" 2>&1 || true
booted=$SECONDS

status=0
# With a private sound server, so that DirectSound has a device to test.
# Now and then, on a loaded machine, wine fails to start a program at all: it
# exits at once with no output (seen about once in a thousand starts). Such a
# test is run once more; one that fails twice fails the stage.
(cd "$build" && "$VUQ_ROOT/scripts/pulse-session.sh" ctest --output-on-failure -j "$(jobs)" --repeat until-pass:2) || status=1
tested=$SECONDS

# The Linux side's tests of the Windows program (without VUQ_WINDOWS_BUILD
# they skip in the Linux round).
configure_and_build "$VUQ_ROOT/build" -- vuqplay windows_program_test sound_e2e_test
export VUQ_WINDOWS_BUILD=$build
# A test program exits 77 when some of its tests skipped and none failed
# (the song corpus beside the checkout absent, say). These programs start
# wine many times, so a failed one runs once more, as CTest does above.
passed_or_skipped() { "$@" || [ $? -eq 77 ]; }
twice() {
    passed_or_skipped "$@" && return 0
    echo "vuqplay: $(basename "$1") failed; once more" >&2
    passed_or_skipped "$@"
}
twice "$VUQ_ROOT/build/tests/windows_program_test" || status=1
twice "$VUQ_ROOT/build/tests/sound_e2e_test" --gtest_filter='*Wine*' || status=1
finished=$SECONDS
WINEPREFIX=$build/wineprefix wineserver -k >>"$build/wineprefix.log" 2>&1 || true

echo "vuqplay: Windows stage: $((finished - started)) s (build $((built - started)) s," \
     "first wine start $((booted - built)) s, tests under wine $((tested - booted)) s," \
     "the Windows program from Linux $((finished - tested)) s)" >&2
exit $status
