// The recommended settings of docs/quality.md as parameters.
#include "depthup/recommended.h"

namespace depthup {
namespace {

struct Setting {
    int32_t support, sigmaI, sigmaS, relaxation;
    Vote vote = Vote::classic;
};

// Measured at factors 2, 4 and 8 (16 for sensor depth); a factor between
// two of them takes the setting of the nearer one below. The files of
// sample/ hold the same settings.
Setting settingFor(InputKind kind, int32_t factor)
{
    switch (kind) {
    case InputKind::clean:
        return factor <= 3 ? Setting{2, 10, 1, 5}
             : factor <= 7 ? Setting{2, 10, 1, 5, Vote::direct}
                           : Setting{1, 10, 1, 9};
    case InputKind::holes:
        return Setting{2, 10, 1, 9};
    case InputKind::sensor:
        return factor <= 7 ? Setting{6, 6, 1, 41} : factor <= 15 ? Setting{3, 5, 1, 33} : Setting{4, 5, 1, 25};
    }
    return Setting{2, 10, 2, 9};
}

}  // namespace

Parameters recommendedParameters(Size colorSize, Size depthSize, InputKind kind)
{
    Parameters p;
    p.colorSize = colorSize;
    p.depthSize = depthSize;
    // Sizes the rules refuse still get a setting; validate() names them.
    const Setting s = settingFor(kind, depthSize.width > 0 ? upsamplingFactor(p) : 1);
    p.supportSize = s.support;
    p.sigmaI = s.sigmaI;
    p.sigmaS = s.sigmaS;
    p.relaxation = s.relaxation;
    p.vote = s.vote;
    // Snapping costs on every kind of input measured (docs/quality.md).
    p.snap = Snap::off;
    if (kind != InputKind::clean)
        p.unknownDepth = 0;
    if (kind == InputKind::sensor)
        p.sampleOffset = centredSamples;
    return p;
}

Parameters recommendedParameters(Size colorSize, Size depthSize, InputKind kind, Vote vote)
{
    Parameters p = recommendedParameters(colorSize, depthSize, kind);
    if (p.vote != vote && vote == Vote::classic) {
        p.supportSize = 1;
        p.relaxation = 9;
    }
    p.vote = vote;
    return p;
}

}  // namespace depthup
