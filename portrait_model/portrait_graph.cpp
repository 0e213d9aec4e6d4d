// The portrait model's graph, layer by layer. Layer and blob names say what each step is, so
// `tarnovel-model info` reads as a description: expression_* is the expression net, face_* the
// face detector, the unprefixed measures are those of the hand-built photo quality, term_* the
// values the score is made of.
#include "portrait_model/portrait_graph.h"

#include "model_contract/model_contract.h"
#include "model_writer/layer_params.h"
#include "portrait_model/technique_measures.h"

#include <cmath>

namespace portrait_model {

using model_writer::float_array_param;
using model_writer::float_param;
using model_writer::int_array_param;
using model_writer::int_param;
using model_writer::LayerParam;

namespace {

namespace key = model_writer::convolution_key;
using model_writer::binary_add;
using model_writer::binary_mul;
using model_writer::binary_rsub;
using model_writer::binary_sub;
using model_writer::interp_nearest;
using model_writer::pad_mode_same;
using model_writer::pad_mode_valid;
using model_writer::pooling_average;
using model_writer::pooling_max;
using model_writer::reduction_log_sum_exp;
using model_writer::reduction_max;
using model_writer::same_padding;
using model_writer::scalar_operation;

// For `one`, only the left pad is written, because ncnn's convolution layers take the other three
// sides from it by default. `valid` writes nothing and so gets the default of no padding.
std::vector<LayerParam> padding_params(Padding padding)
{
    switch (padding) {
    case Padding::same:
        return {int_param(key::pad_left, same_padding), int_param(key::pad_right, same_padding),
                int_param(key::pad_top, same_padding), int_param(key::pad_bottom, same_padding)};
    case Padding::one:
        return {int_param(key::pad_left, 1)};
    case Padding::valid:
        break;
    }
    return {};
}

// Appends the activation fused into the convolution itself. Leaky also needs its slope as a
// parameter; with no activation nothing is written and the output stays linear.
void add_activation(std::vector<LayerParam>& params, Activation activation)
{
    if (activation == Activation::relu) {
        params.push_back(int_param(key::activation_type, 1));
    } else if (activation == Activation::leaky) {
        params.push_back(int_param(key::activation_type, 2));
        params.push_back(float_array_param(key::activation_params, {leaky_slope}));
    }
}

} // namespace

// Looks up a tensor by name and expected shape, and gives callers a pointer to test. Only the
// first failure is stored in status_, so a whole net can be described without a check after each
// layer and the message still names the earliest cause.
const TfjsTensor* TfjsGraph::tensor(const std::string& name, const std::vector<int>& shape)
{
    const TfjsTensor* found = nullptr;
    const nn::Status status = weights_.get(name, shape, found);
    if (!status && status_) {
        status_ = status;
    }
    return found;
}

// Reads the number of output channels from the length of the bias. A missing or non-1-D bias gives
// 0 and records no error here; that is left to the tensor() lookups that follow.
int TfjsGraph::channels_of(const std::string& prefix) const
{
    const auto found = weights_.tensors.find(prefix + "/bias");
    return found == weights_.tensors.end() || found->second.shape.size() != 1 ? 0 : found->second.shape[0];
}

// Gives each reader of a blob a copy of its own, as the ncnn format expects: splitting "x" in two
// adds the layer "x_split" with outputs "x_1" and "x_2". `count` has to match the number of
// readers.
std::vector<std::string> TfjsGraph::split(const std::string& input, int count)
{
    std::vector<std::string> outputs;
    for (int i = 1; i <= count; ++i) {
        outputs.push_back(input + "_" + std::to_string(i));
    }
    model_.add_layer("Split", input + "_split", {input}, outputs);
    return outputs;
}

// Layer and output blob share one name here and in the other helpers, so the returned string can
// be passed straight on as the next layer's input.
std::string TfjsGraph::add(const std::string& a, const std::string& b, const std::string& name)
{
    model_.add_layer("BinaryOp", name, {a, b}, {name}, {int_param(0, binary_add)});
    return name;
}

std::string TfjsGraph::relu(const std::string& input, const std::string& name)
{
    model_.add_layer("ReLU", name, {input}, {name});
    return name;
}

// Adds a convolution whose sizes come from the filter tensor, with the weights reordered for ncnn.
// If a tensor is missing or has the wrong shape, it records the error and returns the name without
// adding a layer, so the model is only usable if status() is still ok at the end.
std::string TfjsGraph::conv2d(const std::string& input, const std::string& prefix, const std::string& name, int stride,
                              Padding padding, Activation activation, const std::vector<int>& keep_outputs)
{
    const auto filters_found = weights_.tensors.find(prefix + "/filters");
    if (filters_found == weights_.tensors.end() || filters_found->second.shape.size() != 4) {
        if (status_) {
            status_ = nn::Status::error("the weights have no 4-D tensor " + prefix + "/filters");
        }
        return name;
    }
    const std::vector<int>& shape = filters_found->second.shape; // [kh, kw, in, out]
    const int kh = shape[0], kw = shape[1], in = shape[2], out = shape[3];
    const TfjsTensor* bias = tensor(prefix + "/bias", {out});
    // When tensor() has already recorded a failed bias lookup, that message stays; this one then
    // appears only for kernels that are not square.
    if (!bias || kh != kw) {
        if (status_) {
            status_ = nn::Status::error(prefix + ": square kernels with a bias only");
        }
        return name;
    }
    // An empty list means all outputs. Otherwise the layer is built with just the listed channels,
    // which saves computing the ones nobody reads.
    std::vector<int> outputs = keep_outputs;
    if (outputs.empty()) {
        for (int o = 0; o < out; ++o) {
            outputs.push_back(o);
        }
    }
    const int kept = int(outputs.size());
    // tfjs [ky][kx][in][out] -> [out][in][ky][kx].
    std::vector<float> weights(size_t(kept) * in * kh * kw);
    std::vector<float> biases(kept);
    // k counts the channels of the new layer and o those of the source: with outputs {4, 9, 14,
    // 19, 24}, k = 1 copies bias and filter of channel 9.
    for (int k = 0; k < kept; ++k) {
        const int o = outputs[k];
        biases[k] = bias->values[o];
        for (int i = 0; i < in; ++i) {
            for (int ky = 0; ky < kh; ++ky) {
                for (int kx = 0; kx < kw; ++kx) {
                    // With a 3 x 3 kernel, in = 2, out = 4 and all outputs kept, the weight for k
                    // = o = 1, i = 1, ky = 2, kx = 0 moves from ((2 * 3 + 0) * 2 + 1) * 4 + 1 = 53
                    // to ((1 * 2 + 1) * 3 + 2) * 3 + 0 = 33.
                    weights[((size_t(k) * in + i) * kh + ky) * kw + kx] =
                        filters_found->second.values[((size_t(ky) * kw + kx) * in + i) * out + o];
                }
            }
        }
    }
    std::vector<LayerParam> params = {int_param(key::num_output, kept), int_param(key::kernel, kw),
                                      int_param(key::stride, stride), int_param(key::bias_term, 1),
                                      int_param(key::weight_data_size, int(weights.size()))};
    for (const LayerParam& p : padding_params(padding)) {
        params.push_back(p);
    }
    add_activation(params, activation);
    // The weights file carries no layer names, so arrays are found by order alone: they must be
    // appended right after their layer, the tagged kernel first and the raw bias second.
    model_.add_layer("Convolution", name, {input}, {name}, params);
    model_.add_tagged_weights(weights);
    model_.add_raw_weights(biases);
    return name;
}

// Adds two layers: a depthwise convolution that takes the stride and padding and has neither bias
// nor activation, then a 1 x 1 convolution that mixes the channels and carries both. As in conv2d,
// a missing tensor leaves an error in status_ and adds no layer.
std::string TfjsGraph::separable_conv(const std::string& input, const std::string& prefix, const std::string& name,
                                      int stride, Padding padding, Activation activation)
{
    const auto depthwise_found = weights_.tensors.find(prefix + "/depthwise_filter");
    // The last dimension is the number of filters per input channel. The copy below and the group
    // setting assume exactly one, and a single `k` serves for both kernel sides.
    if (depthwise_found == weights_.tensors.end() || depthwise_found->second.shape.size() != 4 ||
        depthwise_found->second.shape[3] != 1 || depthwise_found->second.shape[0] != depthwise_found->second.shape[1]) {
        if (status_) {
            status_ = nn::Status::error("the weights have no tensor " + prefix +
                                        "/depthwise_filter of shape [k, k, channels, 1]");
        }
        return name;
    }
    const int k = depthwise_found->second.shape[0];
    const int channels = depthwise_found->second.shape[2];
    // The output count has to be known before the pointwise filter can be looked up by its full
    // shape, so it comes from the bias.
    const int out = channels_of(prefix);
    const TfjsTensor* pointwise = tensor(prefix + "/pointwise_filter", {1, 1, channels, out});
    const TfjsTensor* bias = tensor(prefix + "/bias", {out});
    if (!pointwise || !bias) {
        return name;
    }
    // tfjs [ky][kx][c][1] -> [c][ky][kx].
    std::vector<float> depthwise(size_t(channels) * k * k);
    for (int c = 0; c < channels; ++c) {
        for (int ky = 0; ky < k; ++ky) {
            for (int kx = 0; kx < k; ++kx) {
                // With k = 3 and two channels, the weight for c = 1, ky = 1, kx = 2 moves from (1
                // * 3 + 2) * 2 + 1 = 11 to (1 * 3 + 1) * 3 + 2 = 14.
                depthwise[(size_t(c) * k + ky) * k + kx] =
                    depthwise_found->second.values[(size_t(ky) * k + kx) * channels + c];
            }
        }
    }
    // One group per channel filters each channel by itself, so the layer holds channels * k * k
    // weights instead of channels times as many.
    std::vector<LayerParam> params = {int_param(key::num_output, channels),
                                      int_param(key::kernel, k),
                                      int_param(key::stride, stride),
                                      int_param(key::bias_term, 0),
                                      int_param(key::weight_data_size, int(depthwise.size())),
                                      int_param(key::group, channels)};
    for (const LayerParam& p : padding_params(padding)) {
        params.push_back(p);
    }
    model_.add_layer("ConvolutionDepthWise", name + "_depthwise", {input}, {name + "_depthwise"}, params);
    model_.add_tagged_weights(depthwise);
    // tfjs [1][1][in][out] -> [out][in].
    std::vector<float> weights(size_t(out) * channels);
    for (int o = 0; o < out; ++o) {
        for (int i = 0; i < channels; ++i) {
            weights[size_t(o) * channels + i] = pointwise->values[size_t(i) * out + o];
        }
    }
    // Stride and padding are left at their defaults of 1 and 0, because the depthwise layer has
    // already applied them; giving the stride here as well would shrink the map twice.
    std::vector<LayerParam> point_params = {int_param(key::num_output, out), int_param(key::kernel, 1),
                                            int_param(key::bias_term, 1),
                                            int_param(key::weight_data_size, int(weights.size()))};
    add_activation(point_params, activation);
    model_.add_layer("Convolution", name, {name + "_depthwise"}, {name}, point_params);
    model_.add_tagged_weights(weights);
    model_.add_raw_weights(bias->values);
    return name;
}

// Builds four convolutions in which each later one reads the sum of all the outputs before it.
// Only conv0 has stride 2, so a block halves the side once and the sums add maps of equal size.
// `first` selects a plain convolution for conv0, matching the tensors that block has.
std::string TfjsGraph::dense_block(const std::string& input, const std::string& prefix, bool first)
{
    const std::string base = "expression_" + prefix;
    // out1 = relu(conv0(x)); in3 = relu(out1 + out2); in4 = relu(out1 + (out2 + out3));
    // result = relu(out1 + (out2 + (out3 + out4))), the sums nested as the original adds them.
    const std::string out1 =
        first ? conv2d(input, prefix + "/conv0", base + "_conv0", 2, Padding::same, Activation::relu)
              : separable_conv(input, prefix + "/conv0", base + "_conv0", 2, Padding::same, Activation::relu);
    // The split counts are the numbers of readers: out1 goes to conv1 and three sums, out2 to
    // three sums, out3 to two. Another use of one of these blobs needs a higher count here.
    const std::vector<std::string> o1 = split(out1, 4);
    const std::string out2 =
        separable_conv(o1[0], prefix + "/conv1", base + "_conv1", 1, Padding::same, Activation::none);
    const std::vector<std::string> o2 = split(out2, 3);
    const std::string in3 = relu(add(o1[1], o2[0], base + "_sum2"), base + "_in3");
    const std::string out3 =
        separable_conv(in3, prefix + "/conv2", base + "_conv2", 1, Padding::same, Activation::none);
    const std::vector<std::string> o3 = split(out3, 2);
    // The inner add() is evaluated as an argument, so its layer is written before the outer sum
    // that reads it. The layer list must keep that order, since layers run in sequence.
    const std::string in4 = relu(add(o1[2], add(o2[1], o3[0], base + "_sum23"), base + "_sum123"), base + "_in4");
    const std::string out4 =
        separable_conv(in4, prefix + "/conv3", base + "_conv3", 1, Padding::same, Activation::none);
    // The last sum is built from the inside out, one named layer per step: out3 + out4, then out2
    // added, then out1.
    const std::string s34 = add(o3[1], out4, base + "_sum34");
    const std::string s234 = add(o2[2], s34, base + "_sum234");
    // The result takes the bare block name, which the caller passes to the next block as its
    // input.
    return relu(add(o1[3], s234, base + "_sum1234"), base);
}

// Adds a matrix product with bias. Parameter 0 is the number of outputs, 1 says that a bias
// follows and 2 is the number of weights; input and output sizes come from the tensor's shape.
std::string TfjsGraph::fully_connected(const std::string& input, const std::string& prefix, const std::string& name)
{
    const auto found = weights_.tensors.find(prefix + "/weights");
    if (found == weights_.tensors.end() || found->second.shape.size() != 2) {
        if (status_) {
            status_ = nn::Status::error("the weights have no 2-D tensor " + prefix + "/weights");
        }
        return name;
    }
    const int in = found->second.shape[0], out = found->second.shape[1];
    const TfjsTensor* bias = tensor(prefix + "/bias", {out});
    if (!bias) {
        return name;
    }
    // tfjs [in][out] -> [out][in].
    std::vector<float> weights(size_t(out) * in);
    for (int o = 0; o < out; ++o) {
        for (int i = 0; i < in; ++i) {
            // A transposition: with in = 2 and out = 3, the weight from input 1 to output 1 moves
            // from 1 * 3 + 1 = 4 to 1 * 2 + 1 = 3.
            weights[size_t(o) * in + i] = found->second.values[size_t(i) * out + o];
        }
    }
    model_.add_layer("InnerProduct", name, {input}, {name},
                     {int_param(0, out), int_param(1, 1), int_param(2, int(weights.size()))});
    model_.add_tagged_weights(weights);
    model_.add_raw_weights(bias->values);
    return name;
}

namespace {

// y = x * scale[c] + bias[c] for each channel: from the program's normalisation,
// x = (v / 255 - mean) / deviation, to a network's (v - mean_rgb) / 255.
void add_renormalisation(model_writer::ModelBuilder& model, const std::string& input, const std::string& name,
                         const double (&mean_rgb)[3])
{
    // Since v / 255 = x * deviation + mean, the scale is the deviation and the bias is mean -
    // mean_rgb / 255. With, say, mean 0.5, deviation 0.25 and mean_rgb 102, x = 1 stands for v /
    // 255 = 0.75 and gives 0.25 + 0.1 = 0.35, which is 0.75 - 102 / 255.
    std::vector<float> scales(3), biases(3);
    for (int c = 0; c < 3; ++c) {
        scales[c] = float(model_contract::channel_deviation[c]);
        biases[c] = float(model_contract::channel_mean[c] - mean_rgb[c] / 255.0);
    }
    // Parameter 1 announces the bias array. Both arrays go in untagged, scales before biases, in
    // the order in which the Scale layer reads them.
    model.add_layer("Scale", name, {input}, {name}, {int_param(0, 3), int_param(1, 1)});
    model.add_raw_weights(scales);
    model.add_raw_weights(biases);
}

// The expression net: "expression_probabilities" (7) and "term_smile".
void add_expression(TfjsGraph& graph, model_writer::ModelBuilder& model, const std::string& input)
{
    // Every other pixel, as the net's own input step scales a 224 x 224 picture (bilinear
    // without half-pixel centres lands exactly on the even pixels).
    model.add_layer("Interp", "expression_input", {input}, {"expression_input"},
                    {int_param(0, interp_nearest), int_param(3, expression_side), int_param(4, expression_side)});
    add_renormalisation(model, "expression_input", "expression_normalised", expression_mean_rgb);
    // The four blocks halve the side in turn, 112 to 56, 28, 14 and 7, which gives the 7 x 7 map
    // pooled below. Only the first block starts with a plain convolution.
    std::string x = graph.dense_block("expression_normalised", "dense0", true);
    x = graph.dense_block(x, "dense1", false);
    x = graph.dense_block(x, "dense2", false);
    x = graph.dense_block(x, "dense3", false);
    // The original's 7 x 7 average pooling of the 7 x 7 map is the global average.
    model.add_layer("Pooling", "expression_features", {x}, {"expression_features"},
                    {int_param(0, pooling_average), int_param(4, 1)});
    graph.fully_connected("expression_features", "fc", "expression_logits");
    // One copy of the logits feeds the softmax, whose probabilities no later layer here reads; the
    // other leads to the smile term.
    const std::vector<std::string> logits = graph.split("expression_logits", 2);
    model.add_layer("Softmax", "expression_probabilities", {logits[0]}, {"expression_probabilities"});
    // log-odds of happy = z_happy - log(sum of exp z over the other classes), from the logits so
    // that it keeps grading smiles whose probability rounds to 1.
    model.add_layer("Slice", "expression_logits_by_class", {logits[1]},
                    {"logit_before_happy", "logit_happy", "logits_after_happy"},
                    {int_array_param(0, {happy_class, 1, 7 - happy_class - 1}), int_param(1, 0)});
    // Joins the slices on either side of the happy class, leaving the six other logits. A
    // happy_class of 3, for example, cuts the seven into 3, 1 and 3.
    model.add_layer("Concat", "logits_not_happy", {"logit_before_happy", "logits_after_happy"}, {"logits_not_happy"},
                    {int_param(0, 0)});
    // Parameter 1 reduces over all axes, so the six logits become one number that can be
    // subtracted from the happy one.
    model.add_layer("Reduction", "logit_not_happy", {"logits_not_happy"}, {"logit_not_happy"},
                    {int_param(0, reduction_log_sum_exp), int_param(1, 1)});
    // The input order sets the sign: happy minus the rest, so more smile gives a larger value.
    model.add_layer("BinaryOp", "smile_log_odds", {"logit_happy", "logit_not_happy"}, {"smile_log_odds"},
                    {int_param(0, binary_sub)});
    // At temperature 1 the sigmoid of these log-odds would equal the softmax probability of happy.
    // A higher temperature flattens the curve, so strong smiles stay apart; log-odds of 0 give 0.5
    // at any temperature.
    model.add_layer("BinaryOp", "smile_tempered", {"smile_log_odds"}, {"smile_tempered"},
                    scalar_operation(binary_mul, 1.0f / smile_temperature));
    model.add_layer("Sigmoid", "term_smile", {"smile_tempered"}, {"term_smile"});
}

// The face detector's best box confidence logit, "<prefix>_best_logit": on the crop shrunk to
// 1 / shrink and set in a mid-grey frame when shrink > 1 (a face that fills the crop appears at the
// size the detector finds best), else on the crop as it is (a face that is only part of the
// picture, as in a whole picture scored because the cascade found no face, keeps its pixels).
void add_face(TfjsGraph& graph, model_writer::ModelBuilder& model, const std::string& input, const std::string& prefix,
              int shrink)
{
    // Both branches below end in a blob of this name, so the network that follows is wired the
    // same way with or without the frame.
    std::string framed = prefix + "_frame";
    if (shrink > 1) {
        model.add_layer(
            "Pooling", prefix + "_input_shrunk", {input}, {prefix + "_input_shrunk"},
            {int_param(0, pooling_average), int_param(1, shrink), int_param(2, shrink), int_param(5, pad_mode_valid)});
        add_renormalisation(model, prefix + "_input_shrunk", prefix + "_input_normalised", face_mean_rgb);
        // The side left after pooling without padding. If the input were 224 and shrink 2, it
        // would be 222 / 2 + 1 = 112; a frame of 161 would then get 24 cells before and 25 after.
        const int side = (model_contract::input_size - shrink) / shrink + 1;
        const int before = (face_frame_side - side) / 2;
        // Takes whatever remains, so an odd difference still adds up to exactly face_frame_side.
        const int after = face_frame_side - side - before;
        // The frame is added after the normalisation, so the grey has to be expressed in the
        // network's units, (v - mean_rgb) / 255, separately for each channel.
        std::vector<float> grey(3);
        for (int c = 0; c < 3; ++c) {
            grey[c] = float((face_frame_grey - face_mean_rgb[c]) / 255.0);
        }
        model.add_layer(
            "Padding", framed, {prefix + "_input_normalised"}, {framed},
            {int_param(0, before), int_param(1, after), int_param(2, before), int_param(3, after), int_param(6, 3)});
        // Parameter 6 above announced three per-channel pad values; the layer reads them from the
        // weights file, so they must follow it directly.
        model.add_raw_weights(grey);
    } else {
        add_renormalisation(model, input, framed, face_mean_rgb);
    }
    std::string x = graph.conv2d(framed, "conv0", prefix + "_conv0", 1, Padding::valid, Activation::leaky);
    // Pooling i - 1 comes before convolution i, so pool0 to pool4 alternate with conv1 to conv5.
    // "Same" padding rounds odd sides up: 111 cells become 56.
    for (int i = 1; i <= 5; ++i) {
        const std::string pool = prefix + "_pool" + std::to_string(i - 1);
        // Max pooling 2 x 2 at stride 2, "same" (an odd side gets its extra cell after).
        model.add_layer("Pooling", pool, {x}, {pool},
                        {int_param(0, pooling_max), int_param(1, 2), int_param(2, 2), int_param(5, pad_mode_same)});
        x = graph.separable_conv(pool, "conv" + std::to_string(i), prefix + "_conv" + std::to_string(i), 1,
                                 Padding::one, Activation::leaky);
    }
    // The last pooling keeps the size: stride 1, one cell of padding after.
    const std::string last_pool = prefix + "_pool5";
    model.add_layer("Pooling", last_pool, {x}, {last_pool},
                    {int_param(0, pooling_max), int_param(1, 2), int_param(2, 1), int_param(5, pad_mode_same)});
    // Of each anchor's five outputs (x, y, w, h, confidence) only the confidence is needed.
    graph.conv2d(last_pool, "conv8", prefix + "_confidence_logits", 1, Padding::valid, Activation::none,
                 {4, 9, 14, 19, 24});
    // Output 5 * a + 4 is the confidence of anchor a, hence the five channels kept above. The
    // maximum runs over these anchors and all cells of the map, leaving one logit for the whole
    // picture.
    model.add_layer("Reduction", prefix + "_best_logit", {prefix + "_confidence_logits"}, {prefix + "_best_logit"},
                    {int_param(0, reduction_max), int_param(1, 1)});
}

// "term_eyes": how open the eyes are, from the face-mesh network's landmarks on the crop
// scaled to its 192 x 192 input (bilinear, half-pixel centres) with values 0..1: the sum of the
// two eyelid gaps over the sum of the two eye widths (image x and y only).
void add_eyes(const TfjsGraphModel& mesh, model_writer::ModelBuilder& model, const std::string& input,
              nn::Status& status)
{
    model.add_layer("Interp", "mesh_input_scaled", {input}, {"mesh_input_scaled"},
                    {int_param(0, 2), int_param(3, mesh_side), int_param(4, mesh_side), int_param(6, 0)});
    // The same reversal as in add_renormalisation but without subtracting a network mean, so x *
    // deviation + mean gives v / 255 directly.
    std::vector<float> scales(3), biases(3);
    for (int c = 0; c < 3; ++c) {
        scales[size_t(c)] = float(model_contract::channel_deviation[c]);
        biases[size_t(c)] = float(model_contract::channel_mean[c]);
    }
    model.add_layer("Scale", "mesh_input", {"mesh_input_scaled"}, {"mesh_input"}, {int_param(0, 3), int_param(1, 1)});
    model.add_raw_weights(scales);
    model.add_raw_weights(biases);
    std::string landmarks;
    // Appends the mesh network's layers and puts the name of its output blob in `landmarks`. On
    // failure the model is left half built, and the caller gives up before finishing it.
    status = add_tfjs_graph_layers(mesh, model, "mesh_input", mesh_output_node, "mesh", landmarks);
    if (!status) {
        return;
    }
    // Lays the landmarks out as one row of mesh_values numbers, three per landmark, so landmark n
    // has x at 3n and y at 3n + 1.
    model.add_layer("Flatten", "eye_landmarks", {landmarks}, {"eye_landmarks"});
    // dx, dy of the four pairs: upper and lower lid of each eye, then the corners of each eye.
    const int pairs[4][2] = {{eye_pairs[0][0], eye_pairs[0][1]},
                             {eye_pairs[1][0], eye_pairs[1][1]},
                             {eye_pairs[2][0], eye_pairs[2][1]},
                             {eye_pairs[3][0], eye_pairs[3][1]}};
    // The differences are computed by a fixed matrix with a row for each pair and axis and a
    // column for each landmark value. All entries are zero except the two that select the pair's
    // coordinates.
    std::vector<float> differences(size_t(8) * mesh_values, 0.0f);
    for (int p = 0; p < 4; ++p) {
        for (int axis = 0; axis < 2; ++axis) {
            const size_t row = size_t(2 * p + axis) * mesh_values;
            // For pair 1 with landmarks 10 and 12, say, the y axis fills row 2 * 1 + 1 = 3 with +1
            // in column 31 and -1 in column 37, giving y10 - y12.
            differences[row + size_t(3 * pairs[p][0] + axis)] = 1.0f;
            differences[row + size_t(3 * pairs[p][1] + axis)] = -1.0f;
        }
    }
    // Parameter 1 is 0, so the layer expects no bias and only the tagged matrix follows it.
    model.add_layer("InnerProduct", "eye_differences", {"eye_landmarks"}, {"eye_differences"},
                    {int_param(0, 8), int_param(1, 0), int_param(2, int(differences.size()))});
    model.add_tagged_weights(differences);
    // Squaring removes the sign, so it doesn't matter which landmark of a pair is named first.
    // Together with the sums and the root below it gives the distance: differences of 3 and 4 give
    // 9 + 16 = 25, then 5.
    model.add_layer("UnaryOp", "eye_differences_squared", {"eye_differences"}, {"eye_differences_squared"},
                    {int_param(0, 4)});
    // A matrix of 4 rows by 8 columns in which row p adds the squared dx and dy of pair p. For p =
    // 2 the ones stand at 2 * 8 + 4 = 20 and 21.
    std::vector<float> pair_sums(32, 0.0f);
    for (int p = 0; p < 4; ++p) {
        pair_sums[size_t(p) * 8 + size_t(2 * p)] = 1.0f;
        pair_sums[size_t(p) * 8 + size_t(2 * p + 1)] = 1.0f;
    }
    model.add_layer("InnerProduct", "eye_distances_squared", {"eye_differences_squared"}, {"eye_distances_squared"},
                    {int_param(0, 4), int_param(1, 0), int_param(2, 32)});
    model.add_tagged_weights(pair_sums);
    model.add_layer("UnaryOp", "eye_distances", {"eye_distances_squared"}, {"eye_distances"}, {int_param(0, 5)});
    model.add_layer("InnerProduct", "eye_gap_and_width", {"eye_distances"}, {"eye_gap_and_width"},
                    {int_param(0, 2), int_param(1, 1), int_param(2, 8)});
    // The first row adds the two lid distances, the second the two corner distances, so the order
    // of eye_pairs matters: lids first, then corners. Lid gaps of 4 and 5 with widths of 15 and 15
    // give 9 and 30, a ratio of 0.3 before the floor.
    model.add_tagged_weights({1, 1, 0, 0, 0, 0, 1, 1});
    // The floor is added to the width alone. A positive value keeps the divisor above zero even
    // when the corner landmarks coincide.
    model.add_raw_weights({0.0f, eye_width_floor});
    model.add_layer("Slice", "eye_gap_and_width_apart", {"eye_gap_and_width"}, {"eye_gap", "eye_width"},
                    {int_array_param(0, {1, 1}), int_param(1, 0)});
    // Operation 3 is division, first input by second. No later layer here reads term_eyes, so the
    // score comes out the same with or without the mesh.
    model.add_layer("BinaryOp", "term_eyes", {"eye_gap", "eye_width"}, {"term_eyes"}, {int_param(0, 3)});
}

// "term_sharpness" and "term_exposure" from the technique measures; "photo_quality", the
// product of their sigmoids (either one can sink it); "scenery_quality", a gentle sigmoid of
// their sum that keeps ordering pictures where both are fine.
void add_quality(model_writer::ModelBuilder& model, const std::string& input)
{
    // This has to come first: the blobs joined and compared below, from sharpness_fine to clipped,
    // are named here only as inputs.
    add_technique_measures(model, input);
    model.add_layer("Concat", "sharpness_parts", {"sharpness_fine", "sharpness_coarse", "shake"}, {"sharpness_parts"},
                    {int_param(0, 0)});
    model.add_layer("InnerProduct", "term_sharpness", {"sharpness_parts"}, {"term_sharpness"},
                    {int_param(0, 1), int_param(1, 1), int_param(2, 3)});
    // The weights follow the order of the Concat above; shake enters with a minus sign and so
    // lowers the term.
    model.add_tagged_weights({fine_sharpness_weight, coarse_sharpness_weight, -shake_weight});
    // With this bias the term equals fine_weight * (fine - threshold) + coarse_weight * (coarse -
    // threshold) - shake_weight * shake. Both measures at the threshold without shake give 0,
    // which the sigmoid turns into 0.5.
    model.add_raw_weights({-(fine_sharpness_weight + coarse_sharpness_weight) * sharpness_threshold});
    // Each shortfall is a ReLU of the distance beyond its limit.
    model.add_layer("BinaryOp", "highlight_shortfall", {"highlight_level"}, {"highlight_shortfall"},
                    scalar_operation(binary_rsub, highlight_limit));
    // binary_rsub swaps the operands, so the input is limit - level. With a limit of 0.8, a level
    // of 0.6 gives 0.2, while 0.9 gives -0.1 and is cut to 0.
    model.add_layer("ReLU", "too_dark", {"highlight_shortfall"}, {"too_dark"});
    // Here too much is the problem, so the limit is subtracted from the brightness and only the
    // part above it survives the ReLU.
    model.add_layer("BinaryOp", "face_excess", {"face_brightness"}, {"face_excess"},
                    scalar_operation(binary_sub, face_bright_limit));
    model.add_layer("ReLU", "face_too_bright", {"face_excess"}, {"face_too_bright"});
    model.add_layer("Concat", "exposure_parts", {"too_dark", "face_too_bright", "face_blown", "clipped"},
                    {"exposure_parts"}, {int_param(0, 0)});
    // There is no bias, so a picture with none of the four faults has an exposure term of 0.
    model.add_layer("InnerProduct", "term_exposure", {"exposure_parts"}, {"term_exposure"},
                    {int_param(0, 1), int_param(1, 0), int_param(2, 4)});
    // One weight per fault in the order of exposure_parts; a change to that Concat needs the same
    // change here.
    model.add_tagged_weights({-dark_weight, -bright_weight, -blown_weight, -clip_weight});

    // Each term is read by both quality formulas, so each gets a copy for the photo and one for
    // the scenery.
    model.add_layer("Split", "term_sharpness_split", {"term_sharpness"},
                    {"sharpness_for_photo", "sharpness_for_scenery"});
    model.add_layer("Split", "term_exposure_split", {"term_exposure"}, {"exposure_for_photo", "exposure_for_scenery"});
    model.add_layer("Sigmoid", "sharpness_quality", {"sharpness_for_photo"}, {"sharpness_quality"});
    // Shifts the term before the sigmoid: without the bias, a faultless exposure of 0 would come
    // out as just 0.5.
    model.add_layer("BinaryOp", "exposure_logit", {"exposure_for_photo"}, {"exposure_logit"},
                    scalar_operation(binary_add, exposure_bias));
    model.add_layer("Sigmoid", "exposure_quality", {"exposure_logit"}, {"exposure_quality"});
    // A product instead of a mean, so one good side cannot make up for a bad one: 0.9 times 0.1 is
    // 0.09, where the mean would be 0.5.
    model.add_layer("BinaryOp", "photo_quality", {"sharpness_quality", "exposure_quality"}, {"photo_quality"},
                    {int_param(0, binary_mul)});
    // Adds the raw terms, not their sigmoids, so differences that a sigmoid would flatten near 1
    // still count. The exposure bias is added once, as in the photo formula.
    model.add_layer("BinaryOp", "technique_sum", {"sharpness_for_scenery", "exposure_for_scenery"}, {"technique_sum"},
                    {int_param(0, binary_add)});
    model.add_layer("BinaryOp", "technique_sum_biased", {"technique_sum"}, {"technique_sum_biased"},
                    scalar_operation(binary_add, exposure_bias));
    // Dividing by the temperature keeps the sigmoid on its slope: a sum of 6 at a temperature of 3
    // gives about 0.88 instead of 0.998.
    model.add_layer("BinaryOp", "technique_sum_tempered", {"technique_sum_biased"}, {"technique_sum_tempered"},
                    scalar_operation(binary_mul, 1.0f / scenery_temperature));
    model.add_layer("Sigmoid", "scenery_quality", {"technique_sum_tempered"}, {"scenery_quality"});
}

// "term_face", the gate: the better of the two scales' presence logits, sharpened round the
// point between the faces and the pictures without one.
void add_gate(model_writer::ModelBuilder& model)
{
    // Reads the two logits made by add_face under the prefixes "face" and "face_full", so both
    // calls must come before this one.
    model.add_layer("Concat", "face_logits", {"face_best_logit", "face_full_best_logit"}, {"face_logits"},
                    {int_param(0, 0)});
    model.add_layer("Reduction", "face_logit", {"face_logits"}, {"face_logit"},
                    {int_param(0, reduction_max), int_param(1, 1)});
    // The gate is sigmoid((logit - centre) * slope). A logit at the centre gives 0.5; with a
    // centre of -1 and a slope of 4, a logit of 0 already gives about 0.98.
    model.add_layer("BinaryOp", "face_logit_centred", {"face_logit"}, {"face_logit_centred"},
                    scalar_operation(binary_sub, gate_centre));
    model.add_layer("BinaryOp", "face_logit_sharpened", {"face_logit_centred"}, {"face_logit_sharpened"},
                    scalar_operation(binary_mul, gate_slope));
    model.add_layer("Sigmoid", "term_face", {"face_logit_sharpened"}, {"term_face"});
}

} // namespace

// Builds the whole graph in memory: one input split per term, then the quality, expression, face
// and optional eye branches, then the score. `files` is handed over only at the end, so an error
// in one of the nets returns before it is touched. A null `mesh` leaves out the eye branch.
nn::Status make_portrait_model(const TfjsWeights& expression, const TfjsWeights& detector, const TfjsGraphModel* mesh,
                               model_writer::ModelFiles& files)
{
    model_writer::ModelBuilder model;
    model.add_layer(
        "Input", "input", {}, {model_contract::input_blob},
        {int_param(0, model_contract::input_size), int_param(1, model_contract::input_size), int_param(2, 3)});
    // The outputs must match the branches added below; "in0_eyes" exists only with a mesh, since
    // otherwise no layer would read it.
    model.add_layer(
        "Split", "input_for_each_term", {model_contract::input_blob},
        mesh ? std::vector<std::string>{"in0_quality", "in0_expression", "in0_face", "in0_face_full", "in0_eyes"}
             : std::vector<std::string>{"in0_quality", "in0_expression", "in0_face", "in0_face_full"});
    add_quality(model, "in0_quality");
    TfjsGraph expression_graph(model, expression);
    add_expression(expression_graph, model, "in0_expression");
    // The helpers carry on after a failed lookup and just record it, so this check is what stops
    // an incomplete net from going further.
    if (!expression_graph.status()) {
        return expression_graph.status().with_context("expression net");
    }
    // One graph serves both scales, so they share a status. The detector's layers and weights are
    // written twice, under different prefixes, once for the shrunk crop and once for the full one.
    TfjsGraph face_graph(model, detector);
    add_face(face_graph, model, "in0_face", "face", face_shrink);
    add_face(face_graph, model, "in0_face_full", "face_full", 1);
    if (!face_graph.status()) {
        return face_graph.status().with_context("face detector");
    }
    // Must follow both add_face calls and come before the score, which reads term_face.
    add_gate(model);
    if (mesh) {
        nn::Status status;
        add_eyes(*mesh, model, "in0_eyes", status);
        if (!status) {
            return status.with_context("face mesh");
        }
    }
    // score = scenery_weight * scenery_quality + face * (portrait_weight + technique_weight
    //         * photo_quality + smile_weight * smile) + score_floor
    model.add_layer("Concat", "portrait_parts", {"photo_quality", "term_smile"}, {"portrait_parts"}, {int_param(0, 0)});
    // Computes the value in brackets: the weights match the order of portrait_parts, and
    // portrait_weight is the bias, the part a face earns regardless of quality or smile.
    model.add_layer("InnerProduct", "portrait_value", {"portrait_parts"}, {"portrait_value"},
                    {int_param(0, 1), int_param(1, 1), int_param(2, 2)});
    model.add_tagged_weights({technique_weight, smile_weight});
    model.add_raw_weights({portrait_weight});
    // The gate multiplies the whole portrait value. With weights of 0.5, 0.3 and 0.2 for portrait,
    // technique and smile, a photo quality of 0.8, a smile of 0.5 and a gate of 0.9 give (0.5 +
    // 0.24 + 0.1) * 0.9 = 0.756.
    model.add_layer("BinaryOp", "portrait_part", {"term_face", "portrait_value"}, {"portrait_part"},
                    {int_param(0, binary_mul)});
    // The scenery part bypasses the gate, so pictures without a face are still ranked by their
    // technique.
    model.add_layer("BinaryOp", "scenery_scaled", {"scenery_quality"}, {"scenery_scaled"},
                    scalar_operation(binary_mul, scenery_weight));
    // The floor is added after the scaling, so scenery_weight does not change it.
    model.add_layer("BinaryOp", "scenery_part", {"scenery_scaled"}, {"scenery_part"},
                    scalar_operation(binary_add, score_floor));
    // The output blob takes its name from the model contract, not from the layer.
    model.add_layer("BinaryOp", "score", {"portrait_part", "scenery_part"}, {model_contract::output_blob},
                    {int_param(0, binary_add)});
    // Produces the structure and the weights together from the one builder, and passes on its
    // status.
    return model.finish(files.param, files.weights);
}

} // namespace portrait_model
