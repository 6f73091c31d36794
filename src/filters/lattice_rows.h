// The rows of a level's lattice (LevelLattice in histogram_vote.h) from the
// grids' rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/instruction_sets.h"

// The grids' row of a lattice row, from its first point on. A point votes
// when its valid entry is 1.0f and its depth lies in votingLow ..
// votingHigh (the depths whose votes reach some bin); its slot is its depth
// minus slotBase, which must fit an int32_t for every voting depth.
struct LatticeRowSource {
    const float *valid;
    const int32_t *depth;
    const uint32_t *lab;
    int32_t spacing;
    int64_t slotBase;
    int64_t votingLow, votingHigh;
};

// The voting points of a lattice row: their count and lowest and highest slot.
struct LatticeRowVotes {
    int64_t count = 0;
    int32_t lowSlot = INT32_MAX, highSlot = INT32_MIN;
};

// Vector routines for a row, a block at a time. points: for the first
// columns, each point's Lab (0 where it does not vote) and slot (-1) into
// lab[j] and slot[j], *votes updated; returns the number of columns done,
// the others are left to the plain loop. runs: run[j] for the columns'
// slots, as fillLatticeRow says, with none voting past the last.
struct LatticeColumns {
    int32_t (*points)(const LatticeRowSource &from, int32_t columns, uint32_t *lab, int32_t *slot,
                      LatticeRowVotes *votes) = nullptr;
    void (*runs)(const int32_t *slot, int32_t columns, int32_t *run) = nullptr;
};

// The routines for an instruction set, null where it has none or this
// processor cannot run it.
LatticeColumns latticeColumnsFor(InstructionSet set);

// One lattice row of `columns` points, with `margin` points without samples
// either side: each point's Lab and slot, and the run of equal slots from
// each point rightwards (0 where the slot is -1).
LatticeRowVotes fillLatticeRow(const LatticeRowSource &from, int32_t columns, int32_t margin, uint32_t *lab,
                               int32_t *slot, int32_t *run, LatticeColumns wide);
