// Raw float32 file input and output.
#include "raw_floats.h"

#include "nn/data_reader.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace model_tool {

bool read_raw_floats(const std::string& path, int w, int h, int c, nn::Mat& out, std::string& error)
{
    // Opened without blocking and only when it is a regular file (nn::FileReader), so a FIFO or
    // a device is refused at once.
    nn::FileReader file(path);
    if (!file.is_open()) {
        error = "cannot open input " + path + ": " + file.error();
        return false;
    }
    const std::string shape = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(c);
    if (w <= 0 || h <= 0 || c <= 0) {
        error = "shape " + shape + " has a size that is not positive";
        return false;
    }
    // The sizes are checked against the tensor limit and the file before anything is allocated.
    // w * h of two ints fits in 64 bits; once it is within the limit, so does the product with c.
    const uint64_t limit = nn::Mat::max_elements;
    const uint64_t plane = uint64_t(w) * uint64_t(h);
    if (plane > limit || plane * uint64_t(c) > limit) {
        error = "shape " + shape + " is larger than a tensor may be (" + std::to_string(limit) + " values)";
        return false;
    }
    const uint64_t count = plane * uint64_t(c);
    if (file.size() != count * sizeof(float)) {
        error = "input " + path + " does not hold exactly " + std::to_string(count) + " float32 values (" + shape +
                "): it has " + std::to_string(file.size()) + " bytes, " + std::to_string(count * sizeof(float)) +
                " expected";
        return false;
    }
    out.create(w, h, c);
    if (out.empty()) {
        error = "out of memory for the input";
        return false;
    }
    for (int q = 0; q < c; q++) {
        const size_t bytes = size_t(plane) * sizeof(float);
        if (file.read(out.channel(q), bytes) != bytes) {
            error = "input " + path + " ended early (or could not be read) at byte " + std::to_string(file.offset());
            out = nn::Mat();
            return false;
        }
    }
    return true;
}

bool write_raw_floats(const std::string& path, const nn::Mat& m, std::string& error)
{
    std::vector<float> values(m.total());
    m.copy_to_dense(values.data());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot write output " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t n = std::fwrite(values.data(), sizeof(float), values.size(), f);
    const bool closed = std::fclose(f) == 0;
    if (n != values.size() || !closed) {
        error = "cannot write output " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace model_tool
