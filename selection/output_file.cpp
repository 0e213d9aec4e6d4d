// Writing an output file whole.
#include "selection/output_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString write_output_file(const QString& path, const QByteArray& bytes)
{
    // isFile follows links, so /dev/stdout (a link to the process's descriptor) counts as a device.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile() && !info.isDir()) {
        QFile device(path);
        if (!device.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || device.write(bytes) != bytes.size()) {
            return device.errorString();
        }
        device.close();
        return device.error() == QFileDevice::NoError ? QString() : device.errorString();
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return file.errorString();
    }
    return QString();
}
