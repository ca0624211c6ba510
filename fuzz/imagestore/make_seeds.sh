#!/usr/bin/env bash
# Writes the seeds of part_store_fuzz: disks partitioned by sfdisk and formatted by mkfs.fat,
# with files put in by mcopy, imaged by jtpartimage with several container flags, each stored
# in the target's sparse form. Usage: make_seeds.sh BUILD_DIR [OUT_DIR]
set -euo pipefail
build=$(cd "${1:?usage: make_seeds.sh BUILD_DIR [OUT_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=$(mkdir -p "${2:-$here/../corpus/part_store_fuzz}" && cd "${2:-$here/../corpus/part_store_fuzz}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '[machine]\nfamily = auto\n[drive C]\nfolder = %s\n' "$work" >machine.ini
export JT_MACHINE=$work/machine.ini MTOOLS_SKIP_CHECK=1
printf 'first file\r\n' >a.txt
seq 1 300 >b.txt

# One FAT12 primary partition.
truncate -s $((3 * 16065 * 512)) one.img
printf 'start=63, size=16002, type=1\n' | sfdisk -q one.img
mkfs.fat -F 12 --offset 63 -n ONE one.img 8001 >/dev/null 2>&1
mcopy -i one.img@@$((63 * 512)) a.txt ::/A.TXT
mmd -i one.img@@$((63 * 512)) ::/DIR
mcopy -i one.img@@$((63 * 512)) b.txt ::/DIR/B.TXT

# A FAT16 primary partition and a FAT12 logical one.
truncate -s $((6 * 16065 * 512)) two.img
printf 'start=63, size=48132, type=6\nstart=48195, type=5\nstart=48258, size=16002, type=1\n' |
    sfdisk -q two.img
mkfs.fat -F 16 --offset 63 -n TWO two.img 24066 >/dev/null 2>&1
mkfs.fat -F 12 --offset 48258 -n LOG two.img 8001 >/dev/null 2>&1
mcopy -i two.img@@$((63 * 512)) b.txt ::/B.TXT
mcopy -i two.img@@$((48258 * 512)) a.txt ::/A.TXT

image() { # NAME DISK ARGS...
    local name=$1 disk=$2
    shift 2
    "$build/tests/tools/jtpartimage" write "$disk" "C:\\$name.jti" "$@" >/dev/null
}
image plain one.img --flags 0x80
image crc one.img --flags 0x81
image lz one.img --flags 0x85
image deflate two.img --flags 0x89 --spb 4
image lzs two.img --flags 0x03

# Sparse form: mode byte, u32 size, runs {u32 offset, u16 length, bytes} of the non-zero parts.
python3 - "$out" <<'PY'
import glob, os, struct, sys
out = sys.argv[1]
for path in sorted(glob.glob('*.jti')):
    data = open(path, 'rb').read()
    runs, i = [], 0
    while i < len(data):
        if data[i] == 0:
            i += 1
            continue
        j = last = i
        while j < len(data) and j - last < 16 and j - i < 65535:
            if data[j]:
                last = j
            j += 1
        runs.append((i, data[i:last + 1]))
        i = last + 1
    body = struct.pack('<I', len(data)) + b''.join(
        struct.pack('<IH', at, len(b)) + b for at, b in runs)
    name = os.path.splitext(path)[0]
    for mode in (0, 1):
        open(os.path.join(out, f'{name}-{mode}'), 'wb').write(bytes([mode]) + body)
PY
ls -l "$out"
