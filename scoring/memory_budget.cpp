// The memory budget from the environment or the machine.
#include "scoring/memory_budget.h"

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <unistd.h>

namespace scoring {

namespace {

// Works out how many bytes the pass may use and estimates how many one photo needs from its
// header. The environment setting is parsed by the same test in two functions: memory_budget_bytes
// falls back to default_memory_budget on a bad value, and memory_budget_setting_problem puts the
// problem into words. No state is kept, so a changed variable counts from the next call.
constexpr std::uint64_t mebibyte = std::uint64_t(1) << 20;
constexpr std::uint64_t default_ceiling = std::uint64_t(1) << 30;
// The frame and the grey picture, then room for a turned copy of the frame.
constexpr std::uint64_t frame_bytes_per_pixel = 4;
constexpr std::uint64_t turned_copy_bytes_per_pixel = 3;
// Up to 2^40 MiB, so that the product stays far inside 64 bits.
constexpr qulonglong most_mebibytes = qulonglong(1) << 40;
constexpr char budget_variable[] = "TARNOVEL_MEMORY_BUDGET_MB";

} // namespace

std::uint64_t default_memory_budget(std::uint64_t physical_bytes)
{
    if (physical_bytes == 0) {
        return default_ceiling;
    }
    return std::min(physical_bytes / 2, default_ceiling);
}

std::uint64_t memory_budget_bytes()
{
    const QByteArray configured = qgetenv(budget_variable).trimmed();
    bool ok = false;
    const qulonglong mib = configured.toULongLong(&ok);
    if (ok && mib > 0 && mib <= most_mebibytes) {
        return std::uint64_t(mib) * mebibyte;
    }
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the cast would turn into a huge count, so both signs
    // are tested first; 0 then selects the default ceiling.
    const std::uint64_t physical =
        pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size) : std::uint64_t(0);
    return default_memory_budget(physical);
}

QString memory_budget_setting_problem()
{
    const QByteArray configured = qgetenv(budget_variable).trimmed();
    if (configured.isEmpty()) {
        return QString();
    }
    bool ok = false;
    const qulonglong mib = configured.toULongLong(&ok);
    if (ok && mib > 0 && mib <= most_mebibytes) {
        return QString();
    }
    return QStringLiteral("环境变量%1的值“%2”无效：须为1到%3之间的整数（单位MiB）")
        .arg(QLatin1String(budget_variable), QString::fromLocal8Bit(configured))
        .arg(most_mebibytes);
}

std::uint64_t photo_working_bytes(std::uint64_t file_size, std::uint64_t width, std::uint64_t height,
                                  std::uint64_t decoder_buffer_bytes)
{
    // About 2^61: file, pixels and decoder buffer are each held to it, so their sum stays below
    // 2^63.
    constexpr std::uint64_t most = std::numeric_limits<std::int64_t>::max() / 4;
    constexpr std::uint64_t per_pixel = frame_bytes_per_pixel + turned_copy_bytes_per_pixel;
    // Divides rather than multiplies, so the test itself cannot overflow; height is checked first
    // because it is a divisor.
    if ((height != 0 && width > most / per_pixel / height) || file_size > most || decoder_buffer_bytes > most) {
        return most;
    }
    const std::uint64_t pixels = width * height;
    const std::uint64_t peak_extra = std::max(pixels * turned_copy_bytes_per_pixel, decoder_buffer_bytes);
    return std::min(most, file_size + pixels * frame_bytes_per_pixel + peak_extra);
}

std::uint64_t mebibytes(std::uint64_t bytes)
{
    // Subtracting first avoids overflow near the maximum, but would wrap at 0, hence its own case;
    // 1048577 bytes give 2.
    return bytes == 0 ? 0 : (bytes - 1) / mebibyte + 1;
}

} // namespace scoring
