// Decoding by path with the decoding from memory as fall-back.
#include "scoring/image_decoding.h"

#include "scoring/messages.h"

#include <QFile>
#include <QFileInfo>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace scoring {

cv::Mat cv_imread(const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return cv::Mat();
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return cv::Mat();
    }
    const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

DecodedPhoto decode_photo(const QString& path)
{
    DecodedPhoto photo;
    // Checked first so that neither decoder is asked to read a folder or an empty file (the
    // image library would only log a warning), and so the message can say which it was.
    const QFileInfo info(path);
    if (info.isDir()) {
        photo.error = decode_failure_folder();
        return photo;
    }
    if (info.exists() && info.size() == 0) {
        photo.error = decode_failure_empty();
        return photo;
    }
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            photo.error = decode_failure_unreadable(file.errorString());
            return photo;
        }
    }
    // The image library takes the path as bytes in the local 8-bit encoding.
    photo.bgr = cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_COLOR);
    if (photo.bgr.empty()) {
        photo.bgr = cv_imread(path);
    }
    if (photo.bgr.empty()) {
        photo.error = decode_failure_undecodable();
    }
    return photo;
}

} // namespace scoring
