// Writing a whole output file (the ranking CSV, an XMP sidecar) so that a reader never sees half
// of it and a failure never costs the file that was there: a regular file, or a new one, is
// replaced through ReplacingFile (replacing_file.h), keeping the old file's permission bits. A
// device or a pipe (/dev/full, /dev/stdout, a FIFO) cannot be renamed over without replacing the
// device itself, so those are written directly, when links are followed.
#pragma once

#include <QByteArray>
#include <QString>

enum class OutputLinks
{
    follow, // the path the user named: a link to a file replaces that file and stays a link
    refuse  // a file found beside a photo: only a regular file (or none) at the name itself
};

// Empty when all of `bytes` reached the file, otherwise why not, in the interface's language
// with the system's own reason ("设备上没有剩余空间" for a full disk).
QString write_output_file(const QString& path, const QByteArray& bytes, OutputLinks links = OutputLinks::follow);

// What kind of file `mode` (st_mode) is, for lines such as "不是普通文件（是命名管道）".
QString file_kind_text(unsigned mode);

// The path a write to `path` replaces when links are followed: the link's final target, or
// `path` itself when it is no link. Empty with `problem` set for a link that leads nowhere.
QString followed_output_path(const QString& path, QString* problem = nullptr);
