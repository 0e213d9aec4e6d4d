// Reading a cascade file whole, without ever blocking on it.
#pragma once

#include <cstddef>
#include <string>

namespace haar {

// Largest cascade file read: OpenCV's published cascades are below 3 MB.
constexpr std::size_t max_cascade_bytes = std::size_t(64) << 20;

// Reads the regular file at `path` whole into `bytes`. The file is opened without blocking and
// checked to be a regular file before anything is read, so a FIFO, a device, a socket or a folder
// given as a cascade is refused at once instead of hanging the caller (or, for /dev/zero, filling
// memory); a file above `max_bytes` is refused before it is read. On failure `error` says why,
// after the path.
bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error);

} // namespace haar
