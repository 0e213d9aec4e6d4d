// Test support for the measures model (see model_reference.h).
#include "tests/measures_model/model_reference.h"

#include "measures_model/measures_model.h"
#include "nn/net.h"

#include <algorithm>
#include <cmath>

namespace model_reference {

// Works out the measures model's outputs in double precision, and can run the network itself on
// the same kind of input tensor. The reference path undoes the input normalisation plane by plane,
// sums the three planes into one luma plane, and takes focus, contrast and exposure from that
// plane before a logistic function turns them into the score. The other path loads both model
// files anew on every call and returns one named blob. Nothing is shared between calls.
Measures measures(const nn::Mat& in0)
{
    using namespace measures_model;
    const int size = input_size;
    const size_t count = size_t(size) * size;
    std::vector<double> luma(count, 0.0);
    Measures m;
    for (int c = 0; c < 3; ++c) {
        const float* plane = in0.channel(c);
        double crushed = 0.0;
        double blown = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double v = plane[i] * channel_deviation[c] + channel_mean[c];
            luma[i] += luma_weight[c] * v;
            // A pixel counts by degree: 0 at shadow_none or brighter, 1 at shadow_full or darker,
            // and 0.5 halfway between. The next line mirrors this for highlights.
            crushed += std::clamp((shadow_none - v) / (shadow_none - shadow_full), 0.0, 1.0);
            blown += std::clamp((v - highlight_none) / (highlight_full - highlight_none), 0.0, 1.0);
        }
        m.clipped[c] = crushed / count;
        m.clipped[3 + c] = blown / count;
    }
    double mean = 0.0;
    for (double v : luma) {
        mean += v;
    }
    mean /= count;
    double variance = 0.0;
    for (double v : luma) {
        variance += (v - mean) * (v - mean);
    }
    variance /= count;
    double energy = 0.0;
    // The outermost pixels are skipped because they lack a neighbour, so the sum below is divided
    // by (size - 2) squared, not by count.
    for (int y = 1; y < size - 1; ++y) {
        for (int x = 1; x < size - 1; ++x) {
            const size_t i = size_t(y) * size + x;
            const double laplacian = luma[i - size] + luma[i + size] + luma[i - 1] + luma[i + 1] - 4.0 * luma[i];
            energy += laplacian * laplacian;
        }
    }
    energy /= double(size - 2) * (size - 2);
    // A flat picture has zero energy; the floor keeps the logarithm's argument above zero.
    m.focus = std::log(energy + focus_floor);
    m.contrast = std::log(std::sqrt(variance) + contrast_floor);
    m.exposure = (mean - mid_grey) * (mean - mid_grey);
    double logit = logit_bias + focus_weight * m.focus + contrast_weight * m.contrast + exposure_weight * m.exposure;
    for (int c = 0; c < 3; ++c) {
        logit += shadow_weight * m.clipped[c] + highlight_weight * m.clipped[3 + c];
    }
    m.score = score_scale / (1.0 + std::exp(-logit));
    return m;
}

nn::Mat to_mat(const std::vector<float>& values)
{
    const int size = measures_model::input_size;
    nn::Mat in0(size, size, 3);
    // Values are copied only when their count fits the tensor exactly.
    if (values.size() == in0.total()) {
        in0.copy_from_dense(values.data());
    }
    return in0;
}

nn::Mat run_blob(const std::string& param_path, const std::string& bin_path, const nn::Mat& in0,
                 const std::string& blob, std::string& error)
{
    nn::Net net;
    nn::Status status = net.load_param(param_path);
    if (status) {
        status = net.load_model(bin_path);
    }
    nn::Mat out;
    if (status) {
        nn::Extractor extractor = net.create_extractor();
        status = extractor.input(measures_model::input_blob, in0);
        if (status) {
            status = extractor.extract(blob, out);
        }
    }
    // Each step ran only if the one before it succeeded, so status holds the first failure.
    if (!status) {
        error = status.message();
        return {};
    }
    return out;
}

} // namespace model_reference
