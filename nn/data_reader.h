// Byte sources for the two model files, so parsers can be fed files, strings or bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace nn {

class DataReader
{
public:
    virtual ~DataReader() = default;
    // Reads up to `size` bytes; returns how many were read (fewer only at the end or on error).
    virtual size_t read(void* buffer, size_t size) = 0;
    // Bytes consumed so far, for error messages.
    virtual uint64_t offset() const = 0;
    // Bytes left when known (files and memory), otherwise UINT64_MAX. Used to refuse a
    // size taken from the file before allocating for it.
    virtual uint64_t remaining() const = 0;
};

// A regular file. It is opened without blocking and checked before anything is read, so a FIFO
// (which would block the open until a writer comes), a device (endless /dev/zero), a socket or a
// folder is refused at once with a clear error().
class FileReader : public DataReader
{
public:
    explicit FileReader(const std::string& path);
    ~FileReader() override;
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool is_open() const { return file_ != nullptr; }
    // Why the file is not open, to follow "path: ": "it is a folder, not a file", "it is not a
    // regular file (a FIFO)", or the system's text ("Permission denied"). Empty when open.
    const std::string& error() const { return error_; }
    // The file's size when opened.
    uint64_t size() const { return size_; }
    size_t read(void* buffer, size_t size) override;
    uint64_t offset() const override { return offset_; }
    uint64_t remaining() const override;

private:
    std::FILE* file_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t size_ = 0;
    std::string error_;
};

class MemoryReader : public DataReader
{
public:
    MemoryReader(const void* data, size_t size);
    explicit MemoryReader(const std::string& bytes) : MemoryReader(bytes.data(), bytes.size()) {}
    explicit MemoryReader(const std::vector<uint8_t>& bytes) : MemoryReader(bytes.data(), bytes.size()) {}

    size_t read(void* buffer, size_t size) override;
    uint64_t offset() const override { return offset_; }
    uint64_t remaining() const override { return size_ - offset_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace nn
