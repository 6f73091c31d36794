"""Unusable arguments raise TypeError or ValueError with a message that names them; nothing crashes."""

import re

import numpy as np
import pytest

import depthup

W, H, DW, DH = 16, 12, 8, 6
COLOR = np.zeros((H, W, 3), np.uint8)
DEPTH = np.full((DH, DW), 7, np.uint8)


def upsampler(**settings):
    return depthup.Upsampler((W, H), (DW, DH), **settings)


# (colour, depth, exception, message pattern) for Upsampler.upsample and
# depthup.upsample alike.
BAD_FRAMES = {
    "colour not an array": ([[[0, 0, 0]]], DEPTH, TypeError, "color must be a numpy array, not list"),
    "colour float": (COLOR.astype(np.float32), DEPTH, TypeError, "color must be an array of uint8.*float32"),
    "colour int8": (COLOR.astype(np.int8), DEPTH, TypeError, "uint8.*int8"),
    "colour grey": (COLOR[:, :, 0], DEPTH, ValueError, r"shape \(height, width, 3\).*not \(12, 16\)"),
    "colour BGRA": (np.zeros((H, W, 4), np.uint8), DEPTH, ValueError, r"not \(12, 16, 4\)"),
    "colour empty": (np.zeros((0, W, 3), np.uint8), DEPTH, ValueError, "from 1 to"),
    "depth not an array": (COLOR, 7, TypeError, "depth must be a numpy array, not int"),
    "depth float": (COLOR, DEPTH.astype(np.float64), TypeError, "uint8 or uint16.*float64"),
    "depth int32": (COLOR, DEPTH.astype(np.int32), TypeError, "int32"),
    "depth bool": (COLOR, DEPTH > 0, TypeError, "bool"),
    "depth big-endian": (COLOR, DEPTH.astype(">u2"), TypeError, "native byte order.*>u2"),
    "depth masked": (COLOR, np.ma.masked_array(DEPTH, DEPTH > 5), TypeError,
                     r"depth is a masked array, and its mask would be ignored; pass depth.filled\(V\) "
                     r"\(a depth array with unknown_depth=V\)"),
    "colour masked": (np.ma.masked_array(COLOR), DEPTH, TypeError, "color is a masked array"),
    "depth with a channel axis": (COLOR, DEPTH[:, :, None], ValueError, r"shape \(height, width\), not \(6, 8, 1\)"),
}


@pytest.mark.parametrize("color, depth, error, message", BAD_FRAMES.values(), ids=BAD_FRAMES.keys())
def test_bad_frames(color, depth, error, message):
    with pytest.raises(error, match=message):
        upsampler().upsample(color, depth)
    with pytest.raises(error, match=message):
        depthup.upsample(color, depth)


SIZE_MISMATCHES = {
    "colour wider": (np.zeros((H, W + 1, 3), np.uint8), DEPTH, "color is 17 x 12 .* takes 16 x 12"),
    "colour transposed": (np.zeros((W, H, 3), np.uint8), DEPTH, "color is 12 x 16"),
    "depth taller": (COLOR, np.zeros((DH + 1, DW), np.uint8), "depth is 8 x 7 .* takes 8 x 6"),
}


@pytest.mark.parametrize("color, depth, message", SIZE_MISMATCHES.values(), ids=SIZE_MISMATCHES.keys())
def test_frames_of_another_size(color, depth, message):
    with pytest.raises(ValueError, match=message):
        upsampler().upsample(color, depth)


def test_unknown_depth_beyond_eight_bits_with_eight_bit_depth():
    """The pixels no sample reaches would hold its low byte (300: 44)."""
    up = upsampler(unknown_depth=300, levels=65536)
    message = "^unknown depth 300 is above 255, the largest 8-bit depth; only 16-bit depth frames take values up to 65535$"
    with pytest.raises(ValueError, match=message):
        up.upsample(COLOR, DEPTH)
    with pytest.raises(ValueError, match=message):
        depthup.upsample(COLOR, DEPTH, unknown_depth=300, levels=65536)
    assert up.upsample(COLOR, DEPTH.astype(np.uint16)).dtype == np.uint16
    assert (upsampler(unknown_depth=255).upsample(COLOR, DEPTH) == 7).all()


def test_arrays_not_packed_give_the_packed_result():
    """Views with strides (a crop, every other row, Fortran order) are read as the arrays they show."""
    rng = np.random.default_rng(1)
    wide_color = rng.integers(0, 256, (2 * H, W + 3, 3), np.uint8)
    wide_depth = rng.integers(0, 100, (2 * DH, DW + 1), np.uint8)
    color, depth = wide_color[::2, 1:W + 1], wide_depth[::2, :DW]
    packed = upsampler().upsample(np.ascontiguousarray(color), np.ascontiguousarray(depth))
    assert (upsampler().upsample(color, depth) == packed).all()
    assert (upsampler().upsample(np.asfortranarray(color), np.asfortranarray(depth)) == packed).all()
    assert (upsampler().upsample(color, depth.astype(np.uint16)[:, ::-1][:, ::-1]) == packed).all()


def test_depth_at_or_above_the_levels():
    up = upsampler(levels=100)
    with pytest.raises(ValueError, match="100"):
        up.upsample(COLOR, np.full((DH, DW), 100, np.uint16))
    # The upsampler stays usable.
    assert up.upsample(COLOR, DEPTH.astype(np.uint16)).dtype == np.uint16


# Settings that break a rule: the library's message, as the command line
# prints it for the parameter file.
BAD_SETTINGS = {
    "levels 0": (dict(levels=0), ValueError, r"^value 10 \(depth levels\) is 0; it must be at least 1$"),
    "support -1": (dict(support=-1), ValueError, r"value 11 \(support size\) is -1"),
    "sigma_i 0": (dict(sigma_i=0), ValueError, r"value 12 \(sigma I\) is 0; it must be above 0"),
    "sigma_s -3": (dict(sigma_s=-3), ValueError, r"value 13 \(sigma S\) is -3"),
    "relaxation 0": (dict(relaxation=0), ValueError, r"value 14 .* is 0; it must be at least 1"),
    "every rule broken is named": (dict(levels=0, sigma_i=0), ValueError, "value 10 .*\nvalue 12 "),
    "levels beyond 32 bits": (dict(levels=2**31), ValueError, "levels is 2147483648; it must fit a 32-bit integer"),
    "levels beyond 64 bits": (dict(levels=2**70), TypeError, ""),
    "sigma_i fractional": (dict(sigma_i=2.5), TypeError, ""),
    "sigma_i text": (dict(sigma_i="10"), TypeError, ""),
    "unknown depth negative": (dict(unknown_depth=-1), ValueError, "unknown_depth is -1"),
    "unknown depth beyond 16 bits": (dict(unknown_depth=65536), ValueError,
                                     "^unknown depth 65536 is above 65535, the largest 16-bit depth$"),
    "levels beyond 16 bits": (dict(levels=65537), ValueError,
                              r"^value 10 \(depth levels\) is 65537; it must be at most 65536$"),
    "threads negative": (dict(threads=-2), ValueError, "threads is -2"),
    "no such border": (dict(border="mirror"), ValueError, "border is 'mirror'; it must be 'cut' or 'extend'"),
    "snap threshold negative": (dict(snap_thresholds=(32, -1, 4)), ValueError,
                                r"snap_thresholds are \(32, -1, 4\); each must be at least 0"),
    "two snap thresholds": (dict(snap_thresholds=(32, 4)), TypeError, ""),
    "no such setting": (dict(sigma=3), TypeError, ""),
}


@pytest.mark.parametrize("settings, error, message", BAD_SETTINGS.values(), ids=BAD_SETTINGS.keys())
def test_bad_settings(settings, error, message):
    with pytest.raises(error, match=re.compile(message, re.S)):
        upsampler(**settings)
    with pytest.raises(error, match=re.compile(message, re.S)):
        depthup.upsample(COLOR, DEPTH, **settings)


BAD_SIZES = {
    "colour width 0": (((0, H), (DW, DH)), ValueError, r"value 6 \(colour width\) is 0"),
    "depth too tall for the factor": (((W, H), (DW, DH + 1)), ValueError, "depth height 7 does not fit"),
    "depth wider than twice the colour": (((W, H), (2 * W + 1, DH)), ValueError, "upsampling factor would be 0"),
    "size of three": (((W, H, 3), (DW, DH)), TypeError, ""),
    "size not a pair of ints": ((("16", "12"), (DW, DH)), TypeError, ""),
}


@pytest.mark.parametrize("sizes, error, message", BAD_SIZES.values(), ids=BAD_SIZES.keys())
def test_bad_sizes(sizes, error, message):
    with pytest.raises(error, match=message):
        depthup.Upsampler(*sizes)


def test_settings_are_keywords():
    """Positional settings could swap sigma_i and sigma_s unnoticed."""
    with pytest.raises(TypeError):
        depthup.Upsampler((W, H), (DW, DH), 256, 2)


BAD_SCORES = {
    "result of another size": (DEPTH, np.zeros((DH, DW + 1), np.uint8), {}, ValueError,
                               "result is 9 x 6 .* the truth is 8 x 6"),
    "truth of three channels": (np.zeros((DH, DW, 3), np.uint8), DEPTH, {}, ValueError, "truth must have the shape"),
    "result int16": (DEPTH, DEPTH.astype(np.int16), {}, TypeError, "result must be an array of uint8 or uint16"),
    "truth a list": ([[1]], DEPTH, {}, TypeError, "truth must be a numpy array"),
    "edge radius negative": (DEPTH, DEPTH, dict(edge_radius=-1), ValueError, "edge_radius is -1; it must be from 0"),
    "edge threshold 65536": (DEPTH, DEPTH, dict(edge_threshold=65536), ValueError, "edge_threshold is 65536"),
}


@pytest.mark.parametrize("truth, result, options, error, message", BAD_SCORES.values(), ids=BAD_SCORES.keys())
def test_bad_scores(truth, result, options, error, message):
    with pytest.raises(error, match=message):
        depthup.score(truth, result, **options)
