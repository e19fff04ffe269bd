#!/usr/bin/env python3
"""Paints every PNG file given over with another picture of its size (8-bit RGBA): a
gradient with an alpha ramp, so that a PNG import of it changes the texture.

    repaint_png.py FILE.png ...
"""
import struct
import sys
import zlib


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main(paths):
    for path in paths:
        with open(path, "rb") as f:
            head = f.read(33)
        width, height = struct.unpack(">II", head[16:24])
        rows = bytearray()
        for y in range(height):
            rows.append(0)
            for x in range(width):
                rows += bytes((x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), (x ^ y) & 255,
                               255 - y * 200 // max(1, height - 1)))
        header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows)))
                    + chunk(b"IEND", b""))


if __name__ == "__main__":
    main(sys.argv[1:])
