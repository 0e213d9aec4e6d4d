// Turning SIGINT and SIGTERM into calls of the event loop through a pipe.
#include "batch/interruption.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipe_ends[2] = {-1, -1};

extern "C" void on_terminating_signal(int signal_number)
{
    // Only async-signal-safe calls here: the default action for the next one, and one byte.
    std::signal(signal_number, SIG_DFL);
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    const ssize_t written = ::write(pipe_ends[1], &byte, 1);
    static_cast<void>(written);
}

} // namespace

Interruption::Interruption(std::function<void(int)> handler, QObject* parent)
    : QObject(parent), on_signal(std::move(handler))
{
    if (::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM}) {
        // A signal the caller chose to ignore (nohup, a background job of a script) stays ignored.
        struct sigaction previous = {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
            continue;
        }
        if (::sigaction(signal_number, &action, nullptr) != 0) {
            return;
        }
    }
    notifier = std::make_unique<QSocketNotifier>(pipe_ends[0], QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &Interruption::read_signal);
}

Interruption::~Interruption()
{
    notifier.reset();
}

void Interruption::read_signal()
{
    unsigned char byte = 0;
    if (::read(pipe_ends[0], &byte, 1) == 1) {
        on_signal(byte);
    }
}
