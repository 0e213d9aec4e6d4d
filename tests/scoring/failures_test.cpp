// Everything the scoring pass cannot score becomes a message naming the file and what
// happened, with a negative score, and the pass still ends with done_signal.
#include "scoring/folder_listing.h"
#include "scoring/inference.h"
#include "signal_log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <sys/stat.h>
#include <unistd.h>

using namespace scoring_test;

namespace {

// A 1 x 1 GIF: a format the image library does not read, here under an accepted suffix.
const QByteArray tiny_gif = QByteArray::fromHex("474946383961010001008000000000ffffff21f90401000000002c000000000100"
                                                "010000020244010000003b");

} // namespace

// Each test prepares a workspace, breaks one thing in it, runs a whole scoring pass and compares
// the recorded signals with the expected texts. QtTest finds the tests as private slots: a slot
// ending in _data fills the rows for the slot of the same name, and init() and cleanup() enclose
// every row. The paths work_, param_ and bin_ come from PassWorkspace.
class FailuresTest : public QObject, private PassWorkspace
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void photoThatYieldsNoPicture_data();
    void photoThatYieldsNoPicture();
    void problemSharedByEveryPhotoIsToldInFullOnceThenBriefly_data();
    void problemSharedByEveryPhotoIsToldInFullOnceThenBriefly();
    void modelProblemComesBeforeThePhotosOwn();
    void unusableImageFolderGivesOneLineThenDone_data();
    void unusableImageFolderGivesOneLineThenDone();
    void folderThatCannotBeListed();
    void modelFixedDuringThePassScoresFromTheNextPhoto();

private:
    // Made by init() inside work_; the tests of unusable folders pass their own path instead and
    // leave this one empty.
    QString folder_;
};

void FailuresTest::init()
{
    // An empty text means the workspace is ready. A failure here makes QtTest skip the test
    // function, so no test runs on a half-made workspace.
    const QString problem = enter();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    folder_ = work_->filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(folder_));
}

// QtTest calls this after a failed row too, so leave() is reached although QVERIFY and QCOMPARE
// return early from the test.
void FailuresTest::cleanup()
{
    leave();
}

// The start of the fixture name decides what the test builds: "damaged", "empty" or "folder"; any
// other name gets the GIF bytes. A new row has to keep to these prefixes.
void FailuresTest::photoThatYieldsNoPicture_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("message");
    QTest::newRow("damaged") << "damaged_header.jpg"
                             << QString::fromUtf8(
                                    "damaged_header.jpg读取失败：格式不受支持（不是JPEG、PNG或BMP图片）!");
    QTest::newRow("empty") << "empty.jpg" << QString::fromUtf8("empty.jpg读取失败：文件为空!");
    QTest::newRow("sub-folder") << "folder_named_like_a_photo.jpg"
                                << QString::fromUtf8(
                                       "folder_named_like_a_photo.jpg读取失败：这是一个文件夹，不是图片!");
    QTest::newRow("unread format") << "gif_content.png"
                                   << QString::fromUtf8(
                                          "gif_content.png读取失败：格式不受支持（不是JPEG、PNG或BMP图片）!");
}

// Puts one unusable entry beside one good photo. The good photo must still get its score, which
// shows that the bad entry costs only its own line and does not stop the pass.
void FailuresTest::photoThatYieldsNoPicture()
{
    QFETCH(QString, fixture);
    QFETCH(QString, message);
    const QString path = QDir(folder_).filePath(fixture);
    if (fixture.startsWith(QStringLiteral("damaged"))) {
        TARNOVEL_QTEST_DATA(rocket, "photos/rocket.jpg");
        QFile photo(rocket);
        QVERIFY(photo.open(QIODevice::ReadOnly));
        QByteArray bytes = photo.readAll();
        bytes.replace(0, 64, QByteArray(64, 'x')); // no JPEG marker left to recognise
        QVERIFY(write_file(path, bytes));
    } else if (fixture.startsWith(QStringLiteral("empty"))) {
        QVERIFY(write_file(path, QByteArray()));
    } else if (fixture.startsWith(QStringLiteral("folder"))) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QVERIFY(write_file(path, tiny_gif));
    }
    SCORING_COPY_PHOTO(QStringLiteral("chelsea.png"), folder_);

    const SignalLog log = run_pass(folder_);
    QCOMPARE(log.texts.size(), 2);
    QCOMPARE(log.percents.size(), 2);
    QCOMPARE(log.done, 1);
    // The bad entry is looked up by its message, so the test does not depend on the listing order.
    // With two results, 1 - bad is the other one: 0 gives 1 and 1 gives 0.
    const int bad = log.texts.indexOf(message);
    QVERIFY2(bad >= 0, qPrintable(log.texts.join(QLatin1Char('\n'))));
    QCOMPARE(log.scores[bad], -1.0);
    QCOMPARE(log.texts[1 - bad], QStringLiteral("chelsea.png"));
    // A float 3.7 widened to double is about 3.70000005, too far from the double 3.7 for QCOMPARE,
    // so the expected value takes the same route through float.
    QCOMPARE(log.scores[1 - bad], static_cast<double>(3.7f));
}

void FailuresTest::problemSharedByEveryPhotoIsToldInFullOnceThenBriefly_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("full_start"); // {param}, {bin} stand for the model paths
    // Left empty for a fault that belongs to each photo; the test then expects the full text every
    // time.
    QTest::addColumn<QString>("brief");
    QTest::newRow("missing cascade") << "missing_cascade"
                                     << QString::fromUtf8("人脸检测文件data/haarcascade_frontalface_alt.xml不存在")
                                     << QString::fromUtf8("无法评分：人脸检测文件不可用!");
    QTest::newRow("damaged cascade") << "damaged_cascade"
                                     << QString::fromUtf8("人脸检测文件data/haarcascade_frontalface_alt.xml加载失败：")
                                     << QString::fromUtf8("无法评分：人脸检测文件不可用!");
    QTest::newRow("missing model") << "missing_model" << QString::fromUtf8("模型文件{param}不存在")
                                   << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("unparsable structure")
        << "unknown_layer_type.param" << QString::fromUtf8("模型结构文件{param}加载失败：")
        << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("truncated weights") << "truncated_weights.bin" << QString::fromUtf8("模型权重文件{bin}加载失败：")
                                       << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("two output values") << "two_output_values"
                                       << QString::fromUtf8("模型{param}的输出out0应为1个值，实际为2个")
                                       << QString::fromUtf8("无法评分：模型输出不是1个值!");
    // Here full_start is the complete text after the photo's name and is compared for equality,
    // unlike the other rows, where it is only a beginning.
    QTest::newRow("output not a number") << "nan_output" << QString::fromUtf8("评分失败：模型输出nan不是有效分数!")
                                         << QString();
    // Files that are not regular files, named in the interface's language, never read (a FIFO
    // without a writer would block the pass, /dev/zero would never end).
    QTest::newRow("structure is a FIFO") << "fifo.param"
                                         << QString::fromUtf8("模型结构文件{param}加载失败：不是普通文件（是命名管道）")
                                         << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("structure is a folder")
        << "folder.param" << QString::fromUtf8("模型结构文件{param}加载失败：是一个文件夹，不是文件")
        << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("weights are /dev/zero")
        << "dev_zero.bin" << QString::fromUtf8("模型权重文件{bin}加载失败：不是普通文件（是字符设备）")
        << QString::fromUtf8("无法评分：模型无法加载!");
    QTest::newRow("cascade is a FIFO")
        << "fifo_cascade"
        << QString::fromUtf8("人脸检测文件data/haarcascade_frontalface_alt.xml加载失败：不是普通文件（是命名管道）")
        << QString::fromUtf8("无法评分：人脸检测文件不可用!");
    // The Interp's 16000 x 16000 x 3 floats (3072000000 bytes) with the 224 x 224 x 3 input held
    // meanwhile (602112 bytes): 3072602112 bytes, 2930.3 MiB, said as 2931 (rounded up).
    QTest::newRow("model needs more memory than the budget")
        << "memory_hungry_model"
        << QString::fromUtf8("模型{param}处理一张图片至少需要2931 MiB内存，超过内存预算1024 MiB（可用环境变量"
                             "TARNOVEL_MEMORY_BUDGET_MB调整）")
        << QString::fromUtf8("无法评分：模型无法加载!");
}

// Breaks the cascade or the model as the row says, then scores three photos. A shared fault gives
// one full message ending with the first photo's name, then two brief ones that start with their
// photo's name.
void FailuresTest::problemSharedByEveryPhotoIsToldInFullOnceThenBriefly()
{
    QFETCH(QString, fault);
    QFETCH(QString, full_start);
    QFETCH(QString, brief);
    const QString cascade = work_->filePath(QStringLiteral("data/haarcascade_frontalface_alt.xml"));
    if (fault == QStringLiteral("missing_cascade")) {
        QVERIFY(QFile::remove(cascade));
    } else if (fault == QStringLiteral("damaged_cascade")) {
        QVERIFY(write_file(cascade, "<?xml version=\"1.0\"?>\n<opencv_storage>\n<cascade>\n"));
    } else if (fault == QStringLiteral("missing_model")) {
        QVERIFY(QFile::remove(param_));
    } else if (fault == QStringLiteral("fifo.param")) {
        // The existing file has to go first: mkfifo fails on a path that is taken, as do the mkdir
        // and the link in the branches below.
        QVERIFY(QFile::remove(param_));
        QCOMPARE(::mkfifo(QFile::encodeName(param_).constData(), 0600), 0);
    } else if (fault == QStringLiteral("folder.param")) {
        QVERIFY(QFile::remove(param_));
        QVERIFY(QDir().mkdir(param_));
    } else if (fault == QStringLiteral("dev_zero.bin")) {
        QVERIFY(QFile::remove(bin_));
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), bin_));
    } else if (fault == QStringLiteral("fifo_cascade")) {
        QVERIFY(QFile::remove(cascade));
        QCOMPARE(::mkfifo(QFile::encodeName(cascade).constData(), 0600), 0);
    } else if (fault == QStringLiteral("memory_hungry_model")) {
        QVERIFY(write_file(param_, "7767517\n2 2\nInput in0 0 1 in0\nInterp up 1 1 in0 out0 0=2 3=16000 4=16000\n"));
        // Neither Input nor Interp has weights, so an empty file is complete for this model and
        // memory remains the only fault.
        QVERIFY(write_file(bin_, QByteArray()));
    } else if (fault.endsWith(QStringLiteral(".param"))) {
        // Reached by unknown_layer_type.param. The FIFO and folder rows also end in .param, so
        // their branches must stay above this one; likewise dev_zero.bin above the .bin branch.
        QVERIFY(write_file(param_, "7767517\n2 2\nInput in0 0 1 in0\nNoSuchLayer head 1 1 in0 out0\n"));
    } else if (fault.endsWith(QStringLiteral(".bin"))) {
        QFile bin(bin_);
        // Cuts the file in place to six bytes, not enough for two 4-byte floats, while the
        // structure file stays intact.
        QVERIFY(bin.resize(6));
    } else if (fault == QStringLiteral("two_output_values")) {
        // Two output values take six weights, three for each, as the single value in the last
        // branch takes three.
        QVERIFY(write_linear_model(param_, bin_, {1.0f, 2.0f}, std::vector<float>(6, 0.0f)));
    } else {
        // This model loads and runs; the fault shows only in the score of each photo, which is why
        // its row has no brief text.
        QVERIFY(write_linear_model(param_, bin_, {std::nanf("")}, {0.0f, 0.0f, 0.0f}));
    }
    for (const char* photo : {"chelsea.png", "rocket.jpg", "coffee.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder_);
    }
    // The placeholders are filled in here because QtTest calls the _data slot before init() has
    // prepared the row's workspace.
    full_start.replace(QStringLiteral("{param}"), param_).replace(QStringLiteral("{bin}"), bin_);

    // The default budget depends on the machine; this one is the same everywhere.
    qputenv("TARNOVEL_MEMORY_BUDGET_MB", "1024");
    const SignalLog log = run_pass(folder_);
    // Unset before the first check, since a failing QCOMPARE returns at once and would leave the
    // budget set for later tests.
    qunsetenv("TARNOVEL_MEMORY_BUDGET_MB");
    QCOMPARE(log.texts.size(), 3);
    // Percentages are rounded down: 1 of 3 gives 33, 2 of 3 gives 66.
    QCOMPARE(log.percents, (QVector<int>{33, 66, 100}));
    QCOMPARE(log.done, 1);
    // Results must arrive in listing order, so text i is checked against name i.
    const QStringList listed = scoring::list_folder(folder_).names;
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(log.scores[i], -1.0);
        const QString& text = log.texts[i];
        if (brief.isEmpty()) { // a per-photo fault: said for every photo
            QCOMPARE(text, listed[i] + full_start);
        } else if (i == 0) {
            // Only the two ends are checked; a loader's own reason may stand between them.
            QVERIFY2(text.startsWith(full_start), qPrintable(text));
            QVERIFY2(text.endsWith(QString::fromUtf8("，") + listed[0] + QString::fromUtf8("无法评分!")),
                     qPrintable(text));
        } else {
            QCOMPARE(text, listed[i] + brief);
        }
    }
}

// Models that serve no photo refuse every photo before it is read, so a photo that would fail
// on its own gets the models' line too, also when the pass read it while the models loaded.
void FailuresTest::modelProblemComesBeforeThePhotosOwn()
{
    QVERIFY(QFile::remove(param_));
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("not_a_photo.jpg")), tiny_gif));
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("empty.png")), QByteArray()));
    SCORING_COPY_PHOTO(QStringLiteral("chelsea.png"), folder_);
    // Both passes run on the same folder, so this also checks that the second one tells the
    // problem in full again rather than starting with the brief form.
    for (int workers : {1, 3}) {
        const SignalLog log = run_pass(folder_, workers);
        QCOMPARE(log.texts.size(), 3);
        const QStringList listed = scoring::list_folder(folder_).names;
        QVERIFY2(log.texts[0].startsWith(QString::fromUtf8("模型文件%1不存在").arg(param_)), qPrintable(log.texts[0]));
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(log.texts[i], listed[i] + QString::fromUtf8("无法评分：模型无法加载!"));
        }
    }
}

void FailuresTest::unusableImageFolderGivesOneLineThenDone_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty text") << QString() << QString::fromUtf8("未选择图片文件夹，无法评分!");
    QTest::newRow("missing") << "{work}/no such folder"
                             << QString::fromUtf8("图片文件夹{work}/no such folder不存在，无法评分!");
    // Relies on the workspace holding a file of this name; without it the row would get the
    // message for a missing folder.
    QTest::newRow("a file") << "{work}/model.ncnn.param"
                            << QString::fromUtf8("{work}/model.ncnn.param不是文件夹，无法评分!");
}

void FailuresTest::unusableImageFolderGivesOneLineThenDone()
{
    QFETCH(QString, folder);
    QFETCH(QString, message);
    folder.replace(QStringLiteral("{work}"), work_->path());
    message.replace(QStringLiteral("{work}"), work_->path());
    const SignalLog log = run_pass(folder);
    // The whole event list is compared, so an extra line or a done before the result fails too.
    QCOMPARE(log.events, (QStringList{QStringLiteral("result %1 -1").arg(message), QStringLiteral("done")}));
}

void FailuresTest::folderThatCannotBeListed()
{
    if (::geteuid() == 0) {
        QSKIP("permissions do not keep the superuser from listing a folder");
    }
    const QString locked = work_->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkpath(locked));
    // Without read permission the folder exists but cannot be listed, which must be told apart
    // from a missing one.
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
    const SignalLog log = run_pass(locked);
    // Restored before the comparison, which returns on failure and would leave the folder locked.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(log.events,
             (QStringList{QString::fromUtf8("result 图片文件夹%1无法读取（没有访问权限），无法评分! -1").arg(locked),
                          QStringLiteral("done")}));
}

// Starts without the weights file and writes a working model once the first failure is reported.
// The pass must try the models again for the next photo instead of keeping the first failure.
void FailuresTest::modelFixedDuringThePassScoresFromTheNextPhoto()
{
    QVERIFY(QFile::remove(bin_));
    for (const char* photo : {"chelsea.png", "rocket.jpg", "coffee.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder_);
    }
    qputenv("TARNOVEL_SCORING_THREADS", "3");
    Inference inference(folder_, param_, bin_);
    SignalLog log;
    QObject context;
    // The log is attached before the lambda because Qt calls slots in connection order: at the
    // first result log.scores already holds one entry. The other way round, the model would be
    // repaired one photo late.
    log.attach(inference, &context);
    connect(
        &inference, &Inference::result_signal, &context,
        [&](const QString&, double) {
            if (log.scores.size() == 1) {
                // A failing QVERIFY returns only from the lambda; the pass goes on, but the test
                // is still marked as failed.
                QVERIFY(write_constant_model(param_, bin_, 3.7f));
            }
        },
        Qt::DirectConnection);
    // Called directly, so it blocks until the pass ends. The direct connection above runs the
    // repair inside the emission; a queued one would wait for an event loop and come too late.
    inference.run();
    qunsetenv("TARNOVEL_SCORING_THREADS");
    QCOMPARE(log.scores, (QVector<double>{-1.0, 3.7f, 3.7f}));
    QVERIFY(log.texts[0].startsWith(QString::fromUtf8("模型文件%1不存在").arg(bin_)));
}

// Needs no display, as it creates only a QCoreApplication. The moc output is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(FailuresTest)
#include "failures_test.moc"
