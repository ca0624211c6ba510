#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DJT_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
echo "Built the suite in build/release; running the volume console demo."
bash mountsh/demo/run-demo.sh build/release
