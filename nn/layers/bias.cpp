// Bias: one add per value, the channel's bias hoisted out of the loop.
#include "nn/layers/bias.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

namespace nn {

Status Bias::load_param(const ParamDict& pd)
{
    bias_data_size = pd.get(0, 0);
    if (bias_data_size < 1 || size_t(bias_data_size) > Mat::max_elements)
        return Status::error("bias_data_size (key 0) must be positive, got " + std::to_string(bias_data_size));
    return Status::ok();
}

Status Bias::load_model(WeightReader& wr)
{
    // Read as a raw array of exactly bias_data_size values, so load_param must have set the count
    // first.
    return wr.read_raw(size_t(bias_data_size), bias_data);
}

Status Bias::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // Fewer channels than biases are accepted and the rest go unused: 3 channels with 8 biases
    // read bias[0] to bias[2]. More channels would read past the end of the array.
    if (in.c > bias_data_size)
        return Status::error("input " + shape_text(in) + " has more channels than the " +
                             std::to_string(bias_data_size) + " biases");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const float* bias = bias_data.data();
    // begin and end count from the start of channel q, so src and dst take the same index i, and
    // each chunk writes only its own range of the new tensor.
    for_each_chunk(in, opt, [&](int q, size_t begin, size_t end) {
        const float* src = in.channel(q);
        float* dst = out.channel(q);
        const float b = bias[q];
        for (size_t i = begin; i < end; i++)
            dst[i] = src[i] + b;
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
