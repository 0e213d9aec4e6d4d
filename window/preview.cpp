// Reading photos for the preview.
#include "window/preview.h"

#include "files/native_name.h"
#include "platform/memory_release.h"

#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QMetaObject>
#include <QPixelFormat>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QImage read_preview_image(const QString& path, const QSize& bound)
{
    // Opened by the name's own bytes (it need not be UTF-8, see native_name.h), without waiting
    // on a FIFO, and read only when it is a regular file.
    const int fd = ::open(native_bytes(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return QImage();
    }
    QFile file;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QImage();
    }
    QImageReader reader(&file);
    // Without this a phone portrait shows on its side.
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    // An unknown format may still hold transparency: decoded whole, like a known one with it.
    // (A damaged file can report a value outside the enumeration.)
    const QImage::Format format = reader.imageFormat();
    const bool known = format > QImage::Format_Invalid && format < QImage::NImageFormats;
    const bool opaque = known && QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::IgnoresAlpha;
    if (opaque && !bound.isEmpty() && stored.isValid()) {
        // The reduced size is of the stored pixels, before the EXIF turn.
        QSize target = bound;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
            target.transpose();
        }
        if (stored.width() > target.width() || stored.height() > target.height()) {
            reader.setScaledSize(stored.scaled(target, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
        }
    }
    return reader.read();
}

void PreviewLoader::load(quint64 request, const QString& path, const QSize& bound)
{
    pending_request = request;
    pending_path = path;
    pending_bound = bound;
    if (!scheduled) {
        scheduled = true;
        // Behind the requests already queued to this thread, so the newest of them is decoded.
        QMetaObject::invokeMethod(this, &PreviewLoader::decode_pending, Qt::QueuedConnection);
    }
}

void PreviewLoader::decode_pending()
{
    scheduled = false;
    emit loaded_signal(pending_request, read_preview_image(pending_path, pending_bound));
    // A large photo's decode freed tens of megabytes that the window will not need again soon.
    platform::return_freed_memory();
}
