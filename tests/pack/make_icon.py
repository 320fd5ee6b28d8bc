#!/usr/bin/env python3
"""Writes a test icon file with several images of different sizes, each a
32-bit DIB of one colour with its AND mask, and one PNG-coded image.

    make_icon.py OUT.ico
"""

import struct
import sys
import zlib

# (edge, blue, green, red); edge 256 is stored as PNG, as icons of that
# size usually are.
IMAGES = ((16, 0x20, 0x80, 0xE0), (32, 0xE0, 0x40, 0x20), (48, 0x30, 0xC0, 0x30), (256, 0x90, 0x90, 0x10))


def dib(n, b, g, r):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, n * n * 4, 0, 0, 0, 0)
    pixels = bytes((b, g, r, 0xFF)) * (n * n)
    mask = b"\0" * (((n + 31) // 32) * 4 * n)
    return header + pixels + mask


def png(n, b, g, r):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes((r, g, b, 0xFF)) * n for _ in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def main(out):
    images = [png(*i) if i[0] == 256 else dib(*i) for i in IMAGES]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for (n, _, _, _), image in zip(IMAGES, images):
        data += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
