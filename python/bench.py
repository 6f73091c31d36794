#!/usr/bin/python3
"""Time of depthup.Upsampler.upsample beside the command line's filter time.

    PYTHONPATH=build/python /usr/bin/python3 python/bench.py [--frames N] [--rounds R]

Generates a 1920 x 1080 sequence from 480 x 270 depth (256 levels, K 2,
sigma I 10, sigma S 2, R 9), then, in R interleaved rounds, runs the command
line on it ("Processing - Time Elapsed" per frame) and the module on the
same frames (the upsample call alone, arrays already decoded). Prints
medians in milliseconds, on every thread and on one.
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import tempfile
import time

import cv2

import depthup

BUILD = pathlib.Path(os.environ.get("DEPTHUP_BUILD_DIR", pathlib.Path(__file__).parents[1] / "build"))


def command_line_ms(params, threads):
    options = ["--threads", str(threads)] if threads else []
    out = subprocess.run([str(BUILD / "depthup"), *options, str(params)], check=True, capture_output=True,
                         text=True).stdout
    return [1000 * float(s) for s in re.findall(r"Processing - Time Elapsed: ([0-9.]+)", out)]


def module_ms(upsampler, frames):
    times = []
    for color, depth in frames:
        start = time.perf_counter()
        upsampler.upsample(color, depth)
        times.append(1000 * (time.perf_counter() - start))
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    scratch = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=scratch) as directory:
        d = pathlib.Path(directory)
        subprocess.run([str(BUILD / "depthup-gen"), "--width", "1920", "--height", "1080", "--scale", "4",
                        "--frames", str(args.frames), "--out", str(d), "--params", str(d / "p.txt")],
                       check=True, capture_output=True)
        frames = [(cv2.imread(str(d / f"color_{i:04d}.png"), cv2.IMREAD_COLOR),
                   cv2.imread(str(d / f"depth_{i:04d}.png"), cv2.IMREAD_UNCHANGED)) for i in range(args.frames)]
        print(f"HD4 1920x1080 from 480x270, {args.frames} frames x {args.rounds} rounds, {os.cpu_count()} cores; "
              "medians in ms")
        print(f"{'threads':>8} {'command line filter':>20} {'Upsampler.upsample':>19} {'depthup.upsample':>17}")
        for threads in 0, 1:
            upsampler = depthup.Upsampler((1920, 1080), (480, 270), threads=threads)
            cli, module, single = [], [], []
            for _ in range(args.rounds):
                cli += command_line_ms(d / "p.txt", threads)
                module += module_ms(upsampler, frames)
                start = time.perf_counter()
                depthup.upsample(*frames[0], threads=threads)
                single.append(1000 * (time.perf_counter() - start))
            label = "all" if threads == 0 else str(threads)
            print(f"{label:>8} {statistics.median(cli):20.1f} {statistics.median(module):19.1f} "
                  f"{statistics.median(single):17.1f}")


if __name__ == "__main__":
    main()
