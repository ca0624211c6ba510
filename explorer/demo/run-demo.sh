#!/usr/bin/env bash
# The explorer's demonstration: on its first run it makes a demo disk (a FAT16 and an NTFS
# partition holding a few files) and its image, then opens jtkova32 on the image with a machine
# profile, registry and settings folders of its own. Without a display the main window is drawn
# offscreen, showing the NTFS partition's files, and saved as a PNG.
# Usage: run-demo.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
build=$(cd "${1:?usage: run-demo.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$build/explorer-demo}
mkdir -p "$work"
work=$(cd "$work" && pwd)
explorer=$build/explorer/main/jtkova32
partimage=$build/tests/tools/jtpartimage
for program in "$explorer" "$partimage"; do
    [ -x "$program" ] || { echo "missing $program: build first" >&2; exit 1; }
done
for tool in sfdisk mkfs.fat mcopy mkntfs ntfscp ntfsls; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool (run scripts/setup.sh)" >&2; exit 1; }
done

# The demo's own world: drive C is the work folder; registry and settings stay in it too.
mkdir -p "$work/registry" "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
printf '[machine]\nfamily = auto\nadmin = yes\n[drive C]\nfolder = %s\n' "$work" >"$work/machine.ini"
export JT_MACHINE=$work/machine.ini JT_REGISTRY=$work/registry
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/runtime

disk=$work/demo-disk.img
image=$work/demo.jti
fat_start=2048 fat_size=32768 ntfs_start=34816 ntfs_size=61440
if [ ! -f "$image" ]; then
    echo "First run: making the demo disk $disk and its image $image"
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    rm -f "$disk"
    truncate -s $(((ntfs_start + ntfs_size) * 512)) "$disk"
    printf 'label: dos\nstart=%d, size=%d, type=6\nstart=%d, size=%d, type=7\n' \
        $fat_start $fat_size $ntfs_start $ntfs_size | sfdisk -q "$disk"

    printf 'Demo disk for the image explorer.\r\n' >"$tmp/LEEME.TXT"
    printf '@ECHO OFF\r\nPATH C:\\DOS\r\n' >"$tmp/AUTOEXEC.BAT"
    seq 1 20000 >"$tmp/NUMEROS.TXT"
    head -c 200000 /dev/urandom >"$tmp/DATOS.BIN"
    printf 'Notes on the NTFS partition.\n' >"$tmp/Notas del proyecto.txt"

    truncate -s $((fat_size * 512)) "$tmp/fat.img"
    mkfs.fat -F 16 -n DEMOFAT -h $fat_start "$tmp/fat.img" >/dev/null
    mcopy -i "$tmp/fat.img" "$tmp/LEEME.TXT" "$tmp/AUTOEXEC.BAT" "$tmp/NUMEROS.TXT" ::
    mmd -i "$tmp/fat.img" ::DATOS
    mcopy -i "$tmp/fat.img" "$tmp/DATOS.BIN" ::DATOS/

    truncate -s $((ntfs_size * 512)) "$tmp/ntfs.img"
    # Quiet unless it fails: on a file it always warns that it is no block device.
    mkntfs -q -F -Q -L DEMONTFS -p $ntfs_start -H 255 -S 63 "$tmp/ntfs.img" >"$tmp/mkntfs.log" 2>&1 ||
        { cat "$tmp/mkntfs.log" >&2; exit 1; }
    for file in LEEME.TXT NUMEROS.TXT DATOS.BIN "Notas del proyecto.txt"; do
        ntfscp -q -f "$tmp/ntfs.img" "$tmp/$file" "$file" >/dev/null
    done

    dd if="$tmp/fat.img" of="$disk" bs=512 seek=$fat_start conv=notrunc status=none
    dd if="$tmp/ntfs.img" of="$disk" bs=512 seek=$ntfs_start conv=notrunc status=none
    "$partimage" write "$disk" "$image" >/dev/null
    echo "The demo disk holds:"
    mdir -i "$disk@@$((fat_start * 512))" -/ -b ::
    ntfsls "$tmp/ntfs.img"
else
    echo "Reusing the demo image $image"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    export JT_SCREENSHOT=${JT_SCREENSHOT:-$work/jtkova32.png}
    echo "No display: drawing the explorer's main window offscreen"
fi
"$explorer" "$image"
