// Paths from a folder text and a file name.
#include "files/file_path.h"

#include <QDir>

QString join_path(const QString& folder, const QString& name)
{
    // An empty folder text means the working directory, as with a bare file name, rather than
    // the root that a leading separator would make of it.
    if (folder.isEmpty()) {
        return name;
    }
    const QChar separator = QDir::separator();
    if (folder.endsWith(separator) || folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + separator + name;
}
