/*
 * Builds one padded lattice row from a spaced row of the grids. latticeColumnsFor picks the block
 * routines, if any, and fillLatticeRow clears the margins, lets the block routine take the leading
 * columns, finishes the rest one by one, and then derives the runs. The runs read only the slots,
 * so every slot must be written before they start.
 */
#include "filters/lattice_rows.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
int32_t latticeColumnsAvx512(const LatticeRowSource &from, int32_t columns, uint32_t *lab, int32_t *slot,
                             LatticeRowVotes *votes);
void latticeRunsAvx512(const int32_t *slot, int32_t columns, int32_t *run);
#endif

LatticeColumns latticeColumnsFor(InstructionSet set)
{
    LatticeColumns wide;
#if defined(__x86_64__) || defined(__i386__)
    if (usableInstructionSet(set) >= InstructionSet::avx512) {
        wide.points = latticeColumnsAvx512;
        wide.runs = latticeRunsAvx512;
    }
#endif
    (void)set;
    return wide;
}

// The points left to right, then the runs right to left over the slots just
// written, from the slot to the right (-1 past the last column, as in the
// margin).
LatticeRowVotes fillLatticeRow(const LatticeRowSource &from, int32_t columns, int32_t margin, uint32_t *lab,
                               int32_t *slot, int32_t *run, LatticeColumns wide)
{
    // With margin 3 and 10 columns, right is 13 and stride 16: columns occupy entries 3 to 12.
    const size_t right = size_t(margin) + size_t(columns), stride = right + size_t(margin);
    std::fill(lab, lab + margin, 0u);
    std::fill(lab + right, lab + stride, 0u);
    std::fill(slot, slot + margin, -1);
    std::fill(slot + right, slot + stride, -1);
    std::fill(run, run + margin, 0);
    std::fill(run + right, run + stride, 0);
    LatticeRowVotes row;
    // The routine indexes by column, so it gets pointers past the margin; row already holds its
    // votes when the loop below resumes at done.
    const int32_t done = wide.points ? wide.points(from, columns, lab + margin, slot + margin, &row) : 0;
    for (int32_t j = done; j < columns; ++j) {
        const size_t q = size_t(j) * size_t(from.spacing), k = size_t(margin) + size_t(j);
        const int32_t depth = from.depth[q];
        // A NaN entry fails the equality, so it never votes. The bounds are compared as 64-bit
        // values and may lie outside int32_t.
        const bool votes = from.valid[q] == 1.0f && depth >= from.votingLow && depth <= from.votingHigh;
        const int32_t s = votes ? int32_t(depth - from.slotBase) : -1;
        lab[k] = votes ? from.lab[q] : 0u;
        slot[k] = s;
        row.count += votes;
        row.lowSlot = votes ? std::min(row.lowSlot, s) : row.lowSlot;
        row.highSlot = votes ? std::max(row.highSlot, s) : row.highSlot;
    }
    if (wide.runs) {
        wide.runs(slot + margin, columns, run + margin);
        return row;
    }
    int32_t next = -1, length = 0;
    // The decrement follows the test, so the loop ends at margin without wrapping, even when
    // margin is 0. Slots 5 5 -1 7 7 7 give runs 2 1 0 3 2 1.
    for (size_t k = right; k-- > size_t(margin);) {
        const int32_t s = slot[k];
        length = s < 0 ? 0 : s == next ? length + 1 : 1;
        run[k] = length;
        next = s;
    }
    return row;
}
