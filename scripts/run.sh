#!/usr/bin/env bash
# Installs what is missing, builds the suite, installs it for this user (scripts/install.sh) and
# runs its main job: the image explorer on a demo disk's image (made on the first run). Without
# a display it saves a picture of the main window instead of staying open.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build-release.sh
bash scripts/install.sh build/release
echo "Built the suite in build/release; running the image explorer's demo."
bash explorer/demo/run-demo.sh build/release
