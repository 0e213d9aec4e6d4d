// Probing, reading and decoding a photo file.
#include "scoring/image_decoding.h"

#include "files/native_name.h"
#include "files/system_error_text.h"
#include "scoring/debug_log.h"
#include "scoring/file_check.h"
#include "scoring/jpeg_signals.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/png_signals.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <new>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace scoring {

namespace {

// The first read of a file for its header; a JPEG whose header lies further in (large EXIF or
// colour-profile segments) is read again with more.
constexpr int64_t first_header_read = 64 * 1024;

// A file is held in one QByteArray while it decodes, which cannot be larger than this.
constexpr int64_t largest_file = std::numeric_limits<int>::max() - 4096;

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    const int fd_;
};

QString errno_reason(int error)
{
    return system_error_text(error);
}

// The image library's own warnings would reach stderr beside the program's messages; they are
// wanted only with the debug log.
void quiet_image_library()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!debug_log_enabled()) {
            cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        }
    });
}

struct OpenedFile
{
    int fd = -1;
    int64_t size = 0;
    QString error;
};

// Opens without blocking (a FIFO without a writer would otherwise hold the worker for ever)
// and refuses anything but a regular file of a size the budget can hold.
OpenedFile open_photo(const QString& path, int64_t budget)
{
    OpenedFile opened;
    const QByteArray native = native_bytes(path);
    // Looked at before opening: opening a device or a socket is itself an act on it.
    struct stat info;
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) {
        opened.error = S_ISDIR(info.st_mode) ? decode_failure_folder()
                                             : decode_failure_not_regular(special_file_kind(info.st_mode));
        return opened;
    }
    opened.fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened.fd < 0) {
        const int error = errno;
        debug_log(path, QStringLiteral("open: ") + QString::fromLocal8Bit(std::strerror(error)));
        opened.error = decode_failure_unreadable(errno_reason(error));
        return opened;
    }
    // Again on what was opened, in case the name was given to another file in between.
    if (::fstat(opened.fd, &info) != 0) {
        opened.error = decode_failure_unreadable(errno_reason(errno));
    } else if (S_ISDIR(info.st_mode)) {
        opened.error = decode_failure_folder();
    } else if (!S_ISREG(info.st_mode)) {
        opened.error = decode_failure_not_regular(special_file_kind(info.st_mode));
    } else if (info.st_size == 0) {
        opened.error = decode_failure_empty();
    } else if (info.st_size > std::min(budget, largest_file)) {
        opened.error = decode_failure_file_too_large(info.st_size, std::min(budget, largest_file));
    }
    opened.size = info.st_size;
    return opened;
}

// Appends bytes read from `fd` until `into` holds `count` or the file ends; false on an error.
bool read_up_to(int fd, QByteArray& into, int64_t count, int& error)
{
    const int64_t start = into.size();
    into.resize(static_cast<int>(count));
    int64_t have = start;
    while (have < count) {
        const ssize_t got = ::read(fd, into.data() + have, static_cast<size_t>(count - have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            into.resize(static_cast<int>(have));
            return false;
        }
        if (got == 0) {
            break;
        }
        have += got;
    }
    into.resize(static_cast<int>(have));
    return true;
}

QString header_error(const QString& name, const PhotoHeader& header)
{
    if (!header.library_text.isEmpty()) {
        debug_log(name, header.library_text);
    }
    switch (header.fault) {
    case HeaderFault::none:
        return QString();
    case HeaderFault::unknown:
        return decode_failure_unknown_format();
    case HeaderFault::unsupported:
        return decode_failure_unsupported();
    case HeaderFault::incomplete:
    case HeaderFault::damaged:
        break;
    }
    return decode_failure_damaged_header();
}

DecodedPhoto failure(QString error)
{
    DecodedPhoto photo;
    photo.error = std::move(error);
    return photo;
}

// Damage the decoders report before the image library decodes; empty when there is none.
QString damage_before_decoding(const QByteArray& bytes, const PhotoHeader& header, const QString& name)
{
    if (header.format == PhotoFormat::jpeg) {
        const JpegReport report = check_jpeg_data(bytes);
        if (!report.library_text.isEmpty()) {
            debug_log(name, report.library_text);
        }
        switch (report.fault) {
        case JpegFault::none:
            return QString();
        case JpegFault::truncated:
            return decode_failure_truncated();
        case JpegFault::corrupt:
            return decode_failure_corrupt();
        case JpegFault::unsupported:
            return decode_failure_unsupported();
        case JpegFault::incomplete_header:
        case JpegFault::unreadable:
            break;
        }
        return decode_failure_damaged_header();
    }
    if (header.format == PhotoFormat::bmp && header.bmp_needed_size > bytes.size()) {
        return decode_failure_bmp_short(header.bmp_needed_size, bytes.size());
    }
    return QString();
}

// Why the image library gave no picture, as far as the decoders can tell.
QString refusal_reason(const QByteArray& bytes, const PhotoHeader& header, const QString& name)
{
    if (header.format == PhotoFormat::png) {
        const PngReport report = check_png_data(bytes);
        if (!report.library_text.isEmpty()) {
            debug_log(name, report.library_text);
        }
        switch (report.fault) {
        case PngFault::bad_crc:
            return decode_failure_bad_crc();
        case PngFault::truncated:
            return decode_failure_truncated();
        case PngFault::unreadable:
            return decode_failure_corrupt();
        case PngFault::none:
            break;
        }
    }
    return decode_failure_library();
}

// Decodes the whole file's bytes, whose header has been read. `bytes` is released as soon as
// the picture is decoded.
DecodedPhoto decode_whole(QByteArray bytes, const PhotoHeader& header, const QString& name, Frames* frames = nullptr)
{
    quiet_image_library();
    const QString damage = damage_before_decoding(bytes, header, name);
    if (!damage.isEmpty()) {
        return failure(damage);
    }
    if (header.format == PhotoFormat::png) {
        // libpng's remarks about a colour profile go to the debug log, not the terminal.
        const QString remarks = debug_log_enabled() ? png_header_remarks(bytes) : QString();
        if (drop_colour_profiles(bytes) && !remarks.isEmpty()) {
            debug_log(name, remarks);
        }
    }
    DecodedPhoto photo;
    try {
        const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        if (frames != nullptr) {
            // A picture of the declared size decodes into the store; any other size (or a
            // turned photo) gets memory of its own from the decoder.
            photo.bgr = frames->colour(int(header.height), int(header.width));
        }
        cv::imdecode(buffer, cv::IMREAD_COLOR, &photo.bgr);
    } catch (const cv::Exception& error) {
        debug_log(name, QString::fromLocal8Bit(error.what()));
        return failure(error.code == cv::Error::StsNoMem ? decode_failure_no_memory() : decode_failure_library());
    } catch (const std::bad_alloc&) {
        return failure(decode_failure_no_memory());
    }
    if (photo.bgr.empty()) {
        return failure(refusal_reason(bytes, header, name));
    }
    bytes = QByteArray();
    // The estimate rests on the header: a picture larger than it declared is not trusted.
    if (int64_t(photo.bgr.total()) > header.width * header.height) {
        debug_log(name, QStringLiteral("decoded %1 x %2, header said %3 x %4")
                            .arg(photo.bgr.cols)
                            .arg(photo.bgr.rows)
                            .arg(header.width)
                            .arg(header.height));
        return failure(decode_failure_library());
    }
    return photo;
}

} // namespace

cv::Mat cv_imread(const QString& file_path)
{
    QFile file(file_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return cv::Mat();
    }
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
        return cv::Mat();
    }
    const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
    return cv::imdecode(buffer, cv::IMREAD_COLOR);
}

PhotoProbe probe_photo(const QString& path, int64_t budget)
{
    PhotoProbe probe;
    const OpenedFile opened = open_photo(path, budget);
    const FileDescriptor fd(opened.fd);
    probe.file_size = opened.size;
    if (!opened.error.isEmpty()) {
        probe.error = opened.error;
        return probe;
    }
    QByteArray start;
    int64_t want = std::min(opened.size, first_header_read);
    for (;;) {
        int error = 0;
        if (!read_up_to(fd.get(), start, want, error)) {
            probe.error = decode_failure_unreadable(errno_reason(error));
            return probe;
        }
        const bool whole = start.size() < want || start.size() >= opened.size;
        probe.header = read_photo_header(start, whole);
        if (probe.header.fault != HeaderFault::incomplete || whole) {
            break;
        }
        want = std::min(opened.size, want * 4);
    }
    probe.error = header_error(path, probe.header);
    if (!probe.error.isEmpty()) {
        return probe;
    }
    probe.working_bytes = static_cast<int64_t>(
        photo_working_bytes(uint64_t(probe.file_size), uint64_t(probe.header.width), uint64_t(probe.header.height),
                            uint64_t(probe.header.decoder_buffer_bytes)));
    if (probe.working_bytes > budget) {
        probe.error =
            decode_failure_too_many_pixels(probe.header.width, probe.header.height, probe.working_bytes, budget);
    }
    return probe;
}

DecodedPhoto load_photo(const QString& path, const PhotoProbe& probe, Frames* frames)
{
    if (!probe.error.isEmpty()) {
        return failure(probe.error);
    }
    const OpenedFile opened = open_photo(path, probe.file_size);
    const FileDescriptor fd(opened.fd);
    if (!opened.error.isEmpty()) {
        return failure(opened.size > probe.file_size ? decode_failure_changed() : opened.error);
    }
    QByteArray bytes;
    int error = 0;
    if (!read_up_to(fd.get(), bytes, opened.size, error)) {
        return failure(decode_failure_unreadable(errno_reason(error)));
    }
    // The file may have been replaced since the probe; what was admitted is what is decoded.
    const PhotoHeader header = read_photo_header(bytes, true);
    if (opened.size != probe.file_size || !(header == probe.header)) {
        return failure(decode_failure_changed());
    }
    return decode_whole(std::move(bytes), header, path, frames);
}

DecodedPhoto decode_photo(const QString& path)
{
    return load_photo(path, probe_photo(path, static_cast<int64_t>(memory_budget_bytes())));
}

DecodedPhoto decode_photo_bytes(const QByteArray& bytes, int64_t budget, const QString& name)
{
    if (bytes.isEmpty()) {
        return failure(decode_failure_empty());
    }
    if (bytes.size() > std::min(budget, largest_file)) {
        return failure(decode_failure_file_too_large(bytes.size(), std::min(budget, largest_file)));
    }
    const PhotoHeader header = read_photo_header(bytes, true);
    const QString error = header_error(name, header);
    if (!error.isEmpty()) {
        return failure(error);
    }
    const int64_t working =
        static_cast<int64_t>(photo_working_bytes(uint64_t(bytes.size()), uint64_t(header.width),
                                                 uint64_t(header.height), uint64_t(header.decoder_buffer_bytes)));
    if (working > budget) {
        return failure(decode_failure_too_many_pixels(header.width, header.height, working, budget));
    }
    return decode_whole(bytes, header, name);
}

} // namespace scoring
