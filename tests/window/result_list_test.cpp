// The window's handlers without a pass running: the message lines, the ranked list and the
// preview of a picked row.
#include "selection/score_table.h"
#include "window/my_main_form.h"
#include "window_fixture.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QProgressBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <memory>

namespace {

// Gives the pixmap item only when the scene holds exactly one item and that item is a pixmap item;
// no scene, an empty scene or a second item all give null. The scene owns the result, so fetch it
// again after each new preview.
const QGraphicsPixmapItem* preview_item(const MyMainForm& window)
{
    QGraphicsScene* scene = window.graphicsView->scene();
    if (scene == nullptr || scene->items().size() != 1) {
        return nullptr;
    }
    return qgraphicsitem_cast<const QGraphicsPixmapItem*>(scene->items().first());
}

// Nothing here sorts: the tests write their entries in rank order, best first.
RankedList ranked(std::initializer_list<ScoreEntry> entries)
{
    return RankedList(entries);
}

} // namespace

// Calls the window's handlers directly with hand-made scores and lists, so no scoring or copying
// runs. The preview alone arrives later, which is why tests that expect a photo call
// wait_for_preview before looking at the scene.
class ResultListTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void result_lines_data();
    void result_lines();
    void progress_and_copy_log();
    void header_row_at_construction();
    void all_done_lists_every_entry_and_previews_the_best();
    void all_done_without_scores_changes_nothing_else();
    void clicking_the_header_does_nothing();
    void click_reads_the_folder_at_the_click();
    void unreadable_photo_gives_an_empty_view();
    void row_without_a_tab_is_ignored();

private:
    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
    std::unique_ptr<MyMainForm> window;
};

void ResultListTest::init()
{
    // The folder becomes the working directory before the window is built, so relative paths used
    // from the constructor on already land in it.
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
    window = std::make_unique<MyMainForm>();
    window->show();
    // The simulated clicks need a window that is really on screen and laid out, since they aim at
    // row rectangles.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ResultListTest::cleanup()
{
    // The window goes first, while its working directory still exists; resetting work_dir then
    // restores the previous directory and deletes the folder. Both resets are harmless if init()
    // stopped early.
    window.reset();
    work_dir.reset();
}

// Qt Test pairs this with result_lines() by the _data suffix and runs that test once per row, each
// time with a fresh window. The streamed values must match the column types in order.
void ResultListTest::result_lines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("line");

    QTest::newRow("whole score") << "a.jpg" << 3.0 << QString::fromUtf8("a.jpg: 3.0分");
    // Scores are shown with at most four decimals and without trailing zeros, but keep at least
    // one decimal: 3.14159 becomes 3.1416, while 3.0 stays 3.0.
    QTest::newRow("rounded score") << "b.png" << 3.14159 << QString::fromUtf8("b.png: 3.1416分");
    // Zero is a real score and is shown; only a negative value drops the score part.
    QTest::newRow("zero") << "z.bmp" << 0.0 << QString::fromUtf8("z.bmp: 0.0分");
    QTest::newRow("negative score: name alone") << "c.jpg" << -0.5 << "c.jpg";
    QTest::newRow("message-only result")
        << QString::fromUtf8("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，notes.txt读取失败!") << -1.0
        << QString::fromUtf8("后缀必须在['jpg', 'jpeg', 'jpe', 'png', 'bmp']中，notes.txt读取失败!");
    // If the line were taken as HTML, the tags would be missing from the plain text read back and
    // the comparison would fail.
    QTest::newRow("markup in a name stays text")
        << "<b>bold</b>.jpg" << 2.5 << QString::fromUtf8("<b>bold</b>.jpg: 2.5分");
}

void ResultListTest::result_lines()
{
    QFETCH(QString, name);
    QFETCH(double, score);
    QFETCH(QString, line);

    // An earlier line shows that a new result is appended rather than replacing what is there.
    window->update_result(QStringLiteral("first.jpg"), 1.0);
    window->update_result(name, score);

    // The inner parentheses keep the comma of the braced list from splitting the macro's
    // arguments.
    QCOMPARE(message_lines(*window), (QStringList{QString::fromUtf8("first.jpg: 1.0分"), line}));
    // The window only shows the lines: the run records the scores from its typed results.
    QVERIFY(window->score_table().isEmpty());
    // During a run the list holds the header alone.
    QCOMPARE(list_rows(*window), QStringList{QString::fromUtf8("分数\t文件名")});
}

void ResultListTest::progress_and_copy_log()
{
    window->update_pbar(57);
    QCOMPARE(window->progressBar->value(), 57);
    window->update_pbar(100);
    QCOMPARE(window->progressBar->value(), 100);

    const QString log = QString::fromUtf8("图片a.jpg分数为3.0分，排名第1，已复制到目录/out");
    window->update_file_log(log);
    QCOMPARE(message_lines(*window), QStringList{log});
}

// A view without a scene is the starting state; other tests rely on it to show that no preview was
// made.
void ResultListTest::header_row_at_construction()
{
    QCOMPARE(list_rows(*window), QStringList{QString::fromUtf8("分数\t文件名")});
    QVERIFY(window->graphicsView->scene() == nullptr);
}

void ResultListTest::all_done_lists_every_entry_and_previews_the_best()
{
    // The two sizes, 60x30 and 30x60, tell which photo is shown. c.png and d.png are never
    // written, because their rows are listed but not picked.
    QVERIFY(write_grey_photo(work_dir->file_path(QStringLiteral("b.png")), 220, QSize(60, 30)));
    QVERIFY(write_grey_photo(work_dir->file_path(QStringLiteral("a.png")), 120, QSize(30, 60)));
    window->inputtextEdit->setPlainText(work_dir->path());

    // b.png comes before a.png at the same 4.2, so a list that sorted ties by name would fail the
    // row comparison below.
    window->all_done(ranked({{QStringLiteral("b.png"), 4.2},
                             {QStringLiteral("a.png"), 4.2},
                             {QStringLiteral("c.png"), 3.14159},
                             {QStringLiteral("d.png"), 3.0}}));
    QVERIFY(wait_for_preview(*window));

    QCOMPARE(message_lines(*window), QStringList{QString::fromUtf8("已完成!")});
    QCOMPARE(list_rows(*window),
             (QStringList{QString::fromUtf8("分数\t文件名"), QStringLiteral("4.2\tb.png"), QStringLiteral("4.2\ta.png"),
                          QStringLiteral("3.1416\tc.png"), QStringLiteral("3.0\td.png")}));
    // Row 0 is the header, so the best entry is row 1.
    QVERIFY(window->listWidget->item(1)->isSelected());
    const QGraphicsPixmapItem* item = preview_item(*window);
    QVERIFY(item != nullptr);
    QCOMPARE(item->pixmap().size(), QSize(60, 30));
    // PNG is lossless, so the grey level can be compared exactly.
    QCOMPARE(item->pixmap().toImage().pixelColor(5, 5), QColor(220, 220, 220));

    // A click on another row previews that photo in a new scene.
    QGraphicsScene* first_scene = window->graphicsView->scene();
    QListWidgetItem* second = window->listWidget->item(2);
    // Item views take mouse events on their viewport, and visualItemRect gives viewport
    // coordinates.
    QTest::mouseClick(window->listWidget->viewport(), Qt::LeftButton, Qt::NoModifier,
                      window->listWidget->visualItemRect(second).center());
    QVERIFY(wait_for_preview(*window));
    QVERIFY(window->graphicsView->scene() != first_scene);
    item = preview_item(*window);
    QVERIFY(item != nullptr);
    QCOMPARE(item->pixmap().size(), QSize(30, 60));
}

// An empty ranking still gets the finishing line, but selects no row and asks for no preview.
void ResultListTest::all_done_without_scores_changes_nothing_else()
{
    window->all_done(RankedList());
    QCOMPARE(message_lines(*window), QStringList{QString::fromUtf8("已完成!")});
    QCOMPARE(list_rows(*window), QStringList{QString::fromUtf8("分数\t文件名")});
    QVERIFY(window->listWidget->selectedItems().isEmpty());
    QVERIFY(!window->preview_pending());
    QVERIFY(window->graphicsView->scene() == nullptr);
}

void ResultListTest::clicking_the_header_does_nothing()
{
    QVERIFY(write_grey_photo(work_dir->file_path(QStringLiteral("b.png")), 200));
    window->inputtextEdit->setPlainText(work_dir->path());
    window->all_done(ranked({{QStringLiteral("b.png"), 1.0}}));
    QVERIFY(wait_for_preview(*window));
    QGraphicsScene* scene = window->graphicsView->scene();
    QVERIFY(scene != nullptr);
    // Kept so that a header click which rescaled the view would be noticed even with the scene
    // unchanged.
    const QTransform fitted = window->graphicsView->transform();

    QListWidgetItem* header = window->listWidget->item(0);
    QTest::mouseClick(window->listWidget->viewport(), Qt::LeftButton, Qt::NoModifier,
                      window->listWidget->visualItemRect(header).center());
    // The direct call reaches the handler whatever the list widget does with a click on that row.
    window->list_clicked(header);

    QVERIFY(!window->preview_pending());
    QCOMPARE(window->graphicsView->scene(), scene);
    QCOMPARE(window->graphicsView->transform(), fitted);
    QCOMPARE(message_lines(*window), QStringList{QString::fromUtf8("已完成!")});
}

void ResultListTest::click_reads_the_folder_at_the_click()
{
    const QString first = work_dir->file_path(QStringLiteral("first"));
    const QString second = work_dir->file_path(QStringLiteral("second"));
    QVERIFY(QDir().mkdir(first));
    QVERIFY(QDir().mkdir(second));
    QVERIFY(write_grey_photo(first + QStringLiteral("/p.png"), 10, QSize(40, 40)));
    QVERIFY(write_grey_photo(second + QStringLiteral("/p.png"), 250, QSize(50, 20)));

    // The trailing slash checks that the folder text may end in one.
    window->inputtextEdit->setPlainText(first + QLatin1Char('/'));
    window->all_done(ranked({{QStringLiteral("p.png"), 1.0}}));
    QVERIFY(wait_for_preview(*window));
    QCOMPARE(preview_item(*window)->pixmap().size(), QSize(40, 40));

    // The row is the same p.png as before; only the folder text differs, so a 50x20 picture means
    // the folder was read at this click.
    window->inputtextEdit->setPlainText(second);
    window->list_clicked(window->listWidget->item(1));
    QVERIFY(wait_for_preview(*window));
    QCOMPARE(preview_item(*window)->pixmap().size(), QSize(50, 20));

    // This folder has no p.png itself. The missing file must replace the old picture with an item
    // whose pixmap is null.
    window->inputtextEdit->setPlainText(work_dir->path());
    window->list_clicked(window->listWidget->item(1));
    QVERIFY(wait_for_preview(*window));
    QVERIFY(preview_item(*window) != nullptr);
    QVERIFY(preview_item(*window)->pixmap().isNull());
}

void ResultListTest::unreadable_photo_gives_an_empty_view()
{
    QFile broken(work_dir->file_path(QStringLiteral("truncated_photo.jpg")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // The file starts like a JPEG but holds no image. The space after \xe0 ends the hex escape.
    broken.write("\xff\xd8\xff\xe0 not really a photo");
    broken.close();
    window->inputtextEdit->setPlainText(work_dir->path());

    window->all_done(ranked({{QStringLiteral("truncated_photo.jpg"), 2.0}}));
    QVERIFY(wait_for_preview(*window));

    // A photo that cannot be decoded still has its row selected, and adds no message line.
    QVERIFY(window->listWidget->item(1)->isSelected());
    const QGraphicsPixmapItem* item = preview_item(*window);
    QVERIFY(item != nullptr);
    QVERIFY(item->pixmap().isNull());
    QCOMPARE(message_lines(*window), QStringList{QString::fromUtf8("已完成!")});
}

void ResultListTest::row_without_a_tab_is_ignored()
{
    // Rows are split at the tab into score and file name; without one there is no name to open. A
    // null item must be ignored as well.
    window->listWidget->addItem(QStringLiteral("no tab here"));
    window->list_clicked(window->listWidget->item(1));
    window->list_clicked(nullptr);
    QVERIFY(!window->preview_pending());
    QVERIFY(window->graphicsView->scene() == nullptr);
}

// Supplies main() for this test program. The .moc include that follows is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(ResultListTest)
#include "result_list_test.moc"
