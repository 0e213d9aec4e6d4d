// Files that would exhaust, block or fool the pass: each ends in a clear line naming the
// photo, within the memory budget and without waiting, and the photos beside them are scored.
#include "files/native_name.h"
#include "photo_fixtures.h"
#include "scoring/folder_listing.h"
#include "scoring/inference.h"
#include "selection/copy_file.h"
#include "signal_log.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace scoring_test;

namespace {

// A budget of `mib` MiB for the passes of one test.
class BudgetOverride
{
public:
    // The variable belongs to the whole process, so an override must live as long as the passes it
    // limits. As a local object it is also undone when a failed QVERIFY returns early from the
    // test.
    explicit BudgetOverride(int mib) { qputenv("TARNOVEL_MEMORY_BUDGET_MB", QByteArray::number(mib)); }
    ~BudgetOverride() { qunsetenv("TARNOVEL_MEMORY_BUDGET_MB"); }
};

QByteArray small_jpeg()
{
    return encoded(fixture_picture(), ".jpg");
}

} // namespace

// QtTest runs init() before and cleanup() after every test function and every data row, so each
// fixture gets a work directory and photo folder of its own. The tests write files into that
// folder, run a pass over it and read the collected texts and scores from the log.
class HostileFilesTest : public QObject, private PassWorkspace
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    // QtTest pairs this with the slot of the same name without the suffix and runs that slot once
    // per row.
    void hostileFileGivesItsLine_data();
    void hostileFileGivesItsLine();
    void photosLargerThanTheRoomLeftWaitAndResultsStayInListingOrder();
    void photoThatFitsOnlyWithoutTheNetworkIsTooLarge();
    void nameThatIsNotUtf8IsScoredAndCopiedUnderItsOwnName();

private:
    QString folder_;
};

void HostileFilesTest::init()
{
    // A failure here makes QtTest skip the test function, so a test can rely on folder_ existing.
    const QString problem = enter();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    folder_ = work_->filePath(QStringLiteral("photos"));
    QVERIFY(QDir().mkpath(folder_));
}

void HostileFilesTest::cleanup()
{
    leave();
}

void HostileFilesTest::hostileFileGivesItsLine_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("line");
    // Budget 64 MiB; a photo takes its file's bytes plus 10 bytes a pixel.
    QTest::newRow("jpeg bomb: a small file declaring 30000 x 30000")
        << "jpeg_bomb.jpg"
        << QString::fromUtf8("jpeg_bomb.jpg读取失败：图片太大（30000×30000像素，处理需要约6009 MB内存，超过上限64 "
                             "MB），未解码!");
    QTest::newRow("png bomb: declaring 40000 x 40000")
        << "png_bomb.png"
        << QString::fromUtf8("png_bomb.png读取失败：图片太大（40000×40000像素，处理需要约10682 MB内存，超过上限64 "
                             "MB），未解码!");
    QTest::newRow("bmp bomb: declaring 30000 x 30000")
        << "bmp_bomb.bmp"
        << QString::fromUtf8("bmp_bomb.bmp读取失败：图片太大（30000×30000像素，处理需要约6009 MB内存，超过上限64 "
                             "MB），未解码!");
    // The pixel count, about 4.6e18, just fits a signed 64-bit integer, but its product with the
    // bytes per pixel does not. The expected 2199023255552 MB is 2^41 MiB, or 2^61 bytes: a
    // ceiling, not a wrapped product.
    QTest::newRow("bmp declaring 2147483647 x 2147483647 at 32 bits")
        << "bmp_overflow.bmp"
        << QString::fromUtf8("bmp_overflow.bmp读取失败：图片太大（2147483647×2147483647像素，处理需要约2199023255552 "
                             "MB内存，超过上限64 MB），未解码!");
    QTest::newRow("real png bomb: 3500 x 3500 black in a small file")
        << "black.png"
        << QString::fromUtf8(
               "black.png读取失败：图片太大（3500×3500像素，处理需要约82 MB内存，超过上限64 MB），未解码!");
    QTest::newRow("sparse file larger than the budget")
        << "sparse.jpg" << QString::fromUtf8("sparse.jpg读取失败：文件太大（100 MB，超过上限64 MB），未读取!");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // the file type has to be found without waiting on the open.
    QTest::newRow("FIFO") << "fifo.jpg" << QString::fromUtf8("fifo.jpg读取失败：不是普通文件（命名管道）!");
    // The link leads to a device that never reaches an end, so reading until the end of the file
    // would not finish.
    QTest::newRow("device") << "zero.jpg" << QString::fromUtf8("zero.jpg读取失败：不是普通文件（字符设备）!");
    QTest::newRow("socket") << "socket.png" << QString::fromUtf8("socket.png读取失败：不是普通文件（套接字）!");
    QTest::newRow("truncated jpeg") << "broken.jpg"
                                    << QString::fromUtf8("broken.jpg读取失败：图片已损坏（数据不完整，文件提前结束）!");
    QTest::newRow("tiff content under a jpeg name")
        << "tiff.jpg" << QString::fromUtf8("tiff.jpg读取失败：格式不受支持（不是JPEG、PNG或BMP图片）!");
}

void HostileFilesTest::hostileFileGivesItsLine()
{
    QFETCH(QString, fixture);
    QFETCH(QString, line);
    const BudgetOverride budget(64);
    const QString path = QDir(folder_).filePath(fixture);
    const QByteArray native = QFile::encodeName(path);
    if (fixture == QStringLiteral("jpeg_bomb.jpg")) {
        QVERIFY(write_file(path, with_declared_size(small_jpeg(), 30000, 30000)));
    } else if (fixture == QStringLiteral("png_bomb.png")) {
        QVERIFY(write_file(path, with_declared_size(encoded(fixture_picture(), ".png"), 40000, 40000)));
    } else if (fixture == QStringLiteral("bmp_bomb.bmp")) {
        QVERIFY(write_file(path, with_declared_size(encoded(fixture_picture(), ".bmp"), 30000, 30000)));
    } else if (fixture == QStringLiteral("bmp_overflow.bmp")) {
        QByteArray file = with_declared_size(encoded(fixture_picture(), ".bmp"), 0x7fffffff, 0x7fffffff);
        // Offset 28 is the 14-byte file header plus 14 bytes into the info header, the low byte of
        // a little-endian field.
        file[28] = 32; // bits per pixel
        QVERIFY(write_file(path, file));
    } else if (fixture == QStringLiteral("black.png")) {
        const QByteArray bomb = black_png(3500, 3500);
        // A file this small cannot be refused for its own size under the 64 MiB budget, so the
        // refusal must come from the pixels: 3500 x 3500 x 7 bytes is 81.8 MiB, shown as 82.
        QVERIFY2(bomb.size() < 100000, "the bomb should be small");
        QVERIFY(write_file(path, bomb));
    } else if (fixture == QStringLiteral("sparse.jpg")) {
        QVERIFY(write_file(path, small_jpeg()));
        // Growing a file this way leaves a hole that reads as zeros. The start is still a good
        // JPEG, so only the length of 100 MiB can get it refused.
        QVERIFY(::truncate(native.constData(), 100 << 20) == 0);
    } else if (fixture == QStringLiteral("fifo.jpg")) {
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    } else if (fixture == QStringLiteral("zero.jpg")) {
        QVERIFY(::symlink("/dev/zero", native.constData()) == 0);
    } else if (fixture == QStringLiteral("socket.png")) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for a terminating NUL as well, so a length equal to the array is
        // already too long. The NUL itself comes from the zeroed address, as the copy below leaves
        // it out.
        if (size_t(native.size()) >= sizeof(address.sun_path)) {
            ::close(fd);
            QSKIP("the temporary path is too long for a socket");
        }
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        // bind() creates the file, which stays in the folder after the descriptor is closed.
        const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        QVERIFY(bound);
    } else if (fixture == QStringLiteral("broken.jpg")) {
        QVERIFY(write_file(path, small_jpeg().left(2000)));
    } else {
        // The length is given because the signature ends in a NUL, at which a plain string
        // constructor would stop after 3 bytes.
        QVERIFY(write_file(path, QByteArray("II*\0", 4) + QByteArray(200, '\0')));
    }
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("good.jpg")), small_jpeg()));

    const SignalLog log = run_pass(folder_);
    QCOMPARE(log.texts.size(), 2);
    QCOMPARE(log.done, 1);
    // The place of the bad photo depends on its name: black.png sorts before good.jpg, sparse.jpg
    // after it. With exactly two results, 1 - bad is the other one.
    const int bad = log.texts.indexOf(line);
    QVERIFY2(bad >= 0, qPrintable(log.texts.join(QLatin1Char('\n'))));
    QCOMPARE(log.scores[bad], -1.0);
    QCOMPARE(log.texts[1 - bad], QStringLiteral("good.jpg"));
    // The score comes from a float, and 3.7f widened to double differs from the literal 3.7.
    QCOMPARE(log.scores[1 - bad], static_cast<double>(3.7f));
}

void HostileFilesTest::photosLargerThanTheRoomLeftWaitAndResultsStayInListingOrder()
{
    // 1500 x 1500 black takes about 21.5 MiB; with 32 MiB two cannot be in flight at once, and
    // the small photos beside them fit in the room left.
    const BudgetOverride budget(32);
    const QByteArray big = black_png(1500, 1500);
    const QByteArray small = small_jpeg();
    for (int i = 0; i < 12; ++i) {
        // Numbers 0, 3, 6 and 9 are big, so big photos alternate with pairs of small ones that can
        // overtake them while they wait.
        QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("%1_%2.png").arg(i).arg(i % 3 == 0 ? "big" : "small")),
                           i % 3 == 0 ? big : encoded(fixture_picture(), ".png")));
    }
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("last.jpg")), small));

    const SignalLog log = run_pass(folder_, 4);
    // Small photos may be finished before a big one listed ahead of them, yet the results must
    // come out in the order of the listing.
    QCOMPARE(log.texts, scoring::list_folder(folder_).names);
    for (double score : log.scores) {
        QCOMPARE(score, static_cast<double>(3.7f));
    }
    QCOMPARE(log.done, 1);
}

// The network's working memory counts beside each photo, also for the first photos, which the
// pass starts while the network is still loading: a photo that fits the budget alone but not
// beside that network is refused as too large, whichever came first, and the photo beside it is
// scored.
void HostileFilesTest::photoThatFitsOnlyWithoutTheNetworkIsTooLarge()
{
    const BudgetOverride budget(64);
    // 1800 x 1800 black takes about 31 MiB; the network holds its 2000 x 2000 x 3 floats and
    // the input, about 46 MiB.
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("big.png")), black_png(1800, 1800)));
    QVERIFY(write_file(QDir(folder_).filePath(QStringLiteral("small.jpg")), small_jpeg()));
    // This first pass, with the small network, shows that big.png fits the budget by itself, so
    // the refusals below are due to the network alone.
    const SignalLog small_network = run_pass(folder_, 4);
    QCOMPARE(small_network.scores, (QVector<double>{3.7f, 3.7f}));

    // The network enlarges its input to 2000 x 2000, averages each channel and applies one linear
    // layer. The enlarged blob takes 2000 x 2000 x 3 x 4 bytes, 45.8 MiB, which leaves about 18 of
    // the 64 MiB, too little for big.png.
    QVERIFY(write_file(param_, "7767517\n4 4\n"
                               "Input in0 0 1 in0\n"
                               "Interp up 1 1 in0 big 0=2 3=2000 4=2000\n"
                               "Pooling mean 1 1 big colour 0=1 4=1\n"
                               "InnerProduct head 1 1 colour out0 0=1 1=1 2=3\n"));
    // With zero weights the output is the bias, so a scored photo gives 3.7 whatever it shows.
    const float weights[] = {0.0f, 0.0f, 0.0f, 3.7f}; // three weights, then the bias
    QByteArray bin(4, '\0');                          // float32 storage tag
    bin.append(reinterpret_cast<const char*>(weights), sizeof(weights));
    QVERIFY(write_file(bin_, bin));
    for (int workers : {1, 4}) {
        const SignalLog log = run_pass(folder_, workers);
        QCOMPARE(log.texts.size(), 2);
        const int big = log.texts[0].startsWith(QStringLiteral("big.png")) ? 0 : 1;
        // Only the two ends of the line are compared, as the figure between them depends on the
        // memory the network takes.
        QVERIFY2(log.texts[big].startsWith(QString::fromUtf8("big.png读取失败：图片太大（1800×1800像素，处理需要约")) &&
                     log.texts[big].endsWith(QString::fromUtf8("超过上限64 MB），未解码!")),
                 qPrintable(log.texts[big]));
        QCOMPARE(log.scores[big], -1.0);
        QCOMPARE(log.texts[1 - big], QStringLiteral("small.jpg"));
        QCOMPARE(log.scores[1 - big], static_cast<double>(3.7f));
    }
}

void HostileFilesTest::nameThatIsNotUtf8IsScoredAndCopiedUnderItsOwnName()
{
    // The space and the dot end the hex escapes, which would otherwise take in any hex digits that
    // follow.
    const QByteArray raw_name("caf\xE9 \xFF.jpg"); // Latin-1 bytes, not UTF-8
    const QByteArray folder = QFile::encodeName(folder_);
    {
        QFile file;
        // The file is created from raw bytes through the system call, as a QFile opened by name
        // would encode a QString instead. QFile then takes over the descriptor, and the end of the
        // block closes it, so the data is written before the pass reads it.
        const int fd = ::open((folder + '/' + raw_name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QVERIFY(file.write(small_jpeg()) > 0);
    }
    const SignalLog log = run_pass(folder_);
    QCOMPARE(log.texts.size(), 1);
    QCOMPARE(log.scores[0], static_cast<double>(3.7f));
    const QString name = log.texts[0];
    // The name in the log must lead back to the exact bytes on disk, while the form for display
    // shows U+FFFD for each of the two bytes that are not UTF-8.
    QCOMPARE(native_bytes(name), raw_name);
    QCOMPARE(display_name(name), QString::fromUtf8("caf\xEF\xBF\xBD \xEF\xBF\xBD.jpg"));

    const QString output = work_->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(output));
    ScoreTable table;
    table.record(name, log.scores[0]);
    CopyFile copy(folder_, output, table, 1);
    QSignalSpy lines(&copy, &CopyFile::result_signal);
    // run() is called directly on this thread, so its signals have been recorded when it returns.
    copy.run();
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.at(0).at(0).toString(),
             QString::fromUtf8("图片caf\xEF\xBF\xBD \xEF\xBF\xBD.jpg分数为3.7分，排名第1，已复制到目录") + output);
    struct stat copied;
    // The message shows the replaced characters, but the copy must carry the original bytes in its
    // name.
    QVERIFY(::stat((QFile::encodeName(output) + '/' + raw_name).constData(), &copied) == 0);
    QCOMPARE(qint64(copied.st_size), qint64(small_jpeg().size()));
    // QTemporaryDir removes by decoded names, which cannot reach these files.
    ::unlink((folder + '/' + raw_name).constData());
    ::unlink((QFile::encodeName(output) + '/' + raw_name).constData());
}

QTEST_GUILESS_MAIN(HostileFilesTest)
#include "hostile_files_test.moc"
