#!/usr/bin/env bash
# Long reliability campaigns: the reliability tests with their counts raised.
#
#   tools/soak.sh [FUZZ_RUNS] [KILLS]      default: 5000 inputs a campaign and seed, 200 timed kills
#
# Builds a sanitized test build (build-soak, or TARNSETR_BUILD) and runs
# test_reliability with TARNSETR_FUZZ_RUNS and TARNSETR_KILLS set; the fault
# walks always cover every call of their runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/setup.sh"
ensure_packages cmake g++ make pkg-config libncurses-dev libgtest-dev libvterm-dev
build="${TARNSETR_BUILD:-$here/build-soak}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DTARNSETR_SANITIZE=ON -DTARNSETR_TESTS=ON >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target test_reliability tarnsetr
export TARNSETR_FUZZ_RUNS="${1:-5000}" TARNSETR_KILLS="${2:-200}"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export ASAN_OPTIONS="abort_on_error=0:detect_stack_use_after_return=1"
"$build/tests/test_reliability" 2>&1 | grep -E '^\[ *(figures|OK|FAILED|PASSED|SKIPPED) *\]|Failure|bytes:'
exit "${PIPESTATUS[0]}"
