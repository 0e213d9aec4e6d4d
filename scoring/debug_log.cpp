// The stderr log behind TARNOVEL_DEBUG.
#include "scoring/debug_log.h"

#include "files/native_name.h"

#include <QByteArray>
#include <cstdio>
#include <mutex>

namespace scoring {

// Writes log entries to stderr if the environment asks for them. The variable is read once, on the
// first call, so changing it later has no effect.
bool debug_log_enabled()
{
    static const bool enabled = [] {
        const QByteArray value = qgetenv("TARNOVEL_DEBUG");
        return !value.isEmpty() && value != "0";
    }();
    return enabled;
}

void debug_log(const QString& subject, const QString& text)
{
    if (!debug_log_enabled()) {
        return;
    }
    static std::mutex mutex;
    const QByteArray line =
        (QStringLiteral("tarnovel: ") + display_name(subject) + QStringLiteral(": ") + text.trimmed()).toUtf8() + '\n';
    // Held across write and flush, so lines from different threads do not mix.
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace scoring
