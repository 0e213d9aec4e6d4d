// Writing a ranking into sidecars.
#include "selection/ranking_sidecars.h"

#include "files/file_path.h"
#include "files/native_name.h"
#include "selection/atomic_copy.h"

#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <sys/stat.h>

SidecarMark ranking_mark(int place, int picked, int ranked)
{
    SidecarMark mark;
    if (place < picked) {
        mark.rating = 4;
        mark.pick = true;
        return mark;
    }
    const int rest = ranked - picked;
    // Integer division makes the thirds. With 10 ranked and 4 picked, rest is 6: places 4 and 5
    // get 3 stars, 6 and 7 get 2, 8 and 9 get 1. As long as place is below ranked the quotient is
    // at most 2, so the rating never drops under 1. The max avoids a division by zero when every
    // photo is picked.
    mark.rating = 3 - (3 * (place - picked)) / std::max(rest, 1);
    return mark;
}

namespace {

bool present(const QString& path)
{
    struct stat info;
    return ::lstat(native_bytes(path).constData(), &info) == 0;
}

} // namespace

QString sidecar_to_update(const QString& photo_path, SidecarNaming naming, const QSet<QString>& taken)
{
    QString preferred = sidecar_path(photo_path, naming);
    QString other = sidecar_path(photo_path, naming == SidecarNaming::full ? SidecarNaming::stem : SidecarNaming::full);
    // The one an editor already keeps for the photo, under either naming, rather than a second.
    const bool preferred_free = !present(preferred) || taken.contains(preferred);
    if (preferred_free && !taken.contains(other) && present(other)) {
        return other;
    }
    return preferred;
}

SidecarReport write_ranking_sidecars(const QString& images, const RankedList& ranked, int count, SidecarNaming naming)
{
    SidecarReport report;
    const int picked = std::clamp(count, 0, static_cast<int>(ranked.size()));
    QHash<QString, QString> owner; // sidecar path -> the photo it was written for
    QSet<QString> owned;
    // A run killed while writing a sidecar on a filesystem without unnamed temporaries left its
    // named temporary beside the photos; the same rule as for the copies removes it.
    QSet<QString> folders;
    for (const ScoreEntry& entry : ranked) {
        const QString photo = join_path(images, entry.name);
        folders.insert(photo.left(photo.size() - QFileInfo(photo).fileName().size()));
    }
    for (const QString& folder : folders) {
        remove_stale_copies(folder.isEmpty() ? QStringLiteral(".") : folder);
    }
    int written = 0;
    int unchanged = 0;
    for (int place = 0; place < ranked.size(); ++place) {
        const QString& name = ranked[place].name;
        const QString path = sidecar_to_update(join_path(images, name), naming, owned);
        // photo.jpg and photo.png share photo.xmp: the better one keeps it.
        if (owner.contains(path)) {
            report.lines << QStringLiteral("XMP文件%1已属于%2，%3的评分未写入").arg(path, owner.value(path), name);
            report.complete = false;
            continue;
        }
        owner.insert(path, name);
        owned.insert(path);
        const SidecarResult result = merge_sidecar(path, ranking_mark(place, picked, ranked.size()));
        switch (result.outcome) {
        case SidecarResult::Outcome::written:
            ++written;
            break;
        case SidecarResult::Outcome::unchanged:
            ++unchanged;
            break;
        case SidecarResult::Outcome::unreadable:
            report.lines << QStringLiteral("XMP文件%1无法解析（%2），未作改动").arg(path, result.error);
            report.complete = false;
            break;
        case SidecarResult::Outcome::refused:
            report.lines << QStringLiteral("XMP文件%1%2，未作改动").arg(path, result.error);
            report.complete = false;
            break;
        case SidecarResult::Outcome::failed:
            report.lines << QStringLiteral("无法写入XMP文件%1：%2").arg(path, result.error);
            report.complete = false;
            break;
        }
    }
    report.lines << QStringLiteral("XMP文件：写入%1个，无需改动%2个").arg(written).arg(unchanged);
    return report;
}
