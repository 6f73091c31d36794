"""Shared fixtures: the build's programs, generated sequences, frame files."""

import os
import pathlib
import subprocess

import cv2
import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("DEPTHUP_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))


def program(name):
    path = BUILD / name
    if not path.exists():
        pytest.fail(f"{path} is missing: build the project first")
    return str(path)


def run_program(name, *arguments):
    """Runs a program of the build; a sanitizer runtime preloaded for this interpreter stays out of it (a
    sanitized program has its own)."""
    environment = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([program(name), *map(str, arguments)], capture_output=True, text=True, env=environment)


class Sequence:
    """A depthup-gen sequence with its parameter file."""

    def __init__(self, directory, frames):
        self.dir = pathlib.Path(directory)
        self.params = self.dir / "p.txt"
        self.frames = frames

    def color(self, frame):
        return cv2.imread(str(self.dir / f"color_{frame:04d}.png"), cv2.IMREAD_COLOR)

    def depth(self, frame):
        return cv2.imread(str(self.dir / f"depth_{frame:04d}.png"), cv2.IMREAD_UNCHANGED)

    def truth(self, frame):
        return cv2.imread(str(self.dir / f"truth_{frame:04d}.png"), cv2.IMREAD_UNCHANGED)

    def output_name(self, frame):
        return self.dir / f"out_{frame:04d}.ppm"

    def output_bytes(self, frame):
        return self.output_name(frame).read_bytes()

    def run(self, *options):
        """Runs the command line on the sequence; its outputs are out_NNNN.ppm."""
        done = run_program("depthup", *options, self.params)
        assert done.returncode == 0, done.stderr
        return done.stdout


def generate(directory, width, height, scale, frames=2, holes=False, depth_bits=8, **settings):
    """settings: levels, support, sigma_i, sigma_s, relaxation (written into the parameter file)."""
    arguments = ["--width", width, "--height", height, "--scale", scale, "--frames", frames, "--out", directory,
                 "--params", pathlib.Path(directory) / "p.txt"]
    if holes:
        arguments.append("--holes")
    if depth_bits != 8:
        arguments += ["--depth-bits", depth_bits]
    for name, value in settings.items():
        arguments += ["--" + name.replace("_", "-"), value]
    done = run_program("depthup-gen", *arguments)
    assert done.returncode == 0, done.stderr
    return Sequence(directory, frames)


def ppm_bytes(levels):
    """The command line's output file for an H x W result: grey PPM, 16-bit samples big-endian."""
    height, width = levels.shape
    sixteen = levels.dtype == np.uint16
    samples = levels.astype(">u2") if sixteen else levels
    return (b"P6\n%d %d\n%d\n" % (width, height, 65535 if sixteen else 255)
            + np.repeat(samples[:, :, None], 3, axis=2).tobytes())


@pytest.fixture(scope="session")
def vga(tmp_path_factory):
    """A small sequence at factor 2 with the command line's outputs."""
    sequence = generate(tmp_path_factory.mktemp("vga"), 160, 120, 2)
    sequence.run()
    return sequence
