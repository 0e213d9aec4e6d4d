// The vector operations of the direct depthwise kernels (depthwise_direct.inc), one struct per
// register width: 16 lanes of AVX-512, 8 of AVX2 with FMA, 4 or twice 4 of the baseline SSE2.
// Every function carries the instruction set it needs, so that it inlines into a kernel
// compiled for that set or a wider one (the 8-lane struct also serves the AVX-512 kernels for
// narrow planes).
//
// With masked_loads, a mask selects the lanes [lo, hi); masked loads put `fill` in the other
// lanes and never touch their memory, which is what lets a kernel read the first and last
// columns of a plane in place: the lanes left of column 0 or right of the last column are simply
// not loaded. edge_by_strip says whether the kernels should rather copy an edge block's columns,
// padded, into a strip first (see depthwise_direct.inc).
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

#define NN_DEPTHWISE_DIRECT 1

#include "nn/ops/cpu_dispatch.h"

#include <immintrin.h>

#include <algorithm>

#define NN_DW_AVX512_INLINE inline __attribute__((always_inline, target(NN_AVX512_TARGET_KEYS)))
#define NN_DW_AVX2_INLINE inline __attribute__((always_inline, target("avx2,fma,f16c,bmi,bmi2,popcnt")))
#define NN_DW_SSE2_INLINE inline __attribute__((always_inline))

namespace nn::ops::depthwise_vectors {

struct Zmm16
{
    static constexpr int lanes = 16;
    static constexpr bool masked_loads = true;
    static constexpr bool edge_by_strip = false;
    using vec = __m512;
    using mask = __mmask16;

    NN_DW_AVX512_INLINE static vec set1(float v) { return _mm512_set1_ps(v); }
    NN_DW_AVX512_INLINE static mask range(int lo, int hi)
    {
        lo = std::max(lo, 0);
        hi = std::min(hi, lanes);
        if (hi <= lo)
            return 0;
        return mask(((1u << hi) - 1u) & ~((1u << lo) - 1u));
    }
    NN_DW_AVX512_INLINE static vec load(const float* p) { return _mm512_loadu_ps(p); }
    NN_DW_AVX512_INLINE static vec load(const float* p, mask m, vec fill) { return _mm512_mask_loadu_ps(fill, m, p); }
    NN_DW_AVX512_INLINE static void store(float* p, vec v) { _mm512_storeu_ps(p, v); }
    NN_DW_AVX512_INLINE static void store(float* p, int n, vec v) { _mm512_mask_storeu_ps(p, range(0, n), v); }
    NN_DW_AVX512_INLINE static vec mul(vec a, vec b) { return _mm512_mul_ps(a, b); }
    NN_DW_AVX512_INLINE static vec add(vec a, vec b) { return _mm512_add_ps(a, b); }
    NN_DW_AVX512_INLINE static vec fma(vec a, vec b, vec c) { return _mm512_fmadd_ps(a, b, c); }
    // max(a, b) and min(a, b) give b when either is NaN. (The zero-masked forms with every
    // lane selected are the same instruction; gcc 12's plain forms warn inside its own header.)
    NN_DW_AVX512_INLINE static vec max(vec a, vec b) { return _mm512_maskz_max_ps(mask(0xffff), a, b); }
    NN_DW_AVX512_INLINE static vec min(vec a, vec b) { return _mm512_maskz_min_ps(mask(0xffff), a, b); }
    // v > 0 ? v : v * slope
    NN_DW_AVX512_INLINE static vec leaky(vec v, vec slope)
    {
        const mask positive = _mm512_cmp_ps_mask(v, _mm512_setzero_ps(), _CMP_GT_OQ);
        return _mm512_mask_blend_ps(positive, _mm512_mul_ps(v, slope), v);
    }
    // The even and the odd elements of the 32 floats a, b.
    NN_DW_AVX512_INLINE static void deinterleave(vec a, vec b, vec& even, vec& odd)
    {
        const __m512i even_index = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odd_index = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        even = _mm512_permutex2var_ps(a, even_index, b);
        odd = _mm512_permutex2var_ps(a, odd_index, b);
    }
};

struct Ymm8
{
    static constexpr int lanes = 8;
    static constexpr bool masked_loads = true;
    // Masked loads cost several instructions here (and a register for each mask, of which
    // there are few): copying the edge columns once measured faster, clearly so for 5 x 5.
    static constexpr bool edge_by_strip = true;
    using vec = __m256;
    using mask = __m256i;

    NN_DW_AVX2_INLINE static vec set1(float v) { return _mm256_set1_ps(v); }
    NN_DW_AVX2_INLINE static mask range(int lo, int hi)
    {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_and_si256(_mm256_cmpgt_epi32(lane, _mm256_set1_epi32(lo - 1)),
                                _mm256_cmpgt_epi32(_mm256_set1_epi32(hi), lane));
    }
    NN_DW_AVX2_INLINE static vec load(const float* p) { return _mm256_loadu_ps(p); }
    NN_DW_AVX2_INLINE static vec load(const float* p, mask m, vec fill)
    {
        return _mm256_blendv_ps(fill, _mm256_maskload_ps(p, m), _mm256_castsi256_ps(m));
    }
    NN_DW_AVX2_INLINE static void store(float* p, vec v) { _mm256_storeu_ps(p, v); }
    NN_DW_AVX2_INLINE static void store(float* p, int n, vec v) { _mm256_maskstore_ps(p, range(0, n), v); }
    NN_DW_AVX2_INLINE static vec mul(vec a, vec b) { return _mm256_mul_ps(a, b); }
    NN_DW_AVX2_INLINE static vec add(vec a, vec b) { return _mm256_add_ps(a, b); }
    NN_DW_AVX2_INLINE static vec fma(vec a, vec b, vec c) { return _mm256_fmadd_ps(a, b, c); }
    NN_DW_AVX2_INLINE static vec max(vec a, vec b) { return _mm256_max_ps(a, b); }
    NN_DW_AVX2_INLINE static vec min(vec a, vec b) { return _mm256_min_ps(a, b); }
    NN_DW_AVX2_INLINE static vec leaky(vec v, vec slope)
    {
        const vec positive = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ);
        return _mm256_blendv_ps(_mm256_mul_ps(v, slope), v, positive);
    }
    NN_DW_AVX2_INLINE static void deinterleave(vec a, vec b, vec& even, vec& odd)
    {
        // Within each 128-bit half: a0 a2 b0 b2 | a4 a6 b4 b6; then the 64-bit pairs in order.
        const vec e = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const vec o = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        even = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(e), _MM_SHUFFLE(3, 1, 2, 0)));
        odd = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(o), _MM_SHUFFLE(3, 1, 2, 0)));
    }
};

// The baseline has neither masked loads nor fused multiply-adds: the kernels copy the edge
// columns with their padding instead, and a multiply-add is a multiply and an add.
struct Xmm4
{
    static constexpr int lanes = 4;
    using vec = __m128;
    static constexpr bool masked_loads = false;
    static constexpr bool edge_by_strip = true;
    using mask = int; // unused

    NN_DW_SSE2_INLINE static vec set1(float v) { return _mm_set1_ps(v); }
    NN_DW_SSE2_INLINE static vec load(const float* p) { return _mm_loadu_ps(p); }
    NN_DW_SSE2_INLINE static void store(float* p, vec v) { _mm_storeu_ps(p, v); }
    NN_DW_SSE2_INLINE static void store(float* p, int n, vec v)
    {
        alignas(16) float lane_values[lanes];
        _mm_store_ps(lane_values, v);
        for (int i = 0; i < n; i++)
            p[i] = lane_values[i];
    }
    NN_DW_SSE2_INLINE static vec mul(vec a, vec b) { return _mm_mul_ps(a, b); }
    NN_DW_SSE2_INLINE static vec add(vec a, vec b) { return _mm_add_ps(a, b); }
    NN_DW_SSE2_INLINE static vec fma(vec a, vec b, vec c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    NN_DW_SSE2_INLINE static vec max(vec a, vec b) { return _mm_max_ps(a, b); }
    NN_DW_SSE2_INLINE static vec min(vec a, vec b) { return _mm_min_ps(a, b); }
    NN_DW_SSE2_INLINE static vec leaky(vec v, vec slope)
    {
        const vec positive = _mm_cmpgt_ps(v, _mm_setzero_ps());
        return _mm_or_ps(_mm_and_ps(positive, v), _mm_andnot_ps(positive, _mm_mul_ps(v, slope)));
    }
    NN_DW_SSE2_INLINE static void deinterleave(vec a, vec b, vec& even, vec& odd)
    {
        even = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
};

// Two baseline registers side by side: twice the independent work per step, which the
// baseline's four lanes need to keep the processor busy.
struct Xmm4x2
{
    static constexpr int lanes = 8;
    struct vec
    {
        __m128 lo;
        __m128 hi;
    };
    static constexpr bool masked_loads = false;
    static constexpr bool edge_by_strip = true;
    using mask = int; // unused

    NN_DW_SSE2_INLINE static vec set1(float v) { return vec{_mm_set1_ps(v), _mm_set1_ps(v)}; }
    NN_DW_SSE2_INLINE static vec load(const float* p) { return vec{_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
    NN_DW_SSE2_INLINE static void store(float* p, vec v)
    {
        _mm_storeu_ps(p, v.lo);
        _mm_storeu_ps(p + 4, v.hi);
    }
    NN_DW_SSE2_INLINE static void store(float* p, int n, vec v)
    {
        if (n >= 4) {
            _mm_storeu_ps(p, v.lo);
            Xmm4::store(p + 4, n - 4, v.hi);
        } else {
            Xmm4::store(p, n, v.lo);
        }
    }
    NN_DW_SSE2_INLINE static vec mul(vec a, vec b) { return vec{_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }
    NN_DW_SSE2_INLINE static vec add(vec a, vec b) { return vec{_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
    NN_DW_SSE2_INLINE static vec fma(vec a, vec b, vec c) { return add(mul(a, b), c); }
    NN_DW_SSE2_INLINE static vec max(vec a, vec b) { return vec{_mm_max_ps(a.lo, b.lo), _mm_max_ps(a.hi, b.hi)}; }
    NN_DW_SSE2_INLINE static vec min(vec a, vec b) { return vec{_mm_min_ps(a.lo, b.lo), _mm_min_ps(a.hi, b.hi)}; }
    NN_DW_SSE2_INLINE static vec leaky(vec v, vec slope)
    {
        return vec{Xmm4::leaky(v.lo, slope.lo), Xmm4::leaky(v.hi, slope.hi)};
    }
    NN_DW_SSE2_INLINE static void deinterleave(vec a, vec b, vec& even, vec& odd)
    {
        Xmm4::deinterleave(a.lo, a.hi, even.lo, odd.lo);
        Xmm4::deinterleave(b.lo, b.hi, even.hi, odd.hi);
    }
};

} // namespace nn::ops::depthwise_vectors

#endif
