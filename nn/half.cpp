// Half-precision conversions, bit by bit so they are exact and need no F16C instructions.
#include "nn/half.h"

#include <cstring>

namespace nn {

float half_to_float(uint16_t h)
{
    uint32_t sign = uint32_t(h & 0x8000) << 16;
    uint32_t exponent = (h >> 10) & 0x1F;
    uint32_t mantissa = h & 0x3FF;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal: shift the mantissa up until its leading one becomes the implicit bit.
        uint32_t e = 113;
        while ((mantissa & 0x400) == 0) {
            mantissa <<= 1;
            e--;
        }
        bits = sign | (e << 23) | ((mantissa & 0x3FF) << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void halves_to_floats(const uint16_t* in, float* out, size_t count)
{
    // A normal half's exponent and mantissa, moved up 13 bits, are the float's once the
    // exponent bias grows by 112 (15 to 127): one shift and one add per value, which the
    // compiler vectorises. Zeros, subnormals, infinities and NaN are put right afterwards.
    for (size_t i = 0; i < count; i++) {
        const uint32_t bits =
            (uint32_t(in[i] & 0x8000) << 16) | ((uint32_t(in[i] & 0x7FFF) << 13) + (uint32_t(112) << 23));
        std::memcpy(out + i, &bits, sizeof bits);
    }
    for (size_t i = 0; i < count; i++) {
        const uint32_t exponent = (in[i] >> 10) & 0x1F;
        if (exponent == 0 || exponent == 0x1F)
            out[i] = half_to_float(in[i]);
    }
}

uint16_t float_to_half(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint16_t sign = uint16_t((bits >> 16) & 0x8000);
    const uint32_t exponent = (bits >> 23) & 0xFF;
    uint32_t mantissa = bits & 0x7FFFFF;

    if (exponent == 0xFF) // inf, or NaN kept quiet with its top payload bits
        return uint16_t(sign | 0x7C00 | (mantissa ? (0x200 | (mantissa >> 13)) : 0));
    const int e = int(exponent) - 127 + 15;
    if (e >= 0x1F)
        return uint16_t(sign | 0x7C00);
    if (e <= 0) {
        if (e < -10)
            return sign; // below half the smallest subnormal
        mantissa |= 0x800000;
        const int shift = 14 - e;
        uint32_t half_m = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half_m & 1)))
            half_m++;
        return uint16_t(sign | half_m);
    }
    uint32_t half = (uint32_t(e) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1)))
        half++; // may carry into the exponent, up to infinity: still correct
    return uint16_t(sign | half);
}

} // namespace nn
