// The row scan on 16 adjacent window positions at once, for processors with AVX-512 (F, BW, DQ,
// VL). Compiled with those instructions enabled; only called after the run-time check.
#include "haar/kernel.h"

#include <immintrin.h>

#include <cstdint>

namespace haar {
namespace avx512_kernel {
#include "haar/kernel_scalar.inc"

struct Avx512Traits
{
    static constexpr int lanes = 16;
    using I = __m512i;
    using F = __m512;
    using C = __mmask16;
    struct D
    {
        __m512d low;
        __m512d high;
    };

    static I load(const std::uint32_t* p) { return _mm512_loadu_si512(p); }
    static I add(I a, I b) { return _mm512_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm512_sub_epi32(a, b); }
    template <int n> static I shl(I a) { return _mm512_slli_epi32(a, n); }
    static F to_float(I a) { return _mm512_cvtepi32_ps(a); }
    static F mul(F a, F b) { return _mm512_mul_ps(a, b); }
    static F set_f(float v) { return _mm512_set1_ps(v); }
    static F load_f(const float* p) { return _mm512_loadu_ps(p); }
    static void store_f(float* p, F v) { _mm512_storeu_ps(p, v); }
    static C less(F a, F b) { return _mm512_cmp_ps_mask(a, b, _CMP_LT_OQ); }
    static I zero_i() { return _mm512_setzero_si512(); }
    static I select_i(C c, const std::uint32_t* units)
    {
        return _mm512_mask_blend_epi32(c, _mm512_set1_epi32(int(units[0])), _mm512_set1_epi32(int(units[1])));
    }
    static I set_u(std::uint32_t v) { return _mm512_set1_epi32(int(v)); }
    // acc + v in the lanes where c holds.
    static I add_where(I acc, C c, std::uint32_t v) { return _mm512_mask_add_epi32(acc, c, acc, set_u(v)); }
    static D zero_d() { return {_mm512_setzero_pd(), _mm512_setzero_pd()}; }
    static D add_select_d(D acc, C c, const double* leaf)
    {
        const __m512d l = _mm512_set1_pd(leaf[1]), r = _mm512_set1_pd(leaf[0]);
        return {_mm512_add_pd(acc.low, _mm512_mask_blend_pd(__mmask8(c), r, l)),
                _mm512_add_pd(acc.high, _mm512_mask_blend_pd(__mmask8(c >> 8), r, l))};
    }
    static unsigned at_least_u(I acc, std::uint32_t threshold)
    {
        return _mm512_cmp_epu32_mask(acc, _mm512_set1_epi32(int(threshold)), _MM_CMPINT_NLT);
    }
    static unsigned at_least_d(D acc, double threshold)
    {
        const __m512d t = _mm512_set1_pd(threshold);
        return unsigned(_mm512_cmp_pd_mask(acc.low, t, _CMP_GE_OQ)) |
               unsigned(_mm512_cmp_pd_mask(acc.high, t, _CMP_GE_OQ)) << 8;
    }
    static unsigned variance(const std::uint32_t* s, const std::uint32_t* q, const std::int32_t* o, unsigned valid,
                             F& factor)
    {
        const I sum = sub(add(load(s + o[0]), load(s + o[3])), add(load(s + o[1]), load(s + o[2])));
        const I square = sub(add(load(q + o[0]), load(q + o[3])), add(load(q + o[1]), load(q + o[2])));
        const __m512d k = _mm512_set1_pd(324.0), t = _mm512_set1_pd(variance_threshold);
        const __m512d s0 = _mm512_cvtepu32_pd(_mm512_castsi512_si256(sum));
        const __m512d s1 = _mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(sum, 1));
        const __m512d n0 =
            _mm512_sub_pd(_mm512_mul_pd(k, _mm512_cvtepu32_pd(_mm512_castsi512_si256(square))), _mm512_mul_pd(s0, s0));
        const __m512d n1 = _mm512_sub_pd(_mm512_mul_pd(k, _mm512_cvtepu32_pd(_mm512_extracti64x4_epi64(square, 1))),
                                         _mm512_mul_pd(s1, s1));
        const unsigned m0 = _mm512_cmp_pd_mask(n0, t, _CMP_GE_OQ) & valid;
        const unsigned m1 = _mm512_cmp_pd_mask(n1, t, _CMP_GE_OQ) & (valid >> 8);
        if ((m0 | m1) == 0) {
            return 0;
        }
        // The square root and division only for halves with a window left.
        const __m512d one = _mm512_set1_pd(1.0);
        const __m256 f0 = m0 ? _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(n0))) : _mm256_setzero_ps();
        const __m256 f1 = m1 ? _mm512_cvtpd_ps(_mm512_div_pd(one, _mm512_sqrt_pd(n1))) : _mm256_setzero_ps();
        factor = _mm512_insertf32x8(_mm512_castps256_ps512(f0), f1, 1);
        return m0 | m1 << 8;
    }

    // For the integral rows (integral_row.inc).
    static void store(std::uint32_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I mul_lo(I a, I b) { return _mm512_mullo_epi32(a, b); }
    template <int n> static I shr(I a) { return _mm512_srli_epi32(a, n); }
    static I ones_u16() { return _mm512_set1_epi16(1); }
    static I madd_u16(I a, I b) { return _mm512_madd_epi16(a, b); }
    static I widen_u8_to_u16(const std::uint8_t* p)
    {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static I widen_u8_to_u32(const std::uint8_t* p)
    {
        return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Inclusive prefix sums: lane i gets x[0] + .. + x[i].
    static I prefix(I x)
    {
        const __m512i zero = _mm512_setzero_si512();
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 15));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 14));
        x = _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 12));
        return _mm512_add_epi32(x, _mm512_alignr_epi32(x, zero, 8));
    }
    static I broadcast_last(I x) { return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), x); }
    static std::uint32_t first_lane(I x) { return std::uint32_t(_mm_cvtsi128_si32(_mm512_castsi512_si128(x))); }

    // For the resize rows (resize_row.inc).
    static I set_i(int v) { return _mm512_set1_epi32(v); }
    static I set_u16(std::uint32_t v) { return _mm512_set1_epi16(short(v)); }
    static I add_u16(I a, I b) { return _mm512_add_epi16(a, b); }
    static I mul_lo_u16(I a, I b) { return _mm512_mullo_epi16(a, b); }
    static void store_u16(std::uint16_t* p, I v) { _mm512_storeu_si512(p, v); }
    static I and_i(I a, I b) { return _mm512_and_si512(a, b); }
    static I load_i32(const std::int32_t* p) { return _mm512_loadu_si512(p); }
    // Lane i gets the 32 bits at base + index[i] (16-bit units).
    static I gather_pairs(const std::uint16_t* base, I index) { return _mm512_i32gather_epi32(index, base, 2); }
    // Lane i gets the 32 bits at base + x[i]. Gathers are slow (and much slower still with the
    // microcode mitigations of recent years); when the 16 pairs lie within 64 values from x[0],
    // as they do for every vertical-first row (less than 3 source pixels per destination pixel),
    // two loads and one permute fetch them instead. `base` must be readable 64 values past x[0].
    static I pairs(const std::uint16_t* base, const std::int32_t* x)
    {
        const I index = load_i32(x);
        const I relative = _mm512_sub_epi32(index, _mm512_set1_epi32(x[0]));
        if (_mm512_cmp_epu32_mask(relative, _mm512_set1_epi32(62), _MM_CMPINT_LE) != 0xFFFF) {
            return gather_pairs(base, index);
        }
        // Word 2i of the result is sample x[i], word 2i + 1 sample x[i] + 1.
        const I words =
            _mm512_or_si512(relative, _mm512_slli_epi32(_mm512_add_epi32(relative, _mm512_set1_epi32(1)), 16));
        const std::uint16_t* first = base + x[0];
        return _mm512_permutex2var_epi16(_mm512_loadu_si512(first), words, _mm512_loadu_si512(first + 32));
    }
    static I widen_u16_to_u32(const std::uint16_t* p)
    {
        return _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    // Lanes holding values up to 255, stored as bytes.
    static void store_u8(std::uint8_t* p, I v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_cvtepi32_epi8(v));
    }
};

#include "haar/kernel_impl.inc"

#include "haar/integral_row.inc"

#include "haar/resize_row.inc"

} // namespace avx512_kernel

int scan_row_avx512(const RowJob& job)
{
    return avx512_kernel::Kernel<avx512_kernel::Avx512Traits>::scan_row(job);
}

void integral_row_avx512(const IntegralRowJob& job)
{
    avx512_kernel::integral_row_blocks<avx512_kernel::Avx512Traits>(job);
}

void resize_row_avx512(const ResizeRowJob& job)
{
    avx512_kernel::resize_row_blocks<avx512_kernel::Avx512Traits>(job);
}

} // namespace haar
