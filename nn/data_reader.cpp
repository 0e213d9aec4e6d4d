// File and memory byte sources.
#include "nn/data_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace nn {

namespace {

const char* special_kind(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

} // namespace

FileReader::FileReader(const std::string& path)
{
    // O_NONBLOCK only matters for the open of a FIFO; the file is refused right after anyway.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int open_error = errno;
        // A socket cannot be opened at all (ENXIO): say what it is rather than "no such device".
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            error_ = std::string("it is not a regular file (") + special_kind(info.st_mode) + ")";
        else
            error_ = std::strerror(open_error);
        return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        error_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    if (S_ISDIR(info.st_mode) || !S_ISREG(info.st_mode)) {
        error_ = S_ISDIR(info.st_mode) ? "it is a folder, not a file"
                                       : std::string("it is not a regular file (") + special_kind(info.st_mode) + ")";
        ::close(fd);
        return;
    }
    // The size lets parsers refuse a count taken from the file before allocating for it.
    size_ = info.st_size > 0 ? uint64_t(info.st_size) : 0;
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        error_ = std::strerror(errno);
        ::close(fd);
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
