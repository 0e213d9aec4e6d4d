// File and memory byte sources.
#include "nn/data_reader.h"

#include <algorithm>
#include <cstring>
#include <sys/types.h>

namespace nn {

FileReader::FileReader(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_)
        return;
    // The size lets parsers refuse a count taken from the file before allocating for it.
    if (fseeko(file_, 0, SEEK_END) == 0) {
        off_t end = ftello(file_);
        if (end > 0)
            size_ = uint64_t(end);
    }
    if (fseeko(file_, 0, SEEK_SET) != 0) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

FileReader::~FileReader()
{
    if (file_)
        std::fclose(file_);
}

size_t FileReader::read(void* buffer, size_t size)
{
    if (!file_ || size == 0)
        return 0;
    size_t n = std::fread(buffer, 1, size, file_);
    offset_ += n;
    return n;
}

uint64_t FileReader::remaining() const
{
    if (!file_)
        return 0;
    return offset_ < size_ ? size_ - offset_ : 0;
}

MemoryReader::MemoryReader(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}

size_t MemoryReader::read(void* buffer, size_t size)
{
    size_t n = std::min(size, size_ - offset_);
    if (n > 0)
        std::memcpy(buffer, data_ + offset_, n);
    offset_ += n;
    return n;
}

} // namespace nn
