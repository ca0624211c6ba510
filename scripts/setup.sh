#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build ccache g++ clang libclang-rt-14-dev python3 zlib1g-dev libext2fs-dev
    qt6-base-dev qt6-translations-l10n libgtest-dev libgmock-dev libbenchmark-dev libfec-dev fdisk
    dosfstools mtools ntfs-3g ntfs-3g-dev e2fsprogs util-linux parted xxd binutils
    desktop-file-utils fonts-dejavu-core partclone pigz zstd time)
# The PC emulator that boots our FAT boot code in the tests (software emulation, no KVM needed),
# with the BIOS and VGA BIOS images it boots from; its recommends (GUI, audio) are not wanted.
emulator=(qemu-system-x86 seabios)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=no
# Installs the packages of the list named $1 that are missing, with further apt-get options.
install_missing() {
    local -n list=$1
    shift
    local missing=()
    for p in "${list[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "setup: installing ${missing[*]}"
    if [ "$updated" = no ]; then
        $sudo apt-get update -qq
        updated=yes
    fi
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" "${missing[@]}" >/dev/null
}
install_missing packages
install_missing emulator --no-install-recommends
