// What help(depthup) shows. Signatures are written out (pybind11's own are
// turned off): arrays are taken as plain objects so that a wrong type gets
// depthup's message, which would make pybind11 show them as "object".
#pragma once

namespace docs {

// Shown through m.doc() in module.cpp. The raw string keeps line breaks and indentation as typed,
// so they appear in help() exactly so. Sizes are (width, height) while numpy shapes are rows
// first: the example's Upsampler((640, 480), (320, 240)) takes colour of shape (480, 640, 3) and
// depth of shape (240, 320), a factor of 2. The paragraph on errors describes translateErrors and
// the checks of the views; a new error kind mapped there belongs here too.
constexpr const char *module = R"(Colour-guided upsampling of depth frames.

Configure an Upsampler once with the frame sizes and the filter's settings;
it checks them and obtains its working memory. Then give it frame after
frame: a colour frame (blue, green, red, as cv2.imread gives it) and the
low-resolution depth frame in, the dense depth frame out, the same bytes as
the depthup command line writes for the same frames and settings.

    import cv2, depthup
    color = cv2.imread("color_0000.png")                        # H x W x 3 uint8
    depth = cv2.imread("depth_0000.png", cv2.IMREAD_UNCHANGED)  # h x w uint8
    up = depthup.Upsampler((640, 480), (320, 240))              # (width, height)
    dense = up.upsample(color, depth)                           # 480 x 640 uint8
    truth = cv2.imread("truth_0000.png", cv2.IMREAD_UNCHANGED)
    print(depthup.score(truth, dense)["rmse"])

The filter runs with the GIL released, so upsamplers on several Python
threads work at the same time (one Upsampler takes one frame at a time).
Input arrays are only read; read-only arrays are fine.

Errors: TypeError for an argument that is not a numpy array, is a masked
array or has the wrong dtype; ValueError for a wrong shape, a setting that
breaks a rule (with the library's message, one line per rule), a depth at
or above the levels or an unknown_depth above 255 with uint8 depth;
MemoryError when the working memory cannot be obtained.
)";

// Passed to py::class_ and shown as the class's own help. What each setting means is left to
// upsamplerInit, which is attached to __init__, so an explanation needs changing in one place
// only.
constexpr const char *upsamplerClass =
    R"(Upsampler(color_size, depth_size, *, levels=256, support=None, sigma_i=None, sigma_s=None, relaxation=None, unknown_depth=None, border='cut', snap_thresholds=(32, 4, 4), threads=0)

Upsamples depth frames of one size with one set of settings, configured once.
)";

// The defaults stand here as text and again as py::arg values in defineUpsampler. With pybind11's
// signatures off nothing ties the two together, so a changed default has to be changed in both.
// Worked numbers: 640 / 160 gives factor 4, so sample_offset runs from 0 to 3 and 'centre' is (4 -
// 1) // 2 = 1; with vote='direct' and support 3 the window reaches 3 * 4 = 12 pixels; relaxation 1
// reaches 0 levels either side, so a vote stays on its own level.
constexpr const char *upsamplerInit =
    R"(__init__(self, color_size, depth_size, *, levels=256, support=None, sigma_i=None, sigma_s=None, relaxation=None, unknown_depth=None, border='cut', snap_thresholds=(32, 4, 4), threads=0, sample_offset=0, vote='classic', snap='classic', confidence=False, temporal=0.0)

color_size   (width, height) of the colour frames and of the result
depth_size   (width, height) of the depth frames; the factor is
             round(color width / depth width) and every depth sample must
             land inside the colour frame
levels       bins of the joint histogram; depths 0 .. levels - 1
support      K: window radius in depth-sample steps
sigma_i      colour (range) sigma, a whole number above 0
sigma_s      spatial sigma in sample steps, a whole number above 0
relaxation   R: a vote reaches R - 1 levels either side
             (support, sigma_i, sigma_s, relaxation: None takes the
             setting recommended for clean depth at the factor with
             this vote; recommended() gives a kind's whole setting)
unknown_depth
             None (every sample votes, the classic filter) or the depth
             that marks a sample as unknown: it never votes, and pixels no
             known sample reaches keep this value
border       'cut': the window ends at the frame's edges, as in the classic
             filter; 'extend': ghost samples mirrored through the edge
             samples, so that a slope keeps its depth up to the border
snap_thresholds
             (edge, flat, near), in depth units: edge snapping takes a jump
             of at least edge for a depth edge, at most flat for a flat
             neighbourhood, at most near for the same surface (scale them
             for 16-bit depth)
threads      filter threads; 0: every hardware thread. The result is the
             same for every count.
sample_offset
             N, 0 .. factor - 1, or 'centre' ((factor - 1) // 2): depth sample
             (y, x) sits on colour pixel (factor y + N, factor x + N); 0 for
             every factor-th pixel, 'centre' for area or bicubic downscaling
             and many sensors
vote         'classic': coarse to fine; 'direct': each pixel takes the peak
             of one vote of the samples within support * factor pixels, in
             the unblurred colours
snap         'classic': edge samples take a neighbour's depth first; 'off'
confidence   obtain the memory for upsample(..., confidence=True)
temporal     0.0: every frame on its own; above 0 (0.5 is the command
             line's --temporal), for video: upsample() takes the frames in
             order and the previous frame's result at each pixel votes in
             the next frame's vote with this strength times the likeness
             of the two frames' colours there (docs/temporal.md); reset()
             forgets it, as does a frame that raises

These are the values 6 to 14 of the command line's parameter file and its
--unknown-depth, --border, --snap-thresholds, --threads, --sample-offset,
--vote, --snap, --confidence and --temporal options. Raises ValueError, naming every rule
the settings break, and MemoryError.
)";

// The confidence has the depth's dtype because filterFrame makes both arrays from one template
// type, hence the two ranges, up to 255 and up to 65535. Asking for it from an upsampler that was
// configured without it is a ValueError raised by upsampleFrame.
constexpr const char *upsamplerUpsample = R"(upsample(self, color, depth, *, confidence=False) -> numpy.ndarray

color  H x W x 3 uint8 array, blue, green, red (cv2.imread's order), of the
       upsampler's color_size; any strides (it is copied only when its
       pixels or channels are not side by side)
depth  h x w array of uint8 or uint16, of the upsampler's depth_size

Returns a new H x W array of the depth's dtype: the command line's output
frame for the same depth frame (each of its three channels). With
confidence=True (the upsampler configured with confidence=True), returns
(depth, confidence): per pixel the share of the last level's vote weight its
depth won, 0 .. 255 (uint8) or 0 .. 65535 (uint16 depth). Raises TypeError
and ValueError for unusable arrays, ValueError for a depth at or above the
levels.
)";

// The binding of upsample() makes the same call by itself when a frame raises, so a caller needs
// this one only where a sequence is cut, for example between two videos.
constexpr const char *upsamplerReset = R"(reset(self) -> None

Forgets the previous frame (with temporal): the next upsample() filters its
frame on its own, as the first.
)";

// The binding declares just color, depth and confidence by name and hands the other keywords on to
// Upsampler as they come. Their names and defaults are therefore visible to the user in this line
// alone, and the values that apply are those of the constructor.
constexpr const char *upsampleFunction =
    R"(upsample(color, depth, *, confidence=False, levels=256, support=None, sigma_i=None, sigma_s=None, relaxation=None, unknown_depth=None, border='cut', snap_thresholds=(32, 4, 4), threads=0, sample_offset=0, vote='classic', snap='classic') -> numpy.ndarray

Upsamples one frame: Upsampler(sizes of the arrays, settings).upsample(color,
depth); with confidence=True returns (depth, confidence). For a sequence, configure one Upsampler and reuse it.
)";

// The keys are the ones scoreFrame writes, so a renamed key has to change in both places. The
// limits are strict: an error of exactly 1 is not in bad1, an error of 2 is in bad1 but not in
// bad3. For flying, with known truths 10 and 50 around a pixel, a result of 30 is 20 from both and
// counts, while 12 is just 2 from the least and does not.
constexpr const char *scoreFunction =
    R"(score(truth, result, *, keep_zero=False, edge_radius=2, edge_threshold=8, flying=False, confidence=None) -> dict

The measures of depthup-eval for one frame: truth and result are 2-D uint8
or uint16 arrays of one shape, compared in depth units as they stand. Pixels
whose truth is 0 are unknown and not scored, unless keep_zero.

pixels       scored pixels
rmse, mae    root-mean-square and mean absolute error, in depth units
bad1, bad3   percent of scored pixels off by more than 1, 3 units
edge_pixels  scored pixels within edge_radius (Chebyshev distance) of a
             truth discontinuity: right or down neighbours, both known,
             differing by more than edge_threshold
edge_bad1    bad1 over the edge pixels

With flying=True (depthup-eval --flying):
flying_pixels  scored pixels within 2 px of a truth jump above 8
flying         percent of those more than 2 from both the least and the
               greatest known truth of their 5 x 5 neighbourhood
With confidence, a 2-D uint8 or uint16 array of the same shape (higher =
surer; depthup-eval --confidence):
conf50_rmse, conf50_bad1, conf75_..., conf90_...  RMSE and bad1 of the
               most confident 50, 75, 90 percent of the scored pixels;
               equal confidences at a share's end count with the same
               fraction each

A measure over no pixel is None. Raises TypeError and ValueError for unusable
arrays or options.
)";

// The result is meant to be unpacked with **, so its keys have to be keyword names of Upsampler.
// Settings it does not contain, such as levels, border and threads, keep the constructor's
// defaults. The sizes matter through their factor: (640, 480) with (320, 240) asks for factor 2.
constexpr const char *recommendedFunction =
    R"(recommended(color_size, depth_size, *, kind='clean') -> dict

The settings recommended for this kind of depth at the factor of the sizes,
as keyword arguments of Upsampler and upsample:
depthup.Upsampler(color_size, depth_size, **depthup.recommended(...)).

kind  'clean': every sample known, at the top-left pixel of its block;
      'holes': as clean, with 0 for unknown depth;
      'sensor': noisy, each sample the centre of its block, 0 for no
      measurement.
Raises ValueError for another kind.
)";

// The order is both truths, then both results, the earlier frame first in each pair. A static
// pixel whose result goes from 100 to 102 changes by 2 and counts in changed1 but not in changed8;
// one that goes from 100 to 109 changes by 9 and counts in both.
constexpr const char *flickerFunction =
    R"(flicker(previous_truth, truth, previous_result, result, *, keep_zero=False, edge_radius=2, edge_threshold=8) -> dict

depthup-eval --flicker for two consecutive frames: four 2-D uint8 or
uint16 arrays of one shape, in depth units as they stand.

static_pixels  pixels whose truth is known and the same in both frames
changed1       percent of them whose result changes by more than 1 unit
changed8       by more than 8 (a flip to another surface)
rms_change     the RMS change of their result
moving_pixels  known pixels within edge_radius of a pixel whose truth,
               known in both frames, changes by more than edge_threshold
moving_bad1    percent of those whose result is off the truth by more than 1

A measure over no pixel is None. Raises TypeError and ValueError for unusable
arrays or options.
)";

}  // namespace docs
