// The row scan on 8 adjacent window positions at once, for processors with AVX2. Compiled with
// AVX2 enabled; only called after the run-time check.
#include "haar/kernel.h"

#include <immintrin.h>

#include <cstdint>

namespace haar {
namespace avx2_kernel {
#include "haar/kernel_scalar.inc"

struct Avx2Traits
{
    static constexpr int lanes = 8;
    using I = __m256i;
    using F = __m256;
    using C = __m256; // all-ones lanes where the comparison holds
    struct D
    {
        __m256d low;
        __m256d high;
    };

    static I load(const std::uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static I add(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub(I a, I b) { return _mm256_sub_epi32(a, b); }
    template <int n> static I shl(I a) { return _mm256_slli_epi32(a, n); }
    static F to_float(I a) { return _mm256_cvtepi32_ps(a); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F set_f(float v) { return _mm256_set1_ps(v); }
    static F load_f(const float* p) { return _mm256_loadu_ps(p); }
    static void store_f(float* p, F v) { _mm256_storeu_ps(p, v); }
    static C less(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
    static I zero_i() { return _mm256_setzero_si256(); }
    static I select_i(C c, const std::uint32_t* units)
    {
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(_mm256_set1_epi32(int(units[0]))),
                                                    _mm256_castsi256_ps(_mm256_set1_epi32(int(units[1]))), c));
    }
    static I set_u(std::uint32_t v) { return _mm256_set1_epi32(int(v)); }
    // acc + v in the lanes where c holds.
    static I add_where(I acc, C c, std::uint32_t v)
    {
        return _mm256_add_epi32(acc, _mm256_and_si256(_mm256_castps_si256(c), set_u(v)));
    }
    static D zero_d() { return {_mm256_setzero_pd(), _mm256_setzero_pd()}; }
    static D add_select_d(D acc, C c, const double* leaf)
    {
        const double left = leaf[1], right = leaf[0];
        const __m256i ci = _mm256_castps_si256(c);
        const __m256d c0 = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(ci)));
        const __m256d c1 = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(ci, 1)));
        const __m256d l = _mm256_set1_pd(left), r = _mm256_set1_pd(right);
        return {_mm256_add_pd(acc.low, _mm256_blendv_pd(r, l, c0)),
                _mm256_add_pd(acc.high, _mm256_blendv_pd(r, l, c1))};
    }
    static unsigned at_least_u(I acc, std::uint32_t threshold)
    {
        const I t = _mm256_set1_epi32(int(threshold));
        return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_max_epu32(acc, t), acc))));
    }
    static unsigned at_least_d(D acc, double threshold)
    {
        const __m256d t = _mm256_set1_pd(threshold);
        return unsigned(_mm256_movemask_pd(_mm256_cmp_pd(acc.low, t, _CMP_GE_OQ))) |
               unsigned(_mm256_movemask_pd(_mm256_cmp_pd(acc.high, t, _CMP_GE_OQ))) << 4;
    }
    static unsigned variance(const std::uint32_t* s, const std::uint32_t* q, const std::int32_t* o, unsigned valid,
                             F& factor)
    {
        const I sum = sub(add(load(s + o[0]), load(s + o[3])), add(load(s + o[1]), load(s + o[2])));
        const I square = sub(add(load(q + o[0]), load(q + o[3])), add(load(q + o[1]), load(q + o[2])));
        // Valid windows have sums below 2^31, so the signed conversion is exact for them.
        const __m256d k = _mm256_set1_pd(324.0), t = _mm256_set1_pd(variance_threshold);
        const __m256d s0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum));
        const __m256d s1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1));
        const __m256d n0 =
            _mm256_sub_pd(_mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm256_castsi256_si128(square))), _mm256_mul_pd(s0, s0));
        const __m256d n1 = _mm256_sub_pd(_mm256_mul_pd(k, _mm256_cvtepi32_pd(_mm256_extracti128_si256(square, 1))),
                                         _mm256_mul_pd(s1, s1));
        const unsigned m0 = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(n0, t, _CMP_GE_OQ))) & valid;
        const unsigned m1 = unsigned(_mm256_movemask_pd(_mm256_cmp_pd(n1, t, _CMP_GE_OQ))) & (valid >> 4);
        if ((m0 | m1) == 0) {
            return 0;
        }
        const __m256d one = _mm256_set1_pd(1.0);
        const __m128 f0 = m0 ? _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(n0))) : _mm_setzero_ps();
        const __m128 f1 = m1 ? _mm256_cvtpd_ps(_mm256_div_pd(one, _mm256_sqrt_pd(n1))) : _mm_setzero_ps();
        factor = _mm256_set_m128(f1, f0);
        return m0 | m1 << 4;
    }

    // For the integral rows (integral_row.inc).
    static void store(std::uint32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I mul_lo(I a, I b) { return _mm256_mullo_epi32(a, b); }
    template <int n> static I shr(I a) { return _mm256_srli_epi32(a, n); }
    static I ones_u16() { return _mm256_set1_epi16(1); }
    static I madd_u16(I a, I b) { return _mm256_madd_epi16(a, b); }
    static I widen_u8_to_u16(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static I widen_u8_to_u32(const std::uint8_t* p)
    {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    }
    // Inclusive prefix sums: lane i gets x[0] + .. + x[i].
    static I prefix(I x)
    {
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
        // Carry the low half's total into the high half.
        const __m256i low_total = _mm256_shuffle_epi32(x, 0xFF);
        return _mm256_add_epi32(x, _mm256_permute2x128_si256(low_total, low_total, 0x08));
    }
    static I broadcast_last(I x) { return _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)); }
    static std::uint32_t first_lane(I x) { return std::uint32_t(_mm256_cvtsi256_si32(x)); }

    // For the resize rows (resize_row.inc).
    static I set_i(int v) { return _mm256_set1_epi32(v); }
    static I set_u16(std::uint32_t v) { return _mm256_set1_epi16(short(v)); }
    static I add_u16(I a, I b) { return _mm256_add_epi16(a, b); }
    static I mul_lo_u16(I a, I b) { return _mm256_mullo_epi16(a, b); }
    static void store_u16(std::uint16_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I and_i(I a, I b) { return _mm256_and_si256(a, b); }
    static I load_i32(const std::int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    // Lane i gets the 32 bits at base + index[i] (16-bit units).
    static I gather_pairs(const std::uint16_t* base, I index)
    {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 2);
    }
    // Lane i gets the 32 bits at base + x[i]. Gathers are slow (and much slower still with the
    // microcode mitigations of recent years); when the 8 pairs start within 15 values of x[0], as
    // for rows with less than 2 source pixels per destination pixel, two loads (at x[0] and one
    // value later) and two permutes fetch them: an even distance is a whole 32-bit lane of the
    // first load, an odd one of the second. `base` must be readable 17 values past x[0].
    static I pairs(const std::uint16_t* base, const std::int32_t* x)
    {
        const I index = load_i32(x);
        const I relative = _mm256_sub_epi32(index, _mm256_set1_epi32(x[0]));
        const I too_far = _mm256_cmpgt_epi32(relative, _mm256_set1_epi32(14));
        if (!_mm256_testz_si256(too_far, too_far)) {
            return gather_pairs(base, index);
        }
        const std::uint16_t* first = base + x[0];
        const I even = _mm256_permutevar8x32_epi32(load(reinterpret_cast<const std::uint32_t*>(first)),
                                                   _mm256_srli_epi32(relative, 1));
        const I odd = _mm256_permutevar8x32_epi32(load(reinterpret_cast<const std::uint32_t*>(first + 1)),
                                                  _mm256_srli_epi32(relative, 1));
        // Odd distances have their lowest bit set: move it to the sign bit that blendv reads.
        const __m256 is_odd = _mm256_castsi256_ps(_mm256_slli_epi32(relative, 31));
        return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd), is_odd));
    }
    static I widen_u16_to_u32(const std::uint16_t* p)
    {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    // Lanes holding values up to 255, stored as bytes.
    static void store_u8(std::uint8_t* p, I v)
    {
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
    }
};

#include "haar/kernel_impl.inc"

#include "haar/integral_row.inc"

#include "haar/resize_row.inc"

} // namespace avx2_kernel

int scan_row_avx2(const RowJob& job)
{
    return avx2_kernel::Kernel<avx2_kernel::Avx2Traits>::scan_row(job);
}

void integral_row_avx2(const IntegralRowJob& job)
{
    avx2_kernel::integral_row_blocks<avx2_kernel::Avx2Traits>(job);
}

void resize_row_avx2(const ResizeRowJob& job)
{
    avx2_kernel::resize_row_blocks<avx2_kernel::Avx2Traits>(job);
}

} // namespace haar
