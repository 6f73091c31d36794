"""Colour-guided upsampling of depth frames (type stubs)."""

from typing import Dict, Literal, Optional, Tuple, TypedDict, Union

import numpy as np
import numpy.typing as npt

__version__: str

ColorFrame = npt.NDArray[np.uint8]  # H x W x 3, blue, green, red
DepthFrame = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]  # h x w

class _MainScores(TypedDict):
    pixels: int
    rmse: Optional[float]
    mae: Optional[float]
    bad1: Optional[float]
    bad3: Optional[float]
    edge_pixels: int
    edge_bad1: Optional[float]

class Scores(_MainScores, total=False):
    # with flying=True
    flying_pixels: int
    flying: Optional[float]
    # with a confidence array
    conf50_rmse: Optional[float]
    conf50_bad1: Optional[float]
    conf75_rmse: Optional[float]
    conf75_bad1: Optional[float]
    conf90_rmse: Optional[float]
    conf90_bad1: Optional[float]

class Upsampler:
    """Upsamples depth frames of one size with one set of settings, configured once."""

    def __init__(
        self,
        color_size: Tuple[int, int],
        depth_size: Tuple[int, int],
        *,
        levels: int = 256,
        support: Optional[int] = None,
        sigma_i: Optional[int] = None,
        sigma_s: Optional[int] = None,
        relaxation: Optional[int] = None,
        unknown_depth: Optional[int] = None,
        border: Literal["cut", "extend"] = "cut",
        snap_thresholds: Tuple[int, int, int] = (32, 4, 4),
        threads: int = 0,
        sample_offset: Union[int, Literal["centre"]] = 0,
        vote: Literal["classic", "direct"] = "classic",
        snap: Literal["classic", "off"] = "classic",
        confidence: bool = False,
        temporal: float = 0.0,
    ) -> None: ...
    def upsample(
        self, color: ColorFrame, depth: DepthFrame, *, confidence: bool = False
    ) -> Union[DepthFrame, Tuple[DepthFrame, DepthFrame]]:
        """The dense H x W depth frame, of the depth's dtype; with confidence=True, (depth, confidence)."""
    def reset(self) -> None:
        """Forgets the previous frame: the next upsample() filters its frame on its own."""
    @property
    def color_size(self) -> Tuple[int, int]: ...
    @property
    def depth_size(self) -> Tuple[int, int]: ...
    @property
    def factor(self) -> int: ...
    @property
    def levels(self) -> int: ...
    @property
    def support(self) -> int: ...
    @property
    def sigma_i(self) -> int: ...
    @property
    def sigma_s(self) -> int: ...
    @property
    def relaxation(self) -> int: ...
    @property
    def unknown_depth(self) -> Optional[int]: ...
    @property
    def border(self) -> Literal["cut", "extend"]: ...
    @property
    def snap_thresholds(self) -> Tuple[int, int, int]: ...
    @property
    def threads(self) -> int: ...
    @property
    def sample_offset(self) -> int: ...
    @property
    def vote(self) -> Literal["classic", "direct"]: ...
    @property
    def snap(self) -> Literal["classic", "off"]: ...
    @property
    def confidence(self) -> bool: ...
    @property
    def temporal(self) -> float: ...

def upsample(
    color: ColorFrame,
    depth: DepthFrame,
    *,
    confidence: bool = False,
    levels: int = 256,
    support: Optional[int] = None,
    sigma_i: Optional[int] = None,
    sigma_s: Optional[int] = None,
    relaxation: Optional[int] = None,
    unknown_depth: Optional[int] = None,
    border: Literal["cut", "extend"] = "cut",
    snap_thresholds: Tuple[int, int, int] = (32, 4, 4),
    threads: int = 0,
    sample_offset: Union[int, Literal["centre"]] = 0,
    vote: Literal["classic", "direct"] = "classic",
    snap: Literal["classic", "off"] = "classic",
) -> Union[DepthFrame, Tuple[DepthFrame, DepthFrame]]:
    """Upsamples one frame with an Upsampler sized from the arrays; with confidence=True, (depth, confidence)."""

def recommended(
    color_size: Tuple[int, int],
    depth_size: Tuple[int, int],
    *,
    kind: Literal["clean", "holes", "sensor"] = "clean",
) -> Dict[str, Union[int, str, None]]:
    """The settings recommended for this kind of depth at the factor, as keyword arguments of Upsampler."""

def score(
    truth: DepthFrame,
    result: DepthFrame,
    *,
    keep_zero: bool = False,
    edge_radius: int = 2,
    edge_threshold: int = 8,
    flying: bool = False,
    confidence: Optional[DepthFrame] = None,
) -> Scores:
    """The measures of depthup-eval for one frame."""

class FlickerScores(TypedDict):
    static_pixels: int
    changed1: Optional[float]
    changed8: Optional[float]
    rms_change: Optional[float]
    moving_pixels: int
    moving_bad1: Optional[float]

def flicker(
    previous_truth: DepthFrame,
    truth: DepthFrame,
    previous_result: DepthFrame,
    result: DepthFrame,
    *,
    keep_zero: bool = False,
    edge_radius: int = 2,
    edge_threshold: int = 8,
) -> FlickerScores:
    """depthup-eval --flicker for two consecutive frames."""
