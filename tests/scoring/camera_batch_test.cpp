// tarnovel-batch over a card-like tree of camera formats: every photo read (names relative to
// the image folder), the damaged ones named, copies under their subfolders, --raw chosen.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace scoring_test;

// QObject has to be the first base for moc. PassWorkspace supplies the working folder and the
// model paths used below.
class CameraBatchTest : public QObject, private PassWorkspace
{
    Q_OBJECT

private slots:
    // enter() gives a text that must be empty for the test to go on.
    void init() { QVERIFY(enter().isEmpty()); }
    void cleanup() { leave(); }
    void recursive_run_over_camera_formats();
    void raw_option();
    void raw_and_jpeg_pairs_go_together();

private:
    // Lays the fixtures out as a camera card and a phone export; the image folder.
    QString make_tree();
    // What one run of the tool left behind: exit status, non-empty output lines and the text of
    // the ranking file.
    struct Run
    {
        // Stays -1 when the output folder can't be made or the process doesn't finish in time, so
        // a comparison with a real exit status fails.
        int status = -1;
        QStringList lines;
        QString csv;
    };
    Run run_batch(const QStringList& extra, const QString& images, const QString& output, int count);
};

QString CameraBatchTest::make_tree()
{
    const QString camera = QString::fromStdString(test_data::committed_dir()) + QStringLiteral("/camera/");
    QString images = work_->filePath(QStringLiteral("card"));
    // Pairs each fixture with its place in the tree. Ten files: six that can be scored and four
    // that can't, the latter being the truncated RAW, the RAW with a bad preview, the HEIF without
    // an image and the oversized TIFF.
    const struct
    {
        const char* fixture;
        const char* as;
    } files[] = {
        {"grace_hopper.jpg", "top.jpg"},
        {"grace_hopper.dng", "DCIM/100/IMG_0001.dng"},
        {"grace_hopper_nopreview.dng", "DCIM/100/IMG_0002.dng"},
        {"grace_hopper_truncated.dng", "DCIM/100/IMG_0003.dng"},
        {"grace_hopper_badpreview.dng", "DCIM/100/IMG_0004.dng"},
        {"grace_hopper.heic", "phone/a.heic"},
        {"grace_hopper_noimage.heic", "phone/b.heic"},
        {"grace_hopper_16bit.tif", "edits/a.tif"},
        {"grace_hopper.webp", "edits/a.webp"},
        {"bomb.tif", "edits/bomb.tif"},
    };
    for (const auto& file : files) {
        const QString target = QDir(images).filePath(QString::fromUtf8(file.as));
        // QFile::copy does not overwrite, so the tree can be made only once per workspace. A
        // failure gives an empty string, which callers check before running the tool.
        if (!QDir().mkpath(QFileInfo(target).path()) ||
            !QFile::copy(camera + QString::fromUtf8(file.fixture), target)) {
            return QString();
        }
    }
    return images;
}

CameraBatchTest::Run CameraBatchTest::run_batch(const QStringList& extra, const QString& images, const QString& output,
                                                int count)
{
    Run run;
    if (!QDir().mkpath(output)) {
        return run;
    }
    const QString csv = work_->filePath(QStringLiteral("ranking.csv"));
    // Runs within one test share this file name. Removing the old file keeps a run that writes no
    // ranking from showing the rows of the previous one.
    QFile::remove(csv);
    QProcess process;
    process.setWorkingDirectory(work_->path());
    // `extra` is appended after the fixed arguments, so a test can add options without repeating
    // the common ones.
    process.start(QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch"),
                  QStringList{QStringLiteral("--images"), images, QStringLiteral("--output"), output,
                              QStringLiteral("--count"), QString::number(count), QStringLiteral("--param"), param_,
                              QStringLiteral("--bin"), bin_, QStringLiteral("--csv"), csv} +
                      extra);
    // Also false when the program could not be started at all.
    if (!process.waitForFinished(120000)) {
        return run;
    }
    run.status = process.exitCode();
    // The output is read as UTF-8, since the expected lines contain Chinese text.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QFile file(csv);
    if (file.open(QIODevice::ReadOnly)) {
        run.csv = QString::fromUtf8(file.readAll());
    }
    return run;
}

void CameraBatchTest::recursive_run_over_camera_formats()
{
    const QString images = make_tree();
    QVERIFY(!images.isEmpty());
    const QString output = work_->filePath(QStringLiteral("picks"));
    // A count of 10 exceeds the six photos that can be scored, so each of them should be copied.
    const Run run = run_batch({QStringLiteral("--recursive")}, images, output, 10);
    // Unreadable photos do not make the run fail: four of them are in the tree and the status is
    // still 0.
    QCOMPARE(run.status, 0);
    const QStringList expected_lines = {
        QStringLiteral("top.jpg: 3.7分"),
        QStringLiteral("DCIM/100/IMG_0001.dng: 3.7分"),
        QStringLiteral("DCIM/100/IMG_0002.dng: 3.7分"),
        QStringLiteral("DCIM/100/IMG_0003.dng读取失败：RAW文件已损坏（数据不完整或有误）!"),
        QStringLiteral("DCIM/100/IMG_0004.dng读取失败：RAW文件内嵌的预览图已损坏（可用--raw=full从RAW数据解码）!"),
        QStringLiteral("phone/a.heic: 3.7分"),
        QStringLiteral("phone/b.heic读取失败：HEIF文件中没有可读取的主图像!"),
        QStringLiteral("edits/a.tif: 3.7分"),
        QStringLiteral("edits/a.webp: 3.7分"),
    };
    // Whole lines are compared but not their order. The message shows the missing line followed by
    // the full output.
    for (const QString& line : expected_lines) {
        QVERIFY2(run.lines.contains(line), qPrintable(line + QStringLiteral("\n") + run.lines.join('\n')));
    }
    // Only the start of this line is checked, up to the pixel size; the rest of the message may
    // change without breaking the test.
    QVERIFY2(std::any_of(run.lines.begin(), run.lines.end(),
                         [](const QString& line) {
                             return line.startsWith(
                                 QStringLiteral("edits/bomb.tif读取失败：图片太大（100000×100000像素"));
                         }),
             qPrintable(run.lines.join('\n')));
    // Every scored photo is copied under its own subfolders, and named so in the CSV.
    for (const char* name :
         {"top.jpg", "DCIM/100/IMG_0001.dng", "DCIM/100/IMG_0002.dng", "phone/a.heic", "edits/a.tif", "edits/a.webp"}) {
        QVERIFY2(QFileInfo(QDir(output).filePath(QString::fromUtf8(name))).isFile(), name);
        // The name must fill a whole field with the score right after it. Only the start of the
        // score is matched, so further decimals are allowed.
        QVERIFY2(run.csv.contains(QStringLiteral(",%1,3.7").arg(QString::fromUtf8(name))), qPrintable(run.csv));
    }
    // A photo that failed to read must not appear among the copies.
    QVERIFY(!QFileInfo::exists(QDir(output).filePath(QStringLiteral("DCIM/100/IMG_0003.dng"))));

    // Without --recursive, the subfolders are entries of the folder, as in the window.
    const Run flat = run_batch({}, images, work_->filePath(QStringLiteral("flat")), 0);
    QCOMPARE(flat.status, 0);
    QVERIFY2(flat.lines.contains(QStringLiteral("top.jpg: 3.7分")), qPrintable(flat.lines.join('\n')));
    // Searches the joined output, so a mention of the nested photo in any line, even an error,
    // fails the test.
    QVERIFY2(!flat.lines.join('\n').contains(QStringLiteral("IMG_0001")), qPrintable(flat.lines.join('\n')));
}

void CameraBatchTest::raw_option()
{
    const QString images = make_tree();
    QVERIFY(!images.isEmpty());
    // The full decode reads the sensor data, which is whole where only the preview is damaged.
    const Run full =
        run_batch({QStringLiteral("--recursive"), QStringLiteral("--raw=full")}, images, work_->filePath("f"), 0);
    QCOMPARE(full.status, 0);
    // The same file is reported as unreadable in the recursive run without this option; here it
    // gets the usual score.
    QVERIFY2(full.lines.contains(QStringLiteral("DCIM/100/IMG_0004.dng: 3.7分")), qPrintable(full.lines.join('\n')));
    // An unknown value for --raw has to end with status 2, apart from the 0 of a completed run.
    const Run bad = run_batch({QStringLiteral("--raw=fast")}, images, work_->filePath("b"), 0);
    QCOMPARE(bad.status, 2);
}

// A camera set to RAW + JPEG: the pair is scored once, from the JPEG, without a line for its
// RAW; the CSV names the RAW beside the JPEG, and a pick is copied with its RAW and the sidecars
// of both. A RAW alone is a photo of its own.
void CameraBatchTest::raw_and_jpeg_pairs_go_together()
{
    const QString camera = QString::fromStdString(test_data::committed_dir()) + QStringLiteral("/camera/");
    const QString images = work_->filePath(QStringLiteral("shoot"));
    QVERIFY(QDir().mkpath(images));
    // The pair shares the stem IMG_0001 and has upper-case extensions, while the lone RAW has a
    // lower-case one, so both spellings are exercised.
    QVERIFY(QFile::copy(camera + QStringLiteral("grace_hopper.jpg"), images + QStringLiteral("/IMG_0001.JPG")));
    QVERIFY(QFile::copy(camera + QStringLiteral("grace_hopper.dng"), images + QStringLiteral("/IMG_0001.DNG")));
    QVERIFY(
        QFile::copy(camera + QStringLiteral("grace_hopper_nopreview.dng"), images + QStringLiteral("/IMG_0002.dng")));
    // Two ways of naming a sidecar: after the full RAW file name, and after the stem that both
    // files of the pair share.
    for (const char* sidecar : {"IMG_0001.DNG.xmp", "IMG_0001.xmp"}) {
        QFile file(images + QLatin1Char('/') + QString::fromLatin1(sidecar));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>");
    }
    const QString output = work_->filePath(QStringLiteral("picks"));
    // The pair counts as one pick, so a count of 2 covers both photos and yields five files in
    // all.
    const Run run = run_batch({}, images, output, 2);
    QCOMPARE(run.status, 0);
    // Searches for the RAW's name anywhere in a line, so an error about it would fail too.
    QVERIFY2(run.lines.filter(QStringLiteral("IMG_0001.DNG")).isEmpty(), qPrintable(run.lines.join('\n')));
    QVERIFY2(!run.lines.filter(QStringLiteral("IMG_0001.JPG: ")).isEmpty(), qPrintable(run.lines.join('\n')));
    QVERIFY2(!run.lines.filter(QStringLiteral("IMG_0002.dng: ")).isEmpty(), qPrintable(run.lines.join('\n')));
    const QStringList rows = run.csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A header and one row for each of the two photos; a separate row for the paired RAW would
    // make it 4.
    QCOMPARE(rows.size(), 3);
    QVERIFY2(rows[0].endsWith(QStringLiteral(",paired_files")), qPrintable(rows[0]));
    // The filters are chained, so one and the same row has to hold the JPEG's name and, in a later
    // field, the RAW's.
    QVERIFY2(!rows.filter(QStringLiteral("IMG_0001.JPG,")).filter(QStringLiteral(",IMG_0001.DNG")).isEmpty(),
             qPrintable(run.csv));
    QStringList copied = QDir(output).entryList(QDir::Files);
    // Sorts by character code, which puts upper case before lower case; that is why IMG_0001.JPG
    // precedes IMG_0001.xmp in the expected list.
    copied.sort();
    QCOMPARE(copied, (QStringList{QStringLiteral("IMG_0001.DNG"), QStringLiteral("IMG_0001.DNG.xmp"),
                                  QStringLiteral("IMG_0001.JPG"), QStringLiteral("IMG_0001.xmp"),
                                  QStringLiteral("IMG_0002.dng")}));
}

// The guiless main creates a QCoreApplication, so this test needs no display.
QTEST_GUILESS_MAIN(CameraBatchTest)
#include "camera_batch_test.moc"
