// What a report adds to a run, for the notes (not a test: it prints figures).
//
// report_page_bench DIR [PAGE.html]: decodes every JPEG of DIR as the scoring pass does (not
// counted), then times make_thumbnail on each decoded picture and the writing of the page over
// them all, and prints the totals, the page's size and the mean thumbnail size.
#include "batch/report_page.h"
#include "scoring/image_decoding.h"
#include "scoring/thumbnail.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: report_page_bench DIR [PAGE.html]\n");
        return 2;
    }
    const QDir folder(arguments[1]);
    const QString page =
        arguments.size() == 3 ? arguments[2] : QDir::temp().filePath(QStringLiteral("report-bench.html"));
    ReportInput input;
    input.image_folder = folder.absolutePath();
    input.model = QStringLiteral("bench");
    input.count = 10;
    input.made = QDateTime::currentDateTime();
    input.term_names = QStringList{QStringLiteral("term_sharpness"), QStringLiteral("term_exposure"),
                                   QStringLiteral("term_smile"), QStringLiteral("term_face")};
    qint64 thumbnail_ns = 0;
    qint64 pixels = 0;
    const QStringList names = folder.entryList({QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
    for (int i = 0; i < names.size(); ++i) {
        const scoring::DecodedPhoto decoded = scoring::decode_photo(folder.filePath(names[i]));
        if (decoded.bgr.empty()) {
            std::fprintf(stderr, "skipped %s: %s\n", qPrintable(names[i]), qPrintable(decoded.error));
            continue;
        }
        pixels += static_cast<qint64>(decoded.bgr.total());
        // A face-sized box in the middle: where it lies costs nothing.
        const cv::Rect face(decoded.bgr.cols / 3, decoded.bgr.rows / 4, decoded.bgr.cols / 3, decoded.bgr.rows / 3);
        QElapsedTimer timer;
        timer.start();
        const scoring::Thumbnail thumbnail = scoring::make_thumbnail(decoded.bgr, face);
        thumbnail_ns += timer.nsecsElapsed();
        ReportPhoto photo;
        photo.name = names[i];
        photo.score = 1.0 - i * 0.001;
        photo.pick = i < input.count;
        photo.terms = {-4.0 + i * 0.01, -0.1, 0.5, 0.9};
        photo.thumbnail = {thumbnail.jpeg, thumbnail.width, thumbnail.height,
                           QRect(thumbnail.face.x, thumbnail.face.y, thumbnail.face.width, thumbnail.face.height)};
        input.ranked << photo;
    }
    qint64 thumbnail_bytes = 0;
    for (const ReportPhoto& photo : input.ranked) {
        thumbnail_bytes += photo.thumbnail.jpeg.size();
    }
    QElapsedTimer timer;
    timer.start();
    const QString error = write_report(page, input);
    const qint64 page_ns = timer.nsecsElapsed();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const auto seconds = [](qint64 ns) { return static_cast<double>(ns) / 1e9; };
    const double count = static_cast<double>(input.ranked.size());
    const double per = count > 0 ? 1.0 / count : 0.0;
    std::printf("photos: %.0f (%.1f megapixels on average)\n", count, static_cast<double>(pixels) / 1e6 * per);
    std::printf("thumbnails: %.1f ms in all on one thread, %.2f ms per photo, %.1f KB per thumbnail\n",
                seconds(thumbnail_ns) * 1e3, seconds(thumbnail_ns) * 1e3 * per,
                static_cast<double>(thumbnail_bytes) / 1024.0 * per);
    std::printf("page: %.1f ms to make and write, %.2f MB (%s)\n", seconds(page_ns) * 1e3,
                static_cast<double>(QFileInfo(page).size()) / 1e6, qPrintable(page));
    return 0;
}
