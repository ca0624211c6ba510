#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test, then builds the fuzz targets with clang and runs each briefly from its corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

if [ "${JT_SKIP_FUZZ:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-O1" -DJT_FUZZ=ON -DJT_TESTS=OFF -DJT_BENCH=OFF -DJT_GUI=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs"
    seconds=${JT_FUZZ_SECONDS:-5}
    while read -r target; do
        [ -n "$target" ] || continue
        work=$(mktemp -d)
        [ -d "fuzz/corpus/$target" ] && cp -r "fuzz/corpus/$target/." "$work/"
        echo "fuzz: $target for ${seconds}s"
        (cd build/fuzz && "./$(find . -name "$target" -type f -perm -u+x | head -n1)" \
            -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1) || {
            tail -n 60 "$work.log"; echo "fuzz: $target failed"; exit 1; }
        rm -rf "$work" "$work.log"
    done < build/fuzz/fuzz_targets.txt
fi

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1" \
    -DJT_SANITIZE=ON >/dev/null
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test -j "$jobs" --output-on-failure --no-tests=error

