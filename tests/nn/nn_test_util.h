// Helpers of the model runtime tests: nets from strings and bytes, readers that fail.
#pragma once

#include "nn/data_reader.h"
#include "nn/net.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nn_test {

// Bytes of little-endian 32-bit words and floats, for weights files written in a test.
struct Bytes
{
    std::vector<uint8_t> data;

    Bytes& u32(uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            data.push_back(uint8_t(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v)
    {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        return u32(bits);
    }
    Bytes& u16(uint16_t v)
    {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
        return *this;
    }
    Bytes& zeros(size_t n)
    {
        data.insert(data.end(), n, 0);
        return *this;
    }
};

// Delivers the first `limit` bytes of a buffer, then nothing. By default it still reports
// the full size as remaining, like a file whose read fails part way; with `unknown_size` it
// reports no size at all, like a pipe.
class FailingReader : public nn::DataReader
{
public:
    FailingReader(const std::vector<uint8_t>& bytes, size_t limit, bool unknown_size = false)
        : bytes_(bytes), limit_(std::min(limit, bytes.size())), unknown_size_(unknown_size)
    {
    }

    size_t read(void* buffer, size_t size) override
    {
        size_t n = std::min(size, limit_ - offset_);
        std::memcpy(buffer, bytes_.data() + offset_, n);
        offset_ += n;
        return n;
    }
    uint64_t offset() const override { return offset_; }
    uint64_t remaining() const override { return unknown_size_ ? UINT64_MAX : bytes_.size() - offset_; }

private:
    const std::vector<uint8_t>& bytes_;
    size_t limit_;
    size_t offset_ = 0;
    bool unknown_size_;
};

inline nn::Status load_structure(nn::Net& net, const std::string& param)
{
    nn::MemoryReader reader(param);
    return net.load_param(reader, "test.param");
}

// Loads both files from memory; the first error is returned.
inline nn::Status load_net(nn::Net& net, const std::string& param, const std::vector<uint8_t>& bin = {})
{
    nn::Status s = load_structure(net, param);
    if (!s)
        return s;
    nn::MemoryReader reader(bin);
    return net.load_model(reader, "test.bin");
}

// Loads a net's structure and weights files by path; the first error is returned.
inline nn::Status load_net_files(nn::Net& net, const std::string& param_path, const std::string& bin_path)
{
    nn::Status s = net.load_param(param_path);
    if (!s)
        return s;
    return net.load_model(bin_path);
}

inline std::vector<uint8_t> bytes_of(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline nn::Mat make_mat(int w, int h, int c, float start = 0.f, float step = 1.f)
{
    nn::Mat m(w, h, c);
    float v = start;
    for (int q = 0; q < c; q++)
        for (int i = 0; i < w * h; i++, v += step)
            m.channel(q)[i] = v;
    return m;
}

} // namespace nn_test
