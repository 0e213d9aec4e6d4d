// Non-blocking, regular-files-only whole-file reading.
#include "haar/file_bytes.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace haar {

namespace {

// Callers rule out regular files and folders first, so the last return covers whatever file type
// remains.
const char* kind_of(mode_t mode)
{
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "a special file";
}

// Owns one descriptor and closes it on every return path of read_regular_file(). A negative value
// means the open failed and there is nothing to close. Copying is deleted because two owners would
// close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

// On every failure `bytes` is left empty; on success `error` is left as it was. An empty file
// succeeds with empty `bytes`.
bool read_regular_file(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& error)
{
    bytes.clear();
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        // Saved before stat(), which may overwrite errno.
        const int open_error = errno;
        // A socket cannot be opened at all (ENXIO): say what it is rather than "no such device".
        struct stat info;
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            error = path + ": not a regular file (" + kind_of(info.st_mode) + ")";
        } else {
            error = path + ": cannot be opened: " + std::strerror(open_error);
        }
        return false;
    }
    struct stat info;
    // Examines the open descriptor, not the path, so the checks hold for the very file that is
    // read even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        error = path + ": cannot be examined: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = path + ": is a folder, not a file";
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = path + ": not a regular file (" + kind_of(info.st_mode) + ")";
        return false;
    }
    if (info.st_size < 0 || std::uint64_t(info.st_size) > max_bytes) {
        error = path + ": is " + std::to_string(info.st_size) + " bytes, more than the " + std::to_string(max_bytes) +
                " bytes a cascade file may have";
        return false;
    }
    // Fixes the most that is read: bytes appended to the file after fstat() are left out.
    bytes.resize(std::size_t(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), &bytes[done], bytes.size() - done);
        // Interrupted before any byte arrived: `done` is unchanged, so the same read is repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = path + ": cannot be read: " + std::strerror(errno);
            bytes.clear();
            return false;
        }
        if (got == 0) {
            break; // shrank while being read: what is there is what the parser sees
        }
        done += std::size_t(got);
    }
    // If 1000 bytes were expected and the file ended after 600, this cuts off the 400 zero bytes
    // left by the first resize.
    bytes.resize(done);
    return true;
}

} // namespace haar
