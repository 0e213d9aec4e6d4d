// Whole runs through the window with the real scoring and copy passes and a tiny test model:
// the messages in order, the progress, the ranked list and the preview; a second Start during a
// run; closing during a run.
#include "tests/support/cascade.h"
#include "window/my_main_form.h"
#include "window_fixture.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <memory>
#include <sys/stat.h>

namespace {

// Five minutes, as an upper limit only: the waits return as soon as their condition holds.
constexpr int run_timeout_ms = 300000;
// A folder that takes a while to score, so a run is still going when the test acts on it.
constexpr int many_photos = 48;
// At 1600x1200, the 48 photos come to about 92 million pixels to decode and score.
const QSize big_photo(1600, 1200);

const QString copying = QString::fromUtf8("筛选图片复制中...");
const QString finished = QString::fromUtf8("已完成!");

// Must match the window's message character for character, since count_of compares whole lines.
QString rejected_line(const QString& name)
{
    return QString::fromUtf8("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，") + name +
           QString::fromUtf8("读取失败!");
}

int count_of(const QStringList& lines, const QString& line)
{
    return static_cast<int>(lines.count(line));
}

// Waits until every pass thread of the window has ended, then delivers whatever they sent.
bool wait_for_pass_threads(MyMainForm& window)
{
    // A QPointer turns null when its thread object is deleted, so a thread that goes away while an
    // earlier one is waited for is skipped instead of being used after deletion.
    QList<QPointer<QThread>> threads;
    for (QThread* thread : window.findChildren<QThread*>()) {
        threads << thread;
    }
    for (const QPointer<QThread>& thread : threads) {
        // Returns at once for a thread that has already ended. The time limit applies to each
        // thread separately.
        if (thread && !thread->wait(run_timeout_ms)) {
            return false;
        }
    }
    // wait() blocks this thread's event loop, so signals queued by the passes are still
    // undelivered here. The repeated calls also deliver what the first handlers post in turn.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return true;
}

// Returns as soon as the first message of the run is shown.
bool wait_for_first_line(MyMainForm& window)
{
    // The spy is connected before the first look at the text. Its wait() runs the event loop,
    // which is what lets the window receive messages from the pass, and the loop then checks the
    // text again.
    QSignalSpy changed(window.textBrowser, &QTextBrowser::textChanged);
    while (message_lines(window).isEmpty()) {
        if (!changed.wait(run_timeout_ms)) {
            return false;
        }
    }
    return true;
}

// The score a result line gives for `name`, or a negative value.
double score_in_line(const QString& line, const QString& name)
{
    // Group 1 is the name and group 2 the score, which must have a decimal point: "dark.png: 5.6分"
    // gives "dark.png" and 5.6. A refusal message does not match and yields -1.
    static const QRegularExpression pattern(QString::fromUtf8("^(.+): ([0-9]+\\.[0-9]+)分$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch() || match.captured(1) != name) {
        return -1.0;
    }
    return match.captured(2).toDouble();
}

} // namespace

// Each test fills folders, sets the window's fields, calls start() and then lets the event loop
// run until the expected lines appear. Message positions are compared only where the order is
// fixed; result lines follow the folder listing and are looked up by content. Before final counts
// are taken, wait_for_pass_threads ends the threads and delivers late messages, so nothing can
// arrive after the check.
class RunTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void full_run_shows_scores_copies_ranking_and_preview();
    void empty_folder_copies_nothing();
    void other_suffixes_give_one_message_each();
    void second_start_counts_only_the_second_run();
    void closing_during_a_run_adds_no_line();
    void destroying_during_a_run_waits_for_the_threads();
    void fifo_as_the_model_neither_blocks_the_pass_nor_the_close();

private:
    QString make_folder(const QString& name);
    std::unique_ptr<MyMainForm> make_window();
    QString start_long_run(MyMainForm& window, const QString& output);

    // The window is not a member: each test owns its own, which is gone before cleanup() deletes
    // the folder.
    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
};

void RunTest::init()
{
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
    // Both installs depend on the working directory entered above: config.ini is written by
    // relative path, and the cascade goes into ".".
    QVERIFY(install_test_model(work_dir->path()));
    std::string cascade_error;
    QVERIFY2(test_support::install_cascade(".", cascade_error), cascade_error.c_str());
}

void RunTest::cleanup()
{
    work_dir.reset();
}

// mkpath also accepts a folder that already exists, so asking for the same name twice gives the
// same folder.
QString RunTest::make_folder(const QString& name)
{
    QString path = work_dir->file_path(name);
    QDir().mkpath(path);
    return path;
}

// Does not wait until the window is on screen; a test that sends mouse clicks has to do that
// itself.
std::unique_ptr<MyMainForm> RunTest::make_window()
{
    auto window = std::make_unique<MyMainForm>();
    window->show();
    return window;
}

// Starts `window` on many big photos, keeping 3 into `output`, and returns once the first
// message line is shown, the pass still scoring: an empty text, or what went wrong.
QString RunTest::start_long_run(MyMainForm& window, const QString& output)
{
    const QString photos = make_folder(QStringLiteral("many"));
    for (int i = 0; i < many_photos; ++i) {
        const QString photo = photos + QStringLiteral("/p_%1.jpg").arg(i);
        // Levels run from 40 to 40 + 4 * 47 = 228, inside the 0 to 255 range of a colour channel.
        // Raising many_photos above 54 would leave it.
        if (!write_grey_photo(photo, 40 + 4 * i, big_photo)) {
            return QStringLiteral("cannot write ") + photo;
        }
    }
    window.inputtextEdit->setPlainText(photos);
    window.outputtextEdit->setPlainText(output);
    window.spinBox->setValue(3);
    // The folders and the count are filled in first, because start() works from the window's
    // fields.
    window.start();
    if (!wait_for_first_line(window)) {
        return QStringLiteral("no message line in time");
    }
    // Failures are returned as text because QVERIFY expands to a plain return, which a function
    // with a result cannot use; the caller checks the text instead.
    return QString();
}

void RunTest::full_run_shows_scores_copies_ranking_and_preview()
{
    const QString photos = make_folder(QStringLiteral("photos"));
    const QString output = make_folder(QStringLiteral("best of"));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/bright.png"), 220, QSize(90, 60)));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/middle.png"), 120));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/dark.png"), 30));
    // An empty file with a suffix that is not accepted: it gets a refusal line and must stay out
    // of the ranking.
    QFile notes(photos + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    auto window = make_window();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->inputtextEdit->setPlainText(photos);
    window->outputtextEdit->setPlainText(output);
    // A value other than 0 or 100, so the final 100 can only come from the run.
    window->progressBar->setValue(7);
    window->spinBox->setValue(0);

    window->start();
    // The count is read when scoring is done, not at Start.
    window->spinBox->setValue(2);
    // Runs the event loop while it waits, so the messages of the passes reach the window.
    QTRY_VERIFY_WITH_TIMEOUT(message_lines(*window).contains(finished), run_timeout_ms);
    QVERIFY(wait_for_pass_threads(*window));

    const QStringList lines = message_lines(*window);
    // Four results (three photos and notes.txt), the copying line, two copy lines and the
    // finishing line.
    QCOMPARE(lines.size(), 8);
    // Results come in the folder's listing order, which the system decides.
    const QStringList results = lines.mid(0, 4);
    QCOMPARE(count_of(results, rejected_line(QStringLiteral("notes.txt"))), 1);
    const QStringList names{QStringLiteral("bright.png"), QStringLiteral("middle.png"), QStringLiteral("dark.png")};
    const int levels[] = {220, 120, 30};
    for (int i = 0; i < 3; ++i) {
        // score_in_line gives -1 for lines about other files, so the maximum picks out this
        // photo's score. That needs positive scores, which these levels give: about 15.495 for
        // 220, 10.289 for 120 and 5.604 for 30.
        double shown = -1.0;
        for (const QString& line : results) {
            shown = qMax(shown, score_in_line(line, names[i]));
        }
        // The tolerance covers the rounding to four decimals in the line, at most 0.00005, and the
        // float arithmetic of the model.
        QVERIFY2(qAbs(shown - expected_grey_score(levels[i])) < 2e-3, qPrintable(names[i]));
    }
    QCOMPARE(lines.at(4), copying);
    // The score text is taken from the list, before the tab, and then expected in the copy lines
    // and the result line, so all three places must format a score alike.
    const QString bright_score = window->listWidget->item(1)->text().section(QLatin1Char('\t'), 0, 0);
    const QString middle_score = window->listWidget->item(2)->text().section(QLatin1Char('\t'), 0, 0);
    QCOMPARE(lines.at(5),
             QString::fromUtf8("图片bright.png分数为%1分，排名第1，已复制到目录%2").arg(bright_score, output));
    QCOMPARE(lines.at(6),
             QString::fromUtf8("图片middle.png分数为%1分，排名第2，已复制到目录%2").arg(middle_score, output));
    QCOMPARE(lines.at(7), finished);
    QVERIFY(results.contains(QString::fromUtf8("bright.png: %1分").arg(bright_score)));

    QCOMPARE(window->progressBar->value(), 100);

    const QStringList rows = list_rows(*window);
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows.at(0), QString::fromUtf8("分数\t文件名"));
    QVERIFY(rows.at(1).endsWith(QStringLiteral("\tbright.png")));
    QVERIFY(rows.at(2).endsWith(QStringLiteral("\tmiddle.png")));
    QVERIFY(rows.at(3).endsWith(QStringLiteral("\tdark.png")));
    // The count of 2 limits the copies, not the ranking: all three scored photos are kept, and
    // notes.txt is not among them.
    QCOMPARE(window->score_table().size(), 3);

    QVERIFY(window->listWidget->item(1)->isSelected());
    QVERIFY(wait_for_preview(*window));
    QGraphicsScene* scene = window->graphicsView->scene();
    QVERIFY(scene != nullptr);
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(scene->items().first());
    QVERIFY(item != nullptr);
    // Only bright.png has this size; the other two use the default 64x48.
    QCOMPARE(item->pixmap().size(), QSize(90, 60));

    QDir copied(output);
    // QDir lists by name, which here happens to equal the rank order. dark.png is third with a
    // count of 2, so it is not copied.
    QCOMPARE(copied.entryList(QDir::Files), (QStringList{QStringLiteral("bright.png"), QStringLiteral("middle.png")}));

    // Clicking the header afterwards changes nothing.
    QListWidgetItem* header = window->listWidget->item(0);
    QTest::mouseClick(window->listWidget->viewport(), Qt::LeftButton, Qt::NoModifier,
                      window->listWidget->visualItemRect(header).center());
    QVERIFY(!window->preview_pending());
    QCOMPARE(window->graphicsView->scene(), scene);
    QCOMPARE(message_lines(*window), lines);
}

void RunTest::empty_folder_copies_nothing()
{
    const QString photos = make_folder(QStringLiteral("empty"));
    const QString output = make_folder(QStringLiteral("out"));
    auto window = make_window();
    window->inputtextEdit->setPlainText(photos);
    window->outputtextEdit->setPlainText(output);
    window->spinBox->setValue(5);
    // With no files there is no progress to report, so the bar must still show 42 at the end.
    window->progressBar->setValue(42);

    window->start();
    QTRY_VERIFY_WITH_TIMEOUT(message_lines(*window).contains(finished), run_timeout_ms);
    QVERIFY(wait_for_pass_threads(*window));

    QCOMPARE(message_lines(*window), (QStringList{copying, finished}));
    QCOMPARE(window->progressBar->value(), 42);
    QCOMPARE(list_rows(*window), QStringList{QString::fromUtf8("分数\t文件名")});
    QVERIFY(QDir(output).isEmpty());
}

void RunTest::other_suffixes_give_one_message_each()
{
    const QString photos = make_folder(QStringLiteral("documents"));
    const QString output = make_folder(QStringLiteral("out"));
    // Each file is closed when its QFile leaves the loop body, so both exist, empty, before the
    // run starts.
    for (const QString& name : {QStringLiteral("a.txt"), QStringLiteral("b.gif")}) {
        QFile file(photos + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto window = make_window();
    window->inputtextEdit->setPlainText(photos);
    window->outputtextEdit->setPlainText(output);
    window->spinBox->setValue(5);

    window->start();
    QTRY_VERIFY_WITH_TIMEOUT(message_lines(*window).contains(finished), run_timeout_ms);
    QVERIFY(wait_for_pass_threads(*window));

    const QStringList lines = message_lines(*window);
    QCOMPARE(lines.size(), 4);
    // The two refusals may come in either order, so each is counted in the first two lines instead
    // of being expected at an index.
    QCOMPARE(count_of(lines.mid(0, 2), rejected_line(QStringLiteral("a.txt"))), 1);
    QCOMPARE(count_of(lines.mid(0, 2), rejected_line(QStringLiteral("b.gif"))), 1);
    QCOMPARE(lines.mid(2), (QStringList{copying, finished}));
    QVERIFY(window->score_table().isEmpty());
    // Refused files count as handled, so the bar reaches 100 although nothing was scored.
    QCOMPARE(window->progressBar->value(), 100);
    QVERIFY(QDir(output).isEmpty());
}

void RunTest::second_start_counts_only_the_second_run()
{
    const QString first = make_folder(QStringLiteral("first"));
    const QString second = make_folder(QStringLiteral("second"));
    const QString output = make_folder(QStringLiteral("out"));
    // Big enough that the first run is still scoring when Start is pressed again.
    for (int i = 0; i < many_photos; ++i) {
        QVERIFY(write_grey_photo(first + QStringLiteral("/a_%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 40 + 4 * i,
                                 big_photo));
    }
    for (int i = 0; i < 3; ++i) {
        // Levels 60, 120 and 180, so the expected ranking is b_2, b_1, b_0.
        QVERIFY(write_grey_photo(second + QStringLiteral("/b_%1.png").arg(i), 60 + 60 * i));
    }
    auto window = make_window();
    window->inputtextEdit->setPlainText(first);
    window->outputtextEdit->setPlainText(output);
    window->spinBox->setValue(2);

    window->start();
    QVERIFY(wait_for_first_line(*window));
    // Lines from this index on belong to the second run. The event loop does not run between here
    // and the second start(), so no line of the first run can slip in between.
    const int before = message_lines(*window).size();
    QVERIFY2(!message_lines(*window).contains(copying), "the first run ended before the second Start");

    window->inputtextEdit->setPlainText(second);
    window->start();
    // Only the later lines are searched, so a finishing line from before the second Start could
    // not end the wait.
    QTRY_VERIFY_WITH_TIMEOUT(message_lines(*window).mid(before).contains(finished), run_timeout_ms);
    QVERIFY(wait_for_pass_threads(*window));

    const QStringList after = message_lines(*window).mid(before);
    // Three results, the copying line, two copies and the finishing line; one late message from
    // the first run would make it eight.
    QCOMPARE(after.size(), 3 + 1 + 2 + 1);
    for (const QString& line : after) {
        QVERIFY2(!line.contains(QStringLiteral("a_")), qPrintable(line));
    }
    QCOMPARE(after.at(3), copying);
    QVERIFY(after.at(4).startsWith(QString::fromUtf8("图片b_2.png分数为")));
    QVERIFY(after.at(5).startsWith(QString::fromUtf8("图片b_1.png分数为")));
    QCOMPARE(after.at(6), finished);

    const QStringList rows = list_rows(*window);
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows.at(1).endsWith(QStringLiteral("\tb_2.png")));
    QVERIFY(rows.at(2).endsWith(QStringLiteral("\tb_1.png")));
    QVERIFY(rows.at(3).endsWith(QStringLiteral("\tb_0.png")));
    // The table must start afresh with the second run: three entries, none from the first folder.
    QCOMPARE(window->score_table().size(), 3);
    for (const ScoreEntry& entry : window->score_table().entries()) {
        QVERIFY(entry.name.startsWith(QStringLiteral("b_")));
    }
    // Sorted by name, so b_1 comes before b_2 although it ranks lower. No photo of the first run
    // may be copied.
    QCOMPARE(QDir(output).entryList(QDir::Files), (QStringList{QStringLiteral("b_1.png"), QStringLiteral("b_2.png")}));
}

void RunTest::closing_during_a_run_adds_no_line()
{
    const QString output = make_folder(QStringLiteral("out"));
    auto window = make_window();
    const QString problem = start_long_run(*window, output);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Closing does not destroy the object here, so its widgets can still be read and compared
    // afterwards.
    QVERIFY(window->close());
    const QStringList at_close = message_lines(*window);
    const int progress_at_close = window->progressBar->value();

    // Delivers results that were queued before the threads stopped; the window must drop them,
    // leaving the text and the bar as they were at the close.
    QVERIFY(wait_for_pass_threads(*window));
    QCOMPARE(message_lines(*window), at_close);
    QCOMPARE(window->progressBar->value(), progress_at_close);
    QCOMPARE(list_rows(*window), QStringList{QString::fromUtf8("分数\t文件名")});
    // Copying follows scoring, and the scoring was cut short, so the output folder stays empty.
    QVERIFY(QDir(output).isEmpty());
    window.reset();
}

void RunTest::destroying_during_a_run_waits_for_the_threads()
{
    const QString output = make_folder(QStringLiteral("out"));
    auto window = make_window();
    const QString problem = start_long_run(*window, output);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // Gone at once, with the pass still scoring: the destructor stops it and waits for its
    // thread (a thread destroyed while running would abort the test).
    window.reset();
    // Runs whatever is still queued now that the window is gone, so a late delivery would show up
    // within this test.
    QCoreApplication::processEvents();
    QVERIFY(QDir(output).isEmpty());
}

// A FIFO named as the model in config.ini: opened without blocking and refused, so the pass
// goes on with a line per photo, and closing the window does not wait on a blocked read.
void RunTest::fifo_as_the_model_neither_blocks_the_pass_nor_the_close()
{
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A pass that opened it that way would hang.
    const QString fifo = work_dir->file_path(QStringLiteral("model.fifo"));
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    {
        // The inner scope destroys the QSettings object, which writes config.ini before the window
        // is made. Only model/param is replaced; model/bin keeps the value set by init().
        QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("model/param"), fifo);
    }
    const QString photos = make_folder(QStringLiteral("photos"));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/a.png"), 100));
    QVERIFY(write_grey_photo(photos + QStringLiteral("/b.png"), 200));
    auto window = make_window();
    window->inputtextEdit->setPlainText(photos);
    window->outputtextEdit->setPlainText(make_folder(QStringLiteral("out")));
    window->start();
    QVERIFY(wait_for_first_line(*window));
    // The photo's own line has to carry the reason, here that the model is a named pipe and not a
    // regular file.
    QVERIFY2(message_lines(*window).first().contains(QString::fromUtf8("不是普通文件（是命名管道）")),
             qPrintable(message_lines(*window).first()));
    QVERIFY(window->close());
    // Succeeds only if each thread ends within the limit, so a thread stuck on the FIFO would fail
    // here.
    QVERIFY(wait_for_pass_threads(*window));
    window.reset();
}

// A separate main() from the other test's, so the two files have to be built as separate programs.
QTEST_MAIN(RunTest)
#include "run_test.moc"
