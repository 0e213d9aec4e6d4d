// Face crop, scaling and normalisation of one photo.
#include "scoring/preparation.h"

#include <array>
#include <opencv2/imgproc.hpp>

namespace scoring {

cv::Mat crop_to_input(const cv::Mat& img, const cv::Rect& area)
{
    // The detector's rectangles lie inside the picture; the intersection only guards the crop.
    cv::Mat resized;
    cv::resize(img(area & cv::Rect(0, 0, img.cols, img.rows)), resized, cv::Size(input_size, input_size), 0, 0,
               cv::INTER_LINEAR);
    return resized;
}

namespace {

// The first face of `grey` (the whole picture when there is none), scaled to 224 x 224 from the
// same area of `img`.
cv::Mat crop_first_face(const cv::Mat& img, cv::Mat& grey, const FaceFinder& faces, TaskRunner* runner,
                        cv::Rect* chosen)
{
    const std::vector<cv::Rect> found = faces.find_faces(grey, runner);
    grey.release();
    if (chosen != nullptr) {
        *chosen = found.empty() ? cv::Rect() : found.front();
    }
    return crop_to_input(img, found.empty() ? cv::Rect(0, 0, img.cols, img.rows) : found.front());
}

} // namespace

cv::Mat detect_face_bgr(const cv::Mat& bgr, const FaceFinder& faces, TaskRunner* runner, Frames* frames,
                        cv::Rect* chosen)
{
    // COLOR_BGR2GRAY of the R, G, B picture weighs channel 0 (red) 0.114 and channel 2 (blue)
    // 0.299; in B, G, R order that is COLOR_RGB2GRAY.
    cv::Mat grey = frames != nullptr ? frames->grey(bgr.rows, bgr.cols) : cv::Mat();
    cv::cvtColor(bgr, grey, cv::COLOR_RGB2GRAY);
    const cv::Mat face_bgr = crop_first_face(bgr, grey, faces, runner, chosen);
    cv::Mat face;
    cv::cvtColor(face_bgr, face, cv::COLOR_BGR2RGB);
    return face;
}

double normalised_value(int channel, uint8_t value)
{
    return (static_cast<double>(value) / 255.0 - channel_mean[channel]) / channel_deviation[channel];
}

namespace {

// Every 8-bit value of every channel, normalised once; the same arithmetic as
// normalised_value(), looked up instead of recomputed for each pixel.
using NormalisationTable = std::array<std::array<float, 256>, 3>;

const NormalisationTable& normalisation_table()
{
    static const NormalisationTable table = [] {
        NormalisationTable t{};
        for (int channel = 0; channel < 3; ++channel) {
            for (int value = 0; value < 256; ++value) {
                t[channel][value] = static_cast<float>(normalised_value(channel, static_cast<uint8_t>(value)));
            }
        }
        return t;
    }();
    return table;
}

} // namespace

std::vector<float> to_input_tensor(const cv::Mat& rgb224)
{
    CV_Assert(rgb224.type() == CV_8UC3 && rgb224.rows == input_size && rgb224.cols == input_size);
    const NormalisationTable& table = normalisation_table();
    std::vector<float> tensor(3 * input_plane);
    for (int y = 0; y < input_size; ++y) {
        const uint8_t* pixel = rgb224.ptr<uint8_t>(y);
        for (int x = 0; x < input_size; ++x, pixel += 3) {
            const size_t at = size_t(y) * input_size + x;
            tensor[at] = table[0][pixel[0]];
            tensor[input_plane + at] = table[1][pixel[1]];
            tensor[2 * input_plane + at] = table[2][pixel[2]];
        }
    }
    return tensor;
}

} // namespace scoring
