// Raw float32 file input and output.
#include "raw_floats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace model_tool {

bool read_raw_floats(const std::string& path, int w, int h, int c, nn::Mat& out, std::string& error)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open input " + path + ": " + std::strerror(errno);
        return false;
    }
    const size_t count = size_t(w) * h * c;
    std::vector<float> values(count);
    size_t n = std::fread(values.data(), sizeof(float), count, f);
    char extra;
    const bool longer = std::fread(&extra, 1, 1, f) == 1;
    std::fclose(f);
    if (n != count || longer) {
        error = "input " + path + " does not hold exactly " + std::to_string(count) + " float32 values (" +
                std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(c) + ")";
        return false;
    }
    out.create(w, h, c);
    if (out.empty()) {
        error = "out of memory for the input";
        return false;
    }
    out.copy_from_dense(values.data());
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
