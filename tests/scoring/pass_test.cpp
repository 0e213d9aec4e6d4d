// The scoring pass end to end: what it sends, in which order, with one worker and with many.
#include "scoring/folder_listing.h"
#include "scoring/inference.h"
#include "scoring/model_cache.h"
#include "scoring/photo_scoring.h"
#include "scoring/task_pool.h"
#include "signal_log.h"
#include "test_support.h"
#include "tests/support/cascade.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cstring>
#include <future>

using namespace scoring_test;

// Runs small folders of photos through the scoring pass and compares the signals it sends, mostly
// as whole event logs. Each test, and each row of a _data slot, gets its own workspace: init()
// enters it and cleanup() leaves it. The model files at param_ and bin_ give every photo 3.7 until
// a test replaces them, which it must do before the pass whose scores it wants changed. Where
// worker counts, lent threads or models loaded ahead are tested, a plain run comes first and the
// others have to match it.
class PassTest : public QObject, private PassWorkspace
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void emptyFolderSendsOnlyDone();
    void photosAndATextFileGiveOneResultAndOneProgressEach();
    void constantModelScoresEveryPhoto();
    void replacingModelFilesChangesScoresFromTheNextPhoto_data();
    void replacingModelFilesChangesScoresFromTheNextPhoto();
    void signalsAreTheSameWithOneWorkerAndWithMany_data();
    void signalsAreTheSameWithOneWorkerAndWithMany();
    void networkOnLentThreadsGivesTheSameScore_data();
    void networkOnLentThreadsGivesTheSameScore();
    void folderAndPhotoNamesWithSpacesAndNonAsciiCharacters();
    void stopSendsNothingMore();
    void runsOnItsOwnThreadWithQueuedDelivery();
    void cascadeServedByOpenCvIsToldOnceAndScoresTheSame();
    void checkedModelsServeTheFirstLoadWhileUnchanged_data();
    void checkedModelsServeTheFirstLoadWhileUnchanged();
    void passFromCheckedModelsSendsWhatItsOwnLoadSends();
    void earlyFacesGiveWhatTheModelsGive();

private:
    QString make_folder(const QString& name);
    // Puts the model `model` names in place of the workspace's: "mean colour", "shipped" (the
    // program's own, committed) or the relative name of a pair in the test data.
    bool use_model(const QString& model);
};

void PassTest::init()
{
    const QString problem = enter();
    // A failure in init() makes QtTest skip the test body, so no test runs in a half-made
    // workspace.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void PassTest::cleanup()
{
    // QtTest calls this after the body even when a failed check returned from it early, so the
    // tests need no clean-up of their own on failure.
    leave();
}

QString PassTest::make_folder(const QString& name)
{
    QString folder = work_->filePath(name);
    if (!QDir().mkpath(folder)) {
        // QVERIFY returns without a value and so cannot be used in a function that returns a
        // string; qFatal ends the program instead. A folder that already exists is no error for
        // mkpath.
        qFatal("cannot make a folder");
    }
    return folder;
}

// Returns false when the model is not found or a file cannot be replaced. The workspace may then
// hold only part of a pair, so callers must check the result.
bool PassTest::use_model(const QString& model)
{
    if (model == QStringLiteral("mean colour")) {
        return write_mean_colour_model(param_, bin_);
    }
    QString from = model;
    if (model == QStringLiteral("shipped")) {
        from = QStringLiteral(TARNOVEL_SOURCE_DIR "/assets/models/model.ncnn");
    } else {
        const test_data::Found param = test_data::find((model + QStringLiteral(".param")).toStdString());
        if (!param) {
            return false;
        }
        // Only the .param file is looked up. Cutting its suffix leaves the common stem, to which
        // the copies below add .param and .bin.
        from = QString::fromStdString(param.path).chopped(int(std::strlen(".param")));
    }
    // QFile::copy refuses to overwrite, so the old pair has to go first.
    return QFile::remove(param_) && QFile::remove(bin_) && QFile::copy(from + QStringLiteral(".param"), param_) &&
           QFile::copy(from + QStringLiteral(".bin"), bin_);
}

void PassTest::emptyFolderSendsOnlyDone()
{
    // Four workers with nothing to do must still end the pass with its done signal.
    const SignalLog log = run_pass(make_folder(QStringLiteral("empty")), 4);
    QCOMPARE(log.events, QStringList{QStringLiteral("done")});
}

void PassTest::photosAndATextFileGiveOneResultAndOneProgressEach()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"chelsea.png", "rocket.jpg", "2008_007676.jpg", "anne_helene.jpg"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("notes.txt")), "not a photo"));

    const SignalLog log = run_pass(folder, 3);
    QCOMPARE(log.texts.size(), 5);
    // The text file counts as an entry like the photos, so five entries give steps of 20.
    QCOMPARE(log.percents, (QVector<int>{20, 40, 60, 80, 100}));
    QCOMPARE(log.done, 1);
    QCOMPARE(log.events.last(), QStringLiteral("done"));
    // Each result is followed by its progress report, in the order the folder lists.
    const QStringList listed = scoring::list_folder(folder).names;
    // Entry i has its result at 2 * i and its progress at 2 * i + 1; the five entries fill places
    // 0 to 9 and done comes at 10.
    for (int i = 0; i < 5; ++i) {
        QVERIFY(log.events[2 * i].startsWith(QStringLiteral("result ")));
        QVERIFY(log.events[2 * i + 1].startsWith(QStringLiteral("percent ")));
        const QString& name = listed[i];
        if (name == QStringLiteral("notes.txt")) {
            QCOMPARE(log.texts[i],
                     QString::fromUtf8("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，notes.txt读取失败!"));
            // An entry that cannot be scored carries its message in place of the name, and -1 as
            // its score.
            QCOMPARE(log.scores[i], -1.0);
        } else {
            QCOMPARE(log.texts[i], name);
            QVERIFY(log.scores[i] > 0.0);
        }
    }
}

void PassTest::constantModelScoresEveryPhoto()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"grace_hopper.jpg", "coffee.png", "camera.png", "tulips_alpha.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    const SignalLog log = run_pass(folder, 2);
    QCOMPARE(log.scores.size(), 4);
    for (double score : log.scores) {
        // 3.7 has no exact float; the nearest one widens to 3.700000047683716. A plain 3.7 would
        // fail here, because QCOMPARE allows doubles a relative difference of only about 1e-12.
        QCOMPARE(score, 3.700000047683716);
        QCOMPARE(score, static_cast<double>(3.7f));
    }
}

void PassTest::replacingModelFilesChangesScoresFromTheNextPhoto_data()
{
    // Rewriting in place keeps the file and changes its contents, while renaming puts a different
    // file at the same path. The pass has to notice both.
    QTest::addColumn<bool>("rename_over");
    QTest::addColumn<int>("workers");
    QTest::newRow("rewritten in place, 1 worker") << false << 1;
    QTest::newRow("rewritten in place, 4 workers") << false << 4;
    QTest::newRow("renamed over, 1 worker") << true << 1;
    QTest::newRow("renamed over, 4 workers") << true << 4;
}

void PassTest::replacingModelFilesChangesScoresFromTheNextPhoto()
{
    QFETCH(bool, rename_over);
    QFETCH(int, workers);
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"chelsea.png", "rocket.jpg", "coffee.png", "skagen.jpg", "donna_2.jpg"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    // The worker count comes from the environment, so it is set before the pass object exists.
    qputenv("TARNOVEL_SCORING_THREADS", QByteArray::number(workers));
    Inference inference(folder, param_, bin_);
    SignalLog log;
    // Declared after the log and the pass, so it is destroyed first and takes its connections with
    // it before the objects they use are gone.
    QObject context;
    log.attach(inference, &context);
    connect(
        &inference, &Inference::result_signal, &context,
        [&](const QString&, double) {
            // The log was attached first and Qt calls slots in the order of connection, so the log
            // already holds this result. A size of 1 means the first photo has just been reported,
            // and the swap happens only then.
            if (log.scores.size() != 1) {
                return;
            }
            if (rename_over) {
                const QString new_param = work_->filePath(QStringLiteral("new.param"));
                const QString new_bin = work_->filePath(QStringLiteral("new.bin"));
                QVERIFY(write_constant_model(new_param, new_bin, 5.5f));
                // The C rename replaces an existing target in one step; QFile::rename would
                // refuse.
                QVERIFY(::rename(QFile::encodeName(new_param), QFile::encodeName(param_)) == 0);
                QVERIFY(::rename(QFile::encodeName(new_bin), QFile::encodeName(bin_)) == 0);
            } else {
                QVERIFY(write_constant_model(param_, bin_, 5.5f));
            }
        },
        Qt::DirectConnection);
    // Runs the pass on this thread. The direct connection makes the swap happen inside the first
    // result's emit, before run() can go on to the second.
    inference.run();

    QCOMPARE(log.scores.size(), 5);
    QCOMPARE(log.scores[0], static_cast<double>(3.7f));
    // With four workers, later photos may already be under way when the files change. Their
    // results must come from the new model all the same.
    for (int i = 1; i < 5; ++i) {
        QCOMPARE(log.scores[i], static_cast<double>(5.5f));
    }
}

void PassTest::signalsAreTheSameWithOneWorkerAndWithMany_data()
{
    QTest::addColumn<QString>("model");
    // bar55.jpg has three faces whose order the detector's own thread pool changes from run
    // to run; a model that reads the mean colour of the crop sees which one was taken.
    QTest::newRow("mean colour") << QStringLiteral("mean colour");
    // Real networks, whose last photos run on the threads the others left idle.
    QTest::newRow("shipped model") << QStringLiteral("shipped");
    QTest::newRow("score_resnet18") << QStringLiteral("nn-conformance/score_resnet18");
}

void PassTest::signalsAreTheSameWithOneWorkerAndWithMany()
{
    QFETCH(QString, model);
    // Only models from the test data need the lookup; the other two names are resolved by
    // use_model() without it.
    if (model.startsWith(QStringLiteral("nn-conformance/"))) {
        TARNOVEL_QTEST_DATA(param, (model + QStringLiteral(".param")).toStdString());
    }
    QVERIFY(use_model(model));
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"bar55.jpg", "2008_007676.jpg", "grace_hopper.jpg", "coffee.png", "astronaut.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("readme.txt")), "text"));

    const SignalLog reference = run_pass(folder, 1);
    // Five photos and the text file, which is reported too.
    QCOMPARE(reference.scores.size(), 6);
    QCOMPARE(reference.done, 1);
    // The counts 4 and 2 come twice to catch differences between runs as well as between counts,
    // and 8 is more workers than there are entries.
    for (int workers : {2, 4, 8, 4, 2}) {
        const SignalLog log = run_pass(folder, workers);
        QCOMPARE(log.events, reference.events);
    }
}

namespace {

// Lends a fixed number of threads, and counts what is still on loan.
class FixedLender : public scoring::IdleThreads
{
public:
    explicit FixedLender(int threads) : threads_(threads) {}
    // Grants at most threads_, whatever was asked: a lender of 3 asked for 7 gives 3. What is
    // already on loan is not deducted, so a second call before the return is granted as much
    // again.
    int borrow(int most) override
    {
        const int count = std::min(most, threads_);
        on_loan_ += count;
        return count;
    }
    void give_back(int count) override { on_loan_ -= count; }

    int on_loan() const { return on_loan_; }

private:
    const int threads_;
    // A plain int without a lock: borrow() and give_back() must not run at the same time on
    // different threads.
    int on_loan_ = 0;
};

} // namespace

void PassTest::networkOnLentThreadsGivesTheSameScore_data()
{
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("photo");
    QTest::newRow("shipped model, bar55.jpg") << QStringLiteral("shipped") << QStringLiteral("bar55.jpg");
    QTest::newRow("shipped model, grace_hopper.jpg") << QStringLiteral("shipped") << QStringLiteral("grace_hopper.jpg");
    QTest::newRow("score_resnet18, bar55.jpg")
        << QStringLiteral("nn-conformance/score_resnet18") << QStringLiteral("bar55.jpg");
}

// A network given threads the pass had idle scores exactly as on its own thread, and the loan
// ends with the run.
void PassTest::networkOnLentThreadsGivesTheSameScore()
{
    QFETCH(QString, model);
    QFETCH(QString, photo);
    if (model.startsWith(QStringLiteral("nn-conformance/"))) {
        TARNOVEL_QTEST_DATA(param, (model + QStringLiteral(".param")).toStdString());
    }
    TARNOVEL_QTEST_DATA(path, (QStringLiteral("photos/") + photo).toStdString());
    QVERIFY(use_model(model));
    scoring::ModelCache cache(param_, bin_, QString::fromLatin1(scoring::cascade_file));
    const std::shared_ptr<const scoring::Models> models = cache.refresh();
    QVERIFY2(models->network.net, qPrintable(models->network.error));
    // One probe serves every prediction below, so the runs differ only in the threads they are
    // lent. The cast matters: shifting a plain int by 32 is undefined.
    const scoring::PhotoProbe probe = scoring::probe_photo(path, int64_t(1) << 32);
    QVERIFY2(probe.error.isEmpty(), qPrintable(probe.error));
    // The reference run, with no lender at all.
    const scoring::Prediction alone = scoring::predict_probed(path, probe, *models);
    QCOMPARE(alone.problem, scoring::Problem::none);
    for (int lent : {1, 2, 3}) {
        FixedLender lender(lent);
        const scoring::Prediction helped =
            scoring::predict_probed(path, probe, *models, nullptr, nullptr, nullptr, false, &lender);
        QCOMPARE(helped.problem, scoring::Problem::none);
        QCOMPARE(helped.score, alone.score);
        QCOMPARE(helped.terms, alone.terms);
        // Checked as soon as the prediction returns: whatever it borrowed must be back by then,
        // not at some later time.
        QCOMPARE(lender.on_loan(), 0);
    }
}

void PassTest::folderAndPhotoNamesWithSpacesAndNonAsciiCharacters()
{
    const QString folder = make_folder(QString::fromUtf8("照片 文件夹"));
    SCORING_COPY_PHOTO_AS(QStringLiteral("grace_hopper.jpg"), folder, QString::fromUtf8("人像 一.jpg"));
    SCORING_COPY_PHOTO_AS(QStringLiteral("coffee.png"), folder, QString::fromUtf8("café au lait.PNG"));
    // The folder is given once without and once with a trailing separator, and both forms must
    // find the same two photos.
    for (const QString& text : {folder, folder + QDir::separator()}) {
        qputenv("TARNOVEL_SCORING_THREADS", "2");
        Inference inference(text, param_, bin_);
        SignalLog log;
        QObject context;
        log.attach(inference, &context);
        inference.run();
        QCOMPARE(log.scores, (QVector<double>{3.7f, 3.7f}));
        QStringList names = log.texts;
        // Sorted because this test is about names, not about the order of the folder listing. The
        // Latin name sorts before the Chinese one by code unit.
        names.sort();
        QCOMPARE(names, (QStringList{QString::fromUtf8("café au lait.PNG"), QString::fromUtf8("人像 一.jpg")}));
    }
}

void PassTest::stopSendsNothingMore()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"chelsea.png", "rocket.jpg", "coffee.png", "skagen.jpg", "donna_2.jpg", "bar55.jpg"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    qputenv("TARNOVEL_SCORING_THREADS", "2");
    Inference inference(folder, param_, bin_);
    SignalLog log;
    QObject context;
    log.attach(inference, &context);
    // The direct connection calls stop() inside the emit of the first result. A queued call would
    // wait for an event loop that run() is keeping from turning, and would come too late.
    connect(
        &inference, &Inference::result_signal, &context, [&inference](const QString&, double) { inference.stop(); },
        Qt::DirectConnection);
    inference.run();
    // The entry whose result was sent still gets its progress report; nothing follows.
    QCOMPARE(log.events.size(), 2);
    QVERIFY(log.events[0].startsWith(QStringLiteral("result ")));
    QVERIFY(log.events[1].startsWith(QStringLiteral("percent ")));
    // A stopped pass does not report itself as done, so a receiver cannot take a partial run for a
    // complete one.
    QCOMPARE(log.done, 0);
}

void PassTest::runsOnItsOwnThreadWithQueuedDelivery()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"chelsea.png", "rocket.jpg", "coffee.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_file(QDir(folder).filePath(QStringLiteral("a.gif")), "GIF89a"));
    qputenv("TARNOVEL_SCORING_THREADS", "3");
    QThread thread;
    // Created without a parent, because Qt does not move an object that has one to another thread.
    // The connection to finished below takes over its deletion.
    auto* inference = new Inference(folder, param_, bin_);
    inference->moveToThread(&thread);
    // The pass now lives in the new thread, so started runs it there and not in the test's thread.
    connect(&thread, &QThread::started, inference, &Inference::run);
    connect(&thread, &QThread::finished, inference, &QObject::deleteLater);
    QThread* sender_thread = nullptr;
    // A direct slot runs on the thread that emits, which is how the test learns where the signal
    // was sent from.
    connect(
        inference, &Inference::result_signal, this,
        [&sender_thread](const QString&, double) { sender_thread = QThread::currentThread(); }, Qt::DirectConnection);
    QStringList received; // queued to this thread, in the order sent
    // The receiver lives in the test's thread, so these calls are queued to it. Only this thread
    // touches the list, and it needs no lock.
    connect(inference, &Inference::result_signal, this,
            [&received](const QString& text, double) { received << QStringLiteral("result ") + text; });
    connect(inference, &Inference::percent_signal, this,
            [&received](int percent) { received << QStringLiteral("percent %1").arg(percent); });
    // Set up before the thread starts, so that even a very quick pass cannot finish unseen. wait()
    // then runs this thread's event loop, which also delivers the queued signals.
    QSignalSpy done(inference, &Inference::done_signal);
    thread.start();
    QVERIFY(done.wait(60000));
    // Delivers whatever is still queued for this thread when wait() returns; the counts below
    // would otherwise depend on timing.
    QCoreApplication::processEvents();
    thread.quit();
    // A QThread must have finished before it is destroyed. Joining it also makes sender_thread
    // safe to read below.
    QVERIFY(thread.wait(10000));
    QCOMPARE(sender_thread, &thread);
    QCOMPARE(received.size(), 8);
    const QStringList listed = scoring::list_folder(folder).names;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(received[2 * i].startsWith(QStringLiteral("result ")));
        // Contains, not equals: the text for a.gif is a message with the name inside it.
        QVERIFY(received[2 * i].contains(listed[i]));
        QCOMPARE(received[2 * i + 1], QStringLiteral("percent %1").arg(scoring::percent_done(i, 4)));
    }
}

// A cascade the program's detector does not take itself: one line says why, before the first
// photo, and every photo then gets what it gets with the shipped cascade (faces included: the
// model's score follows the face's colours).
void PassTest::cascadeServedByOpenCvIsToldOnceAndScoresTheSame()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"bar55.jpg", "2008_007676.jpg", "chelsea.png", "anne_helene.jpg"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_mean_colour_model(param_, bin_));
    // The reference run has to come before the cascade in the work directory is overwritten below.
    const SignalLog shipped = run_pass(folder, 3);

    const std::string fallback = test_support::fallback_cascade_text();
    QVERIFY(!fallback.empty());
    QVERIFY(write_file(QString::fromLatin1(test_support::cascade_in_work_dir), QByteArray::fromStdString(fallback)));
    const SignalLog served = run_pass(folder, 3);

    // Just one more event: the note is sent as a result without a progress report, so the
    // percentages still count photos only.
    QCOMPARE(served.events.size(), shipped.events.size() + 1);
    QVERIFY2(served.texts[0].startsWith(QString::fromUtf8("人脸检测改用OpenCV自带的检测器：")) &&
                 served.texts[0].contains(QStringLiteral("tilted")),
             qPrintable(served.texts[0]));
    QCOMPARE(served.scores[0], -1.0);
    // With the note taken off the front, everything else must match, in content and in order.
    QCOMPARE(served.events.mid(1), shipped.events);
    QCOMPARE(served.texts.count(served.texts[0]), 1);
}

namespace {

// Wraps finished models as a check that is already complete, so the cache never has to wait for
// it. The shared future keeps the value after the local promise is gone.
scoring::PendingCheck ready(std::shared_ptr<const scoring::CheckedModels> checked)
{
    std::promise<std::shared_ptr<const scoring::CheckedModels>> promise;
    promise.set_value(std::move(checked));
    return promise.get_future().share();
}

} // namespace

void PassTest::checkedModelsServeTheFirstLoadWhileUnchanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("network_taken");
    QTest::addColumn<bool>("faces_taken");
    // The network and the face detector are judged separately: a change to one must not cost the
    // other its ready-made copy.
    QTest::newRow("nothing changed") << QString() << true << true;
    QTest::newRow("network renamed over") << QStringLiteral("network") << false << true;
    QTest::newRow("cascade renamed over") << QStringLiteral("cascade") << true << false;
    QTest::newRow("other network path") << QStringLiteral("network path") << false << true;
}

void PassTest::checkedModelsServeTheFirstLoadWhileUnchanged()
{
    QFETCH(QString, change);
    QFETCH(bool, network_taken);
    QFETCH(bool, faces_taken);
    const QString cascade = QString::fromLatin1(test_support::cascade_in_work_dir);
    QString checked_param = param_;
    if (change == QStringLiteral("network path")) {
        checked_param = work_->filePath(QStringLiteral("other.param"));
        // The copy has the same contents under another name. The check must still be turned down,
        // since it was made for a different path.
        QVERIFY(QFile::copy(param_, checked_param));
    }
    const std::shared_ptr<const scoring::CheckedModels> checked =
        scoring::read_checked_models(checked_param, bin_, cascade);
    QVERIFY2(checked->network.net && checked->faces.finder, qPrintable(checked->network.error + checked->faces.error));
    // A file replaced after the check is a new file (a rename gives it a new identity).
    if (change == QStringLiteral("network")) {
        const QString new_param = work_->filePath(QStringLiteral("new.param"));
        const QString new_bin = work_->filePath(QStringLiteral("new.bin"));
        QVERIFY(write_constant_model(new_param, new_bin, 5.5f));
        QVERIFY(::rename(QFile::encodeName(new_param), QFile::encodeName(param_)) == 0);
        QVERIFY(::rename(QFile::encodeName(new_bin), QFile::encodeName(bin_)) == 0);
    } else if (change == QStringLiteral("cascade")) {
        const QString copy = work_->filePath(QStringLiteral("cascade.xml"));
        // Here too the contents stay the same and only the file's identity changes, which is
        // enough for the cascade to be read again.
        QVERIFY(QFile::copy(cascade, copy));
        QVERIFY(::rename(QFile::encodeName(copy), QFile::encodeName(cascade)) == 0);
    }

    scoring::ModelCache cache(param_, bin_, cascade, {}, ready(checked));
    const std::shared_ptr<const scoring::Models> first = cache.refresh();
    QVERIFY2(first->network.net && first->faces.finder, qPrintable(first->network.error + first->faces.error));
    // Compares pointers, not contents: the same object means the check's copy was taken, a
    // different one that the cache read the files itself.
    QCOMPARE(first->network.net == checked->network.net, network_taken);
    QCOMPARE(first->faces.finder == checked->faces.finder, faces_taken);
    // Taken or read, the first call's models; the next call keeps them.
    QCOMPARE(first->generation, 0);
    // Nothing changed since the first call, so the second must return the very same object and not
    // load again.
    QCOMPARE(cache.refresh(), first);
}

void PassTest::passFromCheckedModelsSendsWhatItsOwnLoadSends()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"bar55.jpg", "chelsea.png", "anne_helene.jpg"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_mean_colour_model(param_, bin_));
    // A cascade served by OpenCV: its note must still come once, first, from the pass.
    const std::string fallback = test_support::fallback_cascade_text();
    QVERIFY(!fallback.empty());
    const QString cascade = QString::fromLatin1(test_support::cascade_in_work_dir);
    QVERIFY(write_file(cascade, QByteArray::fromStdString(fallback)));
    const SignalLog own = run_pass(folder, 3);

    scoring::PassOptions options;
    options.workers = 3;
    // Still being read when the pass starts, as in the batch tool.
    options.checked_models =
        std::async(std::launch::async, scoring::read_checked_models, param_, bin_, cascade).share();
    // The launch::async policy starts reading on another thread at once; a deferred call would not
    // begin until the pass asked for the result. The test holds whichever of the two is ready
    // first.
    const SignalLog taken = run_pass(folder, options);

    QCOMPARE(taken.events, own.events);
    QCOMPARE(taken.texts, own.texts);
    QCOMPARE(taken.scores, own.scores);
    // The note about the cascade must not be lost because the pass did not load it, nor come
    // twice.
    QCOMPARE(taken.texts.count(own.texts[0]), 1);
}

void PassTest::earlyFacesGiveWhatTheModelsGive()
{
    const QString folder = make_folder(QStringLiteral("photos"));
    for (const char* photo : {"bar55.jpg", "anne_helene.jpg", "chelsea.png"}) {
        SCORING_COPY_PHOTO(QString::fromLatin1(photo), folder);
    }
    QVERIFY(write_mean_colour_model(param_, bin_));
    const QString cascade = QString::fromLatin1(test_support::cascade_in_work_dir);
    const QString other = QDir(work_->path()).filePath(QStringLiteral("other_cascade.xml"));
    QVERIFY(write_file(other, QByteArray::fromStdString(test_support::fallback_cascade_text())));
    // The reference: no check is handed over, so the pass loads the network and the cascade
    // itself.
    const SignalLog own = run_pass(folder, 3);

    // The detector a photo searches with while the network loads: the check's own read of the
    // cascade; another read of the same file; the read of another file (the models' detector
    // then searches again).
    enum class Early
    {
        same_read,
        another_read,
        another_file
    };
    for (const Early early : {Early::same_read, Early::another_read, Early::another_file}) {
        // One check gives two results, the complete models and the face detector alone, so a pass
        // can start looking for faces while the network is still loading.
        scoring::ModelCheck check = scoring::start_model_check(param_, bin_, cascade);
        scoring::PassOptions options;
        options.workers = 3;
        options.checked_models = check.models;
        options.checked_faces = check.faces;
        // The other two cases swap only the early detector; the models keep coming from the check
        // of the right cascade.
        if (early != Early::same_read) {
            const QString path = early == Early::another_read ? cascade : other;
            options.checked_faces = std::async(std::launch::async, scoring::load_face_finder, path).share();
        }
        const SignalLog taken = run_pass(folder, options);
        // In the last case the early detector comes from the wrong cascade, so faces it finds must
        // not reach the scores. The mean colour model would show it, as its score depends on the
        // crop.
        QCOMPARE(taken.events, own.events);
        QCOMPARE(taken.texts, own.texts);
        QCOMPARE(taken.scores, own.scores);
    }
}

// Runs the tests under a QCoreApplication, so they need no display. The include below is needed
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(PassTest)
#include "pass_test.moc"
