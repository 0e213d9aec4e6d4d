// Files that are not regular files, made for a test in a temporary folder: a FIFO, a UNIX socket
// and a folder, with /dev/zero beside them. Any reader that opens one of them must refuse it at
// once; a reader that blocks in open() on the FIFO is freed by finishes_within(), so a test that
// fails does not hang.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class SpecialFiles
{
public:
    SpecialFiles()
    {
        char pattern[] = "/tmp/tarnovel-special-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        root_ = made ? made : "";
        ::mkfifo(fifo().c_str(), 0600);
        std::filesystem::create_directory(folder());
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket().c_str(), sizeof address.sun_path - 1);
        if (socket_ >= 0) {
            // A failure shows in ready(), which looks for the socket's file.
            (void)::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
    }
    ~SpecialFiles()
    {
        if (socket_ >= 0) {
            ::close(socket_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    bool ready() const
    {
        struct stat info;
        return !root_.empty() && ::stat(fifo().c_str(), &info) == 0 && S_ISFIFO(info.st_mode) &&
               ::stat(socket().c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
    }
    std::string fifo() const { return root_ + "/model.fifo"; }
    std::string socket() const { return root_ + "/model.sock"; }
    std::string folder() const { return root_ + "/a_folder.param"; }
    static std::string dev_zero() { return "/dev/zero"; }

    // Runs `work` on a thread of its own. When it has not returned within `seconds` (a reader
    // blocked in open() on the FIFO), the FIFO is opened for writing, which lets that open
    // return, and the answer is false.
    bool finishes_within(const std::function<void()>& work, int seconds = 20) const
    {
        std::packaged_task<void()> task(work);
        std::future<void> done = task.get_future();
        std::thread thread(std::move(task));
        const bool in_time = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
        if (!in_time) {
            const int writer = ::open(fifo().c_str(), O_WRONLY | O_NONBLOCK);
            thread.join();
            if (writer >= 0) {
                ::close(writer);
            }
        } else {
            thread.join();
        }
        return in_time;
    }

private:
    std::string root_;
    int socket_ = -1;
};

} // namespace test_support
