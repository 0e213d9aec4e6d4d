// The batch tool prints the very lines the window's message area shows for the same folder,
// in the same order: scores, rejections, failures, the copy log and the closing line.
#include "tests/support/cascade.h"
#include "tests/support/test_data.h"
#include "window/my_main_form.h"
#include "window_fixture.h"

#include "files/native_name.h"

#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Scores one photo folder twice, first through the window and then through the batch program, and
// requires the same lines in the same order. Both runs use one temporary folder holding the model
// and the cascade, and the same output folder, so the batch run meets whatever the window left
// there. The window's lines are saved before it is destroyed, and only then does the batch program
// start. The time limit applies to each run separately.
constexpr int run_timeout_ms = 300000;
// Must equal a whole line of the message area, since the list is searched for an exact entry.
const QString finished = QString::fromUtf8("已完成!");

// Writes a file under a name given as the file system's bytes (it need not be UTF-8).
bool write_native(const QString& folder, const QByteArray& name, const QByteArray& bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(fd) == 0 && written;
}

// Entries of a folder by their bytes (QDir drops what it cannot decode).
int count_native(const QString& folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            count += std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

bool exists_native(const QString& folder, const QByteArray& name)
{
    struct stat info;
    return ::stat((QFile::encodeName(folder) + '/' + name).constData(), &info) == 0;
}

// Frames of one burst from one photo: the photo re-encoded, and a little brighter (which the
// test model scores higher), as a camera's burst differs from frame to frame.
QByteArray burst_frame(const QImage& photo, int brighter, int quality)
{
    QImage frame = photo.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < frame.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            line[x] = qRgb(std::min(255, qRed(line[x]) + brighter), std::min(255, qGreen(line[x]) + brighter),
                           std::min(255, qBlue(line[x]) + brighter));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    frame.save(&buffer, "JPG", quality);
    return bytes;
}

// Runs the window over `photos` into `output`, keeping `count`; false when it did not finish in
// time.
bool run_window(MyMainForm& window, const QString& photos, const QString& output, int count)
{
    window.show();
    window.inputtextEdit->setPlainText(photos);
    window.outputtextEdit->setPlainText(output);
    window.spinBox->setValue(count);
    window.start();
    return QTest::qWaitFor([&window] { return message_lines(window).contains(finished); }, run_timeout_ms);
}

QStringList batch_lines(const QString& work, const QStringList& arguments, int& exit_code)
{
    QProcess batch;
    batch.setWorkingDirectory(work);
    batch.start(QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch"), arguments);
    if (!batch.waitForFinished(run_timeout_ms) || batch.exitStatus() != QProcess::NormalExit) {
        exit_code = -1;
        return {};
    }
    exit_code = batch.exitCode();
    QString printed = QString::fromUtf8(batch.readAllStandardOutput());
    if (printed.endsWith(QLatin1Char('\n'))) {
        printed.chop(1);
    }
    return printed.split(QLatin1Char('\n'));
}

} // namespace

class BatchMatchesWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Each test works in a folder of its own with the test model and the cascade.
    void init()
    {
        work = std::make_unique<TemporaryWorkingDirectory>();
        QVERIFY(work->isValid());
        QVERIFY(install_test_model(work->path()));
        std::string cascade_error;
        QVERIFY2(test_support::install_cascade(".", cascade_error), cascade_error.c_str());
    }
    void cleanup() { work.reset(); }
    void batch_output_equals_window_lines();
    void distinct_moments_give_the_same_lines_and_picks();
    void odd_names_preview_and_copy_the_right_photo();

private:
    std::unique_ptr<TemporaryWorkingDirectory> work;
};

void BatchMatchesWindowTest::batch_output_equals_window_lines()
{
    TemporaryWorkingDirectory& work_dir = *work;

    const QString photos = work_dir.file_path(QString::fromUtf8("照片 folder"));
    const QString output = work_dir.file_path(QStringLiteral("best"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(output));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/bright.png"), 220));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/middle.jpg"), 120));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/dark.bmp"), 30));
    TARNOVEL_QTEST_DATA(face, "photos/grace_hopper.jpg");
    QVERIFY(QFile::copy(face, photos + QStringLiteral("/face.jpg")));
    QFile damaged(photos + QStringLiteral("/damaged.jpg"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("not a picture");
    damaged.close();
    QFile notes(photos + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    QStringList window_lines;
    {
        auto window = std::make_unique<MyMainForm>();
        QVERIFY(run_window(*window, photos, output, 2));
        window_lines = message_lines(*window);
    }
    QCOMPARE(window_lines.size(), 6 + 1 + 2 + 1);

    int exit_code = -1;
    const QStringList printed = batch_lines(work_dir.path(),
                                            {QStringLiteral("--images"), photos, QStringLiteral("--output"), output,
                                             QStringLiteral("--count"), QStringLiteral("2")},
                                            exit_code);
    QCOMPARE(exit_code, 0);
    QCOMPARE(printed, window_lines);
}

// A burst of three frames of one photo and two other photos: with distinct moments on (the
// settings key for the window, --distinct for the batch tool) both say how many moments the
// photos made and copy the best frame of the burst and the best other photo, not two frames.
void BatchMatchesWindowTest::distinct_moments_give_the_same_lines_and_picks()
{
    TemporaryWorkingDirectory& work_dir = *work;
    TARNOVEL_QTEST_DATA(face, "photos/grace_hopper.jpg");
    TARNOVEL_QTEST_DATA(cat, "photos/chelsea.png");
    TARNOVEL_QTEST_DATA(cup, "photos/coffee.png");
    const QImage photo(face);
    QVERIFY(!photo.isNull());

    const QString photos = work_dir.file_path(QStringLiteral("shoot"));
    const QString output = work_dir.file_path(QStringLiteral("best"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(output));
    QVERIFY(write_native(photos, "f1.jpg", burst_frame(photo, 0, 90)));
    // The best frame, under a name that is not UTF-8.
    QVERIFY(write_native(photos, "f2\xff.jpg", burst_frame(photo, 12, 85)));
    QVERIFY(write_native(photos, "f3.jpg", burst_frame(photo, 6, 80)));
    QVERIFY(QFile::copy(cat, photos + QStringLiteral("/cat.png")));
    QVERIFY(QFile::copy(cup, photos + QStringLiteral("/cup.png")));

    QStringList window_lines;
    {
        QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("selection/distinct_moments"), QStringLiteral("true"));
        settings.sync();
        auto window = std::make_unique<MyMainForm>();
        QVERIFY(run_window(*window, photos, output, 2));
        window_lines = message_lines(*window);
        // The ranking lists each moment's frame first: the burst's best frame, then the best
        // other photo, before the frames that lost their moment.
        QCOMPARE(window->listWidget->item(1)->data(Qt::UserRole).toString(), name_from_native("f2\xff.jpg"));
    }
    QVERIFY2(window_lines.contains(QString::fromUtf8("5张图片分为3个不同的时刻")), qPrintable(window_lines.join('\n')));
    QVERIFY(exists_native(output, "f2\xff.jpg"));
    QCOMPARE(count_native(output), 2);
    QVERIFY(!exists_native(output, "f1.jpg") && !exists_native(output, "f3.jpg"));

    QDir(output).removeRecursively();
    QVERIFY(QDir().mkpath(output));
    int exit_code = 0;
    const QStringList printed =
        batch_lines(work_dir.path(),
                    {QStringLiteral("--images"), photos, QStringLiteral("--output"), output, QStringLiteral("--count"),
                     QStringLiteral("2"), QStringLiteral("--distinct"), QStringLiteral("--csv"),
                     work_dir.file_path(QStringLiteral("ranking.csv")), QStringLiteral("--xmp")},
                    exit_code);
    QCOMPARE(exit_code, 0);
    // The sidecars' summary follows the window's lines.
    QCOMPARE(printed.mid(0, window_lines.size()), window_lines);
    // Only the picks are rated as picks: a frame that lost its moment never is.
    const auto rating_of = [&photos](const QByteArray& name) {
        QFile sidecar(QFile::decodeName(QFile::encodeName(photos) + '/' + name + ".xmp"));
        if (!sidecar.open(QIODevice::ReadOnly)) {
            return QByteArray("none");
        }
        const QByteArray text = sidecar.readAll();
        const int at = text.indexOf("xmp:Rating=\"");
        return at < 0 ? QByteArray("none") : text.mid(at + 12, 1);
    };
    for (const QByteArray& lost : {QByteArray("f1.jpg"), QByteArray("f3.jpg")}) {
        const QByteArray rating = rating_of(lost);
        QVERIFY2(rating != "4" && rating != "none", lost.constData());
    }
    QCOMPARE(int(rating_of("cat.png") == "4") + int(rating_of("cup.png") == "4"), 1);
    QVERIFY(exists_native(output, "f2\xff.jpg"));
    QCOMPARE(count_native(output), 2);

    // The CSV gives the frames of the burst one moment number, and each other photo its own.
    QFile csv(work_dir.file_path(QStringLiteral("ranking.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 6);
    const int moment_column = rows[0].split(QLatin1Char(',')).indexOf(QStringLiteral("moment"));
    QVERIFY(moment_column > 2);
    QMap<QString, QString> moment_of;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList fields = rows[i].split(QLatin1Char(','));
        moment_of.insert(fields[1], fields.value(moment_column));
    }
    QCOMPARE(moment_of.value(QStringLiteral("f1.jpg")), moment_of.value(QStringLiteral("f3.jpg")));
    QVERIFY(moment_of.value(QStringLiteral("cat.png")) != moment_of.value(QStringLiteral("f1.jpg")));
    QVERIFY(moment_of.value(QStringLiteral("cup.png")) != moment_of.value(QStringLiteral("f1.jpg")));
    QVERIFY(moment_of.value(QStringLiteral("cup.png")) != moment_of.value(QStringLiteral("cat.png")));
}

// A name holding a tab, a line break and a byte that is not UTF-8: the window's ranking row
// previews that very photo and both front ends copy it under its own bytes.
void BatchMatchesWindowTest::odd_names_preview_and_copy_the_right_photo()
{
    TemporaryWorkingDirectory& work_dir = *work;
    const QString photos = work_dir.file_path(QStringLiteral("photos"));
    const QString output = work_dir.file_path(QStringLiteral("best"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(output));
    const QByteArray odd = "a\tb\nc\xfe.png";
    // The odd name is the brighter photo, so it ranks first; a row split on its tab would
    // preview the darker one, named "a" like the text before the name's own tab.
    const auto png_of = [](QSize size, int level) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(level, level, level));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QVERIFY(write_native(photos, "a.png", png_of(QSize(40, 40), 30)));
    QVERIFY(write_native(photos, odd, png_of(QSize(50, 20), 220)));

    {
        auto window = std::make_unique<MyMainForm>();
        QVERIFY(run_window(*window, photos, output, 1));
        QCOMPARE(window->listWidget->item(1)->data(Qt::UserRole).toString(), name_from_native(odd));
        QTRY_VERIFY_WITH_TIMEOUT(!window->preview_pending(), run_timeout_ms);
        const auto items = window->graphicsView->scene()->items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(static_cast<QGraphicsPixmapItem*>(items.first())->pixmap().size(), QSize(50, 20));
    }
    QVERIFY(exists_native(output, odd));

    QDir(output).removeRecursively();
    QVERIFY(QDir().mkpath(output));
    int exit_code = 0;
    batch_lines(work_dir.path(),
                {QStringLiteral("--images"), photos, QStringLiteral("--output"), output, QStringLiteral("--count"),
                 QStringLiteral("1")},
                exit_code);
    QCOMPARE(exit_code, 0);
    QVERIFY(exists_native(output, odd));
    QCOMPARE(count_native(output), 1);
}

QTEST_MAIN(BatchMatchesWindowTest)
#include "batch_matches_window_test.moc"
