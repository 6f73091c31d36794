// Built with AVX-512 F, BW, VL, DQ and VNNI. Only called when the processor has
// them.
#if defined(__x86_64__) || defined(__i386__)

#include <algorithm>
#include <climits>

#include "filters/avx512_intrinsics.h"
#include "filters/lattice_rows.h"

// Sixteen points at a time, for spacings 2 and 4: the grids' words of the
// points picked from two or four vectors, then the plain loop's tests and
// choices lane by lane (the same IEEE equality, the same integer bounds,
// the slot in the same 32-bit wrapping difference).

namespace {

template <int Spacing>
inline __attribute__((always_inline)) __m512i pointsOf(const void *row)
{
    const int32_t *p = static_cast<const int32_t *>(row);
    if constexpr (Spacing == 2) {
        const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        return _mm512_permutex2var_epi32(_mm512_loadu_si512(p), even, _mm512_loadu_si512(p + 16));
    } else {
        const __m512i fourth = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 0, 4, 8, 12, 16, 20, 24, 28);
        const __m512i low = _mm512_permutex2var_epi32(_mm512_loadu_si512(p), fourth, _mm512_loadu_si512(p + 16));
        const __m512i high = _mm512_permutex2var_epi32(_mm512_loadu_si512(p + 32), fourth, _mm512_loadu_si512(p + 48));
        return _mm512_shuffle_i64x2(low, high, 0x44);
    }
}

template <int Spacing>
int32_t columnsBySixteen(const LatticeRowSource &from, int32_t columns, uint32_t *lab, int32_t *slot,
                         LatticeRowVotes *votes)
{
    const __m512 one = _mm512_set1_ps(1.0f);
    const __m512i low = _mm512_set1_epi32(int32_t(from.votingLow)), high = _mm512_set1_epi32(int32_t(from.votingHigh));
    const __m512i base = _mm512_set1_epi32(int32_t(from.slotBase)), none = _mm512_set1_epi32(-1);
    __m512i lowSlot = _mm512_set1_epi32(INT32_MAX), highSlot = _mm512_set1_epi32(INT32_MIN);
    int64_t count = 0;
    // Each block reads up to the point after it, so within the row.
    int32_t j = 0;
    for (; j + 16 < columns; j += 16) {
        const size_t q = size_t(j) * Spacing;
        const __m512 valid = _mm512_castsi512_ps(pointsOf<Spacing>(from.valid + q));
        const __m512i depth = pointsOf<Spacing>(from.depth + q);
        const __mmask16 votesHere = _mm512_cmp_ps_mask(valid, one, _CMP_EQ_OQ) & _mm512_cmpge_epi32_mask(depth, low)
                                  & _mm512_cmple_epi32_mask(depth, high);
        const __m512i s = _mm512_mask_sub_epi32(none, votesHere, depth, base);
        _mm512_storeu_si512(slot + j, s);
        _mm512_storeu_si512(lab + j, _mm512_maskz_mov_epi32(votesHere, pointsOf<Spacing>(from.lab + q)));
        lowSlot = _mm512_mask_min_epi32(lowSlot, votesHere, lowSlot, s);
        highSlot = _mm512_mask_max_epi32(highSlot, votesHere, highSlot, s);
        count += __builtin_popcount(votesHere);
    }
    votes->count += count;
    votes->lowSlot = std::min(votes->lowSlot, _mm512_reduce_min_epi32(lowSlot));
    votes->highSlot = std::max(votes->highSlot, _mm512_reduce_max_epi32(highSlot));
    return j;
}

// One step of the segmented sum below: a linked lane k adds lane k + D
// and takes over its link (past the block: 0, linked).
template <int D>
inline __attribute__((always_inline)) void linkedSum(__m512i &v, __mmask16 &linked)
{
    v = _mm512_mask_add_epi32(v, linked, v, _mm512_alignr_epi32(_mm512_setzero_si512(), v, D));
    linked &= __mmask16((unsigned(linked) >> D) | (0xffffu << (16 - D)));
}

}  // namespace

// Blocks of sixteen from the right, each a segmented sum: lane k starts at 1
// where its slot votes and links to lane k + 1 where that has the same slot;
// after steps of 1, 2, 4 and 8, where lane k is linked it adds what lane
// k + d holds and takes over its link (past the block: 0 and linked), so
// that it holds the run within the block and whether the run goes on into
// the block to the right, whose first run is then added. The plain loop's
// last columns (those past whole blocks) first, as it takes them.
void latticeRunsAvx512(const int32_t *slot, int32_t columns, int32_t *run)
{
    const int32_t whole = columns / 16 * 16;
    int32_t next = -1, length = 0;
    for (int32_t k = columns; k-- > whole;) {
        length = slot[k] < 0 ? 0 : slot[k] == next ? length + 1 : 1;
        run[k] = length;
        next = slot[k];
    }
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi32(1);
    __m512i carry = _mm512_set1_epi32(whole < columns ? run[whole] : 0);
    for (int32_t j = whole - 16; j >= 0; j -= 16) {
        const __m512i s = _mm512_loadu_si512(slot + j);
        // The slot right of each lane; past the last column, none.
        const __m512i right = j + 16 < columns ? _mm512_loadu_si512(slot + j + 1)
                                               : _mm512_mask_loadu_epi32(_mm512_set1_epi32(-1), 0x7fff, slot + j + 1);
        const __mmask16 votes = _mm512_cmpge_epi32_mask(s, zero);
        __mmask16 linked = _mm512_mask_cmpeq_epi32_mask(votes, s, right);
        __m512i v = _mm512_maskz_mov_epi32(votes, one);
        linkedSum<1>(v, linked);
        linkedSum<2>(v, linked);
        linkedSum<4>(v, linked);
        linkedSum<8>(v, linked);
        v = _mm512_mask_add_epi32(v, linked, v, carry);
        _mm512_storeu_si512(run + j, v);
        carry = _mm512_permutexvar_epi32(zero, v);
    }
}

// The bounds are taken as 32-bit words, so only when they are such (an
// empty range of voting depths included: no lane passes both tests).
int32_t latticeColumnsAvx512(const LatticeRowSource &from, int32_t columns, uint32_t *lab, int32_t *slot,
                             LatticeRowVotes *votes)
{
    auto fits = [](int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
    if (!fits(from.votingLow) || !fits(from.votingHigh) || !fits(from.slotBase))
        return 0;
    if (from.spacing == 2)
        return columnsBySixteen<2>(from, columns, lab, slot, votes);
    if (from.spacing == 4)
        return columnsBySixteen<4>(from, columns, lab, slot, votes);
    return 0;
}

#endif
