// Probing, reading and decoding a photo file.
#include "scoring/image_decoding.h"

#include "files/native_name.h"
#include "files/system_error_text.h"
#include "scoring/camera_messages.h"
#include "scoring/capture_time.h"
#include "scoring/debug_log.h"
#include "scoring/file_check.h"
#include "scoring/folder_listing.h"
#include "scoring/heif_decoder.h"
#include "scoring/image_codecs.h"
#include "scoring/jpeg_signals.h"
#include "scoring/memory_budget.h"
#include "scoring/messages.h"
#include "scoring/png_signals.h"
#include "scoring/raw_decoder.h"
#include "scoring/tiff_structure.h"
#include "scoring/webp_animation.h"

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

// Why a file of `size` bytes is not read: it is empty, or more than the budget (or one
// QByteArray) can hold. Empty when it may be read.
QString size_refusal(int64_t size, int64_t budget)
{
    const int64_t limit = std::min(budget, largest_file);
    if (size == 0) {
        return decode_failure_empty();
    }
    if (size > limit) {
        return decode_failure_file_too_large(size, limit);
    }
    return QString();
}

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
    } else {
        opened.error = size_refusal(info.st_size, budget);
    }
    opened.size = info.st_size;
    return opened;
}

// `into` holds the file's bytes from `offset` on: reads those after them until it holds `count`
// bytes or the file ends; false on an error. By offset (pread), never from the file's position,
// so the header's first bytes and a TIFF directory far into the file are read alike.
bool read_on(int fd, int64_t offset, QByteArray& into, int64_t count, int& error)
{
    int64_t have = into.size();
    into.resize(static_cast<int>(count));
    while (have < count) {
        const ssize_t got = ::pread(fd, into.data() + have, static_cast<size_t>(count - have), off_t(offset + have));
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

// The name under which LibRaw and libheif open the very file the probe looked at; the path
// itself where /proc is not mounted.
QByteArray descriptor_path(int fd, const QString& path)
{
    const QByteArray name = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(fd);
    return ::access(name.constData(), R_OK) == 0 ? name : native_bytes(path);
}

bool is_camera_format(PhotoFormat format)
{
    return format == PhotoFormat::tiff || format == PhotoFormat::webp || format == PhotoFormat::heif ||
           format == PhotoFormat::raw;
}

// The header as the options see it: a camera format is unknown content to the window, and to
// the batch tool a TIFF named like a raw file (NEF, ARW, ...) is one.
PhotoHeader admitted_header(PhotoHeader header, const QString& name, const DecodeOptions& options)
{
    if (!options.camera_formats && is_camera_format(header.format)) {
        PhotoHeader unknown;
        unknown.fault = HeaderFault::unknown;
        return unknown;
    }
    if (options.camera_formats && header.format == PhotoFormat::tiff && has_raw_suffix(name)) {
        PhotoHeader raw;
        raw.format = PhotoFormat::raw;
        return raw;
    }
    return header;
}

// A TIFF whose first directory lies beyond the bytes read: the directory where it lies, rather
// than the whole file up to it. False when that does not give the whole header.
bool read_tiff_directory_in_place(int fd, const QByteArray& start, int64_t file_size, PhotoHeader& header)
{
    const int64_t at = tiff_first_directory_offset(start);
    if (at < start.size() || at >= file_size) {
        return false;
    }
    QByteArray directory;
    int error = 0;
    if (!read_on(fd, at, directory, std::min(first_header_read, file_size - at), error)) {
        return false;
    }
    bool complete = false;
    const PhotoHeader found = read_tiff_header_at(start, at, directory, complete);
    if (complete) {
        header = found;
    }
    return complete;
}

QString header_error(const QString& name, const PhotoHeader& header, const DecodeOptions& options)
{
    if (!header.library_text.isEmpty()) {
        debug_log(name, header.library_text);
    }
    switch (header.fault) {
    case HeaderFault::none:
        return QString();
    case HeaderFault::unknown:
        // A file named like one of the window's formats is told what the window tells it.
        return options.camera_formats && !has_supported_suffix(name) ? camera_fault_text(CameraFault::unknown_format)
                                                                     : decode_failure_unknown_format();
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
// What libjpeg's report on a JPEG's data says is wrong with it; empty when nothing.
QString jpeg_damage(const JpegReport& report, const QString& name)
{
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

QString damage_before_decoding(const QByteArray& bytes, const PhotoHeader& header, const QString& name)
{
    if (header.format == PhotoFormat::jpeg) {
        return jpeg_damage(check_jpeg_data(bytes), name);
    }
    if (header.format == PhotoFormat::bmp && header.bmp_needed_size > bytes.size()) {
        return decode_failure_bmp_short(header.bmp_needed_size, bytes.size());
    }
    // The image library fills what a cut TIFF or WebP lacks, or refuses it without saying why.
    if (header.format == PhotoFormat::tiff && tiff_first_image_end(bytes) > bytes.size()) {
        return decode_failure_truncated();
    }
    if (header.format == PhotoFormat::webp && bytes.size() >= 8) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
        const int64_t riff_end =
            8 + (int64_t(p[4]) | (int64_t(p[5]) << 8) | (int64_t(p[6]) << 16) | (int64_t(p[7]) << 24));
        if (riff_end > bytes.size()) {
            return decode_failure_truncated();
        }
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

DecodedPhoto checked_picture(DecodedPhoto photo, const PhotoHeader& header, const QString& name);

// Decodes the whole file's bytes, whose header has been read. `bytes` is released as soon as
// the picture is decoded.
// `flags`: IMREAD_COLOR, with IMREAD_IGNORE_ORIENTATION for a raw file's preview (whose
// orientation is the raw file's).
DecodedPhoto decode_whole(QByteArray bytes, const PhotoHeader& header, const QString& name, Frames* frames = nullptr,
                          int flags = cv::IMREAD_COLOR)
{
    quiet_image_library();
    if (header.format == PhotoFormat::jpeg) {
        // Most JPEGs are checked and decoded in one pass by libjpeg, which gives the image
        // library's pixels without reading the data twice.
        DecodedPhoto photo;
        if (frames != nullptr) {
            photo.bgr = frames->colour(int(header.height), int(header.width));
        }
        try {
            const JpegDecode decoded = decode_jpeg_bgr(bytes, (flags & cv::IMREAD_IGNORE_ORIENTATION) == 0, photo.bgr);
            if (decoded.decoded || decoded.report.fault != JpegFault::none) {
                const QString damage = jpeg_damage(decoded.report, name);
                if (!damage.isEmpty()) {
                    return failure(damage);
                }
                photo.capture_time = capture_time_of(bytes, header.format);
                return checked_picture(std::move(photo), header, name);
            }
        } catch (const cv::Exception& error) {
            debug_log(name, QString::fromLocal8Bit(error.what()));
            return failure(error.code == cv::Error::StsNoMem ? decode_failure_no_memory() : decode_failure_library());
        } catch (const std::bad_alloc&) {
            return failure(decode_failure_no_memory());
        }
    }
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
    photo.capture_time = capture_time_of(bytes, header.format);
    try {
        if (header.animated) {
            photo.bgr = first_webp_frame(bytes);
        } else {
            const cv::Mat buffer(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
            if (frames != nullptr) {
                // A picture of the declared size decodes into the store; any other size (or a
                // turned photo) gets memory of its own from the decoder.
                photo.bgr = frames->colour(int(header.height), int(header.width));
            }
            image_decode(buffer, flags, &photo.bgr);
        }
    } catch (const cv::Exception& error) {
        debug_log(name, QString::fromLocal8Bit(error.what()));
        return failure(error.code == cv::Error::StsNoMem ? decode_failure_no_memory() : decode_failure_library());
    } catch (const std::bad_alloc&) {
        return failure(decode_failure_no_memory());
    }
    if (photo.bgr.empty()) {
        const QString codecs_problem = image_codecs_problem();
        if (!codecs_problem.isEmpty()) {
            debug_log(name, codecs_problem);
        }
        return failure(refusal_reason(bytes, header, name));
    }
    bytes = QByteArray();
    return checked_picture(std::move(photo), header, name);
}

// A decoded picture as the header promised it: three 8-bit channels, no more pixels than
// declared.
DecodedPhoto checked_picture(DecodedPhoto photo, const PhotoHeader& header, const QString& name)
{
    if (photo.bgr.type() != CV_8UC3) {
        return failure(decode_failure_library());
    }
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

int64_t working_bytes_of(int64_t file_size, const PhotoHeader& header)
{
    // LibRaw reads a raw file's parts as it needs them; what it holds is its decoder's share.
    const int64_t file_bytes = header.format == PhotoFormat::raw ? 0 : file_size;
    return static_cast<int64_t>(photo_working_bytes(uint64_t(file_bytes), uint64_t(header.width),
                                                    uint64_t(header.height), uint64_t(header.decoder_buffer_bytes)));
}

// A HEIF or raw file's size, and a raw file's plan, come from its library; content no reader
// took that LibRaw knows is a raw file (camera formats only).
void identify_in_library(PhotoProbe& probe, const RawSource& source, int64_t budget)
{
    PhotoHeader& header = probe.header;
    if (!probe.options.camera_formats) {
        return;
    }
    const bool unknown = header.format == PhotoFormat::unknown && header.fault == HeaderFault::unknown;
    if (header.format == PhotoFormat::raw || unknown) {
        const RawIdentity identity = identify_raw(source, probe.options.raw_full, budget);
        if (identity.error.isEmpty() || !unknown) {
            header = identity.header;
            probe.raw_flip = identity.flip;
            probe.raw_capture_time = identity.capture_time;
            if (!identity.error.isEmpty()) {
                probe.error = identity.error;
                header.fault = HeaderFault::damaged;
            }
        }
    } else if (header.format == PhotoFormat::heif) {
        const HeifIdentity identity = identify_heif(source.file_name, source.bytes);
        header = identity.header;
        if (!identity.error.isEmpty()) {
            probe.error = identity.error;
            header.fault = HeaderFault::damaged;
        }
    }
}

// The probe's verdict on the header it has read (probe.header, as read from the file): what
// the options admit, what a HEIF or raw file's library makes of it, its faults, and the working
// memory against `budget`. Sets probe.error, or probe.working_bytes when the photo may load.
void judge_header(PhotoProbe& probe, const QString& name, const RawSource& source, int64_t budget)
{
    probe.header = admitted_header(probe.header, name, probe.options);
    identify_in_library(probe, source, budget);
    if (probe.error.isEmpty()) {
        probe.error = header_error(name, probe.header, probe.options);
    }
    if (!probe.error.isEmpty()) {
        return;
    }
    probe.working_bytes = working_bytes_of(probe.file_size, probe.header);
    if (probe.working_bytes > budget) {
        probe.error =
            decode_failure_too_many_pixels(probe.header.width, probe.header.height, probe.working_bytes, budget);
    }
}

DecodedPhoto decode_raw_file(const RawSource& source, const PhotoProbe& probe, const QString& name)
{
    RawPicture picture = read_raw(source, RawIdentity{QString(), probe.header, probe.raw_flip, -1},
                                  std::max<int64_t>(probe.working_bytes, int64_t(1) << 20));
    if (!picture.error.isEmpty()) {
        return failure(picture.error);
    }
    DecodedPhoto photo;
    if (probe.header.raw_plan == RawPlan::preview) {
        // The camera's JPEG through the JPEG path, damage checks included; it was stored as the
        // sensor saw it, and the raw file says how to turn it.
        const PhotoHeader jpeg = read_photo_header(picture.preview, true);
        if (jpeg.format != PhotoFormat::jpeg || jpeg.fault != HeaderFault::none) {
            return failure(camera_fault_text(CameraFault::raw_preview_damaged));
        }
        photo = decode_whole(std::move(picture.preview), jpeg, name, nullptr,
                             cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
        if (photo.bgr.empty()) {
            return failure(camera_fault_text(CameraFault::raw_preview_damaged));
        }
        photo.bgr = apply_raw_flip(photo.bgr, probe.raw_flip);
    } else {
        photo.bgr = std::move(picture.bgr);
    }
    photo.capture_time = probe.raw_capture_time;
    return photo;
}

DecodedPhoto decode_heif_bytes(const QByteArray& bytes, const PhotoHeader& header)
{
    HeifPicture picture = decode_heif(bytes, header);
    if (!picture.error.isEmpty()) {
        return failure(picture.error);
    }
    DecodedPhoto photo;
    photo.bgr = std::move(picture.bgr);
    photo.capture_time = picture.capture_time;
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
    cv::Mat picture;
    image_decode(buffer, cv::IMREAD_COLOR, &picture);
    return picture;
}

PhotoProbe probe_photo(const QString& path, int64_t budget, DecodeOptions options)
{
    PhotoProbe probe;
    probe.options = options;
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
        if (!read_on(fd.get(), 0, start, want, error)) {
            probe.error = decode_failure_unreadable(errno_reason(error));
            return probe;
        }
        const bool whole = start.size() < want || start.size() >= opened.size;
        probe.header = read_photo_header(start, whole);
        if (probe.header.fault != HeaderFault::incomplete || whole) {
            break;
        }
        if (probe.header.format == PhotoFormat::tiff &&
            read_tiff_directory_in_place(fd.get(), start, opened.size, probe.header)) {
            break;
        }
        want = std::min(opened.size, want * 4);
    }
    start = QByteArray();
    judge_header(probe, path, RawSource{descriptor_path(fd.get(), path), nullptr}, budget);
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
    if (opened.size != probe.file_size) {
        return failure(decode_failure_changed());
    }
    if (probe.header.format == PhotoFormat::raw) {
        // LibRaw reads only what the plan needs: the preview's bytes, or the sensor data.
        return decode_raw_file(RawSource{descriptor_path(fd.get(), path), nullptr}, probe, path);
    }
    QByteArray bytes;
    int error = 0;
    if (!read_on(fd.get(), 0, bytes, opened.size, error)) {
        return failure(decode_failure_unreadable(errno_reason(error)));
    }
    if (probe.header.format == PhotoFormat::heif) {
        return decode_heif_bytes(bytes, probe.header);
    }
    // The file may have been replaced since the probe; what was admitted is what is decoded.
    const PhotoHeader header = admitted_header(read_photo_header(bytes, true), path, probe.options);
    if (!(header == probe.header)) {
        return failure(decode_failure_changed());
    }
    return decode_whole(std::move(bytes), header, path, frames);
}

DecodedPhoto decode_photo(const QString& path)
{
    return load_photo(path, probe_photo(path, static_cast<int64_t>(memory_budget_bytes())));
}

DecodedPhoto decode_photo_bytes(const QByteArray& bytes, int64_t budget, const QString& name, DecodeOptions options)
{
    // The probe's checks, on the bytes instead of the file.
    PhotoProbe probe;
    probe.options = options;
    probe.file_size = bytes.size();
    probe.error = size_refusal(bytes.size(), budget);
    if (probe.error.isEmpty()) {
        probe.header = read_photo_header(bytes, true);
        judge_header(probe, name, RawSource{QByteArray(), &bytes}, budget);
    }
    if (!probe.error.isEmpty()) {
        return failure(probe.error);
    }
    if (probe.header.format == PhotoFormat::raw) {
        return decode_raw_file(RawSource{QByteArray(), &bytes}, probe, name);
    }
    if (probe.header.format == PhotoFormat::heif) {
        return decode_heif_bytes(bytes, probe.header);
    }
    return decode_whole(bytes, probe.header, name);
}

} // namespace scoring
