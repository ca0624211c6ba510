#!/usr/bin/env bash
# Installs the built suite for this user, as the Windows installer did: the programs and their
# data files in one folder on drive C (C:\Vantrel, that is
# $XDG_DATA_HOME/jt/drive_c/Vantrel, or JT_INSTALL_DIR), the install path in the user's registry
# ($JT_REGISTRY, by default ~/.config/jt/registry) and a desktop entry per window program in
# $XDG_DATA_HOME/applications. Usage: bash scripts/install.sh [BUILD_DIR] (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
data=${XDG_DATA_HOME:-$HOME/.local/share}
folder=${JT_INSTALL_DIR:-$data/jt/drive_c/Vantrel}
mkdir -p "$folder"
cmake --install "$build" --prefix "$folder" >/dev/null
# The default drive map (C: is $XDG_DATA_HOME/jt/drive_c, Z: is /) decides the Windows form of
# the folder; a profile of the user's own must map C: to the same folder.
env -u JT_MACHINE "$folder/jtregister" "$folder"
mkdir -p "$data/applications"
for entry in "$folder"/applications/*.desktop; do
    [ -e "$entry" ] || continue
    if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
    cp "$entry" "$data/applications/"
done
echo "Installed the suite in $folder"
