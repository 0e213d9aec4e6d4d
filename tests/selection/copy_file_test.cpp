// The ranking and copy pass: which photos are copied, the log lines, and the safe handling of
// output folders and photos that cannot take a copy.
#include "selection/copy_file.h"
#include "selection/message_lines.h"
#include "tests/support/qt/files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is part of the content, so a photo copied under another photo's name fails the
// comparison. For b.jpg this gives 15 + 5 + 3000 = 3020 bytes.
QByteArray photo_bytes(const QString& name)
{
    return QByteArray("photo bytes of ") + name.toUtf8() + QByteArray(3000, '\x7f');
}

// What one pass sent. `done` is true only when done_signal came exactly once; with no signal or
// with several it stays false and `ranked` stays empty.
struct Run
{
    QStringList lines;
    RankedList ranked;
    bool done = false;
};

// Runs the pass in this thread, so every signal has arrived when run() returns.
Run run_pass(CopyFile& pass)
{
    // Both spies must exist before run() starts, since a spy records only what is emitted after it
    // is connected.
    QSignalSpy lines(&pass, &CopyFile::result_signal);
    QSignalSpy done(&pass, &CopyFile::done_signal);
    pass.run();
    Run result;
    for (const QList<QVariant>& args : lines) {
        result.lines << args.at(0).toString();
    }
    if (done.count() == 1) {
        result.done = true;
        // The list travels as a QVariant, which works because initTestCase() has called
        // register_score_types() first.
        result.ranked = done.at(0).at(0).value<RankedList>();
    }
    return result;
}

// Keeps the order of the ranking, so comparing the result checks the ranks as well as the members.
QStringList names(const RankedList& ranked)
{
    QStringList out;
    for (const ScoreEntry& entry : ranked) {
        out << entry.name;
    }
    return out;
}

} // namespace

// QtTest calls init() before each test slot and again for each row of its _data slot, so every
// case starts with fresh folders and a fresh table. The tests mostly run a pass through run_pass()
// and then compare three things: the log lines, the ranked list and what lies in the output
// folder.
class CopyFileTest : public QObject
{
    Q_OBJECT

private:
    // One directory for the whole test object, holding a run-N folder per case. It is deleted with
    // the object, so no cleanup() slot is needed.
    QTemporaryDir root;
    int run_index = 0;
    QString images;
    QString output;
    ScoreTable three; // a.jpg 1.5, b.jpg 4.2, c.jpg 3.0, all present in `images`

    QString image(const QString& name) const { return QDir(images).filePath(name); }
    QString copied(const QString& name) const { return QDir(output).filePath(name); }
    // Lists hidden entries too, so that a temporary file with a leading dot left by a copy makes
    // the tests fail. Sorted by name, not by rank: expected lists must be written in that order.
    QStringList output_entries() const
    {
        return QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private slots:
    // Runs once, before the first init(). The spies and the queued connection in the thread test
    // carry RankedList through Qt's meta-type system, which must know the type by then.
    void initTestCase() { register_score_types(); }

    void init()
    {
        QVERIFY(root.isValid());
        // The counter goes up for each case, so the folders are run-1, run-2 and so on, and files
        // left by one case cannot satisfy or disturb another.
        const QString run = QStringLiteral("run-%1").arg(++run_index);
        QVERIFY(QDir(root.path()).mkpath(run + QStringLiteral("/images")));
        QVERIFY(QDir(root.path()).mkpath(run + QStringLiteral("/output")));
        images = QDir(root.path()).filePath(run + QStringLiteral("/images"));
        output = QDir(root.path()).filePath(run + QStringLiteral("/output"));
        // The same table object serves all cases, so the entries of the previous case must go
        // before the three are recorded again.
        three.clear();
        const QStringList files{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        // Recorded as a, b, c but ranked b (4.2), c (3.0), a (1.5): a pass that copied in table
        // order or name order would be caught.
        const double scores[] = {1.5, 4.2, 3.0};
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY(test_support::write_file(image(files[i]), photo_bytes(files[i])));
            three.record(files[i], scores[i]);
        }
    }

    // The counts cover zero, fewer than the photos, more than the photos and a negative number.
    // Asking for five of three copies all three, and -1 acts like 0.
    void copies_the_best_of_the_ranking_data()
    {
        QTest::addColumn<int>("copy_num");
        QTest::addColumn<QStringList>("copied_names");
        QTest::newRow("none") << 0 << QStringList();
        QTest::newRow("two of three") << 2 << QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
        QTest::newRow("five of three") << 5
                                       << QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg"),
                                                      QStringLiteral("a.jpg")};
        QTest::newRow("negative count") << -1 << QStringList();
    }

    // The count limits the copies and the log lines but not the list sent at the end: even with a
    // count of 0, done_signal carries all three photos in rank order.
    void copies_the_best_of_the_ranking()
    {
        QFETCH(int, copy_num);
        QFETCH(QStringList, copied_names);
        CopyFile pass(images, output, three, copy_num);
        const Run run = run_pass(pass);
        QStringList expected_lines;
        for (int i = 0; i < copied_names.size(); ++i) {
            const double score = copied_names[i] == QLatin1String("b.jpg")   ? 4.2
                                 : copied_names[i] == QLatin1String("c.jpg") ? 3.0
                                                                             : 1.5;
            // Ranks in the lines start at 1. In the row "two of three", b.jpg is expected with 4.2
            // and rank 1, then c.jpg with 3.0 and rank 2.
            expected_lines << copied_line(ScoreEntry{copied_names[i], score}, i + 1, output);
            QCOMPARE(test_support::read_file(copied(copied_names[i])), photo_bytes(copied_names[i]));
        }
        QCOMPARE(run.lines, expected_lines);
        // The loop above checks only the expected names; the number of entries shows that nothing
        // else was put into the folder.
        QCOMPARE(output_entries().size(), copied_names.size());
        QVERIFY(run.done);
        QCOMPARE(names(run.ranked),
                 (QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("a.jpg")}));
        QCOMPARE(run.ranked[0].score, 4.2);
    }

    // Other tests build their expected text with copied_line() itself, so a change of its wording
    // would pass there unnoticed. The literal here pins the words, the form of the score and the
    // rank.
    void log_line_has_the_exact_words()
    {
        CopyFile pass(images, output, three, 1);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines, QStringList{QStringLiteral("图片b.jpg分数为4.2分，排名第1，已复制到目录") + output});
    }

    // done_signal must come even when there is nothing to rank, so a receiver waiting for the end
    // of the pass still gets it, with an empty list.
    void empty_table_copies_nothing_and_sends_an_empty_list()
    {
        CopyFile pass(images, output, ScoreTable(), 5);
        const Run run = run_pass(pass);
        QVERIFY(run.lines.isEmpty());
        QVERIFY(run.done);
        QVERIFY(run.ranked.isEmpty());
        QVERIFY(output_entries().isEmpty());
    }

    // b.jpg is recorded before a.jpg, against the alphabet, so breaking the tie by name would
    // fail. With a count of 1 the tie also decides which photo is copied.
    void equal_scores_rank_in_table_order()
    {
        ScoreTable tie;
        tie.record(QStringLiteral("b.jpg"), 4.2);
        tie.record(QStringLiteral("a.jpg"), 4.2);
        CopyFile pass(images, output, tie, 1);
        const Run run = run_pass(pass);
        QCOMPARE(names(run.ranked), (QStringList{QStringLiteral("b.jpg"), QStringLiteral("a.jpg")}));
        QCOMPARE(output_entries(), QStringList{QStringLiteral("b.jpg")});
    }

    void replaces_a_photo_of_the_same_name()
    {
        QVERIFY(test_support::write_file(copied(QStringLiteral("b.jpg")), QByteArray("an older photo")));
        CopyFile pass(images, output, three, 1);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines.size(), 1);
        QCOMPARE(test_support::read_file(copied(QStringLiteral("b.jpg"))), photo_bytes(QStringLiteral("b.jpg")));
        QCOMPARE(output_entries(), QStringList{QStringLiteral("b.jpg")}); // no temporary file left
    }

    // Three modes that differ from one another, so one fixed mode for all copies cannot pass. Each
    // lets the owner read and write, which the test needs to open the photo after chmod.
    void keeps_permission_bits_not_times_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("0640") << 0640;
        QTest::newRow("0755") << 0755;
        QTest::newRow("0600") << 0600;
    }

    // The copy takes over the photo's permission bits but gets a new modification time.
    void keeps_permission_bits_not_times()
    {
        QFETCH(int, mode);
        const QString source = image(QStringLiteral("b.jpg"));
        QCOMPARE(::chmod(QFile::encodeName(source).constData(), static_cast<mode_t>(mode)), 0);
        QFile source_file(source);
        // setFileTime() needs an open file. ReadWrite does not truncate, so the photo keeps its
        // content.
        QVERIFY(source_file.open(QIODevice::ReadWrite));
        const QDateTime old_time(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
        QVERIFY(source_file.setFileTime(old_time, QFileDevice::FileModificationTime));
        source_file.close();

        CopyFile pass(images, output, three, 1);
        run_pass(pass);
        struct stat target_stat;
        QCOMPARE(::stat(QFile::encodeName(copied(QStringLiteral("b.jpg"))).constData(), &target_stat), 0);
        // The mask drops the file type from st_mode and keeps the permission, set-id and sticky
        // bits.
        QCOMPARE(static_cast<int>(target_stat.st_mode & 07777), mode);
        // The photo is dated 2001, so the copy must be newer than 2011. The wide gap keeps the
        // check independent of the clock's precision.
        QVERIFY(QFileInfo(copied(QStringLiteral("b.jpg"))).lastModified() > old_time.addYears(10));
    }

    // The first three texts are appended to the path of the image folder; "link" is only a marker,
    // for which the test makes a symbolic link. All four lead to the same folder, so comparing the
    // path texts would recognise only the first.
    void refuses_to_copy_onto_itself_data()
    {
        QTest::addColumn<QString>("spelling"); // how the output folder names the image folder
        QTest::newRow("same text") << QString();
        QTest::newRow("trailing slash") << QStringLiteral("/");
        QTest::newRow("dot and dot-dot") << QStringLiteral("/../images/.");
        QTest::newRow("link to the folder") << QStringLiteral("link");
    }

    // When the output folder is the image folder, each photo due for copying gets an "already
    // there" line and its file stays untouched. The count is 2, so two lines are expected, yet the
    // ranked list still holds all three photos.
    void refuses_to_copy_onto_itself()
    {
        QFETCH(QString, spelling);
        QString dst = images + spelling;
        if (spelling == QLatin1String("link")) {
            dst = QDir(output).filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(images, dst));
        }
        // Rewriting the photo with its own bytes would pass the content check below; the unchanged
        // modification time rules that out.
        const QDateTime before = QFileInfo(image(QStringLiteral("b.jpg"))).lastModified();
        CopyFile pass(images, dst, three, 2);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines, (QStringList{already_there_line(ScoreEntry{QStringLiteral("b.jpg"), 4.2}, 1, dst),
                                         already_there_line(ScoreEntry{QStringLiteral("c.jpg"), 3.0}, 2, dst)}));
        for (const QString& name : {QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}) {
            QCOMPARE(test_support::read_file(image(name)), photo_bytes(name));
        }
        QCOMPARE(QFileInfo(image(QStringLiteral("b.jpg"))).lastModified(), before);
        // Exactly the three photos: no temporary file was left among them.
        QCOMPARE(QDir(images).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
        QVERIFY(run.done);
        QCOMPARE(run.ranked.size(), 3);
    }

    // Here the folders differ and only the target b.jpg leads back to the photo. The refusal
    // concerns that photo alone, so c.jpg is still copied at rank 2.
    void refuses_a_target_that_links_to_the_photo()
    {
        QVERIFY(QFile::link(image(QStringLiteral("b.jpg")), copied(QStringLiteral("b.jpg"))));
        CopyFile pass(images, output, three, 2);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines, (QStringList{already_there_line(ScoreEntry{QStringLiteral("b.jpg"), 4.2}, 1, output),
                                         copied_line(ScoreEntry{QStringLiteral("c.jpg"), 3.0}, 2, output)}));
        QCOMPARE(test_support::read_file(image(QStringLiteral("b.jpg"))), photo_bytes(QStringLiteral("b.jpg")));
        // The link itself must survive: replacing it with a regular file would leave the photo
        // intact but change the user's folder.
        QVERIFY(QFileInfo(copied(QStringLiteral("b.jpg"))).isSymLink());
    }

    void unusable_output_folder_gives_one_line_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("empty text") << QStringLiteral("empty");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("not a folder") << QStringLiteral("file");
    }

    // A fault of the folder is reported once, not once per photo: the count is 3, yet one line is
    // expected. The ranking is still sent in full.
    void unusable_output_folder_gives_one_line()
    {
        QFETCH(QString, fault);
        QString dst;
        QString expected;
        if (fault == QLatin1String("empty")) {
            expected = output_not_chosen_line();
        } else if (fault == QLatin1String("missing")) {
            dst = QDir(output).filePath(QStringLiteral("missing_output_folder"));
            expected = output_missing_line(dst);
        } else {
            dst = QDir(output).filePath(QStringLiteral("output_is_a_file.jpg"));
            QVERIFY(test_support::write_file(dst, QByteArray("not a folder")));
            expected = output_not_a_folder_line(dst);
        }
        // Taken after the "file" case has made its file, so that file belongs to the expected
        // state.
        const QStringList output_before = output_entries();
        CopyFile pass(images, dst, three, 3);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines, QStringList{expected});
        QVERIFY(run.done);
        QCOMPARE(names(run.ranked),
                 (QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("a.jpg")}));
        QCOMPARE(output_entries(), output_before);
        QCOMPARE(QDir(images).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
        // With an empty folder text a joined path would be just "b.jpg", which names a file in the
        // working directory.
        QVERIFY(!QFileInfo::exists(QStringLiteral("b.jpg"))); // nothing in the working directory either
    }

    void read_only_output_folder_gives_one_line()
    {
        // Permission bits do not stop root from writing, so the fault cannot be produced there.
        if (::geteuid() == 0) {
            QSKIP("root writes into read-only folders");
        }
        // Read and execute stay, so the folder can still be listed and entered; only creating
        // files in it fails.
        QVERIFY(QFile::setPermissions(output, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        CopyFile pass(images, output, three, 3);
        const Run run = run_pass(pass);
        // Write permission returns before the checks, because a failing QCOMPARE leaves the slot
        // at once and would skip this line.
        QFile::setPermissions(output, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(run.lines, QStringList{output_not_writable_line(output)});
        QVERIFY(run.done);
        QVERIFY(output_entries().isEmpty());
    }

    // The missing photo keeps its rank and its line, and the others keep theirs: c.jpg is still
    // second and a.jpg third.
    void vanished_photo_is_named_and_the_pass_goes_on()
    {
        QVERIFY(QFile::remove(image(QStringLiteral("b.jpg"))));
        CopyFile pass(images, output, three, 3);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines.size(), 3);
        QCOMPARE(run.lines[0], source_missing_line(ScoreEntry{QStringLiteral("b.jpg"), 4.2}, 1, images));
        QVERIFY(run.lines[0].contains(QLatin1String("b.jpg")));
        QCOMPARE(run.lines[1], copied_line(ScoreEntry{QStringLiteral("c.jpg"), 3.0}, 2, output));
        QCOMPARE(run.lines[2], copied_line(ScoreEntry{QStringLiteral("a.jpg"), 1.5}, 3, output));
        QCOMPARE(output_entries(), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
        QVERIFY(run.done);
    }

    void failing_copy_is_named_and_the_pass_goes_on_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("target_is_a_folder") << QStringLiteral("target_is_a_folder");
        QTest::newRow("photo_is_a_folder") << QStringLiteral("photo_is_a_folder");
    }

    // A failed photo uses up its place: with a count of 2, b.jpg fails and c.jpg is copied, but
    // a.jpg does not move up to replace b.jpg, so there are two lines.
    void failing_copy_is_named_and_the_pass_goes_on()
    {
        QFETCH(QString, fault);
        QByteArray before;
        if (fault == QLatin1String("target_is_a_folder")) {
            // The folder b.jpg is not empty, so it cannot be swapped for a file by removing it as
            // an empty folder first.
            QVERIFY(QDir(output).mkpath(QStringLiteral("b.jpg/inside")));
        } else {
            QVERIFY(QFile::remove(image(QStringLiteral("b.jpg"))));
            // The name still exists among the images, so this takes the path of a failed copy and
            // not that of a vanished photo.
            QVERIFY(QDir(images).mkdir(QStringLiteral("b.jpg")));
        }
        CopyFile pass(images, output, three, 2);
        const Run run = run_pass(pass);
        QCOMPARE(run.lines.size(), 2);
        // Only the start of the line is compared, because the reason after it depends on the
        // fault.
        QVERIFY2(run.lines[0].startsWith(QStringLiteral("图片b.jpg分数为4.2分，排名第1，复制到目录") + output +
                                         QStringLiteral("失败：")),
                 qPrintable(run.lines[0]));
        QCOMPARE(run.lines[1], copied_line(ScoreEntry{QStringLiteral("c.jpg"), 3.0}, 2, output));
        // Only the photos' own names in the output folder: no temporary file is left behind.
        const QStringList expected_entries = fault == QLatin1String("target_is_a_folder")
                                                 ? QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg")}
                                                 : QStringList{QStringLiteral("c.jpg")};
        QCOMPARE(output_entries(), expected_entries);
        QVERIFY(run.done);
    }

    // A stop() given before run() must hold: run() does not clear it. Not even done_signal is
    // sent, so the end of a stopped pass cannot be learned from that signal.
    void stopped_before_the_run_sends_nothing()
    {
        CopyFile pass(images, output, three, 3);
        pass.stop();
        const Run run = run_pass(pass);
        QVERIFY(run.lines.isEmpty());
        QVERIFY(!run.done);
        QVERIFY(output_entries().isEmpty());
    }

    // A copy under way is completed, so the folder holds the whole of b.jpg and not a part of it.
    // The pass then ends without starting c.jpg and without sending the ranking.
    void stopped_during_a_copy_finishes_it_and_sends_nothing_more()
    {
        CopyFile pass(images, output, three, 3);
        QSignalSpy lines(&pass, &CopyFile::result_signal);
        QSignalSpy done(&pass, &CopyFile::done_signal);
        // The first line arrives right after the first copy: stopping there leaves the pass at
        // the point where the next file would start.
        connect(&pass, &CopyFile::result_signal, &pass, &CopyFile::stop, Qt::DirectConnection);
        pass.run();
        QCOMPARE(lines.count(), 1);
        QCOMPARE(done.count(), 0);
        QCOMPARE(output_entries(), QStringList{QStringLiteral("b.jpg")});
        QCOMPARE(test_support::read_file(copied(QStringLiteral("b.jpg"))), photo_bytes(QStringLiteral("b.jpg")));
    }

    void runs_in_its_own_thread_and_delivers_the_list_queued()
    {
        QThread thread;
        // Made without a parent, because Qt does not move an object with a parent to another
        // thread. The connection of finished to deleteLater below frees it.
        auto* pass = new CopyFile(images, output, three, 2);
        pass->moveToThread(&thread);
        connect(&thread, &QThread::started, pass, &CopyFile::run);
        connect(&thread, &QThread::finished, pass, &QObject::deleteLater);
        QStringList lines;
        RankedList ranked;
        // With `this` as context the lambdas run in the test's thread, through its event loop, so
        // `lines` and `ranked` are touched by one thread only and need no lock.
        connect(pass, &CopyFile::result_signal, this, [&lines](const QString& line) { lines << line; });
        connect(pass, &CopyFile::done_signal, this, [&ranked](const RankedList& list) { ranked = list; });
        thread.start();
        // Waiting in this macro also processes events, without which the queued signals would not
        // arrive. They are delivered in the order sent, so once the list is here both lines are
        // too.
        QTRY_COMPARE_WITH_TIMEOUT(ranked.size(), 3, 10000);
        thread.quit();
        // The thread must have ended before `thread` goes out of scope, since destroying a running
        // QThread aborts the program.
        QVERIFY(thread.wait(10000));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(names(ranked),
                 (QStringList{QStringLiteral("b.jpg"), QStringLiteral("c.jpg"), QStringLiteral("a.jpg")}));
    }
};

// Creates a QCoreApplication, which gives the thread test its event loop and needs no display. The
// .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CopyFileTest)
#include "copy_file_test.moc"
