#!/usr/bin/env bash
# The whole test suite under the address and undefined-behaviour checks
# (build-asan/), then the tests that run the player's threads under the
# thread checks (build-tsan/). Any report fails the run.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$VUQ_ROOT/scripts/setup.sh"
ensure_packages "${VUQ_BUILD_PACKAGES[@]}" "${VUQ_TEST_PACKAGES[@]}"

# The tests that start the feeder thread, in the test process or in the
# vuqplay program they run, and those that render on a thread of their own.
VUQ_THREADED_TESTS=(player_threads_test player_control_test feeder_test frontend_test sound_e2e_test caller_player_test)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$VUQ_ROOT/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$VUQ_ROOT/scripts/tsan.supp}

echo "vuqplay: tests under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)" >&2
configure_and_build "$VUQ_ROOT/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQ_SANITIZE=address -DVUQ_BENCH=OFF
(cd "$VUQ_ROOT/build-asan" && ctest --output-on-failure -j "$(jobs)")

echo "vuqplay: threaded tests under ThreadSanitizer (build-tsan)" >&2
configure_and_build "$VUQ_ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUQ_SANITIZE=thread -DVUQ_BENCH=OFF \
    -- vuqplay "${VUQ_THREADED_TESTS[@]}"
pattern="^($(IFS='|'; echo "${VUQ_THREADED_TESTS[*]}"))\$"
(cd "$VUQ_ROOT/build-tsan" && ctest --output-on-failure -j "$(jobs)" -R "$pattern")
