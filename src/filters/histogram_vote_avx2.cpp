// Built with -mavx2 (and nothing else beyond the project's flags: no FMA,
// which would fuse the product into the sum and change its rounding). Only
// called when the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)

#include "filters/lattice_groups_avx2.h"
#include "filters/vote_avx2.h"

void estimateCentreRowAvx2(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    if (groupsApply(level))
        estimateCentreRowInGroups<GroupsAvx2, VoteAvx2>(level, cy, scratch);
    else
        estimateCentreRowWith<VoteAvx2>(level, cy, scratch);
}

#endif
