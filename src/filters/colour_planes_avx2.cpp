// Built with -mavx2; only called when the processor has AVX2.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

namespace {

// For channel c and source vector s (bytes 16 s .. 16 s + 15 of sixteen
// pixels), the shuffle that takes the channel's bytes found there to their
// places among the sixteen (0x80: none).
__m256i channelShuffle(int c, int s)
{
    alignas(16) char control[16];
    for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + c;
        control[k] = at / 16 == s ? char(at % 16) : char(0x80);
    }
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(control)));
}

}  // namespace

// Pixels 0 .. count - 1 rounded down to a multiple of 32; returns how many.
// Each 128-bit lane takes sixteen pixels: the low lanes pixels 0 .. 15, the
// high ones 16 .. 31.
int32_t splitColourRowAvx2(const uint8_t *bgr, int32_t count, uint8_t *blue, uint8_t *green, uint8_t *red)
{
    const __m256i shuffles[3][3] = {{channelShuffle(0, 0), channelShuffle(0, 1), channelShuffle(0, 2)},
                                    {channelShuffle(1, 0), channelShuffle(1, 1), channelShuffle(1, 2)},
                                    {channelShuffle(2, 0), channelShuffle(2, 1), channelShuffle(2, 2)}};
    uint8_t *const planes[3] = {blue, green, red};
    int32_t x = 0;
    for (; x + 32 <= count; x += 32) {
        const uint8_t *p = bgr + 3 * x;
        auto load = [&](int s) {
            return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 48 + 16 * s),
                                       reinterpret_cast<const __m128i *>(p + 16 * s));
        };
        const __m256i source[3] = {load(0), load(1), load(2)};
        for (int c = 0; c < 3; ++c) {
            const __m256i bytes = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(source[0], shuffles[c][0]),
                                                                  _mm256_shuffle_epi8(source[1], shuffles[c][1])),
                                                  _mm256_shuffle_epi8(source[2], shuffles[c][2]));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(planes[c] + x), bytes);
        }
    }
    return x;
}

#endif
