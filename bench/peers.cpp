/*
 * Runs one of six upsampling methods on a prepared frame pair and times it. A single table ties
 * each Peer to its name and serves listing and lookup in both directions, while the switch in
 * runPeer picks the call. prepareInput comes first, because the four filtering peers read the
 * bilinear depth it stores; nearest and bilinear start again from the low-resolution depth. Input
 * does not record its Settings, so the caller passes the same ones to both steps.
 */
#include "peers.h"

#include <chrono>

#include <opencv2/ximgproc.hpp>

#include "score/baselines.h"

namespace peers {

namespace {

struct Named {
    Peer peer;
    const char *name;
};

// The order here is the order allPeers returns. A peer left out would still run, but could not be
// found by name, and peerName would give "?".
const Named names[] = {
    {Peer::nearest, "nearest"},
    {Peer::bilinear, "bilinear"},
    {Peer::fgs, "fgs"},
    {Peer::guided, "guided"},
    {Peer::jointBilateral, "joint-bilateral"},
    {Peer::weightedMedian, "weighted-median"},
};

// The window radius in colour pixels: depthup's reach at its first level.
int radius(const Settings &s)
{
    return s.support * s.factor;
}

}  // namespace

const std::vector<Peer> &allPeers()
{
    static const std::vector<Peer> all = [] {
        std::vector<Peer> v;
        for (const Named &n : names)
            v.push_back(n.peer);
        return v;
    }();
    return all;
}

const char *peerName(Peer peer)
{
    for (const Named &n : names)
        if (n.peer == peer)
            return n.name;
    return "?";
}

// Writes *peer only on an exact, case-sensitive match; otherwise the caller's value stays as it
// was.
bool peerByName(const std::string &name, Peer *peer)
{
    for (const Named &n : names) {
        if (name == n.name) {
            *peer = n.peer;
            return true;
        }
    }
    return false;
}

Input prepareInput(const cv::Mat &color, const cv::Mat &lowDepth, const Settings &settings)
{
    // Copying a cv::Mat shares its pixels, so later changes to the caller's frames show up in
    // color and lowDepth but not in bilinear.
    return Input{color, lowDepth,
                 evalmetrics::upsampleBilinear(lowDepth, settings.factor, color.cols, color.rows, settings.offset)};
}

cv::Mat runPeer(Peer peer, const Input &input, const Settings &s)
{
    namespace xi = cv::ximgproc;
    cv::Mat out;
    switch (peer) {
    case Peer::nearest:
        return evalmetrics::upsampleNearest(input.lowDepth, s.factor, input.color.cols, input.color.rows, s.offset);
    case Peer::bilinear:
        return evalmetrics::upsampleBilinear(input.lowDepth, s.factor, input.color.cols, input.color.rows, s.offset);
    case Peer::fgs:
        xi::fastGlobalSmootherFilter(input.color, input.bilinear, out, 500.0, 1.5, 0.25, 3);
        break;
    case Peer::guided:
        xi::guidedFilter(input.color, input.bilinear, out, radius(s), (0.02 * 255) * (0.02 * 255));
        break;
    case Peer::jointBilateral:
        // This call takes a diameter, and 2r + 1 is odd, so the window stays centred on its pixel.
        xi::jointBilateralFilter(input.color, input.bilinear, out, 2 * radius(s) + 1, double(s.sigmaI),
                                 double(s.sigmaS * s.factor), cv::BORDER_REPLICATE);
        break;
    case Peer::weightedMedian:
        xi::weightedMedianFilter(input.color, input.bilinear, out, radius(s), 25.5, xi::WMF_EXP);
        break;
    }
    return out;
}

double timePeer(Peer peer, const Input &input, const Settings &settings)
{
    const auto start = std::chrono::steady_clock::now();
    const cv::Mat out = runPeer(peer, input, settings);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Checked after the clock has stopped, so the check adds nothing to the time.
    CV_Assert(out.type() == CV_8UC1 && out.size() == input.color.size());
    return ms;
}

}  // namespace peers
