#!/usr/bin/env bash
# Installs what is missing; builds the run command's release configuration (benchmarks
# included); runs the fuzz stage and checks that it fails on undefined behaviour; then builds
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

bash scripts/build-release.sh

if [ "${JT_SKIP_FUZZ:-0}" != 1 ]; then
    bash scripts/fuzz.sh
    # The stage must fail when a target overflows a signed int, and say why.
    log=build/fuzz/selftest.log
    if JT_FUZZ_OVERFLOW=1 JT_FUZZ_NO_BUILD=1 JT_FUZZ_SECONDS=5 bash scripts/fuzz.sh \
        overflow_selftest_fuzz >"$log" 2>&1; then
        cat "$log"; echo "fuzz: the deliberate overflow did not fail the stage"; exit 1
    fi
    grep -q "runtime error: signed integer overflow" "$log" || {
        cat "$log"; echo "fuzz: the deliberate overflow failed without the sanitizer's report"
        exit 1; }
    echo "fuzz: the deliberate overflow fails the stage, as it must"
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
    -DJT_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error
