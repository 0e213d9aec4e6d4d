// The default portrait model: two face networks converted from their tfjs weights and the
// hand-built photo measures, combined in one graph with the program's contract (input "in0",
// the normalised 3 x 224 x 224 R, G, B crop; output "out0", one value in (0, 100)).
//
// The score is the order in which a photographer culls portraits: is there a person, how do
// they look, is the shot technically sound. What the photo shows (its content) is scaled by how
// well it was taken:
//   out0 = (face_weight * face + smile_weight * face * smile + content_floor)
//          * (technique_floor + (1 - technique_floor) * quality)
//   face     "term_face": the tiny face detector's best box confidence (0..1) for the crop shrunk
//            to a third (3 x 3 averages) and set in a mid-grey 224 x 224 frame;
//   smile    "term_smile": the expression net's log-odds of "happy" against the six other
//            expressions, divided by smile_temperature and passed through a sigmoid (0..1);
//            it counts only as far as there is a face;
//   quality  sigmoid(term_sharpness + term_exposure + logit_bias), the hand-built measures of
//            the previous default model (0..1).
// Content is at most 100 and at least content_floor; the technique factor lies between
// technique_floor and 1, so a technically ruined copy keeps half of what it shows: enough
// that any face outranks any crop without one, while a blurred, darkened or blown-out copy of
// the same face falls below the original. out0 lies in (0, 100) and is positive for any input.
#pragma once

#include "default_model/default_model.h"
#include "default_model/model_builder.h"
#include "nn/status.h"
#include "tools/portrait-model/tfjs_weights.h"

#include <string>
#include <vector>

namespace portrait_model {

// The blobs that explain a score share this prefix; tools find them by it.
inline constexpr const char* term_prefix = "term_";

// The expression net's classes, in the order of its outputs.
inline constexpr const char* expression_labels[7] = {"neutral", "happy",     "sad",      "angry",
                                                     "fearful", "disgusted", "surprised"};
inline constexpr int happy_class = 1;

// Input sides of the two networks inside the graph. The expression net sees the crop as its
// own input step would (112 x 112). The detector was trained on whole pictures with faces
// among their surroundings; a face that fills the crop, shrunk to a third (74 of 224 pixels),
// spans about two of its 32-pixel cells, the size of its smaller anchors, with grey around it.
// Measured on the shared photos this separates faces from scenery far better than the crop
// as it is or shrunk to a half.
inline constexpr int expression_side = 112;
inline constexpr int face_shrink = 3; // 224 -> 74 by 3 x 3 averages
inline constexpr int face_frame_side = 224;
inline constexpr double face_frame_grey = 128.0; // the frame's value on the 0..255 scale

// Mean R, G, B (0..255) that each network subtracts before dividing by 255.
inline constexpr double expression_mean_rgb[3] = {122.782, 117.001, 104.298};
inline constexpr double face_mean_rgb[3] = {117.001, 114.697, 97.404};
inline constexpr float leaky_slope = 0.1f;

// The combination (see above). Faces weigh more than smiles: a neutral portrait is still a
// portrait, a smile without a face is nothing. Dividing the smile's log-odds by 4 undoes the
// expression net's over-confidence (it says 0.99999 for most smiles), so that broader smiles
// still rank above slighter ones instead of tying at 1.
inline constexpr float face_weight = 59.9f;
inline constexpr float smile_weight = 40.0f;
inline constexpr float content_floor = 0.1f;
inline constexpr float technique_floor = 0.5f;
inline constexpr float smile_temperature = 4.0f;

enum class Activation
{
    none,
    relu,
    leaky, // slope leaky_slope, as the face detector uses it
};

enum class Padding
{
    same,  // tfjs "same": at stride 2 the odd pixel of padding goes after, none before
    valid, // no padding
    one,   // one pixel all round, then "valid" (the face detector pads explicitly)
};

// Writes tfjs layers as model layers, taking each tensor from `weights` by name and turning it
// from tfjs's channels-last layout into the format's. Every method returns the name of the
// blob it made (consumed names must not be used again; use split()). The first problem (a
// missing tensor, a wrong shape) is kept and reported by status().
class TfjsGraph
{
public:
    TfjsGraph(default_model::ModelBuilder& model, const TfjsWeights& weights) : model_(model), weights_(weights) {}

    // tf.conv2d(x, prefix/filters, stride, padding) + prefix/bias.
    std::string conv2d(const std::string& input, const std::string& prefix, const std::string& name, int stride,
                       Padding padding, Activation activation, const std::vector<int>& keep_outputs = {});
    // tf.separableConv2d(x, prefix/depthwise_filter, prefix/pointwise_filter, stride, padding) +
    // prefix/bias.
    std::string separable_conv(const std::string& input, const std::string& prefix, const std::string& name, int stride,
                               Padding padding, Activation activation);
    // The expression net's dense block of four convolutions (the first one plain when `first`,
    // else separable, at stride 2), each later one fed the ReLU of the sum of all before it.
    std::string dense_block(const std::string& input, const std::string& prefix, bool first);
    // x . prefix/weights + prefix/bias for a 1-D x.
    std::string fully_connected(const std::string& input, const std::string& prefix, const std::string& name);

    // Copies of a blob for several consumers, named name_1 .. name_count.
    std::vector<std::string> split(const std::string& input, int count);

    const nn::Status& status() const { return status_; }
    int channels_of(const std::string& prefix) const;

private:
    const TfjsTensor* tensor(const std::string& name, const std::vector<int>& shape);
    std::string add(const std::string& a, const std::string& b, const std::string& name);
    std::string relu(const std::string& input, const std::string& name);

    default_model::ModelBuilder& model_;
    const TfjsWeights& weights_;
    nn::Status status_;
};

// The whole model from the two networks' weights.
nn::Status make_portrait_model(const TfjsWeights& expression, const TfjsWeights& detector,
                               default_model::ModelFiles& files);

} // namespace portrait_model
