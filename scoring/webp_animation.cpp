// libwebp's animation decoder, stopped after its first frame.
#include "scoring/webp_animation.h"

#include <memory>
#include <opencv2/imgproc.hpp>
#include <webp/demux.h>

namespace scoring {

// Decodes the first frame of an encoded WebP into a BGR image by setting up a libwebp animation
// decoder over the caller's bytes, reading the canvas size from it and advancing it once; a step
// that fails gives an empty Mat.
cv::Mat first_webp_frame(const QByteArray& bytes)
{
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        return cv::Mat();
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = 0;
    WebPData data;
    data.bytes = reinterpret_cast<const uint8_t*>(bytes.constData());
    data.size = size_t(bytes.size());
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                               WebPAnimDecoderDelete);
    WebPAnimInfo info;
    if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info)) {
        return cv::Mat();
    }
    uint8_t* canvas = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp) || canvas == nullptr) {
        return cv::Mat();
    }
    // This Mat only wraps the canvas, which belongs to the decoder and dies with it. cvtColor
    // fills a buffer of bgr's own, so the returned image outlives both.
    const cv::Mat bgra(int(info.canvas_height), int(info.canvas_width), CV_8UC4, canvas);
    cv::Mat bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

} // namespace scoring
