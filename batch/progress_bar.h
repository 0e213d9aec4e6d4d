// The progress bar of tarnovel-batch on stderr, drawn only when stderr is a terminal, so that
// logs and pipes get the result lines alone: the bar, photos done of all, photos per second
// and the time left at that pace.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

class ProgressBar
{
public:
    using Clock = std::chrono::steady_clock;

    ProgressBar();

    // `done` of `total` photos handled. The pace is measured from the first call, which the
    // run makes when the pass starts.
    void set_progress(int done, int total);
    // Removes the bar from the terminal; it comes back with the next set_progress.
    void erase();
    // Writes one result line on stdout without tearing the bar.
    void print_line(const QByteArray& utf8_line);

    // The bar's text after `elapsed` for `done` of `total`: "[####------]  12/40  3.2张/秒  剩余0:09"
    // (the rate and the time left once a photo is done).
    static QString text(int done, int total, Clock::duration elapsed);

private:
    void draw();

    const bool shown;
    bool drawn = false;
    bool started = false;
    Clock::time_point start;
    int done = 0;
    int total = 0;
};
