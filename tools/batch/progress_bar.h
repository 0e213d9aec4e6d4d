// The progress bar of tarnovel-batch on stderr, drawn only when stderr is a terminal, so that
// logs and pipes get the result lines alone.
#pragma once

#include <QByteArray>

class ProgressBar
{
public:
    ProgressBar();

    void set_percent(int percent);
    // Removes the bar from the terminal; it comes back with the next set_percent.
    void erase();
    // Writes one result line on stdout without tearing the bar.
    void print_line(const QByteArray& utf8_line);

private:
    void draw();

    const bool shown;
    bool drawn = false;
    int percent = 0;
};
