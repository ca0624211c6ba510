#!/usr/bin/env python3
"""Independent reader of container images, written from the format description alone.

Walks every frame of every segment file, checks the header and payload CRCs (and rebuilds
nothing: a frame that fails is reported), inflates deflate frames, finds the directory header
record and dumps the directory. Prints one JSON document.

usage: canread.py IMAGE [--scramble-constant HEX] [--extract ID OUT] [--lines]

--lines prints plain lines instead: "frame N ok|bad", then "entry ID PARENT TYPE VALUE POSITION
LENGTH NAME RECORDHEX" per directory entry, then "error TEXT" per problem.
"""
import json
import os
import struct
import sys
import zlib

CAN_MAGIC = 0x4E414324
COMPAT_MAGIC = 0x12268978
CDH_MAGIC = 0x48444324
CDE_MAGIC = 0x45444324


def crc32(b):
    return zlib.crc32(b) & 0xFFFFFFFF


def segment_paths(image):
    """Segment 0 is the path itself; segment k >= 1 carries the extension .NNN, NNN = k + 1."""
    folder = os.path.dirname(image) or "."
    base = os.path.basename(image)
    stem = base.rsplit(".", 1)[0] if "." in base else base
    names = {n.lower(): n for n in os.listdir(folder)}
    paths = []
    if base.lower() not in names:
        return paths
    paths.append(os.path.join(folder, names[base.lower()]))
    for k in range(1, 998):
        want = ("%s.%03d" % (stem, k + 1)).lower()
        if want not in names:
            break
        paths.append(os.path.join(folder, names[want]))
    return paths


class Frame:
    pass


def parse_frame(raw, first_header):
    f = Frame()
    f.raw = bytearray(raw)
    (f.magic, f.payload_offset, f.header_size) = struct.unpack_from("<III", raw, 0)
    f.common = bytes(raw[14:48])
    (f.identity, f.image_flags, f.password_check, f.frame_size, f.payload_end) = \
        struct.unpack_from("<IIIII", raw, 16)
    (f.number, f.frame_flags, f.position, f.logical_bytes, f.off68, f.coded_end) = \
        struct.unpack_from("<IIQIiI", raw, 48)
    (f.header_crc, f.payload_crc) = struct.unpack_from("<II", raw, 88)
    problems = []
    if f.magic != CAN_MAGIC and not (f.magic == COMPAT_MAGIC and f.position == 0):
        problems.append("magic")
    if crc32(bytes(raw[0:88])) != f.header_crc:
        problems.append("header crc")
    if f.header_size < 96 or f.header_size >= f.payload_end or f.payload_end > f.frame_size:
        problems.append("sizes")
    if f.payload_offset < f.header_size:
        problems.append("payload offset")
    if len(raw) < f.frame_size:
        problems.append("short")
    if (f.image_flags & 2) and not problems:
        if crc32(bytes(raw[96:f.payload_end])) != f.payload_crc:
            problems.append("payload crc")
    if first_header is not None and f.common != first_header:
        problems.append("common bytes differ from frame 0")
    f.problems = problems
    return f


def descramble(f, constant):
    if (f.image_flags >> 20) & 0xF != 2:
        return
    key = f.password_check ^ constant
    start, end = f.payload_offset, f.payload_end
    words = struct.unpack_from("<%dI" % ((end - start) // 4), f.raw, start)
    struct.pack_into("<%dI" % len(words), f.raw, start, *[w ^ key for w in words])


def decode_frame(f):
    """Logical bytes of a frame, or None when its coder is not one this reader decodes."""
    payload = bytes(f.raw[96:f.payload_end])
    n = f.logical_bytes
    if not (f.frame_flags & 1):
        return payload[:n]
    mode = (f.image_flags >> 16) & 0xF
    coded_end = len(payload) if f.coded_end == 0xFFFFFFFF else f.coded_end
    if coded_end == 0:
        return payload[:n]
    if mode not in (4, 5):
        return None
    d = zlib.decompressobj()
    out = d.decompress(payload[:coded_end])
    if len(out) > n:
        raise ValueError("frame %d inflates to more than its logical bytes" % f.number)
    rest = n - len(out)
    return out + payload[coded_end:coded_end + rest]


def read_image(image, constant):
    frames = []
    first_header = None
    report = {"segments": [], "frames": [], "errors": []}
    for seg, path in enumerate(segment_paths(image)):
        data = open(path, "rb").read()
        if len(data) < 96:
            report["errors"].append("segment %d shorter than a header" % seg)
            break
        frame_size = struct.unpack_from("<I", data, 28)[0]
        if frame_size < 96 or frame_size > 1 << 20:
            report["errors"].append("segment %d: frame size %d" % (seg, frame_size))
            break
        count = len(data) // frame_size
        report["segments"].append({"path": os.path.basename(path), "frames": count})
        for i in range(count):
            f = parse_frame(data[i * frame_size:(i + 1) * frame_size], first_header)
            f.segment = seg
            if first_header is None and not f.problems:
                first_header = f.common
            if not f.problems:
                descramble(f, constant)
            frames.append(f)
    for f in frames:
        entry = {"segment": f.segment, "number": f.number, "position": f.position,
                 "bytes": f.logical_bytes, "flags": f.frame_flags, "coded_end": f.coded_end,
                 "ok": not f.problems}
        if f.problems:
            entry["problems"] = f.problems
        report["frames"].append(entry)
    return frames, report


class Stream:
    def __init__(self, frames):
        self.frames = [f for f in frames if not f.problems]
        self.cache = {}

    def read(self, pos, length):
        out = bytearray()
        while length > 0:
            f = next((f for f in self.frames
                      if f.position <= pos < f.position + f.logical_bytes), None)
            if f is None:
                raise ValueError("position %d is in no readable frame" % pos)
            if f.number not in self.cache:
                self.cache[f.number] = decode_frame(f)
            data = self.cache[f.number]
            if data is None:
                raise ValueError("frame %d uses a coder this reader does not decode" % f.number)
            off = pos - f.position
            piece = data[off:off + length]
            out += piece
            pos += len(piece)
            length -= len(piece)
        return bytes(out)


def find_record(frames):
    good = [f for f in frames if not f.problems]
    if not good:
        return None, None
    f0 = next((f for f in good if f.number == 0), None)
    if f0 is not None and (f0.image_flags & 1) and (f0.frame_flags & 2):
        return f0.position + f0.off68, None
    last = max(good, key=lambda f: f.number)
    if last.frame_flags & 2:
        return last.position + last.off68, last
    return None, None


def parse_directory(block):
    entries = []
    off = 0
    while True:
        if off + 4 > len(block):
            raise ValueError("directory runs past its length")
        magic = struct.unpack_from("<I", block, off)[0]
        if magic == 0:
            return entries, off + 4
        if magic != CDE_MAGIC:
            raise ValueError("bad entry magic at %d" % off)
        (size, eid, parent, etype, value, pos, length, name_off, name_len, rec_len,
         nchild) = struct.unpack_from("<IIIIIQQIIII", block, off + 4)
        if size > 30000 or off + size > len(block) or \
                name_off + 2 * name_len + rec_len + 4 * nchild > size:
            raise ValueError("invalid entry at %d" % off)
        e = block[off:off + size]
        name_units = struct.unpack_from("<%dH" % name_len, e, name_off)
        name = "".join(chr(u) for u in name_units).rstrip("\0")
        rec_at = name_off + 2 * name_len
        record = e[rec_at:rec_at + rec_len]
        children = list(struct.unpack_from("<%dI" % nchild, e, rec_at + rec_len))
        entries.append({"id": eid, "parent": parent, "type": etype, "value": value,
                        "position": pos, "length": length, "name": name,
                        "record": record.hex(), "children": children})
        off += size


def main(argv):
    constant = 0
    image = None
    extract = None
    lines = False
    i = 1
    while i < len(argv):
        if argv[i] == "--scramble-constant":
            constant = int(argv[i + 1], 16)
            i += 2
        elif argv[i] == "--lines":
            lines = True
            i += 1
        elif argv[i] == "--extract":
            extract = (int(argv[i + 1]), argv[i + 2])
            i += 3
        else:
            image = argv[i]
            i += 1
    if image is None:
        print(__doc__, file=sys.stderr)
        return 2
    frames, report = read_image(image, constant)
    good = [f for f in frames if not f.problems]
    if good:
        f0 = good[0]
        report["image"] = {"identity": f0.identity, "flags": f0.image_flags,
                           "frame_size": f0.frame_size, "payload_end": f0.payload_end,
                           "password_check": f0.password_check}
    stream = Stream(frames)
    pos, marked = find_record(frames)
    if pos is None:
        report["errors"].append("no directory header record")
    else:
        try:
            head = stream.read(pos, 96)
            (magic, dir_off, index_off, dir_len, total_len, total_frames, seg_count,
             reserved, per_slot, n_index, n_table) = struct.unpack_from("<IIIIQIIIIII", head)
            if magic != CDH_MAGIC or dir_off <= 95:
                raise ValueError("bad directory header record")
            if marked is not None:
                total_len, total_frames = marked.position + marked.logical_bytes, marked.number + 1
            report["header"] = {"position": pos, "total_length": total_len,
                                "frames": total_frames, "segments": seg_count,
                                "reserved": reserved, "frames_per_slot": per_slot}
            block = stream.read(pos + dir_off, dir_len)
            entries, used = parse_directory(block)
            report["directory"] = entries
            report["directory_used"] = used
            if extract is not None:
                e = next(e for e in entries if e["id"] == extract[0])
                with open(extract[1], "wb") as out:
                    out.write(stream.read(e["position"], e["length"]))
        except (ValueError, struct.error, StopIteration) as err:
            report["errors"].append(str(err))
    if lines:
        for f in report["frames"]:
            print("frame %d %s" % (f["number"], "ok" if f["ok"] else "bad"))
        if "header" in report:
            h = report["header"]
            print("header %d %d %d" % (h["total_length"], h["frames"], h["segments"]))
        for e in report.get("directory", []):
            print("entry %d %d %d %d %d %d %s %s" % (e["id"], e["parent"], e["type"], e["value"],
                                                    e["position"], e["length"],
                                                    e["name"] or "-", e["record"] or "-"))
        for err in report["errors"]:
            print("error %s" % err)
    else:
        json.dump(report, sys.stdout, indent=1, sort_keys=True)
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
