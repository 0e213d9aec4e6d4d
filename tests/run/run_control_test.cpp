// The run control on its own, as the batch tool drives it: the scoring pass, the recorded
// scores, then the copy pass with the inputs its owner gives when scoring is done.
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

// An upper limit and not a delay: the wait ends as soon as the run signals that it is done.
constexpr int run_timeout_ms = 300000;

} // namespace

class RunControlTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scoring_then_copy_without_a_window();

private:
    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
};

void RunControlTest::init()
{
    // Each test gets its own directory. The relative paths used later, "." and config.ini, rely on
    // it being the current one.
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
}

void RunControlTest::cleanup()
{
    work_dir.reset();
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
    // The two greys are far apart so that the expected ranking, bright before dark, is not a close
    // call.
    QVERIFY(write_grey_photo(photos + QStringLiteral("/bright.png"), 220));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/dark.bmp"), 30));
    // An empty text file among the photos: it must be reported as a result without getting a
    // score.
    QFile notes(photos + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    // Declared before the control, so it is destroyed after it.
    QObject owner;
    int requests = 0;
    // Supplies the copy inputs on demand and counts how often it is asked. A count of 1 means that
    // only the best photo may be copied.
    RunControl control(&owner, [&] {
        ++requests;
        CopyRequest request;
        request.dir = photos;
        request.dst = output;
        request.count = 1;
        return request;
    });
    QStringList results;
    QObject::connect(&control, &RunControl::result_signal, &owner,
                     [&](const QString& img_name, double) { results << img_name; });
    // The spies are attached before the run starts, so no early signal is missed.
    QSignalSpy logs(&control, &RunControl::log_signal);
    QSignalSpy done(&control, &RunControl::done_signal);

    // The model paths come from the config.ini in the working directory, so the test model has to
    // be installed before this.
    const QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    control.start_scoring(photos, settings.value(QStringLiteral("model/param")).toString(),
                          settings.value(QStringLiteral("model/bin")).toString());
    // Runs the event loop while waiting, and gives false if the time runs out.
    QVERIFY(done.wait(run_timeout_ms));

    // Three results but two scores: notes.txt is announced, yet has no entry in the score table or
    // the ranking.
    QCOMPARE(results.size(), 3);
    QCOMPARE(control.score_table().size(), 2);
    const RankedList ranked = done.first().first().value<RankedList>();
    QCOMPARE(ranked.size(), 2);
    QCOMPARE(ranked.first().name, QStringLiteral("bright.png"));
    QCOMPARE(logs.size(), 1);
    // The inputs are asked for exactly once in the whole run.
    QCOMPARE(requests, 1);
    QVERIFY(control.every_pick_copied());
    QCOMPARE(control.copy_outcomes().size(), 1);
    QCOMPARE(control.copy_outcomes().first().kind, CopyOutcome::Kind::copied);
    // Looks at the folder itself, so a stray extra copy would fail here even if the recorded
    // outcomes were right.
    QCOMPARE(QDir(output).entryList(QDir::Files), QStringList{QStringLiteral("bright.png")});
}

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
