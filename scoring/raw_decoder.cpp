// LibRaw, one instance per call (LibRaw's thread-safe build: instances share nothing).
#include "scoring/raw_decoder.h"

#include "scoring/camera_messages.h"
#include "scoring/messages.h"

#include <algorithm>
#include <ctime>
#include <libraw/libraw.h>
#include <memory>
#include <new>
#include <opencv2/imgproc.hpp>

namespace scoring {

namespace {

// LibRaw with the size of the sensor data's region in the file, which a truncated file is
// checked against: LibRaw's readers fill what is missing at the end with zeros.
class Raw : public LibRaw
{
public:
    int64_t data_end() const
    {
        return int64_t(libraw_internal_data.unpacker_data.data_offset) +
               int64_t(libraw_internal_data.unpacker_data.data_size);
    }
    int64_t input_size() const
    {
        return libraw_internal_data.internal_data.input != nullptr ? libraw_internal_data.internal_data.input->size()
                                                                   : 0;
    }
};

QString open_error(int code)
{
    if (code == LIBRAW_FILE_UNSUPPORTED) {
        return camera_fault_text(CameraFault::raw_unsupported);
    }
    if (code == LIBRAW_UNSUFFICIENT_MEMORY || code == LIBRAW_TOO_BIG || code == LIBRAW_MEMPOOL_OVERFLOW) {
        return decode_failure_no_memory();
    }
    return camera_fault_text(CameraFault::raw_damaged);
}

struct Opened
{
    std::unique_ptr<Raw> raw;
    QString error;
};

Opened open_raw(const RawSource& source, int64_t budget)
{
    Opened opened;
    try {
        opened.raw = std::make_unique<Raw>();
    } catch (const std::bad_alloc&) {
        opened.error = decode_failure_no_memory();
        return opened;
    }
    // LibRaw tells of damaged data on stderr by default; the message line says it instead.
    opened.raw->set_dataerror_handler(nullptr, nullptr);
    // LibRaw's own ceiling on one allocation; the budget is the photo's whole allowance.
    opened.raw->imgdata.params.max_raw_memory_mb = unsigned(std::clamp<int64_t>(budget >> 20, 1, 2048));
    const int code = source.bytes != nullptr ? opened.raw->open_buffer(const_cast<char*>(source.bytes->constData()),
                                                                       size_t(source.bytes->size()))
                                             : opened.raw->open_file(source.file_name.constData());
    if (code != LIBRAW_SUCCESS) {
        opened.error = open_error(code);
    }
    return opened;
}

// The camera's clock as UTC: LibRaw made its timestamp with mktime, the local zone.
int64_t camera_clock(time_t timestamp)
{
    if (timestamp <= 0) {
        return -1;
    }
    struct tm fields;
    if (localtime_r(&timestamp, &fields) == nullptr) {
        return -1;
    }
    return int64_t(timegm(&fields));
}

bool quarter_turn(int flip)
{
    return (flip & 4) != 0;
}

// Fills the preview plan from the embedded JPEG, when it is one and large enough.
bool plan_preview(Raw& raw, RawIdentity& identity, int64_t half_long_side)
{
    // The format is known once the preview is unpacked; its size from the raw's tags, before.
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    const int64_t wanted = std::min<int64_t>(preview_long_side, half_long_side);
    if (thumb.tlength == 0 ||
        (thumb.twidth > 0 && thumb.theight > 0 && std::max(thumb.twidth, thumb.theight) < wanted)) {
        return false;
    }
    if (raw.unpack_thumb() != LIBRAW_SUCCESS || thumb.tformat != LIBRAW_THUMBNAIL_JPEG || thumb.thumb == nullptr) {
        return false;
    }
    // The JPEG's own header tells its real size; LibRaw's figures come from the raw's tags.
    const QByteArray jpeg = QByteArray::fromRawData(thumb.thumb, int(thumb.tlength));
    const PhotoHeader preview = read_photo_header(jpeg, true);
    if (preview.format != PhotoFormat::jpeg || preview.fault != HeaderFault::none ||
        std::max(preview.width, preview.height) < wanted) {
        return false;
    }
    PhotoHeader& header = identity.header;
    header.raw_plan = RawPlan::preview;
    header.width = quarter_turn(identity.flip) ? preview.height : preview.width;
    header.height = quarter_turn(identity.flip) ? preview.width : preview.height;
    header.preview_bytes = jpeg.size();
    // LibRaw's copy and ours, and what the JPEG decoder holds.
    header.decoder_buffer_bytes = 2 * header.preview_bytes + preview.decoder_buffer_bytes;
    return true;
}

RawIdentity identify_opened(Raw& raw, bool full)
{
    RawIdentity identity;
    identity.header.format = PhotoFormat::raw;
    const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
    identity.flip = sizes.flip;
    identity.capture_time = camera_clock(raw.imgdata.other.timestamp);
    if (sizes.width == 0 || sizes.height == 0) {
        identity.error = camera_fault_text(CameraFault::raw_damaged);
        return identity;
    }
    const bool mosaic = raw.imgdata.idata.filters != 0;
    const int shrink = !full && mosaic ? 1 : 0;
    const int64_t width = (int64_t(sizes.width) + shrink) >> shrink;
    const int64_t height = (int64_t(sizes.height) + shrink) >> shrink;
    if (!full && plan_preview(raw, identity, std::max(width, height))) {
        return identity;
    }
    PhotoHeader& header = identity.header;
    header.raw_plan = full ? RawPlan::full : RawPlan::half;
    header.width = quarter_turn(identity.flip) ? height : width;
    header.height = quarter_turn(identity.flip) ? width : height;
    // The sensor data as read (one 16-bit value a photosite, four for a raw without mosaic),
    // LibRaw's working image of four 16-bit values a pixel with room for the copies some steps
    // make, and the 8-bit picture it hands over.
    const int64_t sensor = int64_t(sizes.raw_width) * sizes.raw_height * (mosaic ? 2 : 8);
    const int64_t pixels = width * height;
    header.decoder_buffer_bytes = sensor + pixels * 8 * 3 / 2 + pixels * 3;
    return identity;
}

} // namespace

RawIdentity identify_raw(const RawSource& source, bool full, int64_t budget)
{
    Opened opened = open_raw(source, budget);
    if (!opened.error.isEmpty()) {
        RawIdentity identity;
        identity.header.format = PhotoFormat::raw;
        identity.error = opened.error;
        return identity;
    }
    return identify_opened(*opened.raw, full);
}

RawPicture read_raw(const RawSource& source, const RawIdentity& identity, int64_t budget)
{
    RawPicture picture;
    Opened opened = open_raw(source, budget);
    if (!opened.error.isEmpty()) {
        picture.error = opened.error;
        return picture;
    }
    Raw& raw = *opened.raw;
    // What is read now must be what the probe planned (and the budget admitted).
    const RawIdentity again = identify_opened(raw, identity.header.raw_plan == RawPlan::full);
    if (!again.error.isEmpty()) {
        picture.error = again.error;
        return picture;
    }
    if (!(again.header == identity.header) || again.flip != identity.flip) {
        picture.error = decode_failure_changed();
        return picture;
    }
    try {
        if (identity.header.raw_plan == RawPlan::preview) {
            // identify_opened unpacked it to read its header.
            picture.preview = QByteArray(raw.imgdata.thumbnail.thumb, int(raw.imgdata.thumbnail.tlength));
            return picture;
        }
        raw.imgdata.params.half_size = identity.header.raw_plan == RawPlan::half ? 1 : 0;
        raw.imgdata.params.use_camera_wb = 1;
        raw.imgdata.params.output_bps = 8;
        // The picture is taken as sRGB, like every other format's (and the cameras' previews):
        // sRGB's curve, not dcraw's default BT.709 one, which renders the mid-tones darker.
        raw.imgdata.params.gamm[0] = 1 / 2.4;
        raw.imgdata.params.gamm[1] = 12.92;
        int code = raw.unpack();
        // A file cut short: LibRaw's readers give zeros past its end and report success.
        if (code == LIBRAW_SUCCESS && raw.data_end() > raw.input_size()) {
            code = LIBRAW_IO_ERROR;
        }
        if (code == LIBRAW_SUCCESS) {
            code = raw.dcraw_process();
        }
        if (code != LIBRAW_SUCCESS) {
            picture.error = open_error(code);
            return picture;
        }
        int error = LIBRAW_SUCCESS;
        libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
        if (image == nullptr || image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8) {
            LibRaw::dcraw_clear_mem(image);
            picture.error = image == nullptr ? open_error(error) : camera_fault_text(CameraFault::raw_unsupported);
            return picture;
        }
        const cv::Mat rgb(image->height, image->width, CV_8UC3, image->data);
        cv::cvtColor(rgb, picture.bgr, cv::COLOR_RGB2BGR);
        LibRaw::dcraw_clear_mem(image);
    } catch (const std::bad_alloc&) {
        picture.bgr.release();
        picture.error = decode_failure_no_memory();
    } catch (const cv::Exception&) {
        picture.bgr.release();
        picture.error = decode_failure_no_memory();
    }
    if (picture.error.isEmpty() && int64_t(picture.bgr.total()) > identity.header.width * identity.header.height) {
        picture.bgr.release();
        picture.error = decode_failure_library();
    }
    return picture;
}

cv::Mat apply_raw_flip(const cv::Mat& bgr, int flip)
{
    // LibRaw's own mapping (flip_index): bit 1 mirrors the columns, bit 2 the rows, and bit 4
    // then swaps rows and columns; 3 is a half turn, 5 a quarter left, 6 a quarter right.
    const bool columns = (flip & 1) != 0;
    const bool rows = (flip & 2) != 0;
    cv::Mat turned = bgr;
    if (columns || rows) {
        cv::flip(bgr, turned, columns && rows ? -1 : rows ? 0 : 1);
    }
    if ((flip & 4) != 0) {
        cv::Mat swapped;
        cv::transpose(turned, swapped);
        return swapped;
    }
    return turned;
}

} // namespace scoring
