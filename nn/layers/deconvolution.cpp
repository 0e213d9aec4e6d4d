// Deconvolution layer: keys, weights, and dynamic weights given in PyTorch's order.
#include "nn/layers/deconvolution.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nn {

Status Deconvolution::load_common(const ParamDict& pd, bool grouped)
{
    return ops::load_deconv_params(pd, grouped, params);
}

Status Deconvolution::load_param(const ParamDict& pd)
{
    return load_common(pd, false);
}

// Weights come before the bias in the reader, and a dynamic layer reads neither. The weights are
// kept exactly in the stored order, which ops::deconvolution takes as it is.
Status Deconvolution::load_model(WeightReader& wr)
{
    if (params.dynamic_weight)
        return Status::ok();
    Status s = wr.read_tagged(size_t(params.weight_data_size), weight_data);
    if (!s)
        return s.with_context("weights");
    if (params.bias_term) {
        s = wr.read_raw(size_t(params.num_output), bias_data);
        if (!s)
            return s.with_context("bias");
    }
    return Status::ok();
}

Status Deconvolution::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    // Dynamic weights need two or three inputs and stored weights exactly one. The indexing of
    // bottoms[1] below depends on this check.
    if (int(bottoms.size()) < min_inputs() || int(bottoms.size()) > max_inputs())
        return Status::error("takes " + std::to_string(min_inputs()) + " to " + std::to_string(max_inputs()) +
                             " inputs, got " + std::to_string(bottoms.size()));
    const Mat& x = bottoms[0];
    const ops::DeconvParams& p = params;
    if (!p.dynamic_weight)
        return ops::deconvolution(x, p, p.kernel_w, p.kernel_h, weight_data.data(), weight_data.total(),
                                  p.bias_term ? bias_data.data() : nullptr, tops[0], opt);

    // The weight blob is [w=kw, h=kh, d=oc_g, c=in_c] (PyTorch's [in][out/groups][kh][kw]);
    // rearrange it to the stored order [g][oc_g][ic_g][ky][kx].
    const Mat& w = bottoms[1];
    if (w.empty())
        return Status::error("empty weight input");
    // The product is taken in 64 bits because both factors are ints. Requiring w.c to be a
    // multiple of group makes ic_g a whole number, and as the blob is not empty it is at least 1,
    // so the divisions by ic_g below are defined.
    if (w.dims < 3 || int64_t(w.d) * p.group != p.num_output || w.c % p.group != 0)
        return Status::error("weight input must be [kernel_w, kernel_h, num_output/group, in_c] with num_output " +
                             std::to_string(p.num_output) + ", got d=" + std::to_string(w.d) +
                             " c=" + std::to_string(w.c));
    // The blob sets the kernel size at run time, outside the key checks, so the limit is applied
    // here before taps is computed.
    if (w.w > ops::max_window_key || w.h > ops::max_window_key)
        return Status::error("weight input has a kernel of " + std::to_string(w.w) + "x" + std::to_string(w.h));
    const int taps = w.w * w.h;
    const int oc_g = w.d;
    const int ic_g = w.c / p.group;
    std::vector<float> weights(w.total());
    // Input channels run through the groups in order. With group 2 and four input channels ic_g is
    // 2, so channel 3 is input 1 of group 1.
    for (int q = 0; q < w.c; q++) {
        const int g = q / ic_g;
        const int i = q % ic_g;
        const float* src = w.channel(q);
        for (int j = 0; j < oc_g; j++) {
            // The blob puts the input channel outside the output channel and the stored order has
            // them the other way round, so a straight copy would mix up kernels. With group 2,
            // oc_g 3 and ic_g 2, the kernel for g = 1, j = 2, i = 1 goes to block (1*3+2)*2+1 =
            // 11, the last of 12.
            float* dst = weights.data() + ((size_t(g) * oc_g + j) * ic_g + i) * taps;
            for (int t = 0; t < taps; t++)
                dst[t] = src[size_t(j) * taps + t];
        }
    }
    // Stays empty when there is no third input, and the call below then passes a null bias.
    // bias_term has no say in dynamic mode.
    std::vector<float> bias;
    if (bottoms.size() >= 3) {
        const Mat& b = bottoms[2];
        if (b.total() != size_t(p.num_output))
            return Status::error("bias input has " + std::to_string(b.total()) + " values, num_output is " +
                                 std::to_string(p.num_output));
        bias.resize(b.total());
        b.copy_to_dense(bias.data());
    }
    // The kernel size is that of the blob, not of the keys. The rearranged weights are local and
    // are rebuilt on each call.
    return ops::deconvolution(x, p, w.w, w.h, weights.data(), weights.size(), bias.empty() ? nullptr : bias.data(),
                              tops[0], opt);
}

} // namespace nn
