"""Settings not given are the recommended ones for the factor; recommended() gives them all."""

import numpy as np
import pytest

import depthup


@pytest.mark.parametrize("factor", [2, 4, 8])
def test_settings_not_given_are_the_recommended_ones(factor):
    color_size, depth_size = (16 * factor, 12 * factor), (16, 12)
    given = depthup.recommended(color_size, depth_size)
    u = depthup.Upsampler(color_size, depth_size, vote=given["vote"])
    assert (u.support, u.sigma_i, u.sigma_s, u.relaxation) == (
        given["support"], given["sigma_i"], given["sigma_s"], given["relaxation"])
    # The classic vote, where clean depth is recommended the direct one, takes the classic vote's numbers.
    classic = depthup.Upsampler(color_size, depth_size)
    if given["vote"] == "direct":
        assert (classic.support, classic.sigma_i, classic.sigma_s, classic.relaxation) == (1, 10, 1, 9)
    rng = np.random.default_rng(factor)
    color = rng.integers(0, 256, (12 * factor, 16 * factor, 3), dtype=np.uint8)
    depth = rng.integers(0, 256, (12, 16), dtype=np.uint8)
    # Snapping and the sample offset keep their classic defaults.
    numbers = {k: given[k] for k in ("support", "sigma_i", "sigma_s", "relaxation", "vote")}
    assert np.array_equal(depthup.upsample(color, depth, vote=given["vote"]),
                          depthup.Upsampler(color_size, depth_size, **numbers).upsample(color, depth))


def test_sensor_settings_configure_and_a_wrong_kind_is_named():
    sensor = depthup.recommended((64, 48), (16, 12), kind="sensor")
    assert sensor["sample_offset"] == "centre" and sensor["unknown_depth"] == 0
    assert depthup.Upsampler((64, 48), (16, 12), **sensor).sample_offset == 1
    with pytest.raises(ValueError, match="kind is 'noisy'"):
        depthup.recommended((64, 48), (16, 12), kind="noisy")
