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

namespace {

// Where a ranking row keeps the name of its photo.
constexpr int photo_name_role = Qt::UserRole;

} // namespace

void MyMainForm::all_done(const RankedList& new_dict_list)
{
    append_plain_line(textBrowser, finished_line());
    for (const ScoreEntry& entry : new_dict_list) {
        // The row keeps its photo's name: the text shows it, but a name may hold a tab or a
        // line break of its own.
        auto* row = new QListWidgetItem(ranking_row(entry));
        row->setData(photo_name_role, entry.name);
        listWidget->addItem(row);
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
    // A row of the ranking names its photo in its data; any other row by its text, the name
    // after the tab (the header and a row without a tab name none).
    QString name = item->data(photo_name_role).toString();
    if (!item->data(photo_name_role).isValid()) {
        const QStringList pieces = item->text().split(QLatin1Char('\t'));
        if (pieces.size() < 2 || pieces.at(1) == QStringLiteral("文件名")) {
            return;
        }
        name = pieces.at(1);
    }
    // The folder as the field holds it now, not as it was for the run.
    const QString path = join_path(inputtextEdit->toPlainText(), name);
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
