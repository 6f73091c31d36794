// Built with AVX-512 F, BW, VL, DQ and VNNI (no FMA: the project's flags keep the
// compiler from fusing products into sums). Only called when the processor
// has them. The bin updates are the AVX2 ones; the lattice groups have
// sixteen lanes.
#if defined(__x86_64__) || defined(__i386__)

#include "filters/lattice_groups_avx512.h"
#include "filters/vote_avx2.h"

void estimateCentreRowAvx512(const LevelView &level, int32_t cy, CentreScratch &scratch)
{
    if (groupsApply(level))
        estimateCentreRowInGroups<GroupsAvx512, VoteAvx2>(level, cy, scratch);
    else
        estimateCentreRowWith<VoteAvx2>(level, cy, scratch);
}

#endif
