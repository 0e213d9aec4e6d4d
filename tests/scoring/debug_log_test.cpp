// What the decoders say about a damaged photo reaches stderr only with TARNOVEL_DEBUG set; the
// user's line is the program's own either way. Runs the batch tool, since the switch is read
// once per process.
#include "photo_fixtures.h"
#include "test_support.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

using namespace scoring_test;

// Runs the batch tool as a child process on one truncated JPEG and looks at its two output
// streams. Standard output must carry the program's own line in each row, while the decoder's text
// may appear on standard error only when the row switches the log on. Each row gets a new process
// with its own environment, in a workspace that init enters and cleanup leaves.
class DebugLogTest : public QObject, private PassWorkspace
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(enter().isEmpty()); }
    void cleanup() { leave(); }
    void libraryTextOnlyInTheDebugLog_data();
    void libraryTextOnlyInTheDebugLog();
};

void DebugLogTest::libraryTextOnlyInTheDebugLog_data()
{
    QTest::addColumn<QString>("debug");
    QTest::addColumn<bool>("logged");
    // An empty value stands for a variable that is not set at all.
    QTest::newRow("debug log off") << QString() << false;
    QTest::newRow("debug log off with 0") << QStringLiteral("0") << false;
    QTest::newRow("debug log on") << QStringLiteral("1") << true;
}

void DebugLogTest::libraryTextOnlyInTheDebugLog()
{
    QFETCH(QString, debug);
    QFETCH(bool, logged);
    const QString images = work_->filePath(QStringLiteral("photos"));
    const QString output = work_->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(images));
    QVERIFY(QDir().mkpath(output));
    // 1500 bytes keep the header readable and lose picture data, which leads to the message about
    // incomplete data.
    QVERIFY(
        write_file(QDir(images).filePath(QStringLiteral("broken.jpg")), encoded(fixture_picture(), ".jpg").left(1500)));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value inherited from the calling shell cannot turn the log on in
    // the "off" row.
    environment.remove(QStringLiteral("TARNOVEL_DEBUG"));
    if (!debug.isEmpty()) {
        environment.insert(QStringLiteral("TARNOVEL_DEBUG"), debug);
    }
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work_->path());
    process.start(QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch"),
                  {QStringLiteral("--images"), images, QStringLiteral("--output"), output, QStringLiteral("--count"),
                   QStringLiteral("1"), QStringLiteral("--param"), param_, QStringLiteral("--bin"), bin_});
    // False as well if the tool never started, so a missing binary fails here.
    QVERIFY(process.waitForFinished(120000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(out.contains(QString::fromUtf8("broken.jpg读取失败：图片已损坏（数据不完整，文件提前结束）!")),
             qPrintable(out));
    QVERIFY2(!out.contains(QLatin1String("Premature")) && !out.contains(QLatin1String("Corrupt")), qPrintable(out));
    // Compared with the flag, so the text must be present when logging is on and absent when it is
    // off.
    QCOMPARE(errors.contains(QLatin1String("Premature end of JPEG file")), logged);
    QCOMPARE(errors.contains(QLatin1String("tarnovel: ")), logged);
}

QTEST_GUILESS_MAIN(DebugLogTest)
#include "debug_log_test.moc"
