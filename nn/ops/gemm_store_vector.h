// The packed product's store on one vector: its bias and clamp, operand for operand, for the
// kernels that must store exactly as the product does (the product itself, the direct kernel
// for few-input convolutions). x86 with GCC or clang only; each kernel includes it where it
// builds its vector code.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#include "nn/ops/packed_gemm.h"

#include <immintrin.h>

namespace nn::ops {

// max and min through their masked forms: GCC 12 warns about the undefined source the plain
// forms pass internally (a false positive of its headers).
__attribute__((target("avx512f"), always_inline)) inline __m512 max512(__m512 a, __m512 b)
{
    return _mm512_mask_max_ps(a, __mmask16(0xffff), a, b);
}

__attribute__((target("avx512f"), always_inline)) inline __m512 min512(__m512 a, __m512 b)
{
    return _mm512_mask_min_ps(a, __mmask16(0xffff), a, b);
}

} // namespace nn::ops

// The store's bias and clamp on a vector of one instruction set; max(v, 0) gives 0 for NaN and
// -0 as v > 0 ? v : 0 does, and max(low, v) / min(high, v) keep NaN as the compare-and-select
// clamp does; a zero bias is not added. (A macro over the set's operations: a shared template
// would be compiled for the baseline.)
#define NN_GEMM_STORE_VECTOR(v, bias, store, add, max, min, set)                                                       \
    do {                                                                                                               \
        if ((bias) != 0.f)                                                                                             \
            (v) = add(v, set(bias));                                                                                   \
        if ((store).clamp == GemmStore::relu)                                                                          \
            (v) = max(v, set(0.f));                                                                                    \
        else if ((store).clamp == GemmStore::clip)                                                                     \
            (v) = min(set((store).high), max(set((store).low), v));                                                    \
    } while (0)

#endif
