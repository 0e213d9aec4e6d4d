// The preview: a transparent border is left out of the fit, a photo with an EXIF orientation
// shows upright, and quick clicks over large photos end with the last one clicked.
#include "selection/score_table.h"
#include "tests/support/test_data.h"
#include "window/my_main_form.h"
#include "window/preview.h"
#include "window_fixture.h"

#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QTextEdit>
#include <memory>

namespace {

// The bounding box of the pixels that are not fully transparent.
QRect opaque_box(const QImage& image)
{
    QRect box;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(line[x]) != 0) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// A JPEG whose pixels are stored wide (left half red, right half blue) with an EXIF
// orientation tag: 6 means "rotate 90 degrees clockwise to show".
QByteArray jpeg_with_orientation(QSize stored, quint16 orientation)
{
    QImage image(stored, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, stored.width() / 2, stored.height(), Qt::red);
    painter.fillRect(stored.width() / 2, 0, stored.width() - stored.width() / 2, stored.height(), Qt::blue);
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);

    // APP1 "Exif": a big-endian TIFF header and one IFD with the orientation entry.
    QByteArray tiff;
    tiff.append("MM\x00\x2a", 4);
    tiff.append("\x00\x00\x00\x08", 4); // IFD at offset 8
    tiff.append("\x00\x01", 2);         // one entry
    tiff.append("\x01\x12\x00\x03\x00\x00\x00\x01", 8);
    tiff.append(char(orientation >> 8)).append(char(orientation & 0xff)).append("\x00\x00", 2);
    tiff.append("\x00\x00\x00\x00", 4); // no next IFD
    QByteArray app1 = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = app1.size() + 2;
    QByteArray segment("\xff\xe1", 2);
    segment.append(char(length >> 8)).append(char(length & 0xff)).append(app1);

    // Right after the SOI marker; Qt writes a JFIF APP0 there, which may stay after it.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

class PreviewTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void transparent_border_is_left_out_of_the_fit_data();
    void transparent_border_is_left_out_of_the_fit();
    void exif_rotated_photo_shows_upright();
    void fit_is_done_once();
    void quick_clicks_show_the_last_clicked_photo();

private:
    void preview(const QString& name);

    std::unique_ptr<TemporaryWorkingDirectory> work_dir;
    std::unique_ptr<MyMainForm> window;
};

void PreviewTest::init()
{
    work_dir = std::make_unique<TemporaryWorkingDirectory>();
    QVERIFY(work_dir->isValid());
    window = std::make_unique<MyMainForm>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->inputtextEdit->setPlainText(work_dir->path());
}

void PreviewTest::cleanup()
{
    window.reset();
    work_dir.reset();
}

void PreviewTest::preview(const QString& name)
{
    RankedList list;
    list.append(ScoreEntry{name, 1.0});
    window->all_done(list);
    QVERIFY(wait_for_preview(*window));
}

void PreviewTest::transparent_border_is_left_out_of_the_fit_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("made here") << QString();
    QTest::newRow("sample photo") << QStringLiteral("photos/anne_helene_transparent_border.png");
}

void PreviewTest::transparent_border_is_left_out_of_the_fit()
{
    QFETCH(QString, source);

    QImage picture;
    if (source.isEmpty()) {
        // A wide opaque band in a large square of transparency.
        picture = QImage(400, 400, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.fillRect(QRect(100, 170, 200, 60), QColor(30, 140, 60));
    } else {
        TARNOVEL_QTEST_DATA(photo, source.toStdString());
        QVERIFY2(picture.load(photo), qPrintable(photo));
    }
    QVERIFY(picture.save(work_dir->file_path(QStringLiteral("border.png"))));
    const QRect opaque = opaque_box(picture);
    QVERIFY(opaque.isValid());
    QVERIFY(opaque != picture.rect());

    preview(QStringLiteral("border.png"));

    // fitInView keeps a margin of 2 pixels on each side of the viewport.
    const QSize viewport = window->graphicsView->viewport()->size();
    const double expected =
        qMin((viewport.width() - 4.0) / opaque.width(), (viewport.height() - 4.0) / opaque.height());
    const double whole = qMin((viewport.width() - 4.0) / picture.width(), (viewport.height() - 4.0) / picture.height());
    QVERIFY(qAbs(expected - whole) > 0.01);
    const QTransform transform = window->graphicsView->transform();
    QVERIFY2(qAbs(transform.m11() - expected) < 1e-6,
             qPrintable(QStringLiteral("scale %1, expected %2").arg(transform.m11()).arg(expected)));
    QCOMPARE(transform.m22(), transform.m11());
}

void PreviewTest::exif_rotated_photo_shows_upright()
{
    QFile file(work_dir->file_path(QStringLiteral("portrait.jpg")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(jpeg_with_orientation(QSize(80, 40), 6));
    file.close();

    // Read plainly, the pixels are wide.
    QCOMPARE(QImage(file.fileName()).size(), QSize(80, 40));

    const QImage shown = read_preview_image(file.fileName(), QSize());
    QCOMPARE(shown.size(), QSize(40, 80));
    // Turned clockwise: the stored left (red) half is now on top.
    QVERIFY(shown.pixelColor(20, 10).red() > 200 && shown.pixelColor(20, 10).blue() < 60);
    QVERIFY(shown.pixelColor(20, 70).blue() > 200 && shown.pixelColor(20, 70).red() < 60);

    preview(QStringLiteral("portrait.jpg"));
    QGraphicsScene* scene = window->graphicsView->scene();
    QVERIFY(scene != nullptr);
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(scene->items().first());
    QVERIFY(item != nullptr);
    QCOMPARE(item->pixmap().size(), QSize(40, 80));
}

void PreviewTest::fit_is_done_once()
{
    QVERIFY(write_grey_photo(work_dir->file_path(QStringLiteral("grey.png")), 128, QSize(300, 100)));
    preview(QStringLiteral("grey.png"));
    const QTransform fitted = window->graphicsView->transform();

    window->resize(1000, 700);
    QCoreApplication::processEvents();
    QCOMPARE(window->graphicsView->transform(), fitted);
}

void PreviewTest::quick_clicks_show_the_last_clicked_photo()
{
    // Camera-sized photos, each of its own colour; the last is stored wide with the EXIF tag
    // that turns it upright, so it must arrive reduced and turned.
    const QSize stored(4000, 3000);
    const QList<QColor> colours{Qt::green, Qt::yellow, Qt::cyan};
    RankedList list;
    for (int i = 0; i < colours.size(); ++i) {
        const QString name = QStringLiteral("large%1.jpg").arg(i);
        QImage image(stored, QImage::Format_RGB32);
        image.fill(colours.at(i));
        QVERIFY(image.save(work_dir->file_path(name), "JPG", 90));
        list.append(ScoreEntry{name, 3.0 - i});
    }
    QFile turned(work_dir->file_path(QStringLiteral("turned.jpg")));
    QVERIFY(turned.open(QIODevice::WriteOnly));
    turned.write(jpeg_with_orientation(stored, 6));
    turned.close();
    list.append(ScoreEntry{QStringLiteral("turned.jpg"), 0.0});

    window->all_done(list);
    QVERIFY(wait_for_preview(*window));

    // Rows 2, 3, 4 and 5, one right after the other, without waiting for any photo.
    for (int row = 2; row <= 5; ++row) {
        QListWidgetItem* item = window->listWidget->item(row);
        QTest::mouseClick(window->listWidget->viewport(), Qt::LeftButton, Qt::NoModifier,
                          window->listWidget->visualItemRect(item).center());
    }
    // Nothing was decoded while the clicks were handled.
    QVERIFY(window->preview_pending());
    QVERIFY(wait_for_preview(*window));

    QGraphicsScene* scene = window->graphicsView->scene();
    QVERIFY(scene != nullptr);
    QCOMPARE(scene->items().size(), 1);
    auto* item = qgraphicsitem_cast<QGraphicsPixmapItem*>(scene->items().first());
    QVERIFY(item != nullptr);
    const QImage shown = item->pixmap().toImage();
    // Upright (tall), no larger than the view, with the stored left (red) half on top.
    const QSize bound = window->graphicsView->viewport()->size() * window->graphicsView->devicePixelRatioF();
    QVERIFY2(shown.width() <= bound.width() && shown.height() <= bound.height(),
             qPrintable(QStringLiteral("%1x%2 in a view of %3x%4")
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(bound.width())
                            .arg(bound.height())));
    QVERIFY(qAbs(double(shown.width()) / shown.height() - 0.75) < 0.02);
    const QColor top = shown.pixelColor(shown.width() / 2, shown.height() / 4);
    const QColor bottom = shown.pixelColor(shown.width() / 2, shown.height() * 3 / 4);
    QVERIFY(top.red() > 200 && top.blue() < 60);
    QVERIFY(bottom.blue() > 200 && bottom.red() < 60);
}

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
