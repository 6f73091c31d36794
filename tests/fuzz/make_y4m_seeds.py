#!/usr/bin/env python3
"""Writes the seed corpus of y4m_reader_fuzz (see the layout in y4m_reader_fuzz.cpp)."""
import os

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "y4m_reader_fuzz")
os.makedirs(out, exist_ok=True)


def frames(n, nbytes, header=b"FRAME\n"):
    return b"".join(header + bytes((i * 7 + k) % 256 for i in range(nbytes)) for k in range(n))


seeds = {
    "colour-c420-2-frames": bytes([1, 4, 0]) + b"YUV4MPEG2 W4 H2 F25:1 C420\n" + frames(2, 12),
    "colour-default-format-frame-params": bytes([1, 1 | 4, 0]) + b"YUV4MPEG2 W8 H4 Ip A1:1\n" + frames(3, 48, b"FRAME Ixyz\n"),
    "depth-mono": bytes([0, 0, 0]) + b"YUV4MPEG2 W3 H3 Cmono\n" + frames(1, 9),
    "depth-mono16": bytes([4, 4, 0]) + b"YUV4MPEG2 W3 H2 Cmono16\n" + frames(2, 12),
    "depth-420p16": bytes([4, 0, 0]) + b"YUV4MPEG2 W2 H2 C420p16 XYSCSS=420P16\n" + frames(1, 12),
    "depth-420jpeg-asks-8": bytes([2, 0, 0]) + b"YUV4MPEG2 W2 H2 F30000:1001 C420jpeg\n" + frames(1, 6),
    "other-size": bytes([8, 0, 5]) + b"YUV4MPEG2 W4 H2 C420paldv\n" + frames(1, 12),
    "garbled-frame-header": bytes([0, 4, 0]) + b"YUV4MPEG2 W2 H2 C420mpeg2\n" + frames(1, 6) + b"FRAMEX\n" + bytes(6),
    "truncated": bytes([0, 8, 0]) + b"YUV4MPEG2 W4 H4\n" + frames(3, 24)[:50],
    "c444": bytes([0, 0, 0]) + b"YUV4MPEG2 W2 H2 C444\n" + frames(1, 12),
    "no-line-feed": bytes([0, 0, 0]) + b"YUV4MPEG2 W2 H2 C420",
    "pipe-colour-skips-to-frame-1": bytes([1 | 16, 1 | 4, 0]) + b"YUV4MPEG2 W4 H2 C420\n" + frames(3, 12),
    "pipe-depth-ends-early": bytes([16, 8, 0]) + b"YUV4MPEG2 W3 H3 Cmono XCOLORRANGE=LIMITED\n" + frames(2, 9),
    "pipe-long-frame-header": bytes([16 | 8, 0, 1]) + b"YUV4MPEG2 W6 H4 Cmono\n"
    + frames(2, 24, b"FRAME " + b"I" * 9000 + b"\n"),
    "larger-than-asked": bytes([8, 4, 1]) + b"YUV4MPEG2 W6 H4 C420\n" + frames(2, 36),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
