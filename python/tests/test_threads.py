"""The GIL is released while a frame is filtered, shown by timestamps."""

import sys
import threading
import time

import pytest

import depthup
from conftest import generate


@pytest.fixture(scope="module")
def frame(tmp_path_factory):
    """A frame that takes tens of milliseconds on one thread, so that the other thread has time to start."""
    sequence = generate(tmp_path_factory.mktemp("threads"), 640, 480, 2, frames=1)
    color, depth = sequence.color(0), sequence.depth(0)
    upsampler = depthup.Upsampler((640, 480), (320, 240), threads=1)
    return color, depth, upsampler.upsample(color, depth)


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


def test_two_upsamplers_filter_at_the_same_time(frame):
    color, depth, expected = frame
    upsamplers = [depthup.Upsampler((640, 480), (320, 240), threads=1) for _ in range(2)]
    intervals, results = call_intervals(upsamplers, color, depth, calls=3)
    assert any(overlap(a, b) for a in intervals[0] for b in intervals[1]), intervals
    for frames in results:
        for result in frames:
            assert (result == expected).all()


def test_one_upsampler_shared_by_two_threads_gives_the_same_frames(frame):
    color, depth, expected = frame
    shared = depthup.Upsampler((640, 480), (320, 240), threads=2)
    intervals, results = call_intervals([shared, shared], color, depth, calls=3)
    for frames in results:
        for result in frames:
            assert (result == expected).all()
