// Writing a whole output file (the ranking CSV, an XMP sidecar) so that a reader never sees half
// of it: a regular file, or a new one, is written beside itself and renamed into place. A
// device or a pipe (/dev/full, /dev/stdout, a FIFO) cannot be renamed over without replacing
// the device itself, so those are written directly.
#pragma once

#include <QByteArray>
#include <QString>

// Empty when all of `bytes` reached the file, otherwise why not.
QString write_output_file(const QString& path, const QByteArray& bytes);
