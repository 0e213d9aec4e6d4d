// IEEE half-precision conversions: weights stored as half floats, and Cast to float16.
#pragma once

#include <cstdint>

namespace nn {

// Exact for every pattern: subnormals, infinities and NaN keep their meaning.
float half_to_float(uint16_t h);
// Round to nearest, ties to even; too large becomes infinity, NaN stays NaN.
uint16_t float_to_half(float f);

} // namespace nn
