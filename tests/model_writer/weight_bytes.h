// Test support: a weights file's values as the runtime reads them, little-endian float32.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace model_writer_test {

inline float read_float_le(const std::string& bytes, size_t offset)
{
    uint32_t bits = 0;
    for (int byte = 0; byte < 4; ++byte) {
        bits |= uint32_t(static_cast<unsigned char>(bytes[offset + byte])) << (8 * byte);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

} // namespace model_writer_test
