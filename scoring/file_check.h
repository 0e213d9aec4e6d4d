// Whether a model or cascade file can be read, said in the interface's language before the
// loaders (which check the same, in English, for their own callers) are handed the path.
#pragma once

#include <QString>
#include <sys/types.h>

namespace scoring {

enum class FileCheck
{
    readable,
    missing, // does not exist
    unusable // exists but is a folder, a FIFO, a device, a socket, or cannot be opened
};

struct FileCheckResult
{
    FileCheck check = FileCheck::readable;
    QString reason; // for `unusable`: what is wrong, in Chinese
};

// Opens `path` without blocking (a FIFO without a writer would hang an ordinary open) and looks
// at what it is; never reads from it.
FileCheckResult check_input_file(const QString& path);

// What a file that is not a regular file or folder is, as the messages name it ("命名管道", ...).
QString special_file_kind(mode_t mode);

} // namespace scoring
