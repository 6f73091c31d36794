// depthup-bench: milliseconds of filter work per frame (clearing and sample
// placement, edge snapping, refinement: the driver's timed work) on the
// frames of a depthup-gen directory, for the production filters or the plain
// reference. Prints one line: "<ms median> <ms min> <ms max> <peak RSS KB>";
// with --peers, then one line per classical peer timed on the same frames in
// the same passes (bench/peers.h): "<peer> <ms median> <ms min> <ms max>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "filters/edge_snapping.h"
#include "filters/joint_histogram.h"
#include "filters/large_memory.h"
#include "filters/row_workers.h"
#include "filters/sample_placement.h"
#include "filters/weight_tables.h"
#include "peers.h"
#include "support/filter_setup.h"
#include "support/reference_edge_snapping.h"
#include "support/reference_joint_histogram.h"

namespace {

const char usage[] = "usage: depthup-bench --dir DIR [--frames N] [--repeat N] [--threads N] [--reference]\n"
                     "                     [--baseline] [--exact-votes] [--levels L] [--support K]\n"
                     "                     [--sigma-i I] [--sigma-s S] [--relaxation R] [--peers LIST] [--direct]\n"
                     "                     [--temporal S]\n"
                     "Reads DIR/color_%04d.png and DIR/depth_%04d.png (8 or 16-bit) for frames 0 .. N-1\n"
                     "(default 1),\n"
                     "runs the filter work of every frame --repeat times (default 3) and prints the\n"
                     "median, lowest and highest milliseconds per frame and the process's peak\n"
                     "resident memory in KB.\n"
                     "  --threads N    0 (default): every hardware thread; 1: the calling thread only\n"
                     "  --reference    the plain reference stages instead of the production ones\n"
                     "  --baseline     the baseline (SSE2) vote even where AVX2 is available\n"
                     "  --exact-votes  never settle a peak by bounds\n"
                     "  --direct       the direct vote (--vote direct --snap off) instead of the classic one\n"
                     "  --temporal S   frames in order through one refiner with the temporal vote of\n"
                     "                 strength S (0: the same refiner without it, to compare)\n"
                     "  --cpu-time     time by the calling thread's processor clock instead of the\n"
                     "                 wall clock (with --threads 1: steadier on a busy machine)\n"
                     "  --peers LIST   also time these peers (comma-separated names, or all):\n"
                     "                 nearest, bilinear, fgs, guided, joint-bilateral, weighted-median\n";

struct Options {
    std::string dir;
    int frames = 1, repeat = 3, threads = 0;
    bool reference = false, baseline = false, exactVotes = false, cpuTime = false, direct = false;
    int levels = 256, support = 2, sigmaI = 10, sigmaS = 2, relaxation = 9;
    double temporal = -1.0;  // >= 0: one refiner for every frame
    std::vector<peers::Peer> peers;
};

bool parsePeers(const std::string &list, std::vector<peers::Peer> *out)
{
    if (list == "all") {
        *out = peers::allPeers();
        return true;
    }
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        peers::Peer peer;
        if (!peers::peerByName(list.substr(start, end - start), &peer))
            return false;
        out->push_back(peer);
        start = end + 1;
    }
    return true;
}

// Per peer, the milliseconds per frame of each pass.
struct PeerTimes {
    peers::Peer peer;
    std::vector<double> perFrame;
};

void printTimes(const char *label, std::vector<double> times, long rss)
{
    std::sort(times.begin(), times.end());
    std::printf("%s%.2f %.2f %.2f", label, times[times.size() / 2], times.front(), times.back());
    if (rss >= 0)
        std::printf(" %ld", rss);
    std::printf("\n");
}

bool parse(int argc, char **argv, Options *o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto number = [&](int *out) {
            if (i + 1 >= argc)
                return false;
            *out = std::atoi(argv[++i]);
            return true;
        };
        if (a == "--dir" && i + 1 < argc)
            o->dir = argv[++i];
        else if (a == "--frames"       ? !number(&o->frames)
                 : a == "--repeat"     ? !number(&o->repeat)
                 : a == "--threads"    ? !number(&o->threads)
                 : a == "--levels"     ? !number(&o->levels)
                 : a == "--support"    ? !number(&o->support)
                 : a == "--sigma-i"    ? !number(&o->sigmaI)
                 : a == "--sigma-s"    ? !number(&o->sigmaS)
                 : a == "--relaxation" ? !number(&o->relaxation)
                                       : false)
            return false;
        else if (a == "--temporal") {
            if (i + 1 >= argc)
                return false;
            o->temporal = std::atof(argv[++i]);
        } else if (a == "--peers") {
            if (i + 1 >= argc || !parsePeers(argv[++i], &o->peers))
                return false;
        } else if (a == "--reference")
            o->reference = true;
        else if (a == "--baseline")
            o->baseline = true;
        else if (a == "--exact-votes")
            o->exactVotes = true;
        else if (a == "--cpu-time")
            o->cpuTime = true;
        else if (a == "--direct")
            o->direct = true;
        else if (a != "--frames" && a != "--repeat" && a != "--threads" && a != "--levels" && a != "--support"
                 && a != "--sigma-i" && a != "--sigma-s" && a != "--relaxation")
            return false;
    }
    return !o->dir.empty() && o->frames > 0 && o->repeat > 0;
}

std::string framePath(const std::string &dir, const char *kind, int n)
{
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%.4d.png", kind, n);
    return dir + name;
}

// Milliseconds by the wall clock or by the calling thread's processor clock.
double now(bool cpuTime)
{
    if (cpuTime) {
        timespec t;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Frame {
    cv::Mat color, depth;
};

}  // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The peers allocate their frame-sized buffers on every call, where
    // depthup allocates its own once. glibc gives a block it mapped for an
    // earlier call back to the system, so the next call takes fresh pages, a
    // fault per 4 KB, and how many of the peers' blocks fare so depends on
    // what the process freed before (FGS on HD4: 28 or 42 ms from one build
    // to the next). Blocks of up to 32 MB kept in the heap time the peers
    // without that cost.
    if (!o.peers.empty() && !(mallopt(M_MMAP_THRESHOLD, 32 << 20) && mallopt(M_TRIM_THRESHOLD, 1 << 30))) {
        std::fputs("depthup-bench: cannot keep the peers' memory in the heap\n", stderr);
        return 1;
    }
    // OpenCV's blur on as many threads as the filters, as the tool sets it.
    if (o.threads == 1)
        cv::setNumThreads(0);
    else if (o.threads > 1)
        cv::setNumThreads(o.threads);

    std::vector<Frame> frames;
    for (int n = 0; n < o.frames; ++n) {
        Frame f{cv::imread(framePath(o.dir, "color", n), cv::IMREAD_COLOR),
                cv::imread(framePath(o.dir, "depth", n), cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH)};
        if (f.color.empty() || f.depth.empty()) {
            std::fprintf(stderr, "depthup-bench: cannot read frame %d of %s\n", n, o.dir.c_str());
            return 1;
        }
        frames.push_back(f);
    }

    const int32_t W = frames[0].color.cols, H = frames[0].color.rows;
    const int32_t dw = frames[0].depth.cols, dh = frames[0].depth.rows;
    FilterSetup setup(o.levels, o.support, o.relaxation, float(o.sigmaI), float(o.sigmaS));
    if (o.baseline)
        setup.settings.instructions = InstructionSet::sse2;
    setup.settings.boundedPeaks = !o.exactVotes;
    setup.settings.directVote = o.direct;
    const int32_t scale = upsamplingFactorOf(W, dw);
    RowWorkers workers(o.threads);
    // The frames follow one another through one refiner configured once, as
    // the driver's do: samples on the lattice, the interleaved frame passed
    // along. With --temporal, each frame's output takes part in the next.
    if (o.temporal >= 0.0)
        setup.settings.temporal = float(o.temporal);
    RefinementShape shape;
    shape.width = W;
    shape.height = H;
    shape.scale = scale;
    shape.threads = workers.threadCount();
    shape.validOnLattice = true;
    shape.interleavedColour = true;
    JointHistogramRefiner refiner(setup.settings, setup.tables, shape);
    // As the library clears the grids.
    const GridClearing clearing = !o.reference && refinementReadsOnlyLattices(setup.settings, shape)
                                    ? GridClearing::samplePositionsOnly
                                    : GridClearing::everything;
    const size_t pixels = size_t(W) * H;
    // The planes and grids in memory as the library obtains it.
    std::vector<uint8_t> lowDepth(size_t(dw) * dh * 2);
    const LargeArray<uint8_t> redPlane = largeArray<uint8_t>(pixels), greenPlane = largeArray<uint8_t>(pixels),
                              bluePlane = largeArray<uint8_t>(pixels);
    const LargeArray<int32_t> depthPlane = largeArray<int32_t>(pixels);
    const LargeArray<float> validPlane = largeArray<float>(pixels);
    if (!redPlane || !greenPlane || !bluePlane || !depthPlane || !validPlane) {
        std::fputs("depthup-bench: out of memory\n", stderr);
        return 1;
    }
    uint8_t *const red = redPlane.get(), *const green = greenPlane.get(), *const blue = bluePlane.get();
    int32_t *const depthGrid = depthPlane.get();
    float *const validGrid = validPlane.get();
    std::vector<int32_t> sampleDepths(size_t(snapSampleCount(H, W, scale))), snapResults(sampleDepths.size());
    const bool wide = frames[0].depth.depth() == CV_16U;
    const size_t rowBytes = size_t(dw) * (wide ? 2 : 1);
    const DepthFrame<uint8_t> low{lowDepth.data(), ptrdiff_t(rowBytes), dw, dh};
    const DepthFrame<uint16_t> low16{reinterpret_cast<const uint16_t *>(lowDepth.data()), ptrdiff_t(rowBytes), dw, dh};

    const peers::Settings peerSettings{scale, o.support, o.sigmaI, o.sigmaS};
    std::vector<peers::Input> peerInputs;
    for (size_t i = 0; i < frames.size() && !o.peers.empty(); ++i)
        peerInputs.push_back(peers::prepareInput(frames[i].color, frames[i].depth, peerSettings));
    std::vector<PeerTimes> peerTimes;
    for (peers::Peer peer : o.peers)
        peerTimes.push_back(PeerTimes{peer, {}});

    std::vector<double> perFrame;
    for (int r = 0; r < o.repeat; ++r) {
        double total = 0;
        // With peers, the first frame once untimed first (see below).
        for (int64_t k = peerTimes.empty() ? 0 : -1; k < int64_t(frames.size()); ++k) {
            const Frame &f = frames[size_t(k < 0 ? 0 : k)];
            for (int32_t y = 0; y < H; ++y) {
                const uint8_t *p = f.color.ptr<uint8_t>(y);
                for (int32_t x = 0; x < W; ++x) {
                    blue[size_t(y) * W + x] = p[3 * x];
                    green[size_t(y) * W + x] = p[3 * x + 1];
                    red[size_t(y) * W + x] = p[3 * x + 2];
                }
            }
            for (int32_t y = 0; y < dh; ++y)
                std::memcpy(lowDepth.data() + rowBytes * y, f.depth.ptr<uint8_t>(y), rowBytes);
            const double start = now(o.cpuTime);
            // The production stages snap the samples before placing them, as
            // the library does; the reference snaps the grid after.
            const bool snapFirst = !o.reference && !o.direct;
            if (snapFirst && wide)
                sampleLattice(low16, scale, W, H, sampleDepths.data(), workers);
            else if (snapFirst)
                sampleLattice(low, scale, W, H, sampleDepths.data(), workers);
            if (snapFirst)
                snapSampleLattice(H, W, scale, red, green, blue, sampleDepths.data(), SnapSettings(), workers,
                                  snapResults.data());
            const int32_t *snapped = snapFirst ? snapResults.data() : nullptr;
            if (wide)
                placeDepthSamples(low16, scale, noUnknownDepth, W, H, depthGrid, validGrid, workers, 0, snapped,
                                  clearing);
            else
                placeDepthSamples(low, scale, noUnknownDepth, W, H, depthGrid, validGrid, workers, 0, snapped,
                                  clearing);
            if (o.reference) {
                ReferenceVoteMode mode;
                mode.direct = o.direct;
                if (!o.direct)
                    referenceSnapEdgeSamples(H, W, scale, red, green, blue, depthGrid);
                referenceRefine(setup.settings, setup.tables, red, green, blue, depthGrid, validGrid, scale, H, W,
                                mode);
            } else {
                refiner.refine(workers, RefinementFrame{red, green, blue, f.color.data, ptrdiff_t(f.color.step),
                                                        depthGrid, validGrid});
            }
            if (k >= 0)
                total += now(o.cpuTime) - start;
        }
        perFrame.push_back(total / double(frames.size()));
        // The peers in the same pass, so that the machine's load is shared
        // alike. Each is run once untimed first, as depthup's frames follow
        // one another: a method timed right after another would find its
        // threads asleep and the other's still spinning.
        for (PeerTimes &p : peerTimes) {
            peers::timePeer(p.peer, peerInputs.front(), peerSettings);
            double peerTotal = 0;
            for (const peers::Input &input : peerInputs)
                peerTotal += peers::timePeer(p.peer, input, peerSettings);
            p.perFrame.push_back(peerTotal / double(frames.size()));
        }
    }
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printTimes("", perFrame, long(usage.ru_maxrss));
    for (const PeerTimes &p : peerTimes)
        printTimes((std::string(peers::peerName(p.peer)) + " ").c_str(), p.perFrame, -1);
    return 0;
}
