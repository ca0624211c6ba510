#!/usr/bin/env python3
"""Writes and checks NetWare partitions for the tests, apart from the engine's own code.

Usage:
  nwpart.py write SPEC.json RECORD.json
  nwpart.py check RECORD.json        (or: check IMAGE:INDEX ... without a record)
  nwpart.py area IMAGE:INDEX         (the hot-fix area alone)
  nwpart.py replay RECORD.json IMAGES [--prefixes] JOURNAL...  (check the states that recorded
                                     writes leave, the images unchanged; see replay())
  nwpart.py used RECORD.json K FLAGS [PRESENT]  (the used sectors of the record's partition K
                                     as a bitmap with FLAGS must give them; PRESENT: the
                                     record's partitions the engine sees, "0,2")

write fills partitions that sfdisk made (type 0x65, primary slots) as SPEC describes and writes
RECORD, a JSON account of where everything went, and RECORD.txt, the volumes' layout as lines
"fat|mfat|dir|mdir|used VOLUME BLOCK...", "segment VOLUME POSITION PART START FIRST BLOCKS
FREE_SECTORS" (PART indexes SPEC's partitions, START counts from the LDA start) and
"file VOLUME NAME BLOCK..."; it prints one line per partition: "partition
START form F id N lda N lda_size N area N segments N outside N segment_free N label TEXT"
(outside: free sectors of the partition outside its segments; segment_free: the free blocks'
sectors inside them). SPEC:
  {"partitions": [{"image": PATH, "index": 1..4, "form": "hotfix" | "definition",
                   "id": N, "spb": 8, "area": SECTORS or null (the default size rule),
                   "hotfix_counters": [c0, c1, c2, c3], "mirror_counters": [...],
                   "mirror_group": NAME or null, "redirected": [[HOTFIX_BLOCK, HOME], ...],
                   "table_copies": [{"valid": true, "sync": {"ENTRY": VALUE}}, x4],
                   "faults": [FAULT, ...]}, ...],
   "volumes": [{"name": TEXT, "shift": 3..7, "sync": N, "flags": N,
                "segments": [{"part": I, "start": LDA_SECTOR or null, "blocks": N,
                              "sync": N (this segment's own)}],
                "files": [{"name": TEXT, "size": BYTES, "seed": N}],
                "holes": [BLOCK, ...] (left free while the directory and files are placed),
                "suballoc": N (chains listed from the root through one suballocation entry),
                "faults": [FAULT, ...]}]}
  HOME is a data-area sector (a block start); file data falling on it goes to the hot-fix block
  and the home is filled with 0xDE. A segment start of null follows the previous one (the first
  at 160). Mirror group members share their MIRROR00 member list; each member holds its own
  copy of its volumes (a volume on a member lies on that member only).
Faults of a partition: hotfix_spb0, hotfix_area_huge, hotfix_no_signature, redirect_copy0_bad
  (first copy of table block 0 differs from its second copy), mirror_no_signature,
  table_all_bad, table_count_9.
Faults of a volume: fat_crosslink, fat_lost_chain, fat_open_chain, fat_mirror_differs,
  fat_mirror_differs2 (in its first two FAT blocks), fat_link_range (the first file's last link
  points past the volume), fat_sequence (the first file's second block numbered 9),
  dir_bad_head, dir_not_head (the first file's entry names its second block), dir_bad_root,
  dir_parent_file (the second file's parent is the first file), count_extra (the entries count
  one segment more than there are), fat_misplaced (the primary FAT's last block moved to the
  first free block), file_data.

check reads the partitions again on its own: headers, both tables, table copies (volume-table
copies may differ only in entries whose sync values differ), segments,
volumes, both FAT copies and their chains (each ends, no cross-links, no lost chains), the
directory, and each file through the FAT and the redirection table; with a record it also
compares labels, segments, free and used sectors and file hashes, and finds every recorded
file. It prints one "fault: ..."
line per finding and "clean" when there is none; the exit status is 1 with findings.
"""
import hashlib
import json
import random
import struct
import sys

SECTOR = 512
HOTFIX_COPIES = (32, 64, 96, 128)
MIRROR_COPIES = (33, 65, 97, 129)
VT_SIG = b"NetWare Volumes\0"
DEF_MARK = b"Nw_PaRtItIoN"


# Sectors read in place of the images' own: {path: {sector: 512 bytes}} (replay only).
OVERLAYS = {}


class Disk:
    """One image file, read and written by 512-byte sectors at absolute positions."""

    def __init__(self, path):
        self.path = path
        self.f = open(path, "r+b")

    def read(self, sector, count=1):
        self.f.seek(sector * SECTOR)
        data = self.f.read(count * SECTOR)
        data += b"\0" * (count * SECTOR - len(data))
        overlay = OVERLAYS.get(self.path)
        if overlay:
            data = bytearray(data)
            for k in range(count):
                s = overlay.get(sector + k)
                if s is not None:
                    data[k * SECTOR:(k + 1) * SECTOR] = s
            data = bytes(data)
        return data

    def write(self, sector, data):
        assert len(data) % SECTOR == 0
        self.f.seek(sector * SECTOR)
        self.f.write(data)


def primary_entry(disk, index):
    mbr = disk.read(0)
    if mbr[510:512] != b"\x55\xaa":
        raise SystemExit("%s: no partition table" % disk.path)
    e = mbr[446 + 16 * (index - 1):446 + 16 * index]
    ptype = e[4]
    start, count = struct.unpack_from("<II", e, 8)
    return ptype, start, count


def default_hotfix_blocks(u):
    if u <= 30:
        return 0
    if u < 1550:
        return 31
    if u < 25600:
        return (2 * u + 99) // 100
    if u < 262144:
        return (2 * u + 999) // 1000 + 460
    if u < 26214400:
        return (2 * u + 9999) // 10000 + 932
    if u < 1253500000:
        return (2 * u + 99999) // 100000 + 5650
    return 30720


def table_blocks(area, spb):
    return (area // spb * 4 + spb * 512 - 1) // (spb * 512)


def table_locations(area, spb):
    locs = []
    cand = 160
    for _ in range(table_blocks(area, spb)):
        entry = []
        for _f in range(4):
            c = cand
            if c + spb > area:
                # past the area: the lowest sector from 160 on that no entry names yet
                c = 160
                for e in locs + [entry]:
                    while c in e:
                        c += spb
            if c + spb > area:
                raise SystemExit("area too small for its tables")
            entry.append(c)
            cand += 64
        locs.append(entry)
    return locs


def system_blocks(locs, spb):
    blocks = {s // spb for s in HOTFIX_COPIES + MIRROR_COPIES}
    for e in locs:
        for s in e:
            blocks.update(range(s // spb, (s + spb - 1) // spb + 1))
    blocks.update([0, 1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19])
    return blocks


def geometry(spb):
    return bytes([spb, (256 - spb) & 0xFF, spb.bit_length() - 1, spb - 1])


def fat_positions(segs, shift, copy, nfat):
    """Layout positions of one FAT copy: segs = [(first block, blocks)] in volume order."""
    e = 64 << shift
    g = 512 >> shift
    out = []
    described = 0
    cumulative = 0
    for first, n in segs:
        cumulative += n
        k = copy
        while described < cumulative and len(out) < nfat:
            base = first + k * g
            if base >= first + n:
                break
            for b in range(base, min(base + g, first + n)):
                if described >= cumulative or len(out) >= nfat:
                    break
                out.append(b)
                described += e
            k += 2
    return out


def label_of(segments):
    text = ""
    for s in segments:
        for piece in ([", "] if text else []) + [s["name"], "(%d)" % s["position"]]:
            text += piece[:120 - len(text)]
        if len(text) >= 120:
            break
    return text


# ---------------------------------------------------------------------------------------- write


def write(spec_path, record_path):
    spec = json.load(open(spec_path))
    disks = {}
    parts = []
    for p in spec["partitions"]:
        d = disks.setdefault(p["image"], Disk(p["image"]))
        ptype, start, count = primary_entry(d, p["index"])
        if ptype != 0x65:
            raise SystemExit("partition %d of %s is not type 0x65" % (p["index"], p["image"]))
        spb = p.get("spb", 8)
        form = p.get("form", "hotfix")
        if form == "hotfix":
            area = p.get("area") or 8 * default_hotfix_blocks(count // 8)
            lda_start, lda_size = area, (count & ~7) - area
        else:
            area = 0
            lda_start, lda_size = 32, count - 32
        parts.append(dict(spec=p, disk=d, start=start, count=count, spb=spb, form=form,
                          area=area, lda_start=lda_start, lda_size=lda_size, id=p["id"],
                          segments=[], redirect={}, faults=p.get("faults", [])))
        # nothing of an earlier life of the partition may survive
        d.write(start, b"\0" * SECTOR * min(count, 160 + lda_start + 160))

    for part in parts:
        for blk, home in part["spec"].get("redirected", []):
            part["redirect"][home] = blk

    files_record = []
    for v in spec.get("volumes", []):
        files_record += write_volume(parts, v)

    groups = {}
    for i, part in enumerate(parts):
        g = part["spec"].get("mirror_group")
        if g is not None:
            groups.setdefault(g, []).append(part["id"])
    for part in parts:
        if part["form"] == "hotfix":
            write_hotfix(part, groups.get(part["spec"].get("mirror_group"), [part["id"]]))
        else:
            write_definition(part)
        write_volume_table(part)

    record = {"partitions": [], "files": files_record}
    for part in parts:
        segs = part["segments"]
        seg_total = sum(s["sectors"] for s in segs)
        used = 160 + seg_total if segs else 0
        rest = (part["count"] - part["lda_start"] - part["lda_size"]) % 8
        outside = max(0, part["count"] - part["lda_start"] - used - rest)
        record["partitions"].append({
            "image": part["spec"]["image"], "index": part["spec"]["index"],
            "start": part["start"], "sectors": part["count"], "form": part["form"],
            "id": part["id"], "area": part["area"], "spb": part["spb"],
            "lda_start": part["lda_start"], "lda_size": part["lda_size"],
            "label": label_of(segs),
            "segments": [{k: s[k] for k in ("name", "position", "start", "sectors",
                                           "first_block", "blocks", "shift", "table_index")}
                         for s in segs],
            "free_outside_segments": outside,
            "segment_free": sum(s["free"] for s in segs),
            "redirected": [[b, h] for h, b in sorted(part["redirect"].items())],
            "mirror_members": groups.get(part["spec"].get("mirror_group"), [part["id"]])
            if part["form"] == "hotfix" else [],
            "faults": part["faults"]})
    json.dump(record, open(record_path, "w"), indent=1)
    with open(record_path + ".txt", "w") as out:
        out.write("\n".join(LAYOUT) + "\n")
    for p in record["partitions"]:
        print("partition %d form %s id %d lda %d lda_size %d area %d segments %d outside %d "
              "segment_free %d label %s"
              % (p["start"], p["form"], p["id"], p["lda_start"], p["lda_size"], p["area"],
                 len(p["segments"]), p["free_outside_segments"], p["segment_free"], p["label"]))
    for d in disks.values():
        d.f.close()


def write_hotfix(part, members):
    d, start, spb, area = part["disk"], part["start"], part["spb"], part["area"]
    faults = part["faults"]
    locs = table_locations(area, spb)
    entries = area // spb
    redir = [0] * entries
    for b in system_blocks(locs, spb):
        if b < entries:
            redir[b] = 0xFFFFFFFF
    for home, blk in part["redirect"].items():
        redir[blk] = home
    errt = [0] * entries
    bsize = spb * SECTOR
    for table, field in ((redir, 0), (errt, 1)):
        raw = struct.pack("<%dI" % entries, *table)
        raw += b"\0" * (len(locs) * bsize - len(raw))
        for k, e in enumerate(locs):
            chunk = raw[k * bsize:(k + 1) * bsize]
            d.write(start + e[field + 2], chunk)
            if field == 0 and k == 0 and "redirect_copy0_bad" in faults:
                chunk = b"\x77" * 8 + chunk[8:]
            d.write(start + e[field], chunk)
    hdr = bytearray(SECTOR)
    hdr[0:8] = b"HOTFIX00"
    struct.pack_into("<I", hdr, 8, part["id"])
    hdr[16:20] = geometry(spb)
    struct.pack_into("<II", hdr, 20, part["lda_size"], area)
    for k, e in enumerate(locs):
        struct.pack_into("<4I", hdr, 28 + 16 * k, *e)
    if "hotfix_spb0" in faults:
        hdr[16:20] = b"\0\0\0\0"
    if "hotfix_area_huge" in faults:
        struct.pack_into("<I", hdr, 24, 0xFFFFFFF8)
    if "hotfix_no_signature" in faults:
        hdr[0:8] = b"HOTFIXZZ"
    counters = part["spec"].get("hotfix_counters", [1, 1, 1, 1])
    for i, s in enumerate(HOTFIX_COPIES):
        struct.pack_into("<H", hdr, 14, counters[i])
        d.write(start + s, bytes(hdr))
    mir = bytearray(SECTOR)
    mir[0:8] = b"MIRROR00" if "mirror_no_signature" not in faults else b"MIRRORZZ"
    struct.pack_into("<I", mir, 8, part["id"])
    mir[16:20] = geometry(spb)
    struct.pack_into("<HII", mir, 22, 1, 8144, part["id"] + 9)
    for i, m in enumerate(members[:16]):
        struct.pack_into("<I", mir, 32 + 4 * i, m)
    counters = part["spec"].get("mirror_counters", [1, 1, 1, 1])
    for i, s in enumerate(MIRROR_COPIES):
        struct.pack_into("<H", mir, 14, counters[i])
        d.write(start + s, bytes(mir))


def write_definition(part):
    sec = bytearray(SECTOR)
    sec[1:1 + len(DEF_MARK)] = DEF_MARK
    struct.pack_into("<II", sec, 20, part["count"], part["id"])
    part["disk"].write(part["start"], bytes(sec))


def write_volume_table(part):
    faults = part["faults"]
    sec = bytearray(SECTOR)
    sec[0:16] = VT_SIG
    segs = part["segments"]
    struct.pack_into("<I", sec, 16, 9 if "table_count_9" in faults else len(segs))
    sec[20:32] = bytes(range(1, 13))
    for s in segs:
        sec[32 + 60 * s["table_index"]:92 + 60 * s["table_index"]] = s["entry"]
    copies = part["spec"].get("table_copies", [{}] * 4)
    for i in range(4):
        c = bytearray(sec)
        want = copies[i] if i < len(copies) else {}
        if not want.get("valid", True) or "table_all_bad" in faults:
            c[0:16] = b"NotWare Volumes\0"
        for idx, val in want.get("sync", {}).items():
            struct.pack_into("<I", c, 32 + 60 * int(idx) + 16, val)
        part["disk"].write(part["start"] + part["lda_start"] + 32 * (i + 1), bytes(c))


LAYOUT = []


def write_volume(parts, v):
    shift = v["shift"]
    spblk = 1 << shift
    bsize = spblk * SECTOR
    segs = []
    first = 0
    for i, s in enumerate(v["segments"]):
        part = parts[s["part"]]
        if s.get("start") is not None:
            st = s["start"]
        else:
            st = max([160] + [x["start"] + x["sectors"] for x in part["segments"]] +
                     [x["start"] + x["blocks"] * spblk for x in segs if x["part"] is part])
        segs.append(dict(part=part, start=st, blocks=s["blocks"], first=first, position=i))
        first += s["blocks"]
    vblocks = first
    e = 64 << shift
    nfat = (vblocks + e - 1) // e
    pos = [fat_positions([(s["first"], s["blocks"]) for s in segs], shift, c, nfat)
           for c in (0, 1)]
    if len(pos[0]) < nfat or len(pos[1]) < nfat:
        raise SystemExit("volume %s: no room for its FAT" % v["name"])
    fat = [[0, 0] for _ in range(vblocks)]
    for chain in pos:
        for k, b in enumerate(chain):
            fat[b] = [k, chain[k + 1] if k + 1 < len(chain) else 0xFFFFFFFF]
    taken = set(pos[0]) | set(pos[1])
    if "fat_misplaced" in v.get("faults", []) and len(pos[0]) >= 2:
        # the primary FAT's last block moved to the volume's first free block
        moved = min(b for b in range(vblocks) if b not in taken)
        fat[pos[0][-1]] = [0, 0]
        taken.discard(pos[0][-1])
        taken.add(moved)
        pos[0][-1] = moved
        fat[moved] = [len(pos[0]) - 1, 0xFFFFFFFF]
        fat[pos[0][-2]][1] = moved

    def allocate(n):
        out = []
        for b in range(vblocks):
            if len(out) == n:
                break
            if b not in taken:
                out.append(b)
                taken.add(b)
        if len(out) < n:
            raise SystemExit("volume %s is full" % v["name"])
        for k, b in enumerate(out):
            fat[b] = [k, out[k + 1] if k + 1 < n else 0xFFFFFFFF]
        return out

    holes = set(v.get("holes", [])) - taken
    taken |= holes
    files = v.get("files", [])
    nsub = v.get("suballoc", 0)
    epb = bsize // 128
    ndir = (len(files) + 1 + (1 if nsub else 0) + epb - 1) // epb
    dirs = [allocate(ndir), allocate(ndir)]
    data = {}
    entries = bytearray(ndir * bsize)
    struct.pack_into("<i", entries, 0, -3)
    entries[4] = 0x10
    entries[9] = 0x04  # the root is a directory
    records = []
    faults = v.get("faults", [])
    if "dir_bad_root" in faults:
        entries[4] = 0
    if nsub:
        sub = 128 * (len(files) + 1)
        struct.pack_into("<i", entries, sub, -5)
        for k in range(min(nsub, 28)):
            struct.pack_into("<I", entries, sub + 16 + 4 * k, allocate(1)[0])
        struct.pack_into("<I", entries, 120, len(files) + 1)
    for i, f in enumerate(files):
        rnd = random.Random(f.get("seed", i))
        content = rnd.randbytes(f["size"])
        chain = allocate(max(1, (f["size"] + bsize - 1) // bsize))
        for k, b in enumerate(chain):
            data[b] = content[k * bsize:(k + 1) * bsize].ljust(bsize, b"\0")
        off = 128 * (i + 1)
        struct.pack_into("<i", entries, off, 0)
        name = f["name"].encode("ascii")[:20]
        entries[off + 10] = 0
        entries[off + 11] = len(name)
        entries[off + 12:off + 12 + len(name)] = name
        struct.pack_into("<I", entries, off + 52, chain[0])
        struct.pack_into("<I", entries, off + 56, f["size"])
        records.append({"volume": v["name"], "name": f["name"], "size": f["size"],
                        "blocks": chain, "sha256": hashlib.sha256(content).hexdigest()})
    for chain in dirs:
        for k, b in enumerate(chain):
            data[b] = bytes(entries[k * bsize:(k + 1) * bsize])
    taken -= holes

    mirror_fat = [list(x) for x in fat]
    first_chain = records[0]["blocks"] if records else []
    if "fat_link_range" in faults and first_chain:
        fat[first_chain[-1]][1] = vblocks + 7
    if "fat_sequence" in faults and len(first_chain) >= 3:
        fat[first_chain[1]][0] = 9
    if "dir_not_head" in faults and len(first_chain) >= 2:
        struct.pack_into("<I", entries, 128 + 52, first_chain[1])
    if "dir_parent_file" in faults and len(records) >= 2:
        struct.pack_into("<i", entries, 256, 1)
    if any(f in faults for f in ("dir_not_head", "dir_parent_file")):
        for chain in dirs:
            for k, b in enumerate(chain):
                data[b] = bytes(entries[k * bsize:(k + 1) * bsize])
    if "fat_crosslink" in faults and len(records) >= 2:
        fat[records[1]["blocks"][-1]] = [fat[records[1]["blocks"][-1]][0], records[0]["blocks"][0]]
    if "fat_lost_chain" in faults:
        free = [b for b in range(vblocks) if b not in taken]
        fat[free[0]] = [0, 0xFFFFFFFF]
    if "fat_open_chain" in faults and records:
        fat[records[0]["blocks"][-1]][1] = 0
    if "fat_mirror_differs" in faults:
        mirror_fat[pos[0][0]] = [0, 0x12345]
    if "fat_mirror_differs2" in faults and nfat >= 2:
        mirror_fat[pos[0][0]] = [0, 0x12345]
        mirror_fat[e + 1] = [7, 0x54321]
    if any(f in faults for f in ("fat_crosslink", "fat_lost_chain", "fat_open_chain",
                                 "fat_link_range", "fat_sequence")):
        mirror_fat = [list(x) for x in fat]
    if "dir_bad_head" in faults and records:
        struct.pack_into("<I", entries, 128 + 52, vblocks + 5)
        for chain in dirs:
            for k, b in enumerate(chain):
                data[b] = bytes(entries[k * bsize:(k + 1) * bsize])
    if "file_data" in faults and records:
        b = records[0]["blocks"][0]
        data[b] = bytes([data[b][0] ^ 0xFF]) + data[b][1:]
    for copy, table in ((0, fat), (1, mirror_fat)):
        raw = b"".join(struct.pack("<II", *x) for x in table)
        raw = raw.ljust(nfat * bsize, b"\0")
        for k, b in enumerate(pos[copy]):
            data[b] = raw[k * bsize:(k + 1) * bsize]

    free_by_seg = []
    for s in segs:
        part = s["part"]
        free = sum(1 for b in range(s["first"], s["first"] + s["blocks"])
                   if fat[b][1] == 0 and b not in taken)
        free_by_seg.append(free)
        entry = bytearray(60)
        name = v["name"].encode("ascii")[:15]
        entry[0] = len(name)
        entry[1:1 + len(name)] = name
        spec_seg = v["segments"][s["position"]]
        struct.pack_into("<IBBBB", entry, 16, spec_seg.get("sync", v.get("sync", 1)), shift,
                         len(segs) + (1 if "count_extra" in faults else 0), s["position"],
                         v.get("flags", 0))
        struct.pack_into("<9I", entry, 24, s["start"], s["blocks"] * spblk, vblocks, s["first"],
                         pos[0][0], pos[1][0], dirs[0][0], dirs[1][0], 0)
        part["segments"].append(dict(
            name=v["name"], position=s["position"], start=s["start"],
            sectors=s["blocks"] * spblk, first_block=s["first"], blocks=s["blocks"], shift=shift,
            table_index=len(part["segments"]), entry=bytes(entry), free=free * spblk))
        part["segments"].sort(key=lambda x: x["start"])
        for k, x in enumerate(part["segments"]):
            x["table_index"] = k

    for b, payload in data.items():
        s = next(x for x in segs if x["first"] <= b < x["first"] + x["blocks"])
        part = s["part"]
        lda_sector = s["start"] + (b - s["first"]) * spblk
        for k in range(spblk):
            home = lda_sector + k
            chunk = payload[k * SECTOR:(k + 1) * SECTOR]
            hb = part["redirect"].get(home - home % part["spb"])
            if hb is not None:
                part["disk"].write(part["start"] + hb * part["spb"] + home % part["spb"], chunk)
                chunk = b"\xde" * SECTOR
            part["disk"].write(part["start"] + part["lda_start"] + home, chunk)
    name = v["name"]
    LAYOUT.append("fat %s %s" % (name, " ".join(map(str, pos[0]))))
    LAYOUT.append("mfat %s %s" % (name, " ".join(map(str, pos[1]))))
    LAYOUT.append("dir %s %s" % (name, " ".join(map(str, dirs[0]))))
    LAYOUT.append("mdir %s %s" % (name, " ".join(map(str, dirs[1]))))
    LAYOUT.append("used %s %s" % (name, " ".join(str(b) for b in range(vblocks)
                                                 if fat[b][1] not in (0, 0xFFFFFFFE))))
    for s, free in zip(segs, free_by_seg):
        LAYOUT.append("segment %s %d %d %d %d %d %d" % (name, s["position"], parts.index(s["part"]),
                                                       s["start"], s["first"], s["blocks"],
                                                       free * spblk))
    for r in records:
        LAYOUT.append("file %s %s %s" % (name, r["name"], " ".join(map(str, r["blocks"]))))
    for r in records:
        r["redirected"] = False
        for b in r["blocks"]:
            s = next(x for x in segs if x["first"] <= b < x["first"] + x["blocks"])
            home = s["start"] + (b - s["first"]) * spblk
            spb = s["part"]["spb"]
            if any(h in s["part"]["redirect"] for h in range(home - home % spb, home + spblk, spb)):
                r["redirected"] = True
    return records


# ---------------------------------------------------------------------------------------- check


class Reader:
    """One partition as check sees it, with its redirection honoured."""

    def __init__(self, disk, start, count, findings, name):
        self.d, self.start, self.count = disk, start, count
        self.findings, self.name = findings, name
        self.redirect = {}
        self.spb = 8
        self.lda_start = self.lda_size = 0
        self.form = None
        self.id = 0
        self.members = []

    def fault(self, text):
        self.findings.append("%s: %s" % (self.name, text))

    def read(self, sector, n=1):
        return self.d.read(self.start + sector, n)

    def read_lda(self, lda_sector, n):
        out = b""
        for k in range(n):
            s = lda_sector + k
            hb = self.redirect.get(s - s % self.spb)
            if hb is not None:
                out += self.read(hb * self.spb + s % self.spb)
            else:
                out += self.read(self.lda_start + s)
        return out

    def newest(self, copies, sig):
        best, best_c = None, 0
        for s in copies:
            sec = self.read(s)
            c = struct.unpack_from("<H", sec, 14)[0]
            if sec[0:8] == sig and c > best_c:
                best, best_c = sec, c
        return best

    def load(self):
        hdr = self.newest(HOTFIX_COPIES, b"HOTFIX00")
        if hdr is None:
            sec = self.read(0)
            if sec[1:13] != DEF_MARK:
                self.fault("neither HOTFIX00 nor definition block")
                return False
            self.form = "definition"
            total, self.id = struct.unpack_from("<II", sec, 20)
            self.lda_start, self.lda_size = 32, total - 32
            return True
        self.form = "hotfix"
        spb = hdr[16]
        data_size, area = struct.unpack_from("<II", hdr, 20)
        if spb == 0 or spb & (spb - 1) or hdr[17] != (256 - spb) & 0xFF \
                or hdr[18] != spb.bit_length() - 1 or hdr[19] != spb - 1:
            self.fault("HOTFIX00 geometry bytes wrong")
            return False
        if area % spb or area >= self.count or area + data_size > self.count:
            self.fault("HOTFIX00 area size %d does not fit" % area)
            return False
        self.spb, self.area = spb, area
        self.lda_start, self.lda_size = area, data_size
        locs = []
        for k in range(30):
            e = struct.unpack_from("<4I", hdr, 28 + 16 * k)
            if e[0] == 0:
                break
            locs.append(e)
        if not locs or len(locs) != table_blocks(area, spb):
            self.fault("table-location list has %d entries" % len(locs))
            return False
        entries = area // spb
        bsize = spb * SECTOR
        tables = []
        for field in (0, 1):
            raw, raw2 = b"", b""
            for e in locs:
                if max(e) + spb > area:
                    self.fault("table block outside the area")
                    return False
                raw += self.read(e[field], spb)
                raw2 += self.read(e[field + 2], spb)
            if raw != raw2:
                self.fault("%s table copies differ" % ("redirection", "error")[field])
            tables.append(struct.unpack_from("<%dI" % entries, raw2 if raw != raw2 else raw))
        redir = tables[0]
        self.redir_table = list(redir)
        for b in system_blocks([list(x) for x in locs], spb):
            if b < entries and redir[b] != 0xFFFFFFFF:
                self.fault("system block %d not marked" % b)
        for i, v in enumerate(redir):
            if v in (0, 0xFFFFFFFF, 0xFFFFFFFE):
                continue
            if v % spb or v + area >= self.count:
                self.fault("redirected entry %d has home %d" % (i, v))
                continue
            self.redirect[v] = i
        mir = self.newest(MIRROR_COPIES, b"MIRROR00")
        if mir is None:
            self.fault("no MIRROR00 copy")
        else:
            self.id = struct.unpack_from("<I", mir, 8)[0]
            self.members = [m for m in struct.unpack_from("<16I", mir, 32) if m]
            if mir[16:20] != hdr[16:20]:
                self.fault("MIRROR00 geometry differs from HOTFIX00")
        if struct.unpack_from("<I", hdr, 8)[0] != self.id:
            self.fault("HOTFIX00 and MIRROR00 ids differ")
        return True

    def volume_table(self):
        result, count = None, 0
        for i in range(4):
            sec = self.read(self.lda_start + 32 * (i + 1))
            if sec[0:16] != VT_SIG:
                continue
            n = struct.unpack_from("<I", sec, 16)[0]
            if result is None:
                result, count = bytearray(sec), n
                first = sec
                continue
            # copies may differ only where a newer sync value replaced an entry
            if sec[16:32] != first[16:32] or any(
                    sec[32 + 60 * k:92 + 60 * k] != first[32 + 60 * k:92 + 60 * k]
                    and sec[48 + 60 * k:52 + 60 * k] == first[48 + 60 * k:52 + 60 * k]
                    for k in range(8)):
                self.fault("volume-table copy %d differs" % i)
            for k in range(min(n, 8)):
                mine = struct.unpack_from("<I", result, 32 + 60 * k + 16)[0]
                theirs = struct.unpack_from("<I", sec, 32 + 60 * k + 16)[0]
                if mine < theirs:
                    result[32 + 60 * k:92 + 60 * k] = sec[32 + 60 * k:92 + 60 * k]
        if result is None:
            self.fault("no valid volume-table copy")
            return []
        if count > 8:
            self.fault("volume table claims %d entries" % count)
            return []
        segs = []
        for k in range(count):
            e = result[32 + 60 * k:92 + 60 * k]
            (sync, shift, nseg, position, flags, start, sectors, vblocks, first, fat, mfat, d,
             md) = struct.unpack_from("<IBBBBIIIIIIII", e, 16)
            segs.append(dict(name=e[1:1 + min(e[0], 15)].decode("latin-1"), sync=sync,
                             shift=shift, nseg=nseg, position=position, start=start,
                             sectors=sectors, vblocks=vblocks, first_block=first, fat=fat,
                             mfat=mfat, dir=d, mdir=md, table_index=k, reader=self,
                             blocks=sectors >> shift if 3 <= shift <= 7 else 0))
            if not 3 <= shift <= 7:
                self.fault("segment %d: block shift %d" % (k, shift))
            if start < 160 or start + sectors > self.lda_size:
                self.fault("segment %d lies outside the data area" % k)
        ordered = sorted(segs, key=lambda s: s["start"])
        for a, b in zip(ordered, ordered[1:]):
            if a["start"] + a["sectors"] > b["start"]:
                self.fault("segments %d and %d overlap" % (a["table_index"], b["table_index"]))
        return ordered


def check_volume(name, segs, findings, file_hashes, seen=None):
    segs = sorted(segs, key=lambda s: s["position"])
    s0 = segs[0]
    shift = s0["shift"]
    spblk = 1 << shift
    bsize = spblk * SECTOR
    vblocks = s0["vblocks"]
    if [s["position"] for s in segs] != list(range(s0["nseg"])):
        findings.append("volume %s: segments %s of %d" % (name, [s["position"] for s in segs],
                                                          s0["nseg"]))
        return
    if len({s["sync"] for s in segs}) != 1:
        findings.append("volume %s: segments with different sync values" % name)
    if sum(s["blocks"] for s in segs) != vblocks:
        findings.append("volume %s: segment blocks do not add up" % name)
        return

    def read_block(b):
        for s in segs:
            if s["first_block"] <= b < s["first_block"] + s["blocks"]:
                return s["reader"].read_lda(s["start"] + (b - s["first_block"]) * spblk, spblk)
        return None

    e = 64 << shift
    nfat = (vblocks + e - 1) // e
    tables = []
    for head in (s0["fat"], s0["mfat"]):
        raw = b""
        expect = fat_positions([(s["first_block"], s["blocks"]) for s in segs], shift,
                               len(tables), nfat)
        if head != expect[0]:
            findings.append("volume %s: FAT starts at %d, layout says %d" % (name, head,
                                                                           expect[0]))
        b = head
        chain = []
        for k in range(nfat):
            blk = read_block(b) if b is not None and b < vblocks else None
            if blk is None:
                findings.append("volume %s: FAT chain leaves the volume" % name)
                return
            raw += blk
            chain.append(b)
            b = struct.unpack_from("<I", raw, 8 * b + 4)[0] if 8 * b + 8 <= len(raw) else None
        tables.append([struct.unpack_from("<II", raw, 8 * i) for i in range(vblocks)])
        if chain != expect:
            findings.append("volume %s: FAT blocks %s, layout says %s" % (name, chain, expect))
    fat = tables[0]
    if tables[0] != tables[1]:
        findings.append("volume %s: the two FAT copies differ" % name)
    owner = {}
    heads = [i for i, (v, link) in enumerate(fat) if v == 0 and link != 0]
    for h in heads:
        b, k = h, 0
        while True:
            if b in owner:
                findings.append("volume %s: block %d cross-linked" % (name, b))
                break
            owner[b] = h
            value, link = fat[b]
            if value != k:
                findings.append("volume %s: block %d out of sequence" % (name, b))
            if link == 0xFFFFFFFF or link & 0x80000000:
                break
            if link == 0 or link >= vblocks:
                findings.append("volume %s: chain at %d does not end" % (name, h))
                break
            b, k = link, k + 1
    for i, (value, link) in enumerate(fat):
        if link not in (0, 0xFFFFFFFE) and i not in owner:
            findings.append("volume %s: block %d in no chain" % (name, i))
    chains = {}
    for b, h in owner.items():
        chains.setdefault(h, []).append(b)
    for h in chains:
        chains[h].sort(key=lambda b: fat[b][0])
    fat_heads = {s0["fat"], s0["mfat"]}
    dir_chain = chains.get(s0["dir"], [])
    if not dir_chain or chains.get(s0["mdir"], None) is None:
        findings.append("volume %s: no directory chain" % name)
        return
    raw = b"".join(read_block(b) for b in dir_chain)
    if raw != b"".join(read_block(b) for b in chains[s0["mdir"]]):
        findings.append("volume %s: the directory copies differ" % name)
    if struct.unpack_from("<i", raw, 0)[0] != -3 or not raw[4] & 0x10:
        findings.append("volume %s: no root entry" % name)
    referenced = fat_heads | {s0["dir"], s0["mdir"]}
    sub = struct.unpack_from("<I", raw, 120)[0]
    seen_sub = set()
    while sub and sub not in seen_sub and 128 * sub + 128 <= len(raw):
        seen_sub.add(sub)
        if struct.unpack_from("<i", raw, 128 * sub)[0] != -5:
            findings.append("volume %s: suballocation entry %d is not one" % (name, sub))
            break
        referenced |= set(struct.unpack_from("<28I", raw, 128 * sub + 16)) - {0}
        sub = struct.unpack_from("<I", raw, 128 * sub + 12)[0]
    for off in range(128, len(raw), 128):
        parent = struct.unpack_from("<i", raw, off)[0]
        if raw[off:off + 128] == b"\0" * 128:
            continue
        if parent < 0 or raw[off + 10] != 0:
            continue
        if 128 * parent + 128 > len(raw) or not raw[128 * parent + 9] & 0x04:
            findings.append("volume %s: entry %d has a parent that is no directory"
                            % (name, off // 128))
        fname = raw[off + 12:off + 12 + raw[off + 11]].decode("latin-1")
        head, size = struct.unpack_from("<II", raw, off + 52)
        if head not in chains:
            findings.append("volume %s: file %s does not start a chain" % (name, fname))
            continue
        referenced.add(head)
        if seen is not None:
            seen.add((name, fname))
        content = b"".join(read_block(b) for b in chains[head])[:size]
        got = hashlib.sha256(content).hexdigest()
        want = file_hashes.get((name, fname))
        if want is not None and want != got:
            findings.append("volume %s: file %s differs" % (name, fname))
    for h in chains:
        if h not in referenced:
            findings.append("volume %s: lost chain at %d" % (name, h))


def check(args):
    findings = []
    record = None
    targets = []
    if len(args) == 1 and args[0].endswith(".json"):
        record = json.load(open(args[0]))
        targets = [(p["image"], p["index"]) for p in record["partitions"]]
    else:
        for a in args:
            img, idx = a.rsplit(":", 1)
            targets.append((img, int(idx)))
    disks = {}
    readers = []
    volumes = {}
    for img, idx in targets:
        d = disks.setdefault(img, Disk(img))
        ptype, start, count = primary_entry(d, idx)
        r = Reader(d, start, count, findings, "%s:%d" % (img, idx))
        if ptype != 0x65:
            r.fault("type %#x" % ptype)
        readers.append(r)
        if not r.load():
            r.segs = []
            continue
        r.segs = r.volume_table()
        # each member of a mirror group holds its own copy of its volumes
        mirrored = len(r.members) > 1
        for s in r.segs:
            volumes.setdefault((s["name"], id(r) if mirrored else None), []).append(s)
    file_hashes = {}
    if record:
        file_hashes = {(f["volume"], f["name"]): f["sha256"] for f in record["files"]}
    seen = set()
    for (name, _), segs in volumes.items():
        check_volume(name, segs, findings, file_hashes, seen)
    if record:
        for key in sorted(set(file_hashes) - seen):
            findings.append("volume %s: file %s missing" % key)
        for r, want in zip(readers, record["partitions"]):
            if r.form is None:
                continue
            got_segs = [{"name": s["name"], "position": s["position"], "start": s["start"],
                         "sectors": s["sectors"]} for s in r.segs]
            want_segs = [{k: s[k] for k in ("name", "position", "start", "sectors")}
                         for s in want["segments"]]
            if got_segs != want_segs:
                r.fault("segments differ from the record")
            if (r.form, r.id, r.lda_start, r.lda_size) != (want["form"], want["id"],
                                                           want["lda_start"], want["lda_size"]):
                r.fault("form, id or data area differ from the record")
            if label_of(r.segs) != want["label"]:
                r.fault("label differs from the record")
            if r.form == "hotfix" and sorted(r.members) != sorted(want["mirror_members"]):
                r.fault("mirror members differ from the record")
            if r.form == "hotfix" and sorted([b, h] for h, b in r.redirect.items()) != \
                    sorted(want["redirected"]):
                r.fault("redirected blocks differ from the record")
    for f in findings:
        print("fault: " + f)
    if not findings:
        print("clean")
    return 1 if findings else 0


def area(arg):
    """Checks the hot-fix area of one partition alone (header, both tables and their copies,
    system blocks) and prints, after "clean" or the findings, one line "redirected HOME BLOCK
    SHA256" per redirected block with the hash of its data read through the area."""
    img, idx = arg.rsplit(":", 1)
    d = Disk(img)
    findings = []
    ptype, start, count = primary_entry(d, int(idx))
    r = Reader(d, start, count, findings, arg)
    if r.load() and r.form != "hotfix":
        r.fault("no hot-fix area")
    for f in findings:
        print("fault: " + f)
    if not findings:
        print("clean")
    for home, blk in sorted(r.redirect.items()):
        data = r.read_lda(home, r.spb)
        print("redirected %d %d %s" % (home, blk, hashlib.sha256(data).hexdigest()))
    return 1 if findings else 0


def used(args):
    """The used-sector set of one partition as the engine's bitmap must give it: the hot-fix
    area's non-free blocks (or sectors 0 to 160), the four volume-table sectors, and per segment
    its whole length when its volume lacks a segment among the partitions present; else with
    flag 0x2 every block whose FAT link is not 0, the redirected homes cleared; without it the
    blocks of the FAT, directory, root and suballocation chains. Prints one "FIRST COUNT" line
    per run of used sectors."""
    record = json.load(open(args[0]))
    index, flags = int(args[1]), int(args[2], 0)
    present = [int(x) for x in args[3].split(",")] if len(args) > 3 else \
        list(range(len(record["partitions"])))
    findings = []
    disks, readers = {}, {}
    for k in present:
        p = record["partitions"][k]
        d = disks.setdefault(p["image"], Disk(p["image"]))
        _, start, count = primary_entry(d, p["index"])
        r = Reader(d, start, count, findings, "%s:%d" % (p["image"], p["index"]))
        if not r.load():
            raise SystemExit("partition %d does not load" % k)
        r.segs = r.volume_table()
        readers[k] = r
    me = readers[index]
    volumes = {}
    for r in readers.values():
        mirrored = len(r.members) > 1
        for s in r.segs:
            volumes.setdefault((s["name"], id(r) if mirrored else None), []).append(s)
    bits = bytearray(me.count)

    def mark(first, n, value=1):
        for x in range(max(first, 0), min(first + n, me.count)):
            bits[x] = value

    if me.form == "hotfix":
        for i, v in enumerate(me.redir_table):
            if v:
                mark(i * me.spb, me.spb)
    else:
        mark(0, 161)
    for c in (32, 64, 96, 128):
        mark(me.lda_start + c, 1)
    for s in me.segs:
        key = (s["name"], id(me) if len(me.members) > 1 else None)
        segs = sorted(volumes[key], key=lambda x: x["position"])
        spblk = 1 << s["shift"]
        if sorted(x["position"] for x in segs) != list(range(s["nseg"])):
            mark(me.lda_start + s["start"], s["sectors"])
            continue
        s0 = segs[0]
        vblocks = s0["vblocks"]

        def read_block(b):
            for x in segs:
                if x["first_block"] <= b < x["first_block"] + x["blocks"]:
                    return x["reader"].read_lda(x["start"] + (b - x["first_block"]) * spblk,
                                                spblk)
            return None

        nfat = (vblocks + (64 << s["shift"]) - 1) // (64 << s["shift"])
        raw, b = b"", s0["fat"]
        for _ in range(nfat):
            raw += read_block(b)
            b = struct.unpack_from("<I", raw, 8 * b + 4)[0] if 8 * b + 8 <= len(raw) else None
            if b is None or b >= vblocks:
                break
        fat = [struct.unpack_from("<II", raw, 8 * i) for i in range(min(vblocks, len(raw) // 8))]
        if flags & 2:
            for b in range(s["first_block"], s["first_block"] + s["blocks"]):
                if b < len(fat) and fat[b][1] != 0:
                    mark(me.lda_start + s["start"] + (b - s["first_block"]) * spblk, spblk)
            if me.form == "hotfix":
                seen = [i for i, v in enumerate(me.redir_table)
                        if v not in (0, 0xFFFFFFFF, 0xFFFFFFFE)]
                for v in me.redir_table[seen[0] if seen else len(me.redir_table):]:
                    if v == 0:
                        break
                    if v not in (0xFFFFFFFF, 0xFFFFFFFE):
                        mark(me.lda_start + v, me.spb, 0)
            continue

        def chain(head):
            out, b = [], head
            while b != 0xFFFFFFFF and not b & 0x80000000 and b < len(fat) and len(out) <= len(fat):
                out.append(b)
                b = fat[b][1]
            return out

        def mark_chain(head):
            for b in chain(head):
                x = next(x for x in segs if x["first_block"] <= b < x["first_block"] + x["blocks"])
                if x["reader"] is me:
                    mark(me.lda_start + x["start"] + (b - x["first_block"]) * spblk, spblk)

        heads = [s0["fat"], s0["mfat"], s0["dir"], s0["mdir"]]
        directory = b"".join(read_block(b) for b in chain(s0["dir"]))
        heads += [h for h in struct.unpack_from("<II", directory, 104) if h]
        sub, steps, subheads = struct.unpack_from("<I", directory, 120)[0], 0, []
        while sub and 128 * sub + 128 <= len(directory) and steps < len(directory) // 128:
            e = directory[128 * sub:128 * sub + 128]
            subheads += [h for h in struct.unpack_from("<28I", e, 16) if h]
            sub, steps = struct.unpack_from("<I", e, 12)[0], steps + 1
        heads += subheads[:min(spblk, 128)]
        for h in heads:
            mark_chain(h)
    run = None
    for x, v in enumerate(bytes(bits) + b"\0"):
        if v and run is None:
            run = x
        elif not v and run is not None:
            print("%d %d" % (run, x - run))
            run = None
    return 0


def replay(args):
    """Checks the states that writes recorded by a test leave on the record's images, without
    changing them. IMAGES: the images a journal's disk numbers name, comma-separated. A journal
    is a file of writes, each: disk (u32), byte offset (u64), length (u32), then the bytes. Each
    JOURNAL is checked after all its writes; with --prefixes, after each of its first n writes
    from n = 0 on (the states a power cut leaves). Prints "== JOURNAL N" before the check's
    lines for each state."""
    import contextlib
    import io
    record, images = args[0], args[1].split(",")
    prefixes = "--prefixes" in args[2:]
    for path in [a for a in args[2:] if a != "--prefixes"]:
        writes = []
        raw = open(path, "rb").read()
        at = 0
        while at < len(raw):
            disk, offset, n = struct.unpack_from("<IQI", raw, at)
            at += 16
            if offset % SECTOR or n % SECTOR or disk >= len(images):
                raise SystemExit("%s: a write not of whole sectors" % path)
            writes.append((images[disk], offset // SECTOR, raw[at:at + n]))
            at += n
        OVERLAYS.clear()
        points = range(len(writes) + 1) if prefixes else [len(writes)]
        done = 0
        for n in points:
            for image, sector, data in writes[done:n]:
                o = OVERLAYS.setdefault(image, {})
                for k in range(len(data) // SECTOR):
                    o[sector + k] = data[k * SECTOR:(k + 1) * SECTOR]
            done = n
            out = io.StringIO()
            with contextlib.redirect_stdout(out):
                check([record])
            print("== %s %d" % (path, n))
            sys.stdout.write(out.getvalue())
    OVERLAYS.clear()
    return 0


def main(argv):
    if len(argv) >= 2 and argv[0] == "write" and len(argv) == 3:
        write(argv[1], argv[2])
        return 0
    if len(argv) in (4, 5) and argv[0] == "used":
        return used(argv[1:])
    if len(argv) == 2 and argv[0] == "area":
        return area(argv[1])
    if len(argv) >= 3 and argv[0] == "replay":
        return replay(argv[1:])
    if len(argv) >= 2 and argv[0] == "check":
        return check(argv[1:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
