"""Upsampler(temporal=S): the frames in order, each after the one before, and what forgets it."""

import numpy as np
import pytest

import depthup

WIDTH, HEIGHT = 64, 48


def still_scene(frames):
    """Two colours split by a slanted edge; the depth of each side with fresh noise in every frame."""
    y, x = np.mgrid[0:HEIGHT, 0:WIDTH]
    color = np.where((x > y + 10)[:, :, None], [200, 140, 80], [40, 90, 140]).astype(np.uint8)
    rng = np.random.default_rng(3)
    dy, dx = np.mgrid[0:HEIGHT // 4, 0:WIDTH // 4]
    base = np.where(4 * dx > 4 * dy + 10, 150, 60)
    return color, [np.clip(base + rng.normal(0, 4, base.shape).round(), 0, 255).astype(np.uint8)
                   for _ in range(frames)]


def test_history_follows_the_frames_and_reset_and_a_failed_frame_forget_it():
    color, depths = still_scene(4)
    alone = depthup.Upsampler((WIDTH, HEIGHT), (WIDTH // 4, HEIGHT // 4))
    expected = [alone.upsample(color, d) for d in depths]
    u = depthup.Upsampler((WIDTH, HEIGHT), (WIDTH // 4, HEIGHT // 4), temporal=1.0)
    assert u.temporal == 1.0
    assert "temporal=1.0" in repr(u)
    got = [u.upsample(color, d) for d in depths]
    assert np.array_equal(got[0], expected[0])
    assert not np.array_equal(got[3], expected[3])

    u.reset()
    assert np.array_equal(u.upsample(color, depths[1]), expected[1])
    with pytest.raises(ValueError):
        u.upsample(color, depths[0][:, :-1])
    assert np.array_equal(u.upsample(color, depths[2]), expected[2])


@pytest.mark.parametrize("strength", [-0.5, float("nan"), 1e4])
def test_strength_out_of_range_is_refused(strength):
    with pytest.raises(ValueError, match="temporal strength"):
        depthup.Upsampler((WIDTH, HEIGHT), (WIDTH // 4, HEIGHT // 4), temporal=strength)
