// <immintrin.h> for the AVX-512 files. GCC 12 takes the undefined vector
// that its unmasked AVX-512 intrinsics pass as the merge source for a value
// that may be used uninitialised; with their all-ones masks no lane ever
// takes it. Those warnings are silenced for the header's own lines only.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
