// Drawing the progress bar between the result lines.
#include "tools/batch/progress_bar.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>

ProgressBar::ProgressBar() : shown(::isatty(STDERR_FILENO) == 1) {}

void ProgressBar::set_percent(int new_percent)
{
    percent = std::clamp(new_percent, 0, 100);
    draw();
}

void ProgressBar::erase()
{
    if (drawn) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn = false;
    }
}

void ProgressBar::print_line(const QByteArray& utf8_line)
{
    const bool redraw = drawn;
    erase();
    std::fwrite(utf8_line.constData(), 1, static_cast<size_t>(utf8_line.size()), stdout);
    std::fputc('\n', stdout);
    // Scripts read the lines as they come, not when the buffer happens to fill.
    std::fflush(stdout);
    if (redraw) {
        draw();
    }
}

void ProgressBar::draw()
{
    if (!shown) {
        return;
    }
    constexpr int width = 40;
    const int filled = percent * width / 100;
    char bar[width + 1];
    for (int i = 0; i < width; ++i) {
        bar[i] = i < filled ? '#' : '-';
    }
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
    drawn = true;
}
