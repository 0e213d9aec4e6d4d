// libFuzzer target for the photo path: the bytes of a photo file through the probe, the damage
// checks and the decoder, then what the scoring pass makes of the picture: its look, the face
// (as the pass finds it, from the B, G, R picture), the report's thumbnail and the input tensor.
// Every format the batch tool reads is open to it (TIFF, WebP, HEIF and raw files beside JPEG,
// PNG and BMP); the first byte chooses between a raw file's preview and its full decode.
// The cascade is read once, from TARNOVEL_FUZZ_CASCADE or the path found at configure time.
#include "scoring/face_finder.h"
#include "scoring/image_decoding.h"
#include "scoring/moment_look.h"
#include "scoring/preparation.h"
#include "scoring/thumbnail.h"

#include <QByteArray>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

namespace {

// Small enough that the detector stays well inside libFuzzer's time limit on one thread.
constexpr int64_t fuzz_budget = int64_t(8) << 20;

const scoring::FaceFinder* finder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const QByteArray configured = qgetenv("TARNOVEL_FUZZ_CASCADE");
    const QString cascade =
        configured.isEmpty() ? QStringLiteral(TARNOVEL_CASCADE_XML) : QString::fromLocal8Bit(configured);
    static const scoring::LoadedFaceFinder loaded = scoring::load_face_finder(cascade);
    if (!loaded.finder) {
        std::fprintf(stderr, "fuzz_photo: %s\n", loaded.error.toLocal8Bit().constData());
        std::abort();
    }
    finder = loaded.finder.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    scoring::DecodeOptions options;
    options.camera_formats = true;
    options.raw_full = size > 0 && (data[0] & 1) != 0;
    const scoring::DecodedPhoto photo =
        scoring::decode_photo_bytes(bytes, fuzz_budget, QStringLiteral("input"), options);
    if (photo.bgr.empty()) {
        if (photo.error.isEmpty()) {
            std::abort(); // a failure must always say why
        }
        return 0;
    }
    if (photo.bgr.type() != CV_8UC3) {
        std::abort();
    }
    // What the scoring pass does with a decoded picture: its look, the face (the chosen box
    // too), the report's thumbnail, the input tensor.
    if (scoring::moment_look(photo.bgr).size() != scoring::moment_look_bytes) {
        std::abort();
    }
    cv::Rect chosen;
    const cv::Mat face = scoring::detect_face_bgr(photo.bgr, *finder, nullptr, nullptr, &chosen);
    const scoring::Thumbnail thumbnail = scoring::make_thumbnail(photo.bgr, chosen);
    if (thumbnail.jpeg.isEmpty() && thumbnail.error.isEmpty()) {
        std::abort();
    }
    const std::vector<float> tensor = scoring::to_input_tensor(face);
    if (tensor.size() != 3 * scoring::input_plane) {
        std::abort();
    }
    return 0;
}
