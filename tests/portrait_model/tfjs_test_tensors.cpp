// Test support for the tfjs reader tests (see tfjs_test_tensors.h).
#include "tests/portrait_model/tfjs_test_tensors.h"

#include "nn/data_reader.h"
#include "nn/net.h"

#include <algorithm>

namespace tfjs_test {

Tensor zeros(int h, int w, int c)
{
    // The cast comes first so that the product is computed in size_t and not in int.
    return Tensor{h, w, c, std::vector<double>(size_t(h) * w * c, 0.0)};
}

Placement place_window(int h, int w, int k, int stride, portrait_model::Padding padding)
{
    Placement p;
    if (padding == portrait_model::Padding::same) {
        // Rounds up: 6 rows at stride 2 give 3, and so do 5.
        p.out_h = (h + stride - 1) / stride;
        p.out_w = (w + stride - 1) / stride;
        // The total padding is clamped at zero and halved downwards, so an odd pixel goes after
        // the input. With h = 6, k = 3 and stride 2 the total is 1 and top is 0; with h = 3 and
        // stride 1 it is 2 and top is 1.
        p.top = std::max((p.out_h - 1) * stride + k - h, 0) / 2;
        p.left = std::max((p.out_w - 1) * stride + k - w, 0) / 2;
    } else {
        const int pad = padding == portrait_model::Padding::one ? 1 : 0;
        p.top = p.left = pad;
        // Only whole windows count: h = 4, k = 2, stride 2 without padding gives 2.
        p.out_h = (h + 2 * pad - k) / stride + 1;
        p.out_w = (w + 2 * pad - k) / stride + 1;
    }
    return p;
}

nn::Status run_model(const model_writer::ModelBuilder& model, const Tensor& x, const std::string& output, Tensor& y)
{
    std::string param, bin;
    nn::Status status = model.finish(param, bin);
    if (!status) {
        return status.with_context("writing the graph");
    }
    nn::Net net;
    nn::MemoryReader param_reader(param);
    nn::MemoryReader bin_reader(bin);
    status = net.load_param(param_reader);
    // The weights are loaded only once the structure has been accepted.
    if (status) {
        status = net.load_model(bin_reader);
    }
    if (!status) {
        return nn::Status::error(status.message() + "\n" + param);
    }
    // Mat takes width first, whereas Tensor takes height first.
    nn::Mat in0(x.w, x.h, x.c);
    for (int c = 0; c < x.c; ++c) {
        for (int r = 0; r < x.h; ++r) {
            for (int i = 0; i < x.w; ++i) {
                // Moves from interleaved channels to one plane per channel, each stored row by
                // row.
                in0.channel(c)[r * x.w + i] = float(x.at(r, i, c));
            }
        }
    }
    nn::Extractor ex = net.create_extractor();
    nn::Mat result;
    status = ex.input("in0", in0);
    if (status) {
        status = ex.extract(output, result);
    }
    if (!status) {
        return status;
    }
    // y is assigned only after success; on an earlier failure it keeps its old content.
    y = zeros(result.h, result.w, result.c);
    for (int c = 0; c < result.c; ++c) {
        for (int r = 0; r < result.h; ++r) {
            for (int i = 0; i < result.w; ++i) {
                y.at(r, i, c) = result.channel(c)[r * result.w + i];
            }
        }
    }
    return nn::Status::ok();
}

} // namespace tfjs_test
