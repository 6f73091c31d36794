// The depthup Python module: an upsampler configured once per frame size and
// settings, and the scores of depthup-eval. Arrays are numpy arrays; the
// filter runs with the GIL released.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "array_views.h"
#include "depthup/recommended.h"
#include "docstrings.h"
#include "scoring.h"

namespace py = pybind11;
using namespace depthup_python;

namespace {

// One frame at a time per upsampler: its working memory serves one frame.
// Threads with upsamplers of their own run in parallel.
struct Upsampler {
    // The engine is built in the initialiser list, so when the library refuses the settings its
    // exception leaves this constructor and no half-configured object reaches Python.
    explicit Upsampler(const depthup::Parameters &parameters) : engine(parameters) {}
    // Keeps the settings it was configured with; the read-only properties and the repr read them
    // back from here, not from a second copy.
    depthup::Upsampler engine;
    // Taken in filterFrame for the length of one frame. A second Python thread that calls
    // upsample() on the same object waits there until the first frame is done.
    std::mutex busy;
};

using SizePair = std::pair<int64_t, int64_t>;
using Thresholds = std::tuple<int64_t, int64_t, int64_t>;

// The binding takes whole numbers as 64 bits so that a value too large for the library is still
// intact here and can be refused by name. A plain cast could turn 4294967297 into 1 and pass it on
// as a valid setting.
int32_t int32Of(int64_t value, const char *name)
{
    if (value < INT32_MIN || value > INT32_MAX)
        throw py::value_error(std::string(name) + " is " + std::to_string(value) + "; it must fit a 32-bit integer");
    return int32_t(value);
}

// Checks the width of the numbers only, and both report under the same argument name. A size of 0
// or below passes and is left to the library's own rules.
depthup::Size sizeOf(const SizePair &size, const char *name)
{
    return {int32Of(size.first, name), int32Of(size.second, name)};
}

// The settings as the keyword arguments give them; the library checks them
// against its rules when the upsampler is configured.
struct Settings {
    // Wider than the library's 32-bit field, as are the other whole numbers here; parametersOf
    // narrows them through int32Of.
    int64_t levels;
    // Not given: the recommended setting for clean depth at the factor.
    std::optional<int64_t> support, sigmaI, sigmaS, relaxation;
    // Unlike the four above, leaving this out does not bring in a recommended value: it means that
    // there is no unknown depth.
    std::optional<int64_t> unknownDepth;
    std::string border;
    Thresholds snapThresholds;
    int64_t threads;
    // Kept as a Python object because two types are accepted; sampleOffsetOf tells them apart.
    py::object sampleOffset;  // a whole number or 'centre'
    std::string vote, snap;
    bool confidence;
    double temporal;
};

// Turns the argument into the library's offset: text has to be 'centre' and becomes the
// centredSamples marker, a whole number is passed on as it is. The upper limit, factor - 1, is not
// tested here because the factor is not known at this point.
int32_t sampleOffsetOf(const py::object &offset)
{
    if (py::isinstance<py::str>(offset)) {
        const std::string name = offset.cast<std::string>();
        if (name == "centre")
            return depthup::centredSamples;
        throw py::value_error("sample_offset is '" + name + "'; it must be a whole number or 'centre'");
    }
    // Python's bool is a subclass of int, so without the second test True would be taken as offset
    // 1. A float such as 1.0 is refused as well, not rounded.
    if (!py::isinstance<py::int_>(offset) || py::isinstance<py::bool_>(offset))
        throw py::type_error("sample_offset must be a whole number or 'centre'");
    const int64_t value = offset.cast<int64_t>();
    // Tested before the narrowing, so that -1 gets the message that names 'centre' as the
    // alternative and cannot be mistaken for a special value.
    if (value < 0)
        throw py::value_error("sample_offset is " + std::to_string(value) + "; it must be at least 0, or 'centre'");
    return int32Of(value, "sample_offset");
}

// One of two names; the first is the library's mode 0.
template <typename Mode>
Mode modeOf(const std::string &name, const char *setting, const char *first, const char *second)
{
    if (name != first && name != second)
        throw py::value_error(std::string(setting) + " is '" + name + "'; it must be '" + first + "' or '" + second
                              + "'");
    // Relies on the numbering of the library's enum: `first` has to name the enumerator with value
    // 0 and `second` the one with value 1. With "classic" and "direct", the text "direct" gives
    // Mode(1). Reordered enumerators would still compile here and swap the two meanings.
    return name == first ? Mode(0) : Mode(1);
}

// Names the enumerators directly, so it does not depend on their numbering as modeOf does. The
// match is exact: 'Cut' or an empty text ends at the throw.
depthup::Border borderOf(const std::string &name)
{
    if (name == "cut")
        return depthup::Border::cut;
    if (name == "extend")
        return depthup::Border::extend;
    throw py::value_error("border is '" + name + "'; it must be 'cut' or 'extend'");
}

// The way back from borderOf, for the property and the repr. It returns string literals, so the
// pointer stays valid after the call.
const char *borderName(depthup::Border border)
{
    return border == depthup::Border::extend ? "extend" : "cut";
}

// Merges what the caller gave with the recommended numbers and refuses what cannot be expressed in
// the library's types. These checks stop at the first failure, and the vote comes first because
// the recommendation depends on it. Rules between settings are left to the engine's constructor,
// whose error can carry several messages at once.
depthup::Parameters parametersOf(depthup::Size colorSize, depthup::Size depthSize, const Settings &s)
{
    // The numbers left out: those recommended for clean depth with this vote.
    const depthup::Parameters recommended = depthup::recommendedParameters(
        colorSize, depthSize, depthup::InputKind::clean, modeOf<depthup::Vote>(s.vote, "vote", "classic", "direct"));
    depthup::Parameters p;
    p.colorSize = colorSize;
    p.depthSize = depthSize;
    p.depthLevels = int32Of(s.levels, "levels");
    // The test is whether a value was given, not whether it is non-zero: support=0 is kept and
    // meets the library's rules, it does not fall back to the recommended radius. The same holds
    // for the next three.
    p.supportSize = s.support ? int32Of(*s.support, "support") : recommended.supportSize;
    p.sigmaI = s.sigmaI ? int32Of(*s.sigmaI, "sigma_i") : recommended.sigmaI;
    p.sigmaS = s.sigmaS ? int32Of(*s.sigmaS, "sigma_s") : recommended.sigmaS;
    p.relaxation = s.relaxation ? int32Of(*s.relaxation, "relaxation") : recommended.relaxation;
    // A negative number would fit 32 bits and pass int32Of, so it is stopped here; None stays the
    // one way to say that every sample votes.
    if (s.unknownDepth && *s.unknownDepth < 0)
        throw py::value_error("unknown_depth is " + std::to_string(*s.unknownDepth)
                              + "; it must be None or a depth of at least 0");
    p.unknownDepth = s.unknownDepth ? int32Of(*s.unknownDepth, "unknown_depth") : depthup::noUnknownDepth;
    p.border = borderOf(s.border);
    const auto [edge, flat, near] = s.snapThresholds;
    // All three are tested together so that the message can show the whole tuple as the caller
    // wrote it; the 32-bit check below then names the single part that is too large.
    if (edge < 0 || flat < 0 || near < 0)
        throw py::value_error("snap_thresholds are (" + std::to_string(edge) + ", " + std::to_string(flat) + ", "
                              + std::to_string(near) + "); each must be at least 0");
    p.snapThresholds.edge = int32Of(edge, "snap_thresholds edge");
    p.snapThresholds.flat = int32Of(flat, "snap_thresholds flat");
    p.snapThresholds.near = int32Of(near, "snap_thresholds near");
    if (s.threads < 0)
        throw py::value_error("threads is " + std::to_string(s.threads)
                              + "; it must be at least 0 (0: every hardware thread)");
    p.threads = int32Of(s.threads, "threads");
    p.sampleOffset = sampleOffsetOf(s.sampleOffset);
    p.vote = modeOf<depthup::Vote>(s.vote, "vote", "classic", "direct");
    p.snap = modeOf<depthup::Snap>(s.snap, "snap", "classic", "off");
    p.confidence = s.confidence;
    // Narrowed to single precision. 0.5 is exact, but 0.1 reads back through the property and the
    // repr as 0.10000000149011612.
    p.temporal = float(s.temporal);
    return p;
}

// The depth, or (depth, confidence) when asked for.
template <typename Depth>
py::object filterFrame(Upsampler &u, const FrameView &color, const FrameView &depth, bool withConfidence)
{
    // The result has the colour frame's size. numpy wants rows first, so a size of 640 x 480
    // becomes the shape (480, 640) below.
    const depthup::Size size = u.engine.parameters().colorSize;
    // A new array for each frame, so a result the caller still holds is not overwritten by the
    // next call.
    py::array_t<Depth> out({ptrdiff_t(size.height), ptrdiff_t(size.width)});
    // Without confidence this is an empty 0 x 0 array that is neither filled nor returned; it lets
    // one function serve both cases.
    py::array_t<Depth> confidence(withConfidence ? std::vector<ptrdiff_t>{size.height, size.width}
                                                 : std::vector<ptrdiff_t>{0, 0});
    // The raw pointers are fetched while the GIL is still held, so that the block below works on
    // plain memory and touches no Python object.
    Depth *result = out.mutable_data();
    Depth *map = confidence.mutable_data();
    // Valid because upsampleFrame chose Depth from the view's own type. Called with uint16_t for a
    // uint8 view, the filter would read two bytes per sample and run past the rows.
    const auto *samples = reinterpret_cast<const Depth *>(depth.pixels);
    // In bytes, not in elements, like the steps of the views: 640 pixels give 640 for uint8 and
    // 1280 for uint16.
    const ptrdiff_t rowStep = ptrdiff_t(size.width) * ptrdiff_t(sizeof(Depth));
    {
        // The GIL has to go before the mutex is taken. In the other order a thread could wait for
        // the mutex with the GIL in its hands, while the thread that owns the mutex waits for the
        // GIL, and both would hang. Leaving the block undoes them in reverse, the mutex first,
        // also when the filter throws, so the GIL is held again when the exception is translated.
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> lock(u.busy);
        if (withConfidence)
            u.engine.upsample(color.pixels, color.rowStep, samples, depth.rowStep, result, rowStep, map, rowStep);
        else
            u.engine.upsample(color.pixels, color.rowStep, samples, depth.rowStep, result, rowStep);
    }
    if (withConfidence)
        return py::make_tuple(std::move(out), std::move(confidence));
    return std::move(out);
}

py::object upsampleFrame(Upsampler &u, const FrameView &color, const DepthView &depth, bool withConfidence)
{
    // The engine is given pointers and row steps but no array sizes, so these two checks are what
    // ties the arrays to the memory it will read. They have to stay ahead of filterFrame.
    requireSize(color, u.engine.parameters().colorSize, "color", "this upsampler takes");
    requireSize(depth.frame, u.engine.parameters().depthSize, "depth", "this upsampler takes");
    // The map's working memory is obtained at configuration, so it cannot be asked for afterwards,
    // frame by frame.
    if (withConfidence && !u.engine.parameters().confidence)
        throw py::value_error("confidence=True needs an Upsampler configured with confidence=True");
    // Chosen anew for each frame from the depth array's dtype, which the result then shares.
    if (depth.type == DepthType::uint16)
        return filterFrame<uint16_t>(u, color, depth.frame, withConfidence);
    return filterFrame<uint8_t>(u, color, depth.frame, withConfidence);
}

// Puts a line break between messages and none at the end: "a" and "b" give "a\nb", an empty list
// gives an empty text.
std::string joined(const std::vector<std::string> &messages)
{
    std::string text;
    for (const std::string &m : messages)
        text += (text.empty() ? "" : "\n") + m;
    return text;
}

// pybind11 calls this for a C++ exception that leaves a binding. Only depthup::Error is caught;
// anything else, py::value_error included, escapes from the rethrow, which is how pybind11 learns
// to try its next translator.
void translateErrors(std::exception_ptr error)
{
    try {
        // Rethrowing a null exception_ptr is undefined behaviour, hence the test.
        if (error)
            std::rethrow_exception(error);
    } catch (const depthup::Error &e) {
        // The fallback for error kinds that have no closer Python type in the tests below.
        PyObject *type = PyExc_RuntimeError;
        if (e.kind() == depthup::Error::Kind::invalidParameters || e.kind() == depthup::Error::Kind::badFrame)
            type = PyExc_ValueError;
        else if (e.kind() == depthup::Error::Kind::outOfMemory)
            type = PyExc_MemoryError;
        // Python makes its own string from the text, so the temporary that joined() returns may
        // end with this statement.
        PyErr_SetString(type, joined(e.messages()).c_str());
    }
}

// Turns the library's marker back into None, the reverse of what parametersOf does. Both branches
// are wrapped as py::object because the conditional operator needs one common type.
py::object unknownDepthOf(const depthup::Parameters &p)
{
    return p.unknownDepth == depthup::noUnknownDepth ? py::object(py::none()) : py::object(py::int_(p.unknownDepth));
}

// Writes the settings as a constructor call in Python's spelling: None, True, 'centre'. Settings
// the caller left out appear with the numbers that were filled in for them. The temporal strength
// goes through Python's own float formatting, which gives 0.5 where std::to_string would give
// 0.500000.
std::string reprOf(const depthup::Parameters &p)
{
    return "depthup.Upsampler((" + std::to_string(p.colorSize.width) + ", " + std::to_string(p.colorSize.height)
         + "), (" + std::to_string(p.depthSize.width) + ", " + std::to_string(p.depthSize.height)
         + "), levels=" + std::to_string(p.depthLevels) + ", support=" + std::to_string(p.supportSize)
         + ", sigma_i=" + std::to_string(p.sigmaI) + ", sigma_s=" + std::to_string(p.sigmaS)
         + ", relaxation=" + std::to_string(p.relaxation) + ", unknown_depth=" + std::string(py::str(unknownDepthOf(p)))
         + ", border='" + borderName(p.border) + "', snap_thresholds=(" + std::to_string(p.snapThresholds.edge) + ", "
         + std::to_string(p.snapThresholds.flat) + ", " + std::to_string(p.snapThresholds.near)
         + "), threads=" + std::to_string(p.threads) + ", sample_offset="
         + (p.sampleOffset == depthup::centredSamples ? std::string("'centre'") : std::to_string(p.sampleOffset))
         + ", vote='" + (p.vote == depthup::Vote::direct ? "direct" : "classic") + "', snap='"
         + (p.snap == depthup::Snap::off ? "off" : "classic") + "', confidence=" + (p.confidence ? "True" : "False")
         + ", temporal=" + std::string(py::str(py::float_(p.temporal))) + ")";
}

void defineUpsampler(py::module_ &m)
{
    py::class_<Upsampler>(m, "Upsampler", docs::upsamplerClass)
        .def(py::init([](const SizePair &colorSize, const SizePair &depthSize, int64_t levels,
                         std::optional<int64_t> support, std::optional<int64_t> sigmaI, std::optional<int64_t> sigmaS,
                         std::optional<int64_t> relaxation, std::optional<int64_t> unknownDepth,
                         const std::string &border, const Thresholds &snapThresholds, int64_t threads,
                         const py::object &sampleOffset, const std::string &vote, const std::string &snap,
                         bool confidence, double temporal) {
                 // Filled by position, so this order has to follow the fields of Settings.
                 // Neighbours of the same type, such as sigmaI and sigmaS or vote and snap, would
                 // change places without a compiler error.
                 const Settings s{levels,         support, sigmaI,       sigmaS, relaxation, unknownDepth, border,
                                  snapThresholds, threads, sampleOffset, vote,   snap,       confidence,   temporal};
                 // Handed to pybind11 as a pointer that it then owns; the mutex makes the struct
                 // impossible to copy or move. If a check or the engine throws, no object is left
                 // behind.
                 return new Upsampler(
                     parametersOf(sizeOf(colorSize, "color_size"), sizeOf(depthSize, "depth_size"), s));
             }),
             py::arg("color_size"), py::arg("depth_size"), py::kw_only(), py::arg("levels") = 256,
             py::arg("support") = py::none(), py::arg("sigma_i") = py::none(), py::arg("sigma_s") = py::none(),
             py::arg("relaxation") = py::none(), py::arg("unknown_depth") = py::none(), py::arg("border") = "cut",
             py::arg("snap_thresholds") = Thresholds{32, 4, 4}, py::arg("threads") = 0, py::arg("sample_offset") = 0,
             py::arg("vote") = "classic", py::arg("snap") = "classic", py::arg("confidence") = false,
             py::arg("temporal") = 0.0, docs::upsamplerInit)
        .def(
            "upsample",
            [](Upsampler &u, const py::handle &color, const py::handle &depth, bool confidence) {
                // A frame that raises leaves no history, whatever refused it.
                try {
                    // The views are made inside the try so that a wrong dtype or shape also clears
                    // the history. As temporaries they live until the call returns, which keeps a
                    // packed copy alive while the filter reads it. C++ does not fix which of the
                    // two is made first, so with two unusable arrays either error may be the one
                    // raised.
                    return upsampleFrame(u, colorView(color), depthView(depth), confidence);
                } catch (...) {
                    u.engine.reset();
                    // Rethrows the same exception, so the caller still gets its TypeError or
                    // ValueError.
                    throw;
                }
            },
            py::arg("color"), py::arg("depth"), py::kw_only(), py::arg("confidence") = false, docs::upsamplerUpsample)
        .def(
            "reset", [](Upsampler &u) { u.engine.reset(); }, docs::upsamplerReset)
        .def_property_readonly(
            "color_size",
            [](const Upsampler &u) {
                const depthup::Size s = u.engine.parameters().colorSize;
                // Width first, as the constructor takes it and opposite to the result's numpy
                // shape: (640, 480) here, (480, 640) there.
                return std::make_pair(s.width, s.height);
            },
            "(width, height) of the colour frames and of the result.")
        .def_property_readonly(
            "depth_size",
            [](const Upsampler &u) {
                const depthup::Size s = u.engine.parameters().depthSize;
                return std::make_pair(s.width, s.height);
            },
            "(width, height) of the depth frames.")
        .def_property_readonly(
            "factor", [](const Upsampler &u) { return u.engine.factor(); },
            "Colour width / depth width, rounded: depth sample (y, x) sits on pixel "
            "(factor * y, factor * x).")
        .def_property_readonly(
            "levels", [](const Upsampler &u) { return u.engine.parameters().depthLevels; },
            "Bins of the joint histogram; depths 0 .. levels - 1.")
        .def_property_readonly(
            "support", [](const Upsampler &u) { return u.engine.parameters().supportSize; },
            "K: window radius in depth-sample steps.")
        .def_property_readonly(
            "sigma_i", [](const Upsampler &u) { return u.engine.parameters().sigmaI; }, "Colour (range) sigma.")
        .def_property_readonly(
            "sigma_s", [](const Upsampler &u) { return u.engine.parameters().sigmaS; },
            "Spatial sigma, in sample steps.")
        .def_property_readonly(
            "relaxation", [](const Upsampler &u) { return u.engine.parameters().relaxation; },
            "R: a vote reaches R - 1 levels either side.")
        .def_property_readonly(
            "unknown_depth", [](const Upsampler &u) { return unknownDepthOf(u.engine.parameters()); },
            "The depth that marks unknown samples, or None: every sample votes.")
        .def_property_readonly(
            "border", [](const Upsampler &u) { return borderName(u.engine.parameters().border); },
            "'cut' or 'extend': what the vote does at the frame's edges.")
        .def_property_readonly(
            "snap_thresholds",
            [](const Upsampler &u) {
                const depthup::SnapThresholds &t = u.engine.parameters().snapThresholds;
                // Copies the three numbers into a tuple, so no reference into the upsampler
                // reaches Python.
                return std::make_tuple(t.edge, t.flat, t.near);
            },
            "(edge, flat, near): the depth differences edge snapping compares against.")
        .def_property_readonly(
            "threads", [](const Upsampler &u) { return u.engine.parameters().threads; },
            "Filter threads; 0: every hardware thread.")
        .def_property_readonly(
            "sample_offset", [](const Upsampler &u) { return depthup::sampleOffsetOf(u.engine.parameters()); },
            "N: depth sample (y, x) sits on pixel (factor * y + N, factor * x + N).")
        .def_property_readonly(
            "vote",
            [](const Upsampler &u) {
                return u.engine.parameters().vote == depthup::Vote::direct ? "direct" : "classic";
            },
            "'classic' (coarse to fine) or 'direct' (one vote of the samples per pixel).")
        .def_property_readonly(
            "snap",
            [](const Upsampler &u) { return u.engine.parameters().snap == depthup::Snap::off ? "off" : "classic"; },
            "'classic' (edge samples snapped first) or 'off'.")
        .def_property_readonly(
            "confidence", [](const Upsampler &u) { return u.engine.parameters().confidence; },
            "Whether upsample(..., confidence=True) may be asked for.")
        .def_property_readonly(
            "temporal", [](const Upsampler &u) { return double(u.engine.parameters().temporal); },
            "The temporal vote's strength; 0.0: every frame on its own.")
        .def("__repr__", [](const Upsampler &u) { return reprOf(u.engine.parameters()); });
}

// Has to run after defineUpsampler: the class is looked up in the module here, and without it the
// import would fail with an AttributeError.
void defineFunctions(py::module_ &m)
{
    // Configured as Upsampler(sizes of the arrays, **settings), so the two
    // take the same settings with the same checks.
    const py::object upsamplerClass = m.attr("Upsampler");
    m.def(
        "upsample",
        [upsamplerClass](const py::handle &color, const py::handle &depth, bool confidence,
                         const py::kwargs &settings) {
            // Both views are named because they are used twice, for the sizes that configure the
            // upsampler and for the frame itself; an array that needs packing is thus copied once.
            const FrameView c = colorView(color);
            const DepthView d = depthView(depth);
            // The constructor is called through Python so that its own argument handling applies:
            // left-out settings get its defaults and an unknown keyword is a TypeError. confidence
            // is a named argument of this function, so it is not in settings and has to be passed
            // on separately.
            const py::object upsampler = upsamplerClass(py::make_tuple(c.size.width, c.size.height),
                                                        py::make_tuple(d.frame.size.width, d.frame.size.height),
                                                        **settings, py::arg("confidence") = confidence);
            // The upsampler lasts for this call only; the returned arrays own their memory and
            // outlive it.
            return upsampleFrame(upsampler.cast<Upsampler &>(), c, d, confidence);
        },
        py::arg("color"), py::arg("depth"), py::kw_only(), py::arg("confidence") = false, docs::upsampleFunction);
    m.def(
        "recommended",
        [](const SizePair &colorSize, const SizePair &depthSize, const std::string &kind) {
            // 'clean' matches neither of the first two names and keeps this value; a name that is
            // none of the three is refused before the sizes are looked at.
            depthup::InputKind k = depthup::InputKind::clean;
            if (kind == "holes")
                k = depthup::InputKind::holes;
            else if (kind == "sensor")
                k = depthup::InputKind::sensor;
            else if (kind != "clean")
                throw py::value_error("kind is '" + kind + "'; it must be 'clean', 'holes' or 'sensor'");
            const depthup::Parameters p = depthup::recommendedParameters(sizeOf(colorSize, "color_size"),
                                                                         sizeOf(depthSize, "depth_size"), k);
            py::dict settings;
            settings["support"] = p.supportSize;
            settings["sigma_i"] = p.sigmaI;
            settings["sigma_s"] = p.sigmaS;
            settings["relaxation"] = p.relaxation;
            settings["unknown_depth"] = unknownDepthOf(p);
            // The marker has a meaning inside the library only, so it goes out as the word that
            // sampleOffsetOf accepts when the dict is passed back.
            settings["sample_offset"] = p.sampleOffset == depthup::centredSamples
                                          ? py::object(py::str("centre"))
                                          : py::object(py::int_(p.sampleOffset));
            settings["vote"] = p.vote == depthup::Vote::direct ? "direct" : "classic";
            settings["snap"] = p.snap == depthup::Snap::off ? "off" : "classic";
            return settings;
        },
        py::arg("color_size"), py::arg("depth_size"), py::kw_only(), py::arg("kind") = "clean",
        docs::recommendedFunction);
    m.def("score", &scoreFrame, py::arg("truth"), py::arg("result"), py::kw_only(), py::arg("keep_zero") = false,
          py::arg("edge_radius") = 2, py::arg("edge_threshold") = 8, py::arg("flying") = false,
          py::arg("confidence") = py::none(), docs::scoreFunction);
    // The names are tied to flickerFrames' parameters by position. All four arrays have the same
    // C++ type, so two names in the wrong order would compile and mix up the frames.
    m.def("flicker", &flickerFrames, py::arg("previous_truth"), py::arg("truth"), py::arg("previous_result"),
          py::arg("result"), py::kw_only(), py::arg("keep_zero") = false, py::arg("edge_radius") = 2,
          py::arg("edge_threshold") = 8, docs::flickerFunction);
}

}  // namespace

PYBIND11_MODULE(depthup, m)
{
    // The docstrings carry signatures in Python's terms, not pybind11's.
    py::options options;
    // Works on the definitions made while `options` is alive, so it has to come before the two
    // define calls, and `options` has to last to the end of the function.
    options.disable_function_signatures();
    m.doc() = docs::module;
    m.attr("__version__") = depthup::version();
    // Needed for the library's errors to arrive as ValueError or MemoryError; pybind11 tries the
    // translator registered last before the earlier ones.
    py::register_exception_translator(translateErrors);
    defineUpsampler(m);
    defineFunctions(m);
}
