// IEEE half-precision conversions: weights stored as half floats, and Cast to float16.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nn {

// Exact for every pattern: subnormals, infinities and NaN keep their meaning.
float half_to_float(uint16_t h);
// half_to_float over an array, the same bits for every pattern; many times faster, as the
// weights' common case (normal numbers) goes through the vector units.
void halves_to_floats(const uint16_t* in, float* out, size_t count);
// Round to nearest, ties to even; too large becomes infinity, NaN stays NaN.
uint16_t float_to_half(float f);

} // namespace nn
