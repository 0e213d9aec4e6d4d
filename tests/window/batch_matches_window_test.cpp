// The batch tool prints the very lines the window's message area shows for the same folder,
// in the same order: scores, rejections, failures, the copy log and the closing line.
#include "tests/support/cascade.h"
#include "tests/support/test_data.h"
#include "window/my_main_form.h"
#include "window_fixture.h"

#include <QPointer>
#include <QProcess>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <memory>

namespace {

constexpr int run_timeout_ms = 300000;
const QString finished = QString::fromUtf8("已完成!");

} // namespace

class BatchMatchesWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void batch_output_equals_window_lines();
};

void BatchMatchesWindowTest::batch_output_equals_window_lines()
{
    TemporaryWorkingDirectory work_dir;
    QVERIFY(work_dir.isValid());
    QVERIFY(install_test_model(work_dir.path()));
    std::string cascade_error;
    QVERIFY2(test_support::install_cascade(".", cascade_error), cascade_error.c_str());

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
        window->show();
        window->inputtextEdit->setPlainText(photos);
        window->outputtextEdit->setPlainText(output);
        window->spinBox->setValue(2);
        window->start();
        QTRY_VERIFY_WITH_TIMEOUT(message_lines(*window).contains(finished), run_timeout_ms);
        window_lines = message_lines(*window);
    }
    QCOMPARE(window_lines.size(), 6 + 1 + 2 + 1);

    QProcess batch;
    batch.setWorkingDirectory(work_dir.path());
    batch.start(QStringLiteral(TARNOVEL_BINARY_DIR "/tarnovel-batch"),
                {QStringLiteral("--images"), photos, QStringLiteral("--output"), output, QStringLiteral("--count"),
                 QStringLiteral("2")});
    QVERIFY(batch.waitForFinished(run_timeout_ms));
    QCOMPARE(batch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(batch.exitCode(), 0);
    QString printed = QString::fromUtf8(batch.readAllStandardOutput());
    if (printed.endsWith(QLatin1Char('\n'))) {
        printed.chop(1);
    }
    QCOMPARE(printed.split(QLatin1Char('\n')), window_lines);
}

QTEST_MAIN(BatchMatchesWindowTest)
#include "batch_matches_window_test.moc"
