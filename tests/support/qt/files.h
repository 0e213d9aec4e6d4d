// The whole-file calls of tests/support/files.h for the tests that hold paths as QString and
// bytes as QByteArray: the same calls, the path given as the system's bytes.
#pragma once

#include "tests/support/files.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace test_support {

// The file's bytes, or empty when it cannot be read.
inline QByteArray read_file(const QString& path)
{
    return QByteArray::fromStdString(
        read_file(std::filesystem::path(QFile::encodeName(path).toStdString())).value_or(""));
}

[[nodiscard]] inline bool write_file(const QString& path, const QByteArray& bytes)
{
    return write_file(std::filesystem::path(QFile::encodeName(path).toStdString()),
                      std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

} // namespace test_support
