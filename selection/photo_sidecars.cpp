// Which .xmp files are sidecars of the photos beside them.
#include "selection/photo_sidecars.h"

#include <QFileInfo>

namespace {

bool is_xmp(const QString& name)
{
    return name.endsWith(QLatin1String(".xmp"), Qt::CaseInsensitive);
}

} // namespace

bool is_sidecar_of_a_sibling(const QString& name, const QSet<QString>& siblings)
{
    // A file named just ".xmp" has no base name to match.
    if (!is_xmp(name) || name.size() <= 4) {
        return false;
    }
    const QString base = name.left(name.size() - 4);
    // "a.xmp.xmp" doesn't count as the sidecar of "a.xmp".
    if (!is_xmp(base) && siblings.contains(base)) {
        return true;
    }
    for (const QString& sibling : siblings) {
        // completeBaseName drops only the last suffix, so "photo.xmp" belongs to "photo.jpg" but
        // not to "photo.edit.jpg".
        if (sibling != name && !is_xmp(sibling) && sibling.startsWith(base + QLatin1Char('.')) &&
            QFileInfo(sibling).completeBaseName() == base) {
            return true;
        }
    }
    return false;
}
