// libheif: one context per call; libheif's contexts share nothing.
#include "scoring/heif_decoder.h"

#include "scoring/camera_messages.h"
#include "scoring/capture_time.h"
#include "scoring/debug_log.h"
#include "scoring/messages.h"

#include <libheif/heif.h>
#include <memory>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>

namespace scoring {

namespace {

// libheif's largest image side: pictures beyond it are refused by the library itself, before
// the budget (which is checked on the declared size) would be.
constexpr int largest_side = 1 << 16;

// Threads that arrive together wait in call_once until heif_init has returned, so no context is
// allocated before the library is ready.
void start_libheif()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

// unique_ptr calls these deleters only for non-null pointers, so a failed allocation or decode
// needs no case of its own.
struct ContextDeleter
{
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter
{
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter
{
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

// Members are destroyed in reverse order, so the primary handle is released before the context it
// came from. An empty error means that both pointers are set.
struct Opened
{
    Context context;
    Handle primary;
    QString error;
};

// With `bytes` given, `file_name` is ignored and libheif reads the caller's memory without copying
// it, so `bytes` must stay alive and unchanged as long as the returned context.
Opened open_heif(const QByteArray& file_name, const QByteArray* bytes)
{
    start_libheif();
    Opened opened;
    opened.context.reset(heif_context_alloc());
    if (!opened.context) {
        opened.error = decode_failure_no_memory();
        return opened;
    }
    // Set before the read, so that the limit already holds while the file is parsed.
    heif_context_set_maximum_image_size_limit(opened.context.get(), largest_side);
    const heif_error read = bytes != nullptr
                                ? heif_context_read_from_memory_without_copy(opened.context.get(), bytes->constData(),
                                                                             size_t(bytes->size()), nullptr)
                                : heif_context_read_from_file(opened.context.get(), file_name.constData(), nullptr);
    if (read.code != heif_error_Ok) {
        // These subcodes mean that the container names no usable primary image, which gets another
        // message than damage does. Lack of memory is tested first, as it says nothing about the
        // file.
        const bool no_image =
            read.subcode == heif_suberror_No_pitm_box || read.subcode == heif_suberror_No_or_invalid_primary_item ||
            read.subcode == heif_suberror_Nonexisting_item_referenced || read.subcode == heif_suberror_No_item_data;
        opened.error = read.code == heif_error_Memory_allocation_error ? decode_failure_no_memory()
                       : no_image                                      ? camera_fault_text(CameraFault::heif_no_image)
                                                                       : camera_fault_text(CameraFault::heif_damaged);
        debug_log(QString(), QStringLiteral("libheif: ") + QString::fromUtf8(read.message));
        return opened;
    }
    heif_image_handle* primary = nullptr;
    const heif_error handle = heif_context_get_primary_image_handle(opened.context.get(), &primary);
    opened.primary.reset(primary);
    if (handle.code != heif_error_Ok || !opened.primary) {
        opened.error = camera_fault_text(CameraFault::heif_no_image);
    }
    return opened;
}

// Gives -1 whenever the time cannot be had, which never fails the photo. Room for one ID is
// passed, so further Exif blocks are ignored.
int64_t exif_time(const heif_image_handle* handle)
{
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) != 1) {
        return -1;
    }
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    // The size comes from the file, so it is bounded at 16 MiB before anything is allocated; the
    // cast to int below then cannot overflow.
    if (size == 0 || size > (size_t(1) << 24)) {
        return -1;
    }
    QByteArray block(int(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(handle, id, block.data()).code != heif_error_Ok) {
        return -1;
    }
    return capture_time_of_heif_exif(block);
}

} // namespace

HeifIdentity identify_heif(const QByteArray& file_name, const QByteArray* bytes)
{
    HeifIdentity identity;
    // Set before opening, so that the header names the format on failure too.
    identity.header.format = PhotoFormat::heif;
    const Opened opened = open_heif(file_name, bytes);
    if (!opened.error.isEmpty()) {
        identity.error = opened.error;
        return identity;
    }
    PhotoHeader& header = identity.header;
    header.width = heif_image_handle_get_width(opened.primary.get());
    header.height = heif_image_handle_get_height(opened.primary.get());
    if (header.width <= 0 || header.height <= 0) {
        identity.error = camera_fault_text(CameraFault::heif_no_image);
        return identity;
    }
    const int bits = heif_image_handle_get_luma_bits_per_pixel(opened.primary.get());
    // An unknown depth, which libheif gives as a negative number, counts as one byte. A 4000 x
    // 3000 picture at 10 bits gives 12,000,000 x 2 x 12 = 288,000,000 bytes, at 8 bits half of
    // that.
    const int64_t sample_bytes = bits > 8 ? 2 : 1;
    // The decoded planes (up to 4:4:4 with alpha), libheif's RGB conversion, and, for a grid
    // image, the tiles' planes beside the picture they are pasted into.
    header.decoder_buffer_bytes = header.width * header.height * sample_bytes * (4 + 4 + 4);
    return identity;
}

HeifPicture decode_heif(const QByteArray& bytes, const PhotoHeader& header)
{
    HeifPicture picture;
    const Opened opened = open_heif(QByteArray(), &bytes);
    if (!opened.error.isEmpty()) {
        picture.error = opened.error;
        return picture;
    }
    // The memory was admitted for the size in `header`; a file replaced since then is refused
    // here, before its pixels are decoded.
    if (heif_image_handle_get_width(opened.primary.get()) != header.width ||
        heif_image_handle_get_height(opened.primary.get()) != header.height) {
        picture.error = decode_failure_changed();
        return picture;
    }
    picture.capture_time = exif_time(opened.primary.get());
    heif_image* decoded = nullptr;
    // Interleaved RGB is three 8-bit samples per pixel whatever the source depth, which is the
    // layout the CV_8UC3 header below relies on.
    const heif_error error =
        heif_decode_image(opened.primary.get(), &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    // Owned before the error is looked at, so every return below releases it.
    const Image image(decoded);
    if (error.code != heif_error_Ok || !image) {
        picture.error = error.code == heif_error_Memory_allocation_error ? decode_failure_no_memory()
                                                                         : camera_fault_text(CameraFault::heif_damaged);
        return picture;
    }
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Areas are compared, not sides: 3000 x 4000 passes for a declared 4000 x 3000. The product is
    // taken in 64 bits because two large sides can overflow an int.
    if (plane == nullptr || width <= 0 || height <= 0 || int64_t(width) * height > header.width * header.height) {
        picture.error = camera_fault_text(CameraFault::heif_damaged);
        return picture;
    }
    try {
        // Only a header over libheif's plane, whose rows may be padded, hence the stride. The
        // const_cast serves the constructor; the plane is only read. cvtColor writes into memory
        // owned by `picture.bgr`, so the result outlives `image`.
        const cv::Mat rgb(height, width, CV_8UC3, const_cast<uint8_t*>(plane), size_t(stride));
        cv::cvtColor(rgb, picture.bgr, cv::COLOR_RGB2BGR);
    } catch (const cv::Exception&) {
        picture.error = decode_failure_no_memory();
    } catch (const std::bad_alloc&) {
        picture.error = decode_failure_no_memory();
    }
    return picture;
}

} // namespace scoring
