// Drawing the progress bar between the result lines.
#include "batch/progress_bar.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {

// "0:09", "12:30", "1:02:03".
QString duration_text(double seconds)
{
    // Rounding comes before the split, so 59.6 seconds become 60 and read "1:00". A negative time
    // counts as zero.
    const long long whole = std::llround(std::max(0.0, seconds));
    const long long hours = whole / 3600;
    const long long minutes = whole / 60 % 60;
    const long long rest = whole % 60;
    if (hours > 0) {
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(rest, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

} // namespace

// Decided once for the whole run. When it is false, draw() returns early and `drawn` stays false,
// so erase() writes no control codes either.
ProgressBar::ProgressBar() : shown(::isatty(STDERR_FILENO) == 1) {}

void ProgressBar::set_progress(int new_done, int new_total)
{
    if (!started) {
        started = true;
        start = Clock::now();
    }
    total = std::max(0, new_total);
    // A count beyond the total is kept and the next line raises the total to it: 5 of 3 becomes 5
    // of 5. So text() gets 0 <= done <= total, and its bar and time left can't go negative.
    done = std::clamp(new_done, 0, std::max(total, new_done));
    total = std::max(total, done);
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
    // Remembered first, because erase() clears `drawn`.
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

QString ProgressBar::text(int done, int total, Clock::duration elapsed)
{
    constexpr int width = 30;
    // Multiplied as long long so a large count can't overflow: 12 of 40 fills 12 * 30 / 40 = 9
    // cells. A total of zero leaves the bar empty.
    const int filled = total > 0 ? static_cast<int>(static_cast<long long>(done) * width / total) : 0;
    const QString bar = QString(filled, QLatin1Char('#')) + QString(width - filled, QLatin1Char('-'));
    QString line = QStringLiteral("[%1] %2/%3").arg(bar).arg(done).arg(total);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        line += QStringLiteral("  %1张/秒  剩余%2")
                    .arg(rate, 0, 'f', rate < 10 ? 1 : 0)
                    .arg(duration_text(static_cast<double>(total - done) / rate));
    }
    return line;
}

void ProgressBar::draw()
{
    if (!shown) {
        return;
    }
    const QByteArray line = text(done, total, Clock::now() - start).toUtf8();
    // The new text overwrites the old from column one, and the escape code clears what a longer
    // old text leaves behind.
    std::fprintf(stderr, "\r%s\033[K", line.constData());
    std::fflush(stderr);
    drawn = true;
}
