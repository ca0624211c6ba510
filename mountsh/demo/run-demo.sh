#!/usr/bin/env bash
# Runs the volume console's demonstration in a work folder (default: mountsh-demo in the build):
# the first run creates Image.img (a 1.44M FAT12 image), copies a file in and lists it; later
# runs mount the existing Image.img and show what it holds.
# Usage: run-demo.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(cd "${1:?usage: run-demo.sh BUILD_DIR [WORK_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-"$build/mountsh-demo"}
mkdir -p "$work"
cp "$here/demo.bat" "$here/readme.txt" "$work/"
cd "$work"
exec "$build/mountsh/mountshb" Call demo.bat
