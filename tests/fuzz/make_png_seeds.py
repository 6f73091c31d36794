#!/usr/bin/env python3
"""Writes the seed corpus of png_reader_fuzz: PNG files of the kinds the fast
reader takes (colour: 8-bit RGB, RGBA and grey; depth: 8 and 16-bit grey;
every row filter, several IDATs, harmless chunks) and a few it leaves to
OpenCV, each after its options byte (bit 0: CRCs made to match, bit 1: a
depth frame)."""
import os
import struct
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "png_reader_fuzz")
os.makedirs(out, exist_ok=True)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, colour_type, channels, extra=b"", idat_pieces=1, bits=8, level=6):
    rows = b"".join(bytes([y % 5]) + bytes((x * 31 + y * 17) % 256 for x in range(width * channels))
                    for y in range(height))
    data = zlib.compress(rows, level)
    step = max(1, -(-len(data) // idat_pieces))
    idats = b"".join(chunk(b"IDAT", data[i:i + step]) for i in range(0, len(data), step))
    header = struct.pack(">IIBBBBB", width, height, bits, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + idats + chunk(b"IEND", b"")


seeds = {
    "rgb": png(16, 12, 2, 3),
    "rgb-three-idats": png(16, 12, 2, 3, idat_pieces=3),
    "rgb-stored": png(9, 7, 2, 3, level=0),
    "rgba": png(12, 8, 6, 4),
    "grey": png(20, 10, 0, 1),
    "rgb-text-gamma": png(8, 8, 2, 3, chunk(b"tEXt", b"Comment\0x") + chunk(b"gAMA", struct.pack(">I", 45455))),
    "rgb-trns": png(8, 4, 2, 3, chunk(b"tRNS", bytes(6))),
    "grey-16-bit": png(8, 4, 0, 2, bits=16),
}
depth_seeds = {
    "depth-grey": png(20, 10, 0, 1),
    "depth-grey-16-bit": png(12, 6, 0, 2, bits=16),
    "depth-rgb": png(8, 4, 2, 3),
}
for options, group in ((1, seeds), (3, depth_seeds)):
    for name, body in group.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(bytes([options]) + body)
