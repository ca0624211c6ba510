#!/usr/bin/env python3
"""A REGEDIT4 reader and writer for the tests, written from the export syntax alone.

  regedit4.py dump HIVE      prints each key and value of HIVE, one per line:
                             K<TAB>path   and   V<TAB>path<TAB>name<TAB>type<TAB>hex bytes
                             (names in UTF-8, '@' for a key's default value)
  regedit4.py write LIST OUT writes a hive from such lines (read from LIST) to OUT, in the
                             forms a person would type: "text", dword:, hex:, hex(N):
Text values are stored as code page 1252 with their NUL, as the ANSI registry calls see them.
"""
import sys


def unescape(s, pos):
    """Reads a quoted string starting at s[pos] == '"'; returns (text, position after)."""
    assert s[pos] == '"', "quote expected"
    out = []
    i = pos + 1
    while True:
        c = s[i]
        if c == '"':
            return "".join(out), i + 1
        if c == "\\":
            i += 1
            c = s[i]
        out.append(c)
        i += 1


def parse(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    keys = []  # [(path, [(name, type, bytes)])]
    it = iter(lines)
    first = next(line for line in it if line.strip())
    if first.strip() != "REGEDIT4":
        raise ValueError("not a REGEDIT4 file")
    current = None
    for line in it:
        line = line.strip()
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            current = (line[1:-1], [])
            keys.append(current)
            continue
        if line.startswith("@"):
            name, rest = "@", line[1:]
        else:
            name, end = unescape(line, 0)
            rest = line[end:]
        rest = rest.strip()[1:].strip()  # past '='
        while rest.endswith("\\") and rest.startswith("hex"):
            rest = rest[:-1] + next(it).strip()
        if rest.startswith('"'):
            text, _ = unescape(rest, 0)
            kind, data = 1, text.encode("cp1252") + b"\0"
        elif rest.startswith("dword:"):
            kind, data = 4, int(rest[6:], 16).to_bytes(4, "little")
        else:
            head, _, body = rest.partition(":")
            kind = 3 if head == "hex" else int(head[4:-1], 16)
            data = bytes(int(b, 16) for b in body.split(",") if b.strip())
        current[1].append((name, kind, data))
    return keys


def dump(path):
    for key, values in parse(path):
        print("K\t" + key)
        for name, kind, data in values:
            print("V\t%s\t%s\t%d\t%s" % (key, name, kind, data.hex()))


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write(listing, out):
    keys = {}
    order = []
    with open(listing, encoding="utf-8") as f:
        for line in f.read().splitlines():
            parts = line.split("\t")
            if parts[0] == "K" and parts[1] not in keys:
                keys[parts[1]] = []
                order.append(parts[1])
            elif parts[0] == "V":
                keys.setdefault(parts[1], [])
                if parts[1] not in order:
                    order.append(parts[1])
                keys[parts[1]].append((parts[2], int(parts[3]), bytes.fromhex(parts[4])))
    text = ["REGEDIT4", ""]
    for key in order:
        text.append("[%s]" % key)
        for name, kind, data in keys[key]:
            left = "@" if name == "@" else quote(name)
            if kind == 1 and data.endswith(b"\0") and b"\0" not in data[:-1]:
                right = quote(data[:-1].decode("cp1252"))
            elif kind == 4 and len(data) == 4:
                right = "dword:%08x" % int.from_bytes(data, "little")
            else:
                head = "hex:" if kind == 3 else "hex(%x):" % kind
                items = ["%02x" % b for b in data]
                # Wrap as an editor would: 16 bytes a line.
                rows = [",".join(items[i:i + 16]) for i in range(0, len(items), 16)]
                right = head + ",\\\n  ".join(rows)
            text.append(left + "=" + right)
        text.append("")
    with open(out, "w", encoding="utf-8", newline="\r\n") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    if sys.argv[1] == "dump":
        dump(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3])
