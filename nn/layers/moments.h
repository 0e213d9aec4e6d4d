// Mean and population variance of a run of values, two-pass as the normalisation layers of
// the format compute them (a one-pass E[x^2] - mean^2 loses precision on offset data).
#pragma once

#include <cstddef>

namespace nn {

struct Moments
{
    float mean = 0.f;
    float var = 0.f;
};

// Values p[i * stride] for i < n; n must be positive.
inline Moments moments(const float* p, size_t n, size_t stride = 1)
{
    float sum = 0.f;
    for (size_t i = 0; i < n; i++)
        sum += p[i * stride];
    Moments m;
    m.mean = sum / float(n);
    float sq = 0.f;
    for (size_t i = 0; i < n; i++) {
        const float t = p[i * stride] - m.mean;
        sq += t * t;
    }
    m.var = sq / float(n);
    return m;
}

} // namespace nn
