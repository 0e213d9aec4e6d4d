// The report tests' input.
#include "tests/batch/report_fixture.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "scoring/thumbnail.h"

#include <QDir>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace report_fixture {

namespace {

// A camera-shaped picture with a light oval where a face would be, a colour per photo.
cv::Mat picture(int index)
{
    // Channels are in blue, green, red order. Over indexes 0 to 7 blue rises from 40 to 180 and
    // red falls from 160 to 55, so both stay within a byte.
    cv::Mat bgr(600, 800, CV_8UC3, cv::Scalar(40 + 20 * index, 90, 160 - 15 * index));
    // Half-axes of 90 and 120 around (400, 260) span x 310 to 490 and y 140 to 380, the very box
    // that input() passes on as the face.
    cv::ellipse(bgr, cv::Point(400, 260), cv::Size(90, 120), 0, 0, 360, cv::Scalar(170, 190, 230), cv::FILLED);
    return bgr;
}

} // namespace

ReportInput input(const QString& image_folder, bool moments)
{
    // "café.jpg" in Latin-1: not UTF-8, so the name carries an escaped byte.
    const QString latin1_name = name_from_native(QByteArray("caf\xe9.jpg"));
    const QString names[] = {
        QStringLiteral("portrait-01.jpg"),
        hostile_name,
        latin1_name,
        QStringLiteral("名字 & \"引号\" 'x'.jpg"),
        QStringLiteral("portrait-05.jpg"),
        QStringLiteral("portrait-06.png"),
        QStringLiteral("%1 %20.jpg"),
        QStringLiteral("portrait-08.jpg"),
    };
    // Runs parallel to `names`. Neighbours in the ranking mostly belong to different moments, so
    // grouping by moment has to reorder them.
    const int moment_of[] = {1, 2, 1, 3, 2, 1, 3, 2};
    ReportInput report;
    report.image_folder = image_folder;
    report.model = QStringLiteral("models/model.ncnn.param");
    report.count = 3;
    report.made = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 0));
    report.term_names = QStringList{QStringLiteral("term_sharpness"), QStringLiteral("term_exposure"),
                                    QStringLiteral("term_smile"), QStringLiteral("term_face")};
    for (int i = 0; i < 8; ++i) {
        ReportPhoto photo;
        photo.name = names[i];
        // Falls from 0.9 to 0.41, so the order of appending is the ranking. The first three are
        // picks, in step with `count`.
        photo.score = 0.9 - 0.07 * i;
        photo.pick = i < 3;
        // One value per entry of `term_names`, in the same order. The first turns negative from
        // the fifth photo on (1.5 - 1.6 = -0.1), which gives the page both signs.
        photo.terms = {1.5 - 0.4 * i, -0.2 * i, 0.95 - 0.1 * i, 0.99};
        // 0 marks a photo without a moment.
        photo.moment = moments ? moment_of[i] : 0;
        const scoring::Thumbnail thumbnail = scoring::make_thumbnail(picture(i), cv::Rect(310, 140, 180, 240));
        photo.thumbnail.jpeg = thumbnail.jpeg;
        photo.thumbnail.width = thumbnail.width;
        photo.thumbnail.height = thumbnail.height;
        photo.thumbnail.face = QRect(thumbnail.face.x, thumbnail.face.y, thumbnail.face.width, thumbnail.face.height);
        report.ranked << photo;
    }
    report.failed << ReportFailure{QStringLiteral("notes.txt"), QStringLiteral("notes.txt: 不是图片文件")}
                  << ReportFailure{QStringLiteral("<b>bold</b>.jpg"), QStringLiteral("<b>bold</b>.jpg: 未检测到人脸")};
    report.copy_lines << QStringLiteral("1 portrait-01.jpg 已复制到 best");
    return report;
}

QString write_originals(const ReportInput& input)
{
    if (!QDir().mkpath(input.image_folder)) {
        return QStringLiteral("cannot make ") + input.image_folder;
    }
    for (int i = 0; i < input.ranked.size(); ++i) {
        std::vector<uchar> bytes;
        // Drawn from the same index as the thumbnail, so a link leads to the matching picture. The
        // bytes are JPEG even for the name ending in .png.
        cv::imencode(".jpg", picture(i), bytes);
        // By its bytes: a name that is not UTF-8 would not survive a QString path.
        const QByteArray path = native_bytes(join_path(input.image_folder, input.ranked[i].name));
        std::FILE* file = std::fopen(path.constData(), "wb");
        const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // fclose comes before the test of `written`, so the file is closed even after a short
        // write, and an error that shows only on flushing is still caught.
        if (file == nullptr || std::fclose(file) != 0 || !written) {
            return QStringLiteral("cannot write ") + display_name(input.ranked[i].name);
        }
    }
    return QString();
}

} // namespace report_fixture
