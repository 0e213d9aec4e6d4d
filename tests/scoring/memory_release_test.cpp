// A pass gives back the memory its photos took: once it has ended, the process is about as
// large as before it, however large the photos were. The pass runs in this process from the
// start, as in the program (prepare_scoring_process() first, before any thread exists).
#include "platform/process_start.h"
#include "scoring/scoring_pass.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {

constexpr double mib = 1024.0 * 1024.0;

// A "Key:   N kB" line of /proc/self/status, in bytes.
double status_bytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').constFirst().toDouble() * 1024.0;
        }
    }
    return -1;
}

// Resets the peak resident size the kernel reports as VmHWM.
bool reset_peak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// A JPEG of width x 3/4 width pixels.
QByteArray smooth_jpeg(int width, int seed)
{
    // Smooth, so that the detector rejects its windows at once and the test stays quick.
    cv::Mat picture(width * 3 / 4, width, CV_8UC3);
    for (int y = 0; y < picture.rows; ++y) {
        for (int x = 0; x < picture.cols; ++x) {
            picture.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x / 16), uchar(y / 12), uchar(seed * 20));
        }
    }
    std::vector<uchar> bytes;
    cv::imencode(".jpg", picture, bytes, {cv::IMWRITE_JPEG_QUALITY, 90});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

int scored(const QString& folder, const QString& param, const QString& bin, int workers)
{
    scoring::PassSettings settings;
    settings.dir_path = folder;
    settings.param_path = param;
    settings.bin_path = bin;
    settings.cascade_path = QStringLiteral("data/haarcascade_frontalface_alt.xml");
    settings.workers = workers;
    settings.memory_budget = std::int64_t(1) << 30;
    const std::atomic<bool> stop{false};
    int count = 0;
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    scoring::run_scoring_pass(names, settings, stop, [&count](const scoring::PhotoResult& result, int) {
        count += result.kind == scoring::PhotoResult::Kind::scored ? 1 : 0;
    });
    return count;
}

TEST(MemoryRelease, APassOverLargePhotosLeavesTheProcessAsLargeAsBefore)
{
    platform::prepare_scoring_process();
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    ASSERT_EQ(scoring_test::enter_work_dir(work.path()).toStdString(), "");
    const QString param = work.filePath(QStringLiteral("model.param"));
    const QString bin = work.filePath(QStringLiteral("model.bin"));
    ASSERT_TRUE(scoring_test::write_constant_model(param, bin, 3.7f));
    const QString small = work.filePath(QStringLiteral("small"));
    const QString large = work.filePath(QStringLiteral("large"));
    ASSERT_TRUE(QDir().mkpath(small) && QDir().mkpath(large));

    // A first pass over one small photo loads what every pass loads once (libraries' tables,
    // the decoders), so that the comparison below is of one pass's own memory.
    cv::Mat tiny(120, 160, CV_8UC3, cv::Scalar(90, 120, 150));
    ASSERT_TRUE(cv::imwrite(QDir(small).filePath(QStringLiteral("tiny.jpg")).toStdString(), tiny));
    ASSERT_EQ(scored(small, param, bin, 8), 1);

    // Photos of 1.2 to 11 megapixels in a mixed order, as in a real folder: a buffer freed by
    // one photo is then the size the allocator expects of the next ones, the pattern that
    // left memory in the worker threads' heaps.
    constexpr int photos = 16;
    for (int i = 0; i < photos; ++i) {
        const int width = 1280 + 160 * ((i * 7) % photos);
        ASSERT_TRUE(scoring_test::write_file(
            QDir(large).filePath(QStringLiteral("photo_%1.jpg").arg(i, 2, 10, QChar('0'))), smooth_jpeg(width, i)));
    }
    const double before = status_bytes("VmRSS");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(reset_peak());
    ASSERT_EQ(scored(large, param, bin, photos), photos);
    const double peak = status_bytes("VmHWM");
    const double after = status_bytes("VmRSS");

    // The check means something only if the pass held several photos' frames at once.
    std::printf("resident: %.0f MiB before the pass, %.0f MiB at its peak, %.0f MiB after it\n", before / mib,
                peak / mib, after / mib);
    EXPECT_GT(peak - before, 150 * mib) << "peak " << peak / mib << " MiB, before " << before / mib << " MiB";
    EXPECT_LT(after - before, 40 * mib) << "after " << after / mib << " MiB, before " << before / mib << " MiB, peak "
                                        << peak / mib << " MiB";
}

} // namespace
