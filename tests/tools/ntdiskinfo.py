#!/usr/bin/env python3
"""Builds the NT 4.0 disk registry value ("Information" under HKLM\\SYSTEM\\DISK) that a machine
without one gets at engine stop, from what sfdisk reports of its disks, apart from the engine's
own code. Written from the value's layout: a 44-byte header, the disk information (count, then
per disk: entry count, signature, 52-byte entries), no fault-tolerance information.

Usage:
  ntdiskinfo.py [--letter DISK:START=L ...] IMAGE ...

Each IMAGE is one disk in order; its signature is sfdisk's label-id. Kept are the partitions
whose type is 1, 4, 6, 7, 0x0B, 0x0C or 0x0E (and those with bit 7 set whose low bits are one of
these), in order of their start; a --letter names the drive letter of the partition starting at
sector START of disk DISK. Prints the value in hex on one line.
"""

import json
import struct
import subprocess
import sys

KNOWN = {0x01, 0x04, 0x06, 0x07, 0x0B, 0x0C, 0x0E}


def kept(t):
    if not t & 0x80:
        return t in KNOWN
    return (t & 0x7F) in KNOWN or (t & 0x3F) in KNOWN


def main(argv):
    letters = {}
    images = []
    i = 0
    while i < len(argv):
        if argv[i] == "--letter":
            where, letter = argv[i + 1].split("=")
            disk, start = where.split(":")
            letters[(int(disk), int(start))] = letter
            i += 2
        else:
            images.append(argv[i])
            i += 1
    disks = b""
    for d, image in enumerate(images):
        table = json.loads(subprocess.run(["sfdisk", "--json", image], check=True,
                                          capture_output=True, text=True).stdout)["partitiontable"]
        signature = int(table["id"], 16)
        parts = []
        number = 0
        for p in table.get("partitions", []):
            t = int(p["type"], 16)
            if t in (0x05, 0x0F, 0x85) or t == 0:
                continue
            number += 1  # the layout numbers every partition that is not a container
            if kept(t):
                parts.append((p["start"], p["size"], number))
        parts.sort()
        entries = b""
        for start, size, number in parts:
            letter = letters.get((d, start))
            entries += struct.pack("<IIQQQII", 4, 0, start * 512, size * 512, 0, 0, 0)
            entries += bytes([ord(letter) if letter else 0, 1 if letter else 0])
            entries += struct.pack("<HHHB3x", number, 0xFFFF, 0, 1)
        disks += struct.pack("<HHI", len(parts), 0, signature) + entries
    info = struct.pack("<HH", len(images), 0) + disks
    header = struct.pack("<IIIIIIIIIII", 3, 0, 0, 44, len(info), 44 + len(info), 0, 0, 0, 0, 0)
    print((header + info).hex())


if __name__ == "__main__":
    main(sys.argv[1:])
