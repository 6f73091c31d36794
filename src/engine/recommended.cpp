// The recommended settings of docs/quality.md as parameters.
#include "depthup/recommended.h"

namespace depthup {
namespace {

struct Setting {
    int32_t support, sigmaI, sigmaS, relaxation;
};

// Measured at factors 2, 4 and 8 (16 for sensor depth); a factor between
// two of them takes the setting of the nearer one below.
Setting settingFor(InputKind kind, int32_t factor)
{
    switch (kind) {
    case InputKind::clean:
        return factor <= 2 ? Setting{2, 10, 1, 5} : Setting{1, 10, 1, 9};
    case InputKind::holes:
        return Setting{2, 10, 1, 9};
    case InputKind::sensor:
        return Setting{4, 5, 1, 49};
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
    if (kind != InputKind::clean)
        p.unknownDepth = 0;
    if (kind == InputKind::sensor) {
        p.sampleOffset = centredSamples;
        p.snap = Snap::off;
    }
    return p;
}

}  // namespace depthup
