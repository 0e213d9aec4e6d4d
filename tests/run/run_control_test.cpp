// The run control on its own, as the batch tool drives it: the scoring pass, the one score rule,
// then the copy pass with the inputs given when scoring is done.
#include "run/run_control.h"
#include "tests/support/cascade.h"
#include "tests/window/window_fixture.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

constexpr int run_timeout_ms = 300000;

} // namespace

class RunControlTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void record_result_keeps_only_scores_data();
    void record_result_keeps_only_scores();
    void scoring_then_copy_without_a_window();

private:
    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
};

void RunControlTest::init()
{
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
}

void RunControlTest::cleanup()
{
    work_dir.reset();
}

void RunControlTest::record_result_keeps_only_scores_data()
{
    QTest::addColumn<double>("out");
    QTest::addColumn<bool>("recorded");
    QTest::newRow("score") << 3.14159 << true;
    QTest::newRow("zero") << 0.0 << true;
    QTest::newRow("negative score") << -0.5 << false;
    QTest::newRow("message-only result") << -1.0 << false;
}

void RunControlTest::record_result_keeps_only_scores()
{
    QFETCH(double, out);
    QFETCH(bool, recorded);
    QObject owner;
    RunControl control(&owner);
    control.record_result(QStringLiteral("photo.jpg"), out);
    QCOMPARE(control.score_table().size(), recorded ? 1 : 0);
}

void RunControlTest::scoring_then_copy_without_a_window()
{
    QVERIFY(install_test_model(work_dir->path()));
    std::string cascade_error;
    QVERIFY2(test_support::install_cascade(".", cascade_error), cascade_error.c_str());
    const QString photos = work_dir->file_path(QStringLiteral("photos"));
    const QString output = work_dir->file_path(QStringLiteral("best"));
    QVERIFY(QDir().mkpath(photos));
    QVERIFY(QDir().mkpath(output));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/bright.png"), 220));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/dark.bmp"), 30));
    QFile notes(photos + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    QObject owner;
    RunControl control(&owner);
    QStringList results;
    QObject::connect(&control, &RunControl::result_signal, &owner, [&](const QString& img_name, double out) {
        results << img_name;
        control.record_result(img_name, out);
    });
    QObject::connect(&control, &RunControl::scoring_done_signal, &owner,
                     [&] { control.start_copy(photos, output, 1); });
    QSignalSpy logs(&control, &RunControl::log_signal);
    QSignalSpy done(&control, &RunControl::done_signal);

    const QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    control.start_scoring(photos, settings.value(QStringLiteral("model/param")).toString(),
                          settings.value(QStringLiteral("model/bin")).toString());
    QVERIFY(done.wait(run_timeout_ms));

    QCOMPARE(results.size(), 3);
    QCOMPARE(control.score_table().size(), 2);
    const RankedList ranked = done.first().first().value<RankedList>();
    QCOMPARE(ranked.size(), 2);
    QCOMPARE(ranked.first().name, QStringLiteral("bright.png"));
    QCOMPARE(logs.size(), 1);
    QCOMPARE(QDir(output).entryList(QDir::Files), QStringList{QStringLiteral("bright.png")});
}

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
