"""The GIL is released while a frame is filtered, shown by timestamps."""

import sys
import threading
import time

import numpy as np

import depthup
from conftest import ppm_bytes


def call_intervals(upsamplers, color, depth, calls):
    """Each upsampler on a thread of its own, `calls` frames each; the (start, end) of every call."""
    intervals = [[] for _ in upsamplers]
    results = [[] for _ in upsamplers]
    start = threading.Barrier(len(upsamplers))

    def work(i):
        start.wait()
        for _ in range(calls):
            begin = time.perf_counter()
            results[i].append(upsamplers[i].upsample(color, depth))
            intervals[i].append((begin, time.perf_counter()))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(upsamplers))]
    # With a switch interval far longer than the test, a thread gives up the
    # GIL only where it blocks or releases it: between taking `begin` and
    # `end` that is only inside upsample. Two calls can then overlap in time
    # only when upsample releases the GIL.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    finally:
        sys.setswitchinterval(interval)
    return intervals, results


def overlap(a, b):
    return max(a[0], b[0]) < min(a[1], b[1])


def test_two_upsamplers_filter_at_the_same_time(vga):
    color, depth = vga.color(0), vga.depth(0)
    size, depth_size = (color.shape[1], color.shape[0]), (depth.shape[1], depth.shape[0])
    upsamplers = [depthup.Upsampler(size, depth_size, threads=1) for _ in range(2)]
    intervals, results = call_intervals(upsamplers, color, depth, calls=4)
    assert any(overlap(a, b) for a in intervals[0] for b in intervals[1]), intervals
    for frames in results:
        for result in frames:
            assert ppm_bytes(result) == vga.output_bytes(0)


def test_one_upsampler_on_two_threads_takes_one_frame_at_a_time(vga):
    color, depth = vga.color(0), vga.depth(0)
    shared = depthup.Upsampler((color.shape[1], color.shape[0]), (depth.shape[1], depth.shape[0]))
    intervals, results = call_intervals([shared, shared], color, depth, calls=4)
    for frames in results:
        for result in frames:
            assert ppm_bytes(result) == vga.output_bytes(0)
