// A float's bit pattern, for tests that require the very same value (signed zeros and NaN
// payloads included), not one that compares equal.
#pragma once

#include <cstdint>
#include <cstring>

namespace nn_test {

inline uint32_t bits_of(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

} // namespace nn_test
