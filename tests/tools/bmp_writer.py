#!/usr/bin/env python3
"""Writes a small Windows bitmap (24 bits, bottom-up rows) for the picture tests.

  bmp_writer.py OUT WIDTH HEIGHT RRGGBB    a picture of one colour with a diagonal stripe of the
                                           opposite colour, so a test can tell it apart
"""
import struct
import sys


def write(path, width, height, rgb):
    r, g, b = rgb
    row_size = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if abs(x - y) < 2:
                row += bytes((255 - b, 255 - g, 255 - r))
            else:
                row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        pixels += row
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    colour = int(sys.argv[4], 16)
    write(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]),
          ((colour >> 16) & 255, (colour >> 8) & 255, colour & 255))


if __name__ == "__main__":
    main()
