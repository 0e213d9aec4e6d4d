// Listing the image folder and the small rules around its entries.
#include "scoring/folder_listing.h"

#include "files/native_name.h"
#include "scoring/messages.h"
#include "scoring/photo_header.h"

#include "files/file_path.h"

#include <QDir>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace scoring {

namespace fs = std::filesystem;

namespace {

// std::filesystem takes the path in the file system's own bytes; name_from_native gives them
// back for any name, valid UTF-8 or not.
fs::path native_path(const QString& path)
{
    return fs::path(native_bytes(path).toStdString());
}

QString error_reason(const std::error_code& error)
{
    // The two refusals a system can report share one Chinese text; other errors keep the system's
    // own wording.
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return QStringLiteral("没有访问权限");
    }
    return QString::fromLocal8Bit(error.message().c_str());
}

} // namespace

FolderListing list_folder(const QString& dir_path)
{
    FolderListing listing;
    // Caught first, because an empty path would otherwise come back from fs::status as not found
    // and be reported as a missing folder.
    if (dir_path.isEmpty()) {
        listing.error = no_folder_message();
        return listing;
    }
    const fs::path dir = native_path(dir_path);
    std::error_code error;
    const fs::file_status status = fs::status(dir, error);
    // Tested before `error`, which a missing path sets as well; the other way round it would be
    // called unlistable.
    if (status.type() == fs::file_type::not_found) {
        listing.error = missing_folder_message(dir_path);
        return listing;
    }
    if (error) {
        listing.error = unlistable_folder_message(dir_path, error_reason(error));
        return listing;
    }
    // fs::status follows links, so a link to a folder passes here.
    if (status.type() != fs::file_type::directory) {
        listing.error = not_a_folder_message(dir_path);
        return listing;
    }
    fs::directory_iterator it(dir, error);
    const fs::directory_iterator end;
    while (!error && it != end) {
        listing.names.append(name_from_native(QByteArray::fromStdString(it->path().filename().native())));
        // The form taking an error code does not throw; a failure ends the loop and is handled
        // below.
        it.increment(error);
    }
    if (error) {
        // Reading may fail partway, so the names gathered up to then are dropped and a partial
        // list never passes for a whole one.
        listing.names.clear();
        listing.error = unlistable_folder_message(dir_path, error_reason(error));
    }
    return listing;
}

namespace {

// State shared by all levels of one walk: the names in the order met, the first error, and the
// folders already entered.
struct Walk
{
    QStringList names;
    QString error;
    // Device and inode identify a folder whatever path leads to it, which comparing paths would
    // not.
    std::set<std::pair<dev_t, ino_t>> seen;
};

// Lists `folder` (whose entries are named `prefix` + their name) and walks its subfolders.
void walk_folder(const QString& dir_path, const fs::path& folder, const QString& prefix, Walk& walk)
{
    struct stat info;
    // The pair is inserted only when stat has filled `info`; if stat fails, the walk goes on and
    // leaves it to the iterator to report an error.
    if (::stat(folder.c_str(), &info) == 0 && !walk.seen.insert({info.st_dev, info.st_ino}).second) {
        return;
    }
    std::error_code error;
    fs::directory_iterator it(folder, error);
    const fs::directory_iterator end;
    while (!error && it != end) {
        // With the prefix "2024/", the entry "card1" becomes "2024/card1", and its own entries get
        // the prefix "2024/card1/".
        const QString name = prefix + name_from_native(QByteArray::fromStdString(it->path().filename().native()));
        std::error_code type_error;
        // symlink_status: a link is an entry, whatever it points to.
        if (it->symlink_status(type_error).type() == fs::file_type::directory) {
            walk_folder(dir_path, it->path(), name + QLatin1Char('/'), walk);
            // An error below ends every level above it as well, so the first message is the one
            // kept.
            if (!walk.error.isEmpty()) {
                return;
            }
        } else {
            // An entry whose type cannot be determined also lands here and is listed by name.
            walk.names.append(name);
        }
        it.increment(error);
    }
    if (error) {
        // The prefix ends in "/", which is cut before joining: "2024/card1/" names the folder
        // "2024/card1". At the top it is empty and `dir_path` stands alone.
        walk.error = unlistable_folder_message(prefix.isEmpty() ? dir_path : join_path(dir_path, prefix.chopped(1)),
                                               error_reason(error));
    }
}

} // namespace

FolderListing list_folder(const QString& dir_path, bool recursive)
{
    // Run for the recursive case too, since its checks supply the messages for an empty, missing
    // or non-folder path, which walk_folder does not make. Its names are then replaced by those of
    // the walk.
    FolderListing listing = list_folder(dir_path);
    if (!recursive || !listing.error.isEmpty()) {
        return listing;
    }
    Walk walk;
    walk_folder(dir_path, native_path(dir_path), QString(), walk);
    listing.names = walk.error.isEmpty() ? walk.names : QStringList();
    listing.error = walk.error;
    return listing;
}

const QStringList& support_suffix()
{
    static const QStringList suffixes = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe"),
                                         QStringLiteral("png"), QStringLiteral("bmp")};
    return suffixes;
}

QString suffix_of(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz", "photo." gives empty text, and a file named just "jpg" gives "jpg"
    // and so counts as supported.
    return dot < 0 ? name : name.mid(dot + 1);
}

bool has_supported_suffix(const QString& name)
{
    // Only the name's side is lowered, so the entries of the list must be in lower case for
    // "A.JPG" to match.
    return support_suffix().contains(suffix_of(name).toLower());
}

const QStringList& camera_suffixes()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const QStringList suffixes = [] {
        QStringList all = {QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("webp"),
                           QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("hif"),
                           QStringLiteral("avif")};
        all << raw_suffixes();
        return all;
    }();
    return suffixes;
}

bool is_photo_name(const QString& name, bool camera_formats)
{
    return has_supported_suffix(name) || (camera_formats && camera_suffixes().contains(suffix_of(name).toLower()));
}

int percent_done(int index, int count)
{
    // `count` must be above 0, as the cast of an infinite quotient to int is undefined. Of 3
    // entries, index 0 gives 33 and index 2 gives 100.
    return static_cast<int>((static_cast<double>(index + 1) / static_cast<double>(count)) * 100.0);
}

} // namespace scoring
