// The graph of the measures network and its constants, written through ModelBuilder. Layer
// and blob names say what each value is, so `tarnovel-model info` reads like a description of
// the measures.
#include "measures_model/measures_model.h"

#include "model_writer/layer_params.h"
#include "model_writer/model_builder.h"

#include <vector>

namespace measures_model {

using model_writer::float_param;
using model_writer::int_param;
using model_writer::ModelBuilder;

namespace {

namespace clip_key = model_writer::clip_key;
namespace concat_key = model_writer::concat_key;
namespace convolution_key = model_writer::convolution_key;
namespace inner_product_key = model_writer::inner_product_key;
namespace input_key = model_writer::input_key;
namespace operation_key = model_writer::operation_key;
namespace pooling_key = model_writer::pooling_key;
using model_writer::binary_add;
using model_writer::binary_mul;
using model_writer::binary_sub;
using model_writer::pad_mode_valid;
using model_writer::pooling_average;
using model_writer::scalar_operation;
using model_writer::unary_log;
using model_writer::unary_sqrt;
using model_writer::unary_square;

// Tile sides for the two-stage means: 224 = 16 x 14; the Laplacian's 222 = 6 x 37.
constexpr int plane_block = 14;
constexpr int laplacian_block = 37;

// The mean of each channel of `input`, in two stages: averages of block x block tiles (block
// divides the plane's side), then the average of the tiles. A runtime summing all 50,000
// values of a plane into one float drifts by up to 1e-3 of the mean, enough to move the
// deviation of a flat crop; sums of a few hundred values stay near 1e-6.
void add_mean_pooling(ModelBuilder& model, const std::string& name, const std::string& input, const std::string& output,
                      int block)
{
    model.add_layer("Pooling", name + "_tiles", {input}, {name + "_tiles"},
                    {int_param(pooling_key::type, pooling_average), int_param(pooling_key::kernel, block),
                     int_param(pooling_key::stride, block), int_param(pooling_key::pad_mode, pad_mode_valid)});
    model.add_layer("Pooling", name, {name + "_tiles"}, {output},
                    {int_param(pooling_key::type, pooling_average), int_param(pooling_key::global, 1)});
}

// Luminance in 0..1 from the normalised planes: Y = sum_c luma_c * (x_c * dev_c + mean_c).
void add_luminance(ModelBuilder& model)
{
    std::vector<float> weights(3);
    double bias = 0.0;
    for (int c = 0; c < 3; ++c) {
        weights[c] = static_cast<float>(luma_weight[c] * channel_deviation[c]);
        bias += luma_weight[c] * channel_mean[c];
    }
    model.add_layer("Convolution", "luminance", {"in0_luminance"}, {"luminance"},
                    {int_param(convolution_key::num_output, 1), int_param(convolution_key::kernel, 1),
                     int_param(convolution_key::bias_term, 1), int_param(convolution_key::weight_data_size, 3)});
    model.add_tagged_weights(weights);
    model.add_raw_weights({static_cast<float>(bias)});
}

// log(mean squared Laplacian + floor). No padding: a zero border would answer the frame's
// edge instead of the picture's detail.
void add_focus(ModelBuilder& model)
{
    model.add_layer("Convolution", "laplacian", {"luminance_focus"}, {"laplacian"},
                    {int_param(convolution_key::num_output, 1), int_param(convolution_key::kernel, 3),
                     int_param(convolution_key::bias_term, 0), int_param(convolution_key::weight_data_size, 9)});
    model.add_tagged_weights({0.0f, 1.0f, 0.0f, 1.0f, -4.0f, 1.0f, 0.0f, 1.0f, 0.0f});
    model.add_layer("UnaryOp", "laplacian_square", {"laplacian"}, {"laplacian_square"},
                    {int_param(operation_key::op_type, unary_square)});
    add_mean_pooling(model, "laplacian_energy", "laplacian_square", "laplacian_energy", laplacian_block);
    model.add_layer("BinaryOp", "focus_floor", {"laplacian_energy"}, {"laplacian_energy_floored"},
                    scalar_operation(binary_add, focus_floor));
    model.add_layer("UnaryOp", "focus", {"laplacian_energy_floored"}, {"focus"},
                    {int_param(operation_key::op_type, unary_log)});
}

// Mean luminance, shared by the exposure and contrast measures.
void add_mean(ModelBuilder& model)
{
    add_mean_pooling(model, "mean_luminance", "luminance_mean", "mean_luminance", plane_block);
    model.add_layer("Split", "mean_luminance_split", {"mean_luminance"},
                    {"mean_luminance_exposure", "mean_luminance_contrast"});
}

// (mean - mid-grey)^2.
void add_exposure(ModelBuilder& model)
{
    model.add_layer("BinaryOp", "mean_offset", {"mean_luminance_exposure"}, {"mean_offset"},
                    scalar_operation(binary_sub, mid_grey));
    model.add_layer("UnaryOp", "exposure", {"mean_offset"}, {"exposure"},
                    {int_param(operation_key::op_type, unary_square)});
}

// log(standard deviation + floor), from the centred values so that no large terms cancel.
void add_contrast(ModelBuilder& model)
{
    model.add_layer("BinaryOp", "centred", {"luminance_contrast", "mean_luminance_contrast"}, {"centred"},
                    {int_param(operation_key::op_type, binary_sub)});
    model.add_layer("UnaryOp", "centred_square", {"centred"}, {"centred_square"},
                    {int_param(operation_key::op_type, unary_square)});
    add_mean_pooling(model, "variance", "centred_square", "variance", plane_block);
    model.add_layer("UnaryOp", "deviation", {"variance"}, {"deviation"},
                    {int_param(operation_key::op_type, unary_sqrt)});
    model.add_layer("BinaryOp", "contrast_floor", {"deviation"}, {"deviation_floored"},
                    scalar_operation(binary_add, contrast_floor));
    model.add_layer("UnaryOp", "contrast", {"deviation_floored"}, {"contrast"},
                    {int_param(operation_key::op_type, unary_log)});
}

// Per channel, the fraction of values crushed (3 channels) and blown (3 channels): a 1 x 1
// convolution turns each value into a ramp that a Clip limits to 0..1, and the average of
// the ramps is the soft fraction.
void add_clipping(ModelBuilder& model)
{
    std::vector<float> weights(6 * 3, 0.0f);
    std::vector<float> biases(6);
    const double shadow_span = shadow_none - shadow_full;
    const double highlight_span = highlight_full - highlight_none;
    for (int c = 0; c < 3; ++c) {
        // crushed: (shadow_none - v) / span, with v = x * dev + mean
        weights[c * 3 + c] = static_cast<float>(-channel_deviation[c] / shadow_span);
        biases[c] = static_cast<float>((shadow_none - channel_mean[c]) / shadow_span);
        // blown: (v - highlight_none) / span
        weights[(3 + c) * 3 + c] = static_cast<float>(channel_deviation[c] / highlight_span);
        biases[3 + c] = static_cast<float>((channel_mean[c] - highlight_none) / highlight_span);
    }
    model.add_layer("Convolution", "clip_ramps", {"in0_clipping"}, {"clip_ramps"},
                    {int_param(convolution_key::num_output, 6), int_param(convolution_key::kernel, 1),
                     int_param(convolution_key::bias_term, 1), int_param(convolution_key::weight_data_size, 18)});
    model.add_tagged_weights(weights);
    model.add_raw_weights(biases);
    model.add_layer("Clip", "clip_ramps_limited", {"clip_ramps"}, {"clip_ramps_limited"},
                    {float_param(clip_key::min, 0.0f), float_param(clip_key::max, 1.0f)});
    add_mean_pooling(model, "clipped_fraction", "clip_ramps_limited", "clipped_fraction", plane_block);
}

// features = [focus, contrast, exposure, crushed R G B, blown R G B];
// out0 = 100 * sigmoid(weights . features + bias).
void add_score(ModelBuilder& model)
{
    const std::vector<float> weights = {focus_weight,     contrast_weight,  exposure_weight,
                                        shadow_weight,    shadow_weight,    shadow_weight,
                                        highlight_weight, highlight_weight, highlight_weight};
    model.add_layer("InnerProduct", "logit", {"features"}, {"logit"},
                    {int_param(inner_product_key::num_output, 1), int_param(inner_product_key::bias_term, 1),
                     int_param(inner_product_key::weight_data_size, static_cast<int>(weights.size()))});
    model.add_tagged_weights(weights);
    model.add_raw_weights({logit_bias});
    model.add_layer("Sigmoid", "quality", {"logit"}, {"quality"});
    model.add_layer("BinaryOp", "score", {"quality"}, {output_blob}, scalar_operation(binary_mul, score_scale));
}

} // namespace

void add_photo_measures(ModelBuilder& model, const std::string& input)
{
    model.add_layer("Split", "input_split", {input}, {"in0_luminance", "in0_clipping"});
    add_luminance(model);
    model.add_layer("Split", "luminance_split", {"luminance"},
                    {"luminance_focus", "luminance_mean", "luminance_contrast"});
    add_focus(model);
    add_mean(model);
    add_exposure(model);
    add_contrast(model);
    add_clipping(model);
    model.add_layer("Concat", "features", {"focus", "contrast", "exposure", "clipped_fraction"}, {"features"},
                    {int_param(concat_key::axis, 0)});
}

nn::Status make_measures_model(model_writer::ModelFiles& files)
{
    ModelBuilder model;
    model.add_layer(
        "Input", "input", {}, {input_blob},
        {int_param(input_key::w, input_size), int_param(input_key::h, input_size), int_param(input_key::c, 3)});
    add_photo_measures(model, input_blob);
    add_score(model);
    return model.finish(files.param, files.weights);
}

nn::Status write_measures_model(const std::string& output_dir)
{
    model_writer::ModelFiles files;
    const nn::Status status = make_measures_model(files);
    if (!status) {
        return status.with_context("measures model");
    }
    return model_writer::write_model_files(output_dir, files);
}

} // namespace measures_model
