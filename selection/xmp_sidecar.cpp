// Merging a rating into an XMP sidecar through Exiv2.
#include "selection/xmp_sidecar.h"

#include "selection/output_file.h"

#include <QFile>
#include <QFileInfo>

#include <exiv2/exiv2.hpp>
#include <mutex>
#include <string>

const char* const pick_label = "Green";

namespace {

const char* const rating_key = "Xmp.xmp.Rating";
const char* const label_key = "Xmp.xmp.Label";

// Exiv2 initialises the toolkit on first use, which is not thread-safe; once, explicitly.
void initialise_xmp_toolkit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Problems come back as results with their own words; the library's own warnings on
        // stderr would only repeat them.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

std::string text_of(const Exiv2::XmpData& data, const char* key)
{
    const auto it = data.findKey(Exiv2::XmpKey(key));
    return it == data.end() ? std::string() : it->toString();
}

// Applies the mark; false when the data says so already.
bool apply(Exiv2::XmpData& data, const SidecarMark& mark)
{
    bool changed = false;
    const std::string rating = text_of(data, rating_key);
    const bool users_own = rating == "5" || rating == "-1";
    const std::string wanted_rating = std::to_string(mark.rating);
    if (!users_own && rating != wanted_rating) {
        data[rating_key] = wanted_rating;
        changed = true;
    }
    const std::string label = text_of(data, label_key);
    if (mark.pick && label != pick_label) {
        data[label_key] = std::string(pick_label);
        changed = true;
    } else if (!mark.pick && label == pick_label) {
        data.erase(data.findKey(Exiv2::XmpKey(label_key)));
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

} // namespace

QString sidecar_path(const QString& photo_path, SidecarNaming naming)
{
    if (naming == SidecarNaming::full) {
        return photo_path + QStringLiteral(".xmp");
    }
    const QFileInfo photo(photo_path);
    const QString folder = photo_path.left(photo_path.size() - photo.fileName().size());
    return folder + photo.completeBaseName() + QStringLiteral(".xmp");
}

SidecarResult merge_sidecar(const QString& path, const SidecarMark& mark)
{
    initialise_xmp_toolkit();
    std::string packet;
    const bool exists = QFileInfo::exists(path);
    if (exists) {
        QFile existing(path);
        if (!existing.open(QIODevice::ReadOnly)) {
            return result(SidecarResult::Outcome::failed, existing.errorString());
        }
        packet = existing.readAll().toStdString();
    }

    Exiv2::XmpData data;
    try {
        if (!packet.empty() && Exiv2::XmpParser::decode(data, packet) != 0) {
            return result(SidecarResult::Outcome::unreadable, QStringLiteral("not an XMP packet"));
        }
        if (!packet.empty() && data.empty() && packet.find("x:xmpmeta") == std::string::npos &&
            packet.find("rdf:RDF") == std::string::npos) {
            return result(SidecarResult::Outcome::unreadable, QStringLiteral("no XMP in the file"));
        }
        const bool changed = apply(data, mark);
        if (exists && !changed) {
            return result(SidecarResult::Outcome::unchanged);
        }
        std::string encoded;
        if (Exiv2::XmpParser::encode(encoded, data,
                                     Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat) != 0) {
            return result(SidecarResult::Outcome::failed, QStringLiteral("the XMP toolkit cannot write the data"));
        }
        // What Exiv2's own sidecar writer puts first, and what the editors write too.
        packet = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + encoded;
    } catch (const Exiv2::AnyError& error) {
        return result(exists ? SidecarResult::Outcome::unreadable : SidecarResult::Outcome::failed,
                      QString::fromStdString(error.what()));
    }

    const QString error = write_output_file(path, QByteArray::fromStdString(packet), OutputLinks::refuse);
    return error.isEmpty() ? result(SidecarResult::Outcome::written) : result(SidecarResult::Outcome::failed, error);
}
