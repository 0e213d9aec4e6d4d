// Finding RAW + JPEG pairs in a folder listing.
#include "scoring/raw_pairs.h"

#include "scoring/folder_listing.h"
#include "scoring/photo_header.h"

#include <QHash>

namespace scoring {

namespace {

// The name without its suffix, subfolders kept: "2024/IMG_1.CR2" -> "2024/IMG_1".
QString stem_of(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return dot > slash + 1 ? name.left(dot) : name;
}

bool is_jpeg_name(const QString& name)
{
    const QString suffix = suffix_of(name).toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpe");
}

} // namespace

RawPairs pair_raws_with_jpegs(const QStringList& names)
{
    RawPairs pairs;
    pairs.raws_of.resize(size_t(names.size()));
    pairs.jpeg_of.assign(size_t(names.size()), -1);
    QHash<QString, int> jpeg_by_stem;
    for (int i = 0; i < names.size(); ++i) {
        // The first JPEG of a stem takes its RAWs, should a folder hold both a.jpg and a.jpeg.
        if (is_jpeg_name(names[i]) && !jpeg_by_stem.contains(stem_of(names[i]))) {
            jpeg_by_stem.insert(stem_of(names[i]), i);
        }
    }
    for (int i = 0; i < names.size(); ++i) {
        if (!raw_suffixes().contains(suffix_of(names[i]).toLower())) {
            continue;
        }
        const auto jpeg = jpeg_by_stem.constFind(stem_of(names[i]));
        if (jpeg != jpeg_by_stem.constEnd()) {
            pairs.jpeg_of[size_t(i)] = jpeg.value();
            pairs.raws_of[size_t(jpeg.value())] << names[i];
        }
    }
    return pairs;
}

} // namespace scoring
