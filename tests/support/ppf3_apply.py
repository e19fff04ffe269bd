#!/usr/bin/env python3
"""Applies a PPF 3.0 patch to an image file in place, written from the published PPF 3.0
layout alone (it shares no code with Quillon), so the tests can check that the PPF files
Quillon writes are read the same way by another applier.

Layout: "PPF30", encoding method 2, 50 bytes of description, image type (0 BIN, 1 GI),
block check flag, undo flag, one reserved byte; with block check, 1024 bytes that must
equal the image at 0x9320 (BIN) or 0x80A0 (GI); records of an 8-byte little-endian offset,
a count byte, count new bytes and, with undo, count old bytes; optionally a trailer
"@BEGIN_FILE_ID.DIZ" text "@END_FILE_ID.DIZ" and the text's length in 2 bytes.

usage: ppf3_apply.py PATCH IMAGE
"""
import struct
import sys


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        patch = f.read()
    if len(patch) < 60 or patch[0:5] != b"PPF30" or patch[5] != 2:
        print("not a PPF 3.0 patch", file=sys.stderr)
        return 1
    image_type, block_check, undo = patch[56], patch[57], patch[58]
    pos = 60
    end = len(patch)
    if len(patch) >= 18 and patch[-18:-2] == b"@END_FILE_ID.DIZ":
        text_len = struct.unpack_from("<H", patch, len(patch) - 2)[0]
        begin = len(patch) - 2 - 16 - text_len - 18
        if begin < 60 or patch[begin:begin + 18] != b"@BEGIN_FILE_ID.DIZ":
            print("damaged file description", file=sys.stderr)
            return 1
        end = begin
    with open(sys.argv[2], "r+b") as image:
        if block_check:
            expect = patch[pos:pos + 1024]
            image.seek(0x9320 if image_type == 0 else 0x80A0)
            if image.read(1024) != expect:
                print("block check data does not match", file=sys.stderr)
                return 1
            pos += 1024
        while pos < end:
            if end - pos < 9:
                print("record cut short", file=sys.stderr)
                return 1
            offset, count = struct.unpack_from("<QB", patch, pos)
            pos += 9
            data = patch[pos:pos + count]
            pos += count * (2 if undo else 1)
            if len(data) != count or pos > end:
                print("record cut short", file=sys.stderr)
                return 1
            image.seek(offset)
            image.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
