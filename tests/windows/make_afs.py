#!/usr/bin/env python3
"""Writes an AFS archive for the Windows round of tests.

    make_afs.py OUT NAME:SIZE[@OFFSET] ...

Each object holds SIZE bytes of a pattern seeded by its index. Objects follow one another on
2048-byte boundaries from 0x80000, or start at OFFSET (ascending); the directory follows the
last object, its pointer sits in the 8 bytes before object 0 and the file ends on a 4096-byte
boundary. Gaps are left as holes, so an archive of several GiB takes little disk space.
Names are UTF-8 (at most 32 bytes); %XX in a name is the byte XX, for names in a code page
("%83%5C.bin" is Shift-JIS). SIZE may be =PATH: the object holds the bytes of that file.
"""
import struct
import sys
import urllib.parse


def pattern(size, seed):
    out = bytearray(size)
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def align(v, a):
    return (v + a - 1) // a * a


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out_path, entries = argv[1], argv[2:]
    objects = []
    at = 0x80000
    for i, entry in enumerate(entries):
        name, _, rest = entry.rpartition(":")
        size_text, _, offset_text = rest.partition("@")
        content = None
        if size_text.startswith("="):
            with open(size_text[1:], "rb") as src:
                content = src.read()
            size = len(content)
        else:
            size = int(size_text, 0)
        offset = int(offset_text, 0) if offset_text else at
        if offset < at:
            sys.exit(f"object {i} at {offset:#x} overlaps the one before")
        encoded = urllib.parse.unquote_to_bytes(name)
        if len(encoded) > 32:
            sys.exit(f"name {name!r} is longer than 32 bytes")
        objects.append((encoded, offset, size, content))
        at = align(offset + size, 2048)
    directory = at
    end = align(directory + 48 * len(objects), 4096)
    if end > 0xFFFFFFFF:
        sys.exit("an archive holds at most 4 GiB")
    with open(out_path, "wb") as f:
        f.write(b"AFS\0" + struct.pack("<I", len(objects)))
        for _, offset, size, _ in objects:
            f.write(struct.pack("<II", offset, size))
        f.seek(objects[0][1] - 8)
        f.write(struct.pack("<II", directory, 48 * len(objects)))
        for i, (_, offset, size, content) in enumerate(objects):
            f.seek(offset)
            f.write(pattern(size, i) if content is None else content)
        f.seek(directory)
        for i, (name, _, size, _) in enumerate(objects):
            f.write(name.ljust(32, b"\0") + struct.pack("<6HI", 2004, 3, 18, 12, 30, i, size))
        f.truncate(end)


if __name__ == "__main__":
    main(sys.argv)
