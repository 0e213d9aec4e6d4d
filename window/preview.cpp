// Reading a photo for the preview.
#include "window/preview.h"

#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QString>

QPixmap load_upright_pixmap(const QString& path)
{
    QImageReader reader(path);
    // Without this a phone portrait shows on its side.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return QPixmap();
    }
    return QPixmap::fromImage(image);
}
