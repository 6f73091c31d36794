"""The module's results are the command line's output files, byte for byte."""

import cv2
import numpy as np
import pytest

import depthup
from conftest import generate, ppm_bytes

# Generated sequences run through the command line and through an Upsampler
# with the same settings: those of the parameter file ("settings"), and the
# command line's options with the module's keywords for them.
# depthup-gen's parameter file states these unless a case sets its own; the
# module's defaults are the recommended settings, so they are given to it.
FILE_SETTINGS = dict(support=2, sigma_i=10, sigma_s=2, relaxation=9)

CASES = {
    "factor 2": dict(width=160, height=120, scale=2),
    "factor 3, ragged, K 1 R 4": dict(width=100, height=77, scale=3,
                                      settings=dict(support=1, sigma_i=5, sigma_s=3, relaxation=4)),
    "factor 4, K 3 R 12": dict(width=192, height=108, scale=4, settings=dict(support=3, relaxation=12)),
    "holes, unknown depth 0": dict(width=160, height=120, scale=4, holes=True,
                                   options=["--unknown-depth", "0"], keywords=dict(unknown_depth=0)),
    "holes, classic": dict(width=160, height=120, scale=2, holes=True),
    "factor 8, 300 levels, one thread": dict(width=256, height=128, scale=8, settings=dict(levels=300),
                                             options=["--threads", "1"], keywords=dict(threads=1)),
    "border extended": dict(width=160, height=120, scale=4, options=["--border", "extend"],
                            keywords=dict(border="extend")),
    "snap thresholds": dict(width=160, height=120, scale=2, options=["--snap-thresholds", "12,2,6"],
                            keywords=dict(snap_thresholds=(12, 2, 6))),
    "16-bit depth, 65536 levels, R 64": dict(width=160, height=120, scale=4, depth_bits=16,
                                            settings=dict(levels=65536, relaxation=64),
                                            options=["--snap-thresholds", "8192,1024,1024"],
                                            keywords=dict(snap_thresholds=(8192, 1024, 1024))),
    "16-bit depth with holes, unknown depth 0": dict(width=160, height=120, scale=2, depth_bits=16, holes=True,
                                                     settings=dict(levels=65536, relaxation=64),
                                                     options=["--unknown-depth", "0"],
                                                     keywords=dict(unknown_depth=0)),
    "sensor: centred samples, direct vote, snapping off": dict(
        width=160, height=120, scale=4, settings=dict(support=4, sigma_i=5, sigma_s=1, relaxation=49),
        options=["--sample-offset", "centre", "--vote", "direct", "--snap", "off"],
        keywords=dict(sample_offset="centre", vote="direct", snap="off")),
    "sensor: offset 1, 16-bit, unknown depth 0": dict(
        width=160, height=120, scale=4, depth_bits=16, holes=True, settings=dict(levels=65536, relaxation=64),
        options=["--sample-offset", "1", "--unknown-depth", "0"], keywords=dict(sample_offset=1, unknown_depth=0)),
    "temporal, strength 0.5: each frame after the one before": dict(
        width=160, height=120, scale=4, options=["--temporal=0.5"], keywords=dict(temporal=0.5)),
    "temporal with the direct vote": dict(
        width=160, height=120, scale=4, options=["--temporal", "--vote", "direct"],
        keywords=dict(temporal=0.5, vote="direct")),
}


@pytest.mark.parametrize("case", CASES.values(), ids=CASES.keys())
def test_sequences_match_the_command_line(tmp_path, case):
    settings = case.get("settings", {})
    sequence = generate(tmp_path, case["width"], case["height"], case["scale"], holes=case.get("holes", False),
                        depth_bits=case.get("depth_bits", 8), **settings)
    sequence.run(*case.get("options", []))
    depth0 = sequence.depth(0)
    upsampler = depthup.Upsampler((case["width"], case["height"]), (depth0.shape[1], depth0.shape[0]),
                                  **{**FILE_SETTINGS, **settings}, **case.get("keywords", {}))
    assert upsampler.factor == case["scale"]
    for frame in range(sequence.frames):
        depth = sequence.depth(frame)
        assert depth.dtype == (np.uint16 if case.get("depth_bits") == 16 else np.uint8)
        result = upsampler.upsample(sequence.color(frame), depth)
        assert ppm_bytes(result) == sequence.output_bytes(frame), f"frame {frame}"


def read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


def padded_rows(a):
    """A view into a wider array: rows further apart than a row, read in place."""
    wide = np.zeros((a.shape[0], a.shape[1] + 7) + a.shape[2:], a.dtype)
    wide[:, 3:3 + a.shape[1]] = a
    return wide[:, 3:3 + a.shape[1]]


def planar(a):
    """Channel planes (channel stride H * W): copied."""
    return np.moveaxis(np.ascontiguousarray(np.moveaxis(a, 2, 0)), 0, 2)


def every_other_pixel(a):
    return np.repeat(a, 2, axis=1)[:, ::2]


def bottom_up(a):
    """Negative row step: copied."""
    return np.flipud(np.flipud(a).copy())


def unaligned_uint16(a):
    buffer = np.zeros(a.size * 2 + 1, np.uint8)
    view = np.frombuffer(buffer.data, dtype=np.uint16, count=a.size, offset=1).reshape(a.shape)
    view[...] = a
    assert not view.flags.aligned
    return view


def same(a):
    return a


# (colour transform, depth transform): each gives the same pixels in
# another memory layout or type.
ROUTES = {
    "contiguous": (same, same),
    "read-only": (read_only, read_only),
    "rows padded": (padded_rows, padded_rows),
    "colour planes, depth Fortran order": (planar, np.asfortranarray),
    "every other pixel": (every_other_pixel, every_other_pixel),
    "bottom-up rows": (bottom_up, bottom_up),
    "depth uint16": (same, lambda d: d.astype(np.uint16)),
    "depth uint16 unaligned": (same, unaligned_uint16),
    "depth uint16 rows padded": (padded_rows, lambda d: padded_rows(d.astype(np.uint16))),
}


@pytest.mark.parametrize("route", ROUTES.values(), ids=ROUTES.keys())
def test_every_layout_gives_the_same_bytes(vga, route):
    color_of, depth_of = route
    color, depth = color_of(vga.color(0)), depth_of(vga.depth(0))
    color_before, depth_before = color.copy(), depth.copy()
    upsampler = depthup.Upsampler((color.shape[1], color.shape[0]), (depth.shape[1], depth.shape[0]), **FILE_SETTINGS)
    for result in upsampler.upsample(color, depth), depthup.upsample(color, depth, **FILE_SETTINGS):
        assert result.dtype == depth.dtype and result.shape == color.shape[:2]
        assert result.flags.c_contiguous and result.flags.writeable and result.flags.owndata
        assert ppm_bytes(result.astype(np.uint8)) == vga.output_bytes(0)
    np.testing.assert_array_equal(color, color_before)
    np.testing.assert_array_equal(depth, depth_before)



@pytest.mark.parametrize("depth_bits", [8, 16])
def test_confidence_is_the_command_lines_map(tmp_path, depth_bits):
    settings = {**FILE_SETTINGS, **(dict(levels=65536, relaxation=300) if depth_bits == 16 else {})}
    sequence = generate(tmp_path, 96, 72, 4, frames=1, depth_bits=depth_bits, **settings)
    sequence.run("--sample-offset", "centre", "--confidence", tmp_path / "conf_")
    color, depth = sequence.color(0), sequence.depth(0)
    result, confidence = depthup.upsample(color, depth, confidence=True, sample_offset="centre", **settings)
    assert ppm_bytes(result) == sequence.output_bytes(0)
    assert confidence.dtype == depth.dtype
    assert np.array_equal(confidence, cv2.imread(str(tmp_path / "conf_0000.pgm"), cv2.IMREAD_UNCHANGED))
    upsampler = depthup.Upsampler((96, 72), (depth.shape[1], depth.shape[0]), sample_offset="centre", **settings)
    assert upsampler.sample_offset == 1
    with pytest.raises(ValueError, match="confidence=True"):
        upsampler.upsample(color, depth, confidence=True)
    for bad, error in [(dict(sample_offset="middle"), ValueError), (dict(sample_offset=4), ValueError),
                       (dict(sample_offset=1.5), TypeError), (dict(vote="median"), ValueError),
                       (dict(snap="on"), ValueError)]:
        with pytest.raises(error):
            depthup.Upsampler((96, 72), (depth.shape[1], depth.shape[0]), **bad)
