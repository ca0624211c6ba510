#!/usr/bin/env bash
# Installs what is missing, builds the suite and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build-release.sh
echo "Built the suite in build/release; running the volume console demo."
bash mountsh/demo/run-demo.sh build/release
