// The fully connected product on weights kept as IEEE half floats.
//
// A matrix-vector product reads each weight once, so its time is the time to bring the weights
// in from memory: half floats are half the bytes of the float32 copy a BLAS needs. Each weight
// is converted to float in registers (F16C on AVX2 and AVX-512, bit operations otherwise),
// exactly, and the products and sums are float32 as in the BLAS, only in another order.
// Every function here may be called from many threads at the same time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nn::ops {

// y[o] = Σ_k W[o][k]·x[k] for o < m, W row-major half floats with row stride lda (in halves).
void gemv_half(int m, int k, const uint16_t* w, size_t lda, const float* x, float* y);

// dst[i] = the float value of src[i], for a float32 copy of half weights that a matrix product
// (sgemm) needs.
void halves_to_floats(const uint16_t* src, float* dst, size_t count);

// dst[i] = src[i] rounded to the nearest half float (ties to even), as float_to_half; exact for
// values that came from half floats, which is how the weights return to halves after loading.
void floats_to_halves(const float* src, uint16_t* dst, size_t count);

} // namespace nn::ops
