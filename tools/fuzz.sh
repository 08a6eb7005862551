#!/usr/bin/env bash
# Build the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and run each for a while.
#
#   tools/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds; form keydecode header
#
# Each target keeps its corpus in build-fuzz/corpus/TARGET, so a later run
# goes on from where the last one stopped; a crashing input is written to
# build-fuzz/crash-* and the script stops with the target's exit status.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/setup.sh"
ensure_packages cmake clang make pkg-config libncurses-dev libgtest-dev libvterm-dev
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(form keydecode header)
build="$here/build-fuzz"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
    -DTARNSETR_SANITIZE=ON -DTARNSETR_TESTS=ON -DTARNSETR_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(build_jobs)" --target "${targets[@]/#/fuzz_}"
# The runs write SOM files with every update: a memory file system spares the disk.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
export LSAN_OPTIONS="suppressions=$here/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
cd "$build"
for t in "${targets[@]}"; do
    mkdir -p "corpus/$t"
    echo "== fuzz_$t for $seconds s"
    status=0
    "./tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=2048 -timeout=20 \
        -print_final_stats=1 "corpus/$t" >"fuzz_$t.log" 2>&1 || status=$?
    grep -E '^(Done|stat::number_of_executed_units|SUMMARY|fuzz_)' "fuzz_$t.log" || true
    [ "$status" -eq 0 ] || { echo "fuzz_$t failed ($status); see $build/fuzz_$t.log" >&2; exit "$status"; }
done
