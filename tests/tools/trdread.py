#!/usr/bin/env python3
"""Independent reader and writer of definition files (.trd), for the tests.

Definition files are INI text with CR LF lines, normally scrambled as a whole: each byte is
XORed with the high byte of a 16-bit linear congruential state (start 0xB7E1, multiplier
0x4E6D, addend 0x3039) stepped once per byte. A scrambled file begins with a byte >= 0x80.

  trdread.py dump FILE         prints "scrambled" or "plain", then "[Section]" and "key=value"
                               lines in file order; exit 2 when a line does not end in CR LF
  trdread.py write FILE MODE   reads "[Section]" / "key=value" lines from stdin and writes them
                               in the format of a freshly written definition (an empty line
                               before each header); MODE is "scrambled" or "plain"
"""
import sys

START, MULTIPLIER, ADDEND = 0xB7E1, 0x4E6D, 0x3039


def scramble(data: bytes) -> bytes:
    state = START
    out = bytearray()
    for b in data:
        out.append(b ^ (state >> 8))
        state = (state * MULTIPLIER + ADDEND) & 0xFFFF
    return bytes(out)


def is_scrambled(data: bytes) -> bool:
    return len(data) > 0 and (data[0] & 0x80) != 0


def dump(path: str) -> int:
    data = open(path, "rb").read()
    scrambled = is_scrambled(data)
    text = scramble(data) if scrambled else data
    print("scrambled" if scrambled else "plain")
    if not text.endswith(b"\r\n"):
        print("last line without CR LF", file=sys.stderr)
        return 2
    lines = text[:-2].split(b"\r\n")
    for line in lines:
        if b"\n" in line or b"\r" in line:
            print("line not ended by CR LF", file=sys.stderr)
            return 2
        s = line.decode("cp1252")
        if s == "":
            continue
        if s.startswith("[") and s.endswith("]"):
            print(s)
        elif "=" in s:
            key, value = s.split("=", 1)
            print(key + "=" + value)
        else:
            print("odd line: " + s, file=sys.stderr)
            return 2
    return 0


def write(path: str, mode: str) -> int:
    out = b""
    for line in sys.stdin.read().splitlines():
        if line.startswith("["):
            out += b"\r\n" + line.encode("cp1252") + b"\r\n"
        elif line:
            out += line.encode("cp1252") + b"\r\n"
    if mode == "scrambled":
        out = scramble(out)
    open(path, "wb").write(out)
    return 0


def main() -> int:
    if len(sys.argv) == 3 and sys.argv[1] == "dump":
        return dump(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "write" and sys.argv[3] in ("scrambled", "plain"):
        return write(sys.argv[2], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
