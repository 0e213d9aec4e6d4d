// Merging a rating into an XMP sidecar through Exiv2.
#include "selection/xmp_sidecar.h"

#include "files/native_name.h"
#include "files/system_error_text.h"
#include "selection/output_file.h"

#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Both written for picks and compared against when a pick is withdrawn, so changing it leaves
// labels from earlier runs in place.
const char* const pick_label = "Green";

namespace {

const char* const rating_key = "Xmp.xmp.Rating";
const char* const label_key = "Xmp.xmp.Label";
const char* const microsoft_rating_key = "Xmp.MicrosoftPhoto.Rating";
const char* const digikam_label_key = "Xmp.digiKam.ColorLabel";
const char* const darktable_labels_key = "Xmp.darktable.colorlabels";
const char* const darktable_namespace = "http://darktable.sf.net/";
// The editors' own numbers for green: digiKam's colour label, darktable's colour label entry.
const char* const digikam_green = "4";
const char* const darktable_green = "2";

// Exiv2 initialises the toolkit on first use, which is not thread-safe; once, explicitly.
void initialise_xmp_toolkit()
{
    static std::once_flag once;
    // Threads arriving during the first call wait here until the initialisation has finished.
    std::call_once(once, [] {
        // Problems come back as results with their own words; the library's own warnings on
        // stderr would only repeat them.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// By the key's text: a key of a namespace Exiv2 does not know cannot be made as an XmpKey.
Exiv2::XmpData::iterator find(Exiv2::XmpData& data, const char* key)
{
    for (auto it = data.begin(); it != data.end(); ++it) {
        if (it->key() == key) {
            return it;
        }
    }
    return data.end();
}

std::string text_of(Exiv2::XmpData& data, const char* key)
{
    const auto it = find(data, key);
    return it == data.end() ? std::string() : it->toString();
}

// xmp:Rating is a real number: "5", "5.0" and " 5" are all five stars.
bool read_real(const std::string& text, double& value)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) {
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    return *end == '\0';
}

// Windows' percent for each number of stars.
const char* microsoft_percent(int stars)
{
    switch (stars) {
    case 1:
        return "1";
    case 2:
        return "25";
    case 3:
        return "50";
    case 4:
        return "75";
    default:
        break;
    }
    return "99";
}

bool set_text(Exiv2::XmpData& data, const char* key, const std::string& value)
{
    const auto it = find(data, key);
    if (it != data.end() && it->toString() == value) {
        return false;
    }
    if (it != data.end()) {
        it->setValue(value);
    } else {
        data[key] = value;
    }
    return true;
}

bool erase(Exiv2::XmpData& data, const char* key)
{
    const auto it = find(data, key);
    if (it == data.end()) {
        return false;
    }
    data.erase(it);
    return true;
}

// darktable's colour labels: a sequence of numbers, one per label.
struct DarktableLabels
{
    bool present = false;
    std::vector<std::string> values;
};

DarktableLabels darktable_labels(Exiv2::XmpData& data)
{
    DarktableLabels labels;
    const auto it = find(data, darktable_labels_key);
    if (it == data.end()) {
        return labels;
    }
    labels.present = true;
    for (long i = 0; i < it->count(); ++i) {
        labels.values.push_back(it->toString(i));
    }
    return labels;
}

void set_darktable_labels(Exiv2::XmpData& data, const std::vector<std::string>& values)
{
    const auto it = find(data, darktable_labels_key);
    if (values.empty()) {
        data.erase(it);
        return;
    }
    Exiv2::XmpArrayValue sequence(Exiv2::xmpSeq);
    for (const std::string& value : values) {
        sequence.read(value);
    }
    it->setValue(&sequence);
}

// Whether the user set a colour label in any editor's terms: any label but the pick's.
bool users_label(Exiv2::XmpData& data, const DarktableLabels& darktable)
{
    const std::string label = text_of(data, label_key);
    if (!label.empty() && label != pick_label) {
        return true;
    }
    const std::string digikam = text_of(data, digikam_label_key);
    if (!digikam.empty() && digikam != "0" && digikam != digikam_green) {
        return true;
    }
    for (const std::string& value : darktable.values) {
        if (value != darktable_green) {
            return true;
        }
    }
    return false;
}

// Applies the mark; false when the data says so already.
bool apply(Exiv2::XmpData& data, const SidecarMark& mark, bool darktable_ours)
{
    bool changed = false;
    double rating = 0;
    const bool users_rating = read_real(text_of(data, rating_key), rating) && (rating == 5 || rating == -1);
    if (!users_rating) {
        if (!(read_real(text_of(data, rating_key), rating) && rating == mark.rating)) {
            changed = set_text(data, rating_key, std::to_string(mark.rating)) || changed;
        }
        if (find(data, microsoft_rating_key) != data.end()) {
            changed = set_text(data, microsoft_rating_key, microsoft_percent(mark.rating)) || changed;
        }
    }

    DarktableLabels darktable = darktable_ours ? darktable_labels(data) : DarktableLabels();
    if (mark.pick) {
        if (users_label(data, darktable)) {
            return changed;
        }
        changed = set_text(data, label_key, pick_label) || changed;
        if (find(data, digikam_label_key) != data.end()) {
            changed = set_text(data, digikam_label_key, digikam_green) || changed;
        }
        if (darktable.present && darktable.values.empty()) {
            set_darktable_labels(data, {darktable_green});
            changed = true;
        }
        return changed;
    }
    // A pick label left by an earlier run goes, in every editor's terms, and nothing else.
    if (text_of(data, label_key) == pick_label) {
        changed = erase(data, label_key) || changed;
    }
    if (text_of(data, digikam_label_key) == digikam_green) {
        changed = erase(data, digikam_label_key) || changed;
    }
    std::vector<std::string> kept;
    for (const std::string& value : darktable.values) {
        if (value != darktable_green) {
            kept.push_back(value);
        }
    }
    if (kept.size() != darktable.values.size()) {
        set_darktable_labels(data, kept);
        changed = true;
    }
    return changed;
}

SidecarResult result(SidecarResult::Outcome outcome, const QString& error = QString())
{
    SidecarResult r;
    r.outcome = outcome;
    r.error = error;
    return r;
}

// The prefixes of the keys in `data`.
std::set<std::string> prefixes_of(const Exiv2::XmpData& data)
{
    std::set<std::string> prefixes{"xmp", "MicrosoftPhoto", "digiKam"};
    for (const Exiv2::Xmpdatum& datum : data) {
        prefixes.insert(datum.groupName());
    }
    return prefixes;
}

// Decodes `packet` with nothing an earlier packet declared. Exiv2's namespace registry is
// process-wide and decoding binds each prefix the packet declares, so a packet that bound "xmp"
// to another URI would otherwise move the rating of every later sidecar into that namespace. A
// packet that binds a standard prefix to another namespace is refused (`clash` names it): its
// "xmp:Rating" is not the rating editors read.
int decode_alone(Exiv2::XmpData& data, const std::string& packet, std::string& clash)
{
    Exiv2::XmpProperties::unregisterNs();
    const int status = Exiv2::XmpParser::decode(data, packet);
    if (status != 0) {
        return status;
    }
    std::map<std::string, std::string> declared; // prefix -> URI, of those this packet registered
    for (const std::string& prefix : prefixes_of(data)) {
        if (const Exiv2::XmpNsInfo* info = Exiv2::XmpProperties::lookupNsRegistry(Exiv2::XmpNsInfo::Prefix(prefix))) {
            declared[prefix] = info->ns_;
        }
    }
    if (declared.empty()) {
        return 0;
    }
    Exiv2::XmpProperties::unregisterNs();
    for (const auto& [prefix, uri] : declared) {
        std::string standard;
        try {
            standard = Exiv2::XmpProperties::ns(prefix);
        } catch (const Exiv2::AnyError&) {
            continue; // a prefix of the packet's own: no standard meaning to clash with
        }
        if (!standard.empty() && standard != uri) {
            clash = prefix + " = " + uri;
            return 0;
        }
    }
    // Bound again as the packet says, for the encoding.
    data.clear();
    return Exiv2::XmpParser::decode(data, packet);
}

} // namespace

QString sidecar_path(const QString& photo_path, SidecarNaming naming)
{
    if (naming == SidecarNaming::full) {
        return photo_path + QStringLiteral(".xmp");
    }
    const QFileInfo photo(photo_path);
    // Cuts only the file name off the given text, so the folder keeps its spelling and trailing
    // slash.
    const QString folder = photo_path.left(photo_path.size() - photo.fileName().size());
    // Only the last suffix is dropped: "a.b.jpg" becomes "a.b.xmp" here and "a.b.jpg.xmp" under
    // full naming.
    return folder + photo.completeBaseName() + QStringLiteral(".xmp");
}

SidecarResult merge_packet(const QByteArray& existing, bool exists, const SidecarMark& mark, QByteArray& merged)
{
    initialise_xmp_toolkit();
    const std::string packet = existing.toStdString();
    Exiv2::XmpData data;
    try {
        std::string clash;
        if (!packet.empty() && decode_alone(data, packet, clash) != 0) {
            Exiv2::XmpProperties::unregisterNs();
            return result(SidecarResult::Outcome::unreadable, QStringLiteral("not an XMP packet"));
        }
        if (!clash.empty()) {
            Exiv2::XmpProperties::unregisterNs();
            return result(SidecarResult::Outcome::refused,
                          QStringLiteral("标准前缀被绑定到另一个命名空间（%1）").arg(QString::fromStdString(clash)));
        }
        if (!packet.empty() && data.empty() && packet.find("x:xmpmeta") == std::string::npos &&
            packet.find("rdf:RDF") == std::string::npos) {
            return result(SidecarResult::Outcome::unreadable, QStringLiteral("no XMP in the file"));
        }
        // darktable's entries only under darktable's own namespace.
        bool darktable_ours = false;
        try {
            darktable_ours = Exiv2::XmpProperties::ns("darktable") == darktable_namespace;
        } catch (const Exiv2::AnyError&) {
        }
        const bool changed = apply(data, mark, darktable_ours);
        if (exists && !changed) {
            Exiv2::XmpProperties::unregisterNs();
            return result(SidecarResult::Outcome::unchanged);
        }
        std::string encoded;
        const int status = Exiv2::XmpParser::encode(
            encoded, data, Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat);
        Exiv2::XmpProperties::unregisterNs();
        if (status != 0) {
            return result(SidecarResult::Outcome::failed, QStringLiteral("the XMP toolkit cannot write the data"));
        }
        // What Exiv2's own sidecar writer puts first, and what the editors write too.
        merged = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + QByteArray::fromStdString(encoded);
    } catch (const Exiv2::AnyError& error) {
        Exiv2::XmpProperties::unregisterNs();
        return result(exists ? SidecarResult::Outcome::unreadable : SidecarResult::Outcome::failed,
                      QString::fromStdString(error.what()));
    } catch (const std::bad_alloc&) {
        Exiv2::XmpProperties::unregisterNs();
        return result(SidecarResult::Outcome::failed, system_error_text(ENOMEM));
    }
    return result(SidecarResult::Outcome::written);
}

SidecarResult merge_sidecar(const QString& path, const SidecarMark& mark)
{
    const QByteArray native = native_bytes(path);
    // Without following a link, and without blocking on a FIFO, before anything is read.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool exists = fd >= 0;
    QByteArray existing;
    if (fd < 0) {
        const int error = errno;
        struct stat info;
        if (::lstat(native.constData(), &info) == 0) {
            if (!S_ISREG(info.st_mode)) {
                return result(SidecarResult::Outcome::refused,
                              QStringLiteral("不是普通文件（是%1）").arg(file_kind_text(info.st_mode)));
            }
            return result(SidecarResult::Outcome::failed, system_error_text(error));
        }
        if (error != ENOENT) {
            return result(SidecarResult::Outcome::failed, system_error_text(error));
        }
    } else {
        struct stat info;
        QString problem;
        if (::fstat(fd, &info) != 0) {
            problem = system_error_text(errno);
        } else if (!S_ISREG(info.st_mode)) {
            ::close(fd);
            return result(SidecarResult::Outcome::refused,
                          QStringLiteral("不是普通文件（是%1）").arg(file_kind_text(info.st_mode)));
        } else if (info.st_size > sidecar_size_limit) {
            ::close(fd);
            return result(
                SidecarResult::Outcome::refused,
                QStringLiteral("文件太大（%1字节，上限%2 MiB）").arg(info.st_size).arg(sidecar_size_limit >> 20));
        } else {
            // At most one byte past the limit: a file that grows meanwhile is still refused.
            existing.resize(int(info.st_size) + 1);
            qint64 got = 0;
            while (got < existing.size()) {
                const ssize_t n = ::read(fd, existing.data() + got, size_t(existing.size() - got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n < 0) {
                    problem = system_error_text(errno);
                    break;
                }
                if (n == 0) {
                    break;
                }
                got += n;
                if (got > sidecar_size_limit) {
                    break;
                }
            }
            existing.truncate(int(got));
        }
        ::close(fd);
        if (!problem.isEmpty()) {
            return result(SidecarResult::Outcome::failed, problem);
        }
        if (existing.size() > sidecar_size_limit) {
            return result(SidecarResult::Outcome::refused,
                          QStringLiteral("文件太大（上限%1 MiB）").arg(sidecar_size_limit >> 20));
        }
    }

    QByteArray merged;
    SidecarResult merge = merge_packet(existing, exists, mark, merged);
    if (merge.outcome != SidecarResult::Outcome::written) {
        return merge;
    }
    const QString error = write_output_file(path, merged, OutputLinks::refuse);
    return error.isEmpty() ? result(SidecarResult::Outcome::written) : result(SidecarResult::Outcome::failed, error);
}
