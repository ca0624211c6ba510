#!/usr/bin/env python3
"""Writes the seeds of lilo_fuzz, engine_prefs_fuzz and recovery_fuzz: disks in the sector-list
form of fuzz/engine/CraftedDisk.h (u32 sector number, 512 bytes; the first is sector 0 and its
number field is the target's seed value). Tables are written by sfdisk, volumes by mkfs.fat and
mcopy; the LILO records, preference sectors, recovery markers and a rebuild journal are then put
in by hand where the tools that write them would.
Usage: make_seeds.py [CORPUS_DIR]"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CORPUS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..',
                                                             'corpus')
CYL = 255 * 63
TOOLS = os.environ.get('PATH', '') + ':/usr/sbin:/sbin'
work = tempfile.mkdtemp()


def run(*argv, stdin=None):
    env = dict(os.environ, PATH=TOOLS, MTOOLS_SKIP_CHECK='1', LC_ALL='C')
    subprocess.run(argv, input=stdin, check=True, env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


class Disk:
    """A sparse image file, partitioned by sfdisk."""

    def __init__(self, name, cylinders, script):
        self.path = os.path.join(work, name)
        with open(self.path, 'wb') as f:
            f.truncate(cylinders * CYL * 512)
        run('sfdisk', '-q', self.path, stdin=script.encode())

    def read(self, sector):
        with open(self.path, 'rb') as f:
            f.seek(sector * 512)
            return bytearray(f.read(512))

    def write(self, sector, data):
        with open(self.path, 'r+b') as f:
            f.seek(sector * 512)
            f.write(bytes(data).ljust(512, b'\0'))

    def seed(self, out, name, number=0, limit=None):
        """Sector 0 first (carrying number), then every non-zero sector."""
        os.makedirs(out, exist_ok=True)
        body = bytearray(struct.pack('<I', number) + self.read(0))
        size = os.path.getsize(self.path) // 512
        with open(self.path, 'rb') as f:
            for s in range(1, min(size, limit or size)):
                f.seek(s * 512)
                data = f.read(512)
                if any(data):
                    body += struct.pack('<I', s) + data
        with open(os.path.join(out, name), 'wb') as f:
            f.write(body)


def linear(sector, count=1, unit=0):
    return bytes([sector & 0xFF, (sector >> 8) & 0xFF, 0xC0 | unit, (sector >> 16) & 0xFF, count])


def chs(sector, count=1, heads=255, spt=63):
    cyl, rest = divmod(sector, heads * spt)
    head, s = divmod(rest, spt)
    return bytes([(s + 1) | ((cyl >> 2) & 0xC0), cyl & 0xFF, 0x80, head, count])


def lilo():
    out = os.path.join(CORPUS, 'lilo_fuzz')
    for name, distance, down in (('up', 100, False), ('down', 40, True)):
        d = Disk('lilo.img', 8, 'start=63, size=%d, type=83, bootable\n' % (4 * CYL - 63))
        s = 63
        old = s - distance if down else s + distance
        mbr = d.read(0)
        mbr[6:10] = b'LILO'
        mbr[10:12] = b'\1\0'
        mbr[24:29] = linear(old + 10)
        mbr[29:34] = linear(old + 11)
        mbr[34:39] = chs(old + 12)
        mbr[42:47] = linear(old + 40)
        mbr[47:52] = linear(old + 45, unit=1)  # keyboard table on another disk
        mbr[52:57] = linear(old + 50)
        mbr[57:62] = chs(old + 51)
        d.write(0, mbr)
        table = bytearray(1024)
        table[2:3] = b'a'
        struct.pack_into('<I', table, 2 + 32, 1)
        table[2 + 36:2 + 41] = linear(old + 30)
        table[2 + 41:2 + 46] = linear(old + 20)
        table[2 + 52:2 + 53] = b'b'
        table[2 + 52 + 36:2 + 52 + 41] = linear(old + 31)
        table[2 + 52 + 41:2 + 52 + 46] = linear(old + 20)
        d.write(s + 10, table[:512])
        d.write(s + 11, table[512:])
        m = bytearray(512)
        m[0:5] = linear(old + 200)
        m[5:10] = linear(old + 201, unit=2)
        m[505:510] = linear(old + 21)
        d.write(s + 20, m)
        m = bytearray(512)
        m[0:5] = linear(old + 300)
        m[505:510] = linear(5)  # the chain ends outside every ext2 partition
        d.write(s + 21, m)
        m = bytearray(512)
        m[0:5] = chs(old + 400)
        d.write(s + 30, m)
        msg = bytearray(512)
        for i in range(20):
            msg[5 * i:5 * i + 5] = linear(old + 500 + i)
        d.write(s + 40, msg)
        own = bytearray(i & 0xFF for i in range(512))
        own[2:6] = b'LILO'
        own[6:8] = b'\1\0'
        own[20:43] = bytes(23)
        own[43:48] = linear(old + 60)
        own[48:53] = linear(old + 61)
        d.write(s, own)
        d.seed(out, name, distance | (0x10000 if down else 0))


def prefs():
    out = os.path.join(CORPUS, 'engine_prefs_fuzz')

    def save(d, name, jtdata=None):
        d.seed(work, 'sectors', limit=64)
        with open(os.path.join(work, 'sectors'), 'rb') as f:
            sectors = f.read()
        head = bytes([255]) if jtdata is None else bytes([len(jtdata)]) + jtdata
        os.makedirs(out, exist_ok=True)
        with open(os.path.join(out, name), 'wb') as f:
            f.write(head + sectors)

    record = struct.pack('<IIII', 2, 0x10, 7, 5)
    d = Disk('prefs.img', 4, 'start=63, size=%d, type=6\n' % (2 * CYL - 63))
    s = bytearray(512)
    struct.pack_into('<I', s, 400, 0x17C49628)
    s[408:424] = record
    d.write(10, s)
    save(d, 'marked')
    d = Disk('prefs.img', 4, 'start=63, size=%d, type=6\n' % (2 * CYL - 63))
    s = bytearray(512)
    struct.pack_into('<I', s, 396, 0x94028FC2)
    s[408:424] = struct.pack('<IIII', 1, 0x4, 0, 0xFF)
    d.write(30, s)
    save(d, 'old-marker')
    # A track filled by a formatter's pattern: sector number at both ends, a period between.
    d = Disk('prefs.img', 4, 'start=63, size=%d, type=6\n' % (2 * CYL - 63))
    for n in range(1, 63):
        s = bytearray(512)
        for i in range(4, 508):
            s[i] = (0xE5, 0xF6, 0x6D)[i % 3]
        struct.pack_into('<I', s, 0, n)
        struct.pack_into('<I', s, 508, n)
        d.write(n, s)
    save(d, 'pattern')
    d = Disk('prefs.img', 4, 'start=63, size=%d, type=6\n' % (2 * CYL - 63))
    save(d, 'empty-track', struct.pack('<IIII', 2, 0x14, 0, 3))
    d = Disk('prefs.img', 4, 'label: gpt\nstart=2048, size=20000, type=L\n')
    save(d, 'gpt', struct.pack('<IIII', 1, 0x10, 0, 0))
    d = Disk('prefs.img', 4, 'start=5, size=%d, type=6\n' % (2 * CYL - 63))
    save(d, 'partition-in-track', b'\2\0\0')


def recovery():
    out = os.path.join(CORPUS, 'recovery_fuzz')

    def fat_disk(bits, sectors, type_, top='::/'):
        d = Disk('rec.img', 6, 'start=63, size=%d, type=%x\n' % (sectors, type_))
        # Without a label the first root entry is the first folder made: a root gathered into
        # DYN_ROOT by a conversion looks like that.
        label = ['-n', 'REC'] if top == '::/' else []
        run('mkfs.fat', '-F', str(bits), '-s', {12: '4', 16: '2', 32: '1'}[bits], '--offset', '63',
            *label, d.path, str(sectors // 2))
        img = '%s@@%d' % (d.path, 63 * 512)
        one = os.path.join(work, 'one.txt')
        with open(one, 'w') as f:
            f.write('1' * 3000)
        if top != '::/':
            run('mmd', '-i', img, top)
        run('mmd', '-i', img, top + '/DIR')
        run('mcopy', '-i', img, one, top + '/DIR/ONE.TXT')
        run('mcopy', '-i', img, one, top + '/TOP.TXT')
        boot = d.read(63)
        reserved, fats = struct.unpack_from('<HB', boot, 14)
        fat_size = struct.unpack_from('<H', boot, 22)[0] or struct.unpack_from('<I', boot, 36)[0]
        mbr = d.read(0)
        mbr[446 + 4] = 0x3C
        d.write(0, mbr)
        return d, 63 + reserved, fat_size, fats

    def mark(d, sector, bits, former, fat_bits):
        s = d.read(sector)
        s[0] = bits
        s[1:8] = bytes(7)
        if fat_bits == 12:
            s[1] = (former & 0x0F) << 4
            s[2] = former >> 4
        elif fat_bits == 16:
            s[2] = former
        else:
            s[4] = former
        d.write(sector, s)

    for name, bits, sectors, type_, m0, m1 in (('fat16-copy', 16, 20000, 6, 1, 0),
                                               ('fat16-both', 16, 20000, 6, 1, 1),
                                               ('fat12-copy', 12, 8000, 1, 0, 1),
                                               ('fat32-copy', 32, 5 * CYL, 0xB, 1, 0)):
        d, fat0, size, fats = fat_disk(bits, sectors, type_)
        if m0:
            mark(d, fat0, m0, type_, bits)
        if m1:
            mark(d, fat0 + size, m1, type_, bits)
        d.seed(out, name)
    # A conversion cut short after the root was gathered into DYN_ROOT.
    for name, bits in (('dynroot', 2), ('dynroot-copy', 3)):
        d, fat0, size, fats = fat_disk(16, 20000, 6, '::/DYN_ROOT')
        mark(d, fat0, bits, 6, 16)
        d.seed(out, name)
    # An alignment move cut short: the marker sector above the region, chunk 48, shift 7.
    d, fat0, size, fats = fat_disk(16, 20000, 6)
    mark(d, fat0, 4, 6, 16)
    top = 63 + 19900
    marker = bytearray(512)
    struct.pack_into('<III', marker, 0, fat0, 48, 7)
    marker[16:29] = b'JTALIGNMARKER'
    d.write(top, marker)
    d.seed(out, 'align', 0)
    d.seed(out, 'align-declined', 0x20000)
    # A rebuild cut short after its journal (engine/disk/RebuildJournal.h): the header in the
    # boot sector's place, the index and the data in free clusters near the volume's end (the
    # boot sector and the first FAT sector as they are, so that the replay changes nothing).
    d, fat0, size, fats = fat_disk(16, 20000, 6)
    boot, first_fat = d.read(63), d.read(fat0)
    index_at, data_at = 19000, 19001
    d.write(63 + data_at, boot)
    d.write(63 + data_at + 1, first_fat)
    index = struct.pack('<IIII', 0, data_at, fat0 - 63, data_at + 1).ljust(512, b'\0')
    d.write(63 + index_at, index)
    header = bytearray(512)
    header[0:8] = b'JTRBJNL1'
    struct.pack_into('<IIIII', header, 8, 2, index_at, 1, zlib.crc32(index),
                     zlib.crc32(bytes(boot) + bytes(first_fat)))
    struct.pack_into('<I', header, 28, zlib.crc32(bytes(header[:28])))
    d.write(63, header)
    d.seed(out, 'journal')


try:
    lilo()
    prefs()
    recovery()
finally:
    shutil.rmtree(work)
