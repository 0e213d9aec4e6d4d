// The technique measures, layer by layer (see the header for what they mean).
#include "portrait_model/technique_measures.h"

#include "model_contract/model_contract.h"
#include "model_writer/layer_params.h"

#include <vector>

namespace portrait_model {

using model_writer::float_param;
using model_writer::int_param;

namespace {

using model_writer::binary_add;
using model_writer::binary_mul;
using model_writer::binary_sub;
using model_writer::pad_mode_valid;
using model_writer::pooling_average;
using model_writer::pooling_max;
using model_writer::reduction_max;
using model_writer::reduction_mean;
using model_writer::reduction_min;
using model_writer::unary_log;
using model_writer::unary_square;

// Second differences along x, along y and along both diagonals, as four 3 x 3 kernels.
const std::vector<float> direction_kernels = {
    0, 0, 0, 1, -2, 1, 0, 0, 0, // across
    0, 1, 0, 0, -2, 0, 0, 1, 0, // down
    1, 0, 0, 0, -2, 0, 0, 0, 1, // falling diagonal
    0, 0, 1, 0, -2, 0, 1, 0, 0, // rising diagonal
};

// The result blob takes the layer's own name, so each name passed here has to be new in the graph
// and is what later layers use as input.
void add_scalar_op(model_writer::ModelBuilder& model, const std::string& name, const std::string& input, int op,
                   float value)
{
    model.add_layer("BinaryOp", name, {input}, {name}, model_writer::scalar_operation(op, value));
}

// log(mean square of each direction's second difference + floor): 4 values.
void add_detail_energy(model_writer::ModelBuilder& model, const std::string& input, const std::string& name)
{
    // One input plane and four 3 x 3 kernels without bias give 4 * 9 = 36 weights, the size of
    // direction_kernels. Each kernel sums to zero, so a constant brightness offset leaves no trace
    // in the result.
    model.add_layer("Convolution", name + "_differences", {input}, {name + "_differences"},
                    {int_param(0, 4), int_param(1, 3), int_param(5, 0), int_param(6, int(direction_kernels.size()))});
    // Weights are passed without a layer name, so only the order of calls ties them to their
    // layer: they must follow its add_layer before another layer with weights is added.
    model.add_tagged_weights(direction_kernels);
    model.add_layer("UnaryOp", name + "_squares", {name + "_differences"}, {name + "_squares"},
                    {int_param(0, unary_square)});
    model.add_layer("Pooling", name + "_mean", {name + "_squares"}, {name + "_mean"},
                    {int_param(0, pooling_average), int_param(4, 1)});
    // The floor comes before the log, so that a flat plane, whose mean square is 0, gives
    // log(detail_floor) rather than the log of zero.
    add_scalar_op(model, name + "_floored", name + "_mean", binary_add, detail_floor);
    // In the log domain a ratio of energies becomes a difference. Scaling the luminance by k adds
    // 2 * log(k) to each energy well above the floor, and that cancels when two scales are
    // subtracted.
    model.add_layer("UnaryOp", name, {name + "_floored"}, {name}, {int_param(0, unary_log)});
}

// Averages 2 x 2 blocks that don't overlap, so 224 becomes 112 and then 56 with no pixel left
// over.
void add_halving(model_writer::ModelBuilder& model, const std::string& input, const std::string& name)
{
    model.add_layer("Pooling", name, {input}, {name},
                    {int_param(0, pooling_average), int_param(1, 2), int_param(2, 2), int_param(5, pad_mode_valid)});
}

} // namespace

// Consumes `input`, so a caller that needs the crop elsewhere must split it first. The results
// stay behind as blobs under fixed names for the caller to combine: sharpness_fine,
// sharpness_coarse, shake, face_brightness, face_blown, clipped and highlight_level. Because the
// names are fixed, a second call on the same model would repeat them.
void add_technique_measures(model_writer::ModelBuilder& model, const std::string& input)
{
    // Luminance 0..1 straight from the normalised planes: sum of luma * (x * deviation + mean).
    std::vector<float> weights(3);
    float bias = 0.0f;
    for (int c = 0; c < 3; ++c) {
        // Multiplying out the sum leaves luma * deviation as the weight of each plane, while the
        // luma * mean parts don't depend on x and add up to one bias. A single 1 x 1 convolution
        // thus undoes the normalisation and mixes the channels.
        weights[size_t(c)] = float(luma_weight[c] * model_contract::channel_deviation[c]);
        bias += float(luma_weight[c] * model_contract::channel_mean[c]);
    }
    model.add_layer("Split", "technique_input", {input}, {"technique_luminance_input", "technique_clipping_input"});
    model.add_layer("Convolution", "face_luminance", {"technique_luminance_input"}, {"face_luminance"},
                    {int_param(0, 1), int_param(1, 1), int_param(5, 1), int_param(6, 3)});
    model.add_tagged_weights(weights);
    // The bias follows the weights, again matched by order alone.
    model.add_raw_weights({bias});
    model.add_layer("Split", "face_luminance_split", {"face_luminance"},
                    {"luminance_for_detail", "luminance_for_face", "luminance_for_highlights"});

    // The detail pyramid: energies at 224, 112 and 56, and the log ratio of each neighbouring pair.
    model.add_layer("Split", "luminance_224_split", {"luminance_for_detail"}, {"luminance_224", "luminance_224_next"});
    add_detail_energy(model, "luminance_224", "detail_224");
    add_halving(model, "luminance_224_next", "luminance_112");
    model.add_layer("Split", "luminance_112_split", {"luminance_112"}, {"luminance_112_own", "luminance_112_next"});
    add_detail_energy(model, "luminance_112_own", "detail_112");
    add_halving(model, "luminance_112_next", "luminance_56");
    add_detail_energy(model, "luminance_56", "detail_56");
    model.add_layer("Split", "detail_112_split", {"detail_112"}, {"detail_112_fine", "detail_112_coarse"});
    // Energy at 224 minus energy at 112, direction by direction. Blur removes the finest detail
    // first, so it pulls this difference down; a flat crop gives 0, since both sides are
    // log(detail_floor).
    model.add_layer("BinaryOp", "detail_fine", {"detail_224", "detail_112_fine"}, {"detail_fine"},
                    {int_param(0, binary_sub)});
    model.add_layer("BinaryOp", "detail_coarse", {"detail_112_coarse", "detail_56"}, {"detail_coarse"},
                    {int_param(0, binary_sub)});
    model.add_layer("Split", "detail_fine_split", {"detail_fine"}, {"detail_fine_kept", "detail_fine_for_min"});
    model.add_layer("Split", "detail_coarse_split", {"detail_coarse"},
                    {"detail_coarse_kept", "detail_coarse_for_min", "detail_coarse_for_spread_min",
                     "detail_coarse_for_spread_max"});
    // The worst direction decides, because shake blurs along one line and leaves the others sharp.
    // Differences of -1.0, -1.2, -3.0 and -1.1 give -3.0, which the header's formula turns into 4
    // * (-3.0 + 2.25) = -3.0.
    model.add_layer("Reduction", "sharpness_fine", {"detail_fine_for_min"}, {"sharpness_fine"},
                    {int_param(0, reduction_min), int_param(1, 1)});
    model.add_layer("Reduction", "sharpness_coarse", {"detail_coarse_for_min"}, {"sharpness_coarse"},
                    {int_param(0, reduction_min), int_param(1, 1)});
    // Shake: how much sharper the best direction is than the worst, beyond what sharp faces show.
    model.add_layer("Reduction", "detail_coarse_worst", {"detail_coarse_for_spread_min"}, {"detail_coarse_worst"},
                    {int_param(0, reduction_min), int_param(1, 1)});
    model.add_layer("Reduction", "detail_coarse_best", {"detail_coarse_for_spread_max"}, {"detail_coarse_best"},
                    {int_param(0, reduction_max), int_param(1, 1)});
    model.add_layer("BinaryOp", "direction_spread", {"detail_coarse_best", "detail_coarse_worst"}, {"direction_spread"},
                    {int_param(0, binary_sub)});
    add_scalar_op(model, "direction_spread_excess", "direction_spread", binary_sub, direction_spread_limit);
    // A spread up to direction_spread_limit gives exactly 0, so ordinary differences between
    // directions cost nothing; only the excess counts.
    model.add_layer("ReLU", "shake", {"direction_spread_excess"}, {"shake"});

    // The face: the middle of the crop, its mean and its blown fraction.
    const int offset = (model_contract::input_size - face_centre_side) / 2;
    model.add_layer("Crop", "face_middle", {"luminance_for_face"}, {"face_middle"},
                    {int_param(0, offset), int_param(1, offset), int_param(2, 0), int_param(3, face_centre_side),
                     int_param(4, face_centre_side), int_param(5, 1)});
    model.add_layer("Split", "face_middle_split", {"face_middle"}, {"face_middle_mean", "face_middle_blown"});
    model.add_layer("Pooling", "face_brightness", {"face_middle_mean"}, {"face_brightness"},
                    {int_param(0, pooling_average), int_param(4, 1)});
    add_scalar_op(model, "blown_offset", "face_middle_blown", binary_sub, blown_none);
    // Together with the subtraction this maps blown_none to 0 and blown_full to 1, so the two
    // limits must differ.
    add_scalar_op(model, "blown_ramp", "blown_offset", binary_mul, 1.0f / (blown_full - blown_none));
    // Limiting has to precede the averaging: otherwise dark pixels, far below 0 on the ramp, would
    // cancel out the blown ones.
    model.add_layer("Clip", "blown_ramp_limited", {"blown_ramp"}, {"blown_ramp_limited"},
                    {float_param(0, 0.0f), float_param(1, 1.0f)});
    model.add_layer("Pooling", "face_blown", {"blown_ramp_limited"}, {"face_blown"},
                    {int_param(0, pooling_average), int_param(4, 1)});

    // Clipping: per channel value v = x * deviation + mean, the ramp (v - clip_none) / (clip_full
    // - clip_none) limited to 0..1, averaged over all values of the crop.
    std::vector<float> ramp_scales(3), ramp_biases(3);
    for (int c = 0; c < 3; ++c) {
        // The ramp is folded into the normalisation's own scale and offset, so one Scale layer
        // takes x straight to the ramp value. It works per channel because a single colour can
        // clip while the luminance stays moderate.
        ramp_scales[size_t(c)] = float(model_contract::channel_deviation[c] / (clip_full - clip_none));
        ramp_biases[size_t(c)] = float((model_contract::channel_mean[c] - clip_none) / (clip_full - clip_none));
    }
    model.add_layer("Scale", "clip_ramps", {"technique_clipping_input"}, {"clip_ramps"},
                    {int_param(0, 3), int_param(1, 1)});
    model.add_raw_weights(ramp_scales);
    model.add_raw_weights(ramp_biases);
    model.add_layer("Clip", "clip_ramps_limited", {"clip_ramps"}, {"clip_ramps_limited"},
                    {float_param(0, 0.0f), float_param(1, 1.0f)});
    model.add_layer("Pooling", "clipped_per_channel", {"clip_ramps_limited"}, {"clipped_per_channel"},
                    {int_param(0, pooling_average), int_param(4, 1)});
    // The channels are equally large, so the mean of their three means is the mean over all
    // values. One channel fully clipped and two untouched give 1/3.
    model.add_layer("Reduction", "clipped", {"clipped_per_channel"}, {"clipped"},
                    {int_param(0, reduction_mean), int_param(1, 1)});

    // The highlights: the brightest block of the crop.
    model.add_layer("Pooling", "highlight_blocks", {"luminance_for_highlights"}, {"highlight_blocks"},
                    {int_param(0, pooling_average), int_param(1, highlight_block), int_param(2, highlight_block),
                     int_param(5, pad_mode_valid)});
    model.add_layer("Pooling", "highlight_level", {"highlight_blocks"}, {"highlight_level"},
                    {int_param(0, pooling_max), int_param(4, 1)});
}

} // namespace portrait_model
