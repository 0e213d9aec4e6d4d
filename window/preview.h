// Reading photos for the preview, off the interface thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

// The photo at `path`, turned upright as its EXIF orientation says (as the face detector saw
// it); a null image when the file cannot be read. An opaque photo larger than `bound` (device
// pixels, empty for no limit) is decoded at the size that fits it, which JPEG does several
// times faster. One with transparency is decoded whole: the view fits its opaque part only.
QImage read_preview_image(const QString& path, const QSize& bound);

// Decodes preview requests in the preview thread (load() is invoked there, queued). Requests
// that arrive during a decode replace each other, so quick clicks cost one decode, not one each.
class PreviewLoader : public QObject
{
    Q_OBJECT
public:
    void load(quint64 request, const QString& path, const QSize& bound);

signals:
    void loaded_signal(quint64 request, QImage image);

private:
    void decode_pending();

    quint64 pending_request = 0;
    QString pending_path;
    QSize pending_bound;
    bool scheduled = false;
};
