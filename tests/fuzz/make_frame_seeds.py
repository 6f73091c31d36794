#!/usr/bin/env python3
"""Writes the seed corpus of frame_run_fuzz (see the layout in frame_run_fuzz.cpp)."""
import os
import struct
import zlib

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "frame_run_fuzz")
os.makedirs(out, exist_ok=True)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)


def png(width, height, bit_depth, colour_type, rows, palette=None):
    """rows: the raw bytes of each row, filter byte not included."""
    data = b"".join(b"\0" + r for r in rows)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, 0))
    if palette:
        body += chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    return body + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def params(w, h, factor, levels=256, k=2, sigma_i=10, sigma_s=2, r=9, files=False):
    return bytes([(w - 1) % 256, (h - 1) % 256, factor - 1, levels - 1, k, sigma_i - 1, sigma_s - 1, r - 1, int(files)])


def depth_size(w, factor):
    return (w - 1) // factor + 1


def scene(w, h):
    """Colour with an edge that is a depth edge and one that is not."""
    rows = []
    for y in range(h):
        row = b""
        for x in range(w):
            row += bytes([200, 40, 40]) if x < w // 2 else bytes([40, 40 + (y * 4) % 200, 200])
        rows.append(row)
    return rows


def raw_seed(name, w, h, factor, **kw):
    dw, dh = depth_size(w, factor), depth_size(h, factor)
    colour = b"".join(scene(w, h))
    depth = bytes((30 if x < dw // 2 else 220) if (x + y) % 7 else 0 for y in range(dh) for x in range(dw))
    with open(os.path.join(out, name), "wb") as f:
        f.write(params(w, h, factor, **kw) + colour + depth)


def file_seed(name, w, h, factor, colour_png, depth_png, **kw):
    with open(os.path.join(out, name), "wb") as f:
        f.write(params(w, h, factor, files=True, **kw) + struct.pack(">H", len(colour_png)) + colour_png + depth_png)


raw_seed("raw-32x24-factor2", 32, 24, 2)
raw_seed("raw-64x64-factor4-k2", 64, 64, 4, k=2, r=12)
raw_seed("raw-16x16-factor1", 16, 16, 1)
raw_seed("raw-7x5-factor3-levels16", 7, 5, 3, levels=16, k=1, r=1)

w, h, factor = 24, 16, 2
dw, dh = depth_size(w, factor), depth_size(h, factor)
rgb = png(w, h, 8, 2, scene(w, h))
grey_depth = png(dw, dh, 8, 0, [bytes((x * 20) % 256 for x in range(dw)) for _ in range(dh)])
file_seed("file-rgb-grey", w, h, factor, rgb, grey_depth)
file_seed("file-grey-colour", w, h, factor, png(w, h, 8, 0, [bytes(range(y, y + w)) for y in range(h)]), grey_depth)
rgba_rows = [b"".join(r[i:i + 3] + b"\x80" for i in range(0, len(r), 3)) for r in scene(w, h)]
file_seed("file-rgba", w, h, factor, png(w, h, 8, 6, rgba_rows), grey_depth)
palette = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (90, 90, 90)]
file_seed("file-palette", w, h, factor, png(w, h, 8, 3, [bytes((x // 6) % 4 for x in range(w)) for _ in range(h)], palette),
          png(dw, dh, 8, 3, [bytes((x // 3) % 4 for x in range(dw)) for _ in range(dh)], palette))
file_seed("file-16bit-depth", w, h, factor, rgb, png(dw, dh, 16, 0, [b"\x12\x34" * dw for _ in range(dh)]))
file_seed("file-16bit-colour", w, h, factor, png(w, h, 16, 2, [b"\x80\x01" * 3 * w for _ in range(h)]), grey_depth)
file_seed("file-1bit-depth", w, h, factor, rgb, png(dw, dh, 1, 0, [bytes([0b10110000, 0b11000000]) for _ in range(dh)]))
file_seed("file-grey-alpha-depth", w, h, factor, rgb, png(dw, dh, 8, 4, [b"\x40\xff" * dw for _ in range(dh)]))
file_seed("file-small-depth", w, h, factor, rgb, png(dw - 1, dh, 8, 0, [bytes(dw - 1) for _ in range(dh)]))
file_seed("file-truncated", w, h, factor, rgb[:len(rgb) // 2], grey_depth)
