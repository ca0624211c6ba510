#!/usr/bin/env bash
# The fuzz stage: builds the libFuzzer targets with clang (every sanitizer report fatal) and runs
# them nproc at a time from copies of their seed corpora, JT_FUZZ_SECONDS (default 30) each.
# Inputs that find new coverage stay in build/fuzz/work and are never written back to
# fuzz/corpus. A crashing input is kept in build/fuzz/crashes/<target>/, printed in hex, with the
# command that replays it. Usage: fuzz.sh [TARGET...] (default: every target). JT_FUZZ_NO_BUILD=1
# runs what is built.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="$root/build/fuzz"
jobs=$(nproc)
seconds=${JT_FUZZ_SECONDS:-30}

if [ "${JT_FUZZ_NO_BUILD:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
        -DCMAKE_CXX_FLAGS="-O1" -DJT_FUZZ=ON -DJT_TESTS=OFF -DJT_BENCH=OFF -DJT_GUI=OFF >/dev/null
    cmake --build "$build" -j "$jobs"
fi

# Set before any target starts: a sanitizer report ends the run instead of scrolling past.
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ $# -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")
fi

rm -rf "$build/work" "$build/crashes"
mkdir -p "$build/work" "$build/crashes"

# Runs one target; its log is build/fuzz/work/<target>.log, its status build/fuzz/work/<target>.rc.
run_target() {
    local target=$1 exe corpus="$build/work/$1" crashes="$build/crashes/$1/"
    exe=$(find "$build/fuzz" -name "$target" -type f -perm -u+x | head -n1)
    mkdir -p "$corpus" "$crashes"
    [ -d "fuzz/corpus/$target" ] && cp -r "fuzz/corpus/$target/." "$corpus/"
    local rc=0
    if [ -z "$exe" ]; then
        echo "no such fuzz target: $target" >"$build/work/$target.log"
        rc=1
    else
        # Standard output is closed: the console targets echo what they run.
        "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
            -close_fd_mask=1 -artifact_prefix="$crashes" "$corpus" >"$build/work/$target.log" \
            2>&1 || rc=$?
    fi
    echo "$rc" >"$build/work/$target.rc"
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    run_target "$target" &
    running=$((running + 1))
done
wait

failed=0
for target in "${targets[@]}"; do
    rc=$(cat "$build/work/$target.rc" 2>/dev/null || echo 1)
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/work/$target.log" |
        grep -o '[0-9]*$' || true)
    if [ "$rc" = 0 ]; then
        echo "fuzz: $target passed (${runs:-?} runs)"
        continue
    fi
    failed=1
    echo "fuzz: $target FAILED (status $rc); the end of its log:"
    tail -n 60 "$build/work/$target.log"
    exe=$(find "$build/fuzz" -name "$target" -type f -perm -u+x | head -n1)
    for crash in "$build/crashes/$target/"*; do
        [ -f "$crash" ] || continue
        echo "fuzz: input $crash ($(stat -c %s "$crash") bytes):"
        xxd -l 4096 "$crash"
        echo "fuzz: replay with: ${exe#"$root"/} ${crash#"$root"/}"
    done
done
exit "$failed"
