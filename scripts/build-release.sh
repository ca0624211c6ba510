#!/usr/bin/env bash
# Builds the configuration the run command uses: release, tests off, benchmarks on. The test
# command builds it too, so that CI fails where the run command would.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DJT_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
