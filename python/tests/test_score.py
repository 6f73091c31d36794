"""depthup.score gives the numbers of depthup-eval."""

import json

import cv2
import numpy as np
import pytest

import depthup
from conftest import run_program

MEASURES = ("rmse", "mae", "bad1", "bad3", "edge_bad1")


def eval_json(truth_file, result_file, *options):
    done = run_program("depthup-eval", truth_file, result_file, "--json", *options)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)["frames"][0]


def with_unknown_truth(truth):
    """A quarter of the truth unknown (0), and a few single pixels."""
    truth = truth.copy()
    truth[: truth.shape[0] // 2, : truth.shape[1] // 2] = 0
    truth[::7, ::5] = 0
    return truth


def same(a):
    return a


def sixteen_bits(a):
    """Depth units of 1/257 level, and a ripple of a few units that only 16-bit frames hold."""
    rows, columns = np.indices(a.shape)
    return (a.astype(np.uint16) * 257 + (rows * 3 + columns) % 5).astype(np.uint16)


# (truth transform, result transform, score keywords, depthup-eval options)
CASES = {
    "defaults": (same, same, {}, []),
    "unknown truth": (with_unknown_truth, same, {}, []),
    "unknown truth kept": (with_unknown_truth, same, dict(keep_zero=True), ["--keep-zero"]),
    "edge band": (same, same, dict(edge_radius=5, edge_threshold=20), ["--edge-radius", "5", "--edge-threshold", "20"]),
    "no edge band": (same, same, dict(edge_radius=0, edge_threshold=255),
                     ["--edge-radius", "0", "--edge-threshold", "255"]),
    "no known truth": (np.zeros_like, same, {}, []),
    "16-bit": (sixteen_bits, sixteen_bits, dict(edge_threshold=2000), ["--edge-threshold", "2000"]),
    "16-bit truth, 8-bit result": (lambda t: with_unknown_truth(t).astype(np.uint16), same, {}, []),
}


@pytest.mark.parametrize("truth_of, result_of, keywords, options", CASES.values(), ids=CASES.keys())
def test_scores_match_depthup_eval(vga, tmp_path, truth_of, result_of, keywords, options):
    truth = truth_of(vga.truth(1))
    result = result_of(cv2.imread(str(vga.output_name(1)), cv2.IMREAD_UNCHANGED)[:, :, 0])
    files = tmp_path / "truth.png", tmp_path / "result.png"
    for name, frame in zip(files, (truth, result)):
        cv2.imwrite(str(name), frame)
    scores = depthup.score(truth, result, **keywords)
    expected = eval_json(*files, *options)
    assert scores["pixels"] == expected["pixels"]
    assert scores["edge_pixels"] == expected["edge_pixels"]
    for name in MEASURES:
        if expected[name] is None:
            assert scores[name] is None, name
        else:
            assert f"{scores[name]:.6f}" == f"{expected[name]:.6f}", name
    assert set(scores) == {"pixels", "edge_pixels", *MEASURES}


def test_scores_of_views_are_those_of_copies(vga):
    truth, result = vga.truth(0), cv2.imread(str(vga.output_name(0)), cv2.IMREAD_UNCHANGED)
    channel = result[:, :, 2]  # a view with a pixel step of 3
    assert depthup.score(truth[::-1], channel[::-1]) == depthup.score(truth.copy(), channel.copy())


def test_flying_pixels_and_confidence_curve_match_depthup_eval(vga, tmp_path):
    truth = with_unknown_truth(vga.truth(1))
    result = cv2.imread(str(vga.output_name(1)), cv2.IMREAD_UNCHANGED)[:, :, 0]
    rows, columns = np.indices(truth.shape)
    confidence = ((rows * 7 + columns * 3) % 61).astype(np.uint8)  # many ties
    files = [tmp_path / name for name in ("truth.png", "result.png", "confidence.pgm")]
    for name, frame in zip(files, (truth, result, confidence)):
        cv2.imwrite(str(name), frame)
    expected = eval_json(files[0], files[1], "--flying", "--confidence", files[2])
    scores = depthup.score(truth, result, flying=True, confidence=confidence)
    extra = ["flying", *(f"conf{s}_{m}" for s in (50, 75, 90) for m in ("rmse", "bad1"))]
    assert scores["flying_pixels"] == expected["flying_pixels"] > 0
    for name in extra:
        assert f"{scores[name]:.6f}" == f"{expected[name]:.6f}", name
    assert set(scores) == {"pixels", "edge_pixels", "flying_pixels", *MEASURES, *extra}
    with pytest.raises(ValueError, match="confidence"):
        depthup.score(truth, result, confidence=confidence[1:])


def test_flicker_matches_depthup_eval(vga, tmp_path):
    truths = [vga.truth(n) for n in (0, 1)]
    results = [cv2.imread(str(vga.output_name(n)), cv2.IMREAD_UNCHANGED)[:, :, 0] for n in (0, 1)]
    for n in (0, 1):
        cv2.imwrite(str(tmp_path / f"t_{n:04d}.png"), truths[n])
        cv2.imwrite(str(tmp_path / f"r_{n:04d}.png"), results[n])
    done = run_program("depthup-eval", "--truth", tmp_path / "t_", "--result", tmp_path / "r_", "--first", "0",
                       "--count", "2", "--flicker", "--json")
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)["frames"][1]
    scores = depthup.flicker(truths[0], truths[1], results[0], results[1])
    assert scores["static_pixels"] == expected["static_pixels"] > 0
    assert scores["moving_pixels"] == expected["moving_pixels"] > 0
    for name in ("changed1", "changed8", "rms_change", "moving_bad1"):
        assert f"{scores[name]:.6f}" == f"{expected[name]:.6f}", name
    with pytest.raises(ValueError, match="previous_result"):
        depthup.flicker(truths[0], truths[1], results[0][1:], results[1])
