#!/usr/bin/env bash
# The browser stage of the tests: builds the browser target, then plays and
# renders it in headless Chromium against the native vuqplay in build/
# (built by scripts/test.sh). The screenshot and the results go into
# build-web/test-output/.
set -euo pipefail
VUQ_ROOT=$(cd "$(dirname "$0")/.." && pwd)
started=$(date +%s)
bash "$VUQ_ROOT/scripts/build-web.sh"
built=$(date +%s)
node "$VUQ_ROOT/web/test/browser_test.mjs" "$VUQ_ROOT/build-web/site" "$VUQ_ROOT/build/vuqplay" \
    "$VUQ_ROOT/build-web/test-output" "$VUQ_ROOT/../shared/corpus"
echo "vuqplay: browser stage: $((built - started)) s to build, $(($(date +%s) - built)) s in the browser" >&2
