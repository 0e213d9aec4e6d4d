// The window's ranked list and the preview of the photo picked in it.
#include "window/my_main_form.h"

#include "files/file_path.h"
#include "selection/message_lines.h"
#include "selection/score_text.h"
#include "window/message_area.h"
#include "window/preview.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QListWidget>
#include <QTextBrowser>
#include <QTextEdit>

void MyMainForm::all_done(const RankedList& new_dict_list)
{
    append_plain_line(textBrowser, finished_line());
    for (const ScoreEntry& entry : new_dict_list) {
        listWidget->addItem(ranking_row(entry));
    }
    if (listWidget->count() > 1) {
        QListWidgetItem* best = listWidget->item(1);
        best->setSelected(true);
        list_clicked(best);
    }
}

void MyMainForm::list_clicked(QListWidgetItem* item)
{
    if (item == nullptr) {
        return;
    }
    const QStringList pieces = item->text().split(QLatin1Char('\t'));
    // A row without a tab names no photo.
    if (pieces.size() < 2 || pieces.at(1) == QStringLiteral("文件名")) {
        return;
    }
    // The folder as the field holds it now, not as it was for the run.
    const QString path = join_path(inputtextEdit->toPlainText(), pieces.at(1));
    const QSize bound = graphicsView->viewport()->size() * graphicsView->devicePixelRatioF();
    PreviewLoader* loader = preview_loader.get();
    QMetaObject::invokeMethod(
        loader, [loader, request = ++preview_requested, path, bound] { loader->load(request, path, bound); });
}

void MyMainForm::show_preview(quint64 request, const QImage& image)
{
    if (request != preview_requested) {
        return;
    }
    preview_shown = request;

    auto scene = std::make_unique<QGraphicsScene>();
    const QPixmap pixmap = QPixmap::fromImage(image);
    scene->addItem(new QGraphicsPixmapItem(pixmap));
    graphicsView->setScene(scene.get());
    preview_scene = std::move(scene);

    // Fitted to the shape of an item outside any scene: for a picture with transparent parts
    // that is the box of its opaque parts, so a transparent border is left out of the fit.
    const QGraphicsPixmapItem shape_item(pixmap);
    graphicsView->fitInView(&shape_item, Qt::KeepAspectRatio);
}
