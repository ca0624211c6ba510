#!/usr/bin/env python3
"""Writes the seed volumes of ext2_volume_fuzz: ext2 volumes that mke2fs -d and debugfs make in a
partition of 16002 sectors (folders, a file with a hole, a symbolic link), at block
sizes 1024 (sparse super blocks), 2048 and 4096, as lists of their non-zero sectors."""
import os
import struct
import subprocess
import sys
import tempfile

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), '..', '..', '..', 'corpus', 'ext2_volume_fuzz')
SECTORS = 16065 - 63
ENV = dict(os.environ, E2FSPROGS_FAKE_TIME='946684800')


def volume(block, features, tmp):
    root = os.path.join(tmp, 'root')
    os.makedirs(os.path.join(root, 'd', 'e'), exist_ok=True)
    with open(os.path.join(root, 'd', 'e', 'f.txt'), 'w') as f:
        f.write('seed ' * 40)
    with open(os.path.join(root, 'hole.bin'), 'wb') as f:
        f.write(b'h' * (6 * block))
    image = os.path.join(tmp, 'volume')
    with open(image, 'wb') as f:
        f.truncate(SECTORS * 512)
    subprocess.run(['mke2fs', '-q', '-F', '-t', 'ext2', '-b', str(block), '-O', features,
                    '-L', 'seed', '-U', '4a540000-0000-4000-8000-000000000009', '-E',
                    'root_owner=0:0', '-d', root, image], check=True, env=ENV,
                   stderr=subprocess.DEVNULL)
    requests = os.path.join(tmp, 'requests')
    with open(requests, 'w') as f:
        f.write('punch /hole.bin 2 3\nsymlink /link /d/e/f.txt\n')
    subprocess.run(['debugfs', '-w', '-f', requests, image], check=True, env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(image, 'rb') as f:
        return f.read()


def records(data):
    out = bytearray()
    for s in range(SECTORS):
        sector = data[s * 512:(s + 1) * 512]
        if any(sector):
            out += struct.pack('<I', s) + sector
    return bytes(out)


os.makedirs(out, exist_ok=True)
for name, block, features in [('b1024', 1024, 'none,filetype,sparse_super,large_file'),
                              ('b2048', 2048, 'none,filetype'),
                              ('b4096', 4096, 'none,filetype,large_file')]:
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(out, name), 'wb') as f:
            f.write(records(volume(block, features, tmp)))
