// SIGINT and SIGTERM as events of the main thread: the handler only writes the signal's number
// into a pipe, and a socket notifier turns it into a call in the event loop, where the run can
// say how far it came and end in order (its threads stopped, no temporary file left behind).
// After the first signal the default action comes back, so a second Ctrl-C ends the program at
// once.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

class Interruption : public QObject
{
    Q_OBJECT
public:
    // Calls `on_signal` with the signal's number in the event loop. One per program.
    explicit Interruption(std::function<void(int)> on_signal, QObject* parent = nullptr);
    ~Interruption() override;

    // Whether the handlers could be installed; when not, the signals keep their default action.
    bool installed() const { return notifier != nullptr; }

    // The exit status of a program ended by `signal_number`, as a shell reports it: 128 + the
    // number (130 for SIGINT, 143 for SIGTERM).
    static int exit_status(int signal_number) { return 128 + signal_number; }

private:
    void read_signal();

    std::function<void(int)> on_signal;
    std::unique_ptr<QSocketNotifier> notifier;
};
