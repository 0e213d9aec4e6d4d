// The default portrait model: two face networks converted from their tfjs weights and the
// technique measures, combined in one graph with the program's contract (input "in0", the
// normalised 3 x 224 x 224 R, G, B crop; output "out0", one value in (0, 100)).
//
// The score is the order in which a photographer culls portraits: is there a person (a yes or
// no question, so a gate, not a weight), is the shot technically sound (a blurred, shaken,
// dark or blown-out face is rejected first), and then how do they look:
//   out0 = face * (portrait_weight + technique_weight * quality + smile_weight * smile)
//          + scenery_weight * scenery_quality + score_floor
//   face     "term_face": sigmoid(gate_slope * (presence - gate_centre)), where presence is the
//            tiny face detector's best box confidence logit, the better of two scales: the crop
//            shrunk to a quarter in a mid-grey 224 x 224 frame (a face filling the crop) and the
//            crop as it is (a face that is only part of a whole picture);
//   quality  sigmoid(term_sharpness) * sigmoid(term_exposure + exposure_bias): either one sinks it;
//   smile    "term_smile": the expression net's log-odds of "happy" against the six other
//            expressions, divided by smile_temperature and passed through a sigmoid (0..1);
//   scenery_quality  sigmoid((term_sharpness + term_exposure + exposure_bias) / scenery_temperature):
//            orders the pictures without a face among themselves, below every face.
// The weights are set on the calibration set that scripts/portrait-calibration.py makes (see
// README, "The default model", for each one and why).
#pragma once

#include "model_writer/model_builder.h"
#include "model_writer/model_files.h"
#include "nn/status.h"
#include "portrait_model/tfjs_graph_model.h"
#include "portrait_model/tfjs_weights.h"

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
// among their surroundings; a face that fills the crop, shrunk to a quarter (56 of 224
// pixels), is about the size of its smallest anchors, with grey around it. On the calibration
// set this scale separates faces from the rest best and varies least between near-identical
// frames (a third, the previous model's, swung by twice as much).
inline constexpr int expression_side = 112;
inline constexpr int face_shrink = 4; // 224 -> 56 by 4 x 4 averages
inline constexpr int face_frame_side = 224;
inline constexpr double face_frame_grey = 128.0; // the frame's value on the 0..255 scale

// Mean R, G, B (0..255) that each network subtracts before dividing by 255.
inline constexpr double expression_mean_rgb[3] = {122.782, 117.001, 104.298};
inline constexpr double face_mean_rgb[3] = {117.001, 114.697, 97.404};
inline constexpr float leaky_slope = 0.1f;

// The gate. Presence logits on the calibration set: faces cut by the cascade 0.47 and up, the
// pictures without a person and the false boxes -2.67 and below; the centre lies between, the
// slope makes both ends flat (0.997 at 0.47, 0.006 at -2.67).
inline constexpr float gate_centre = -1.2f;
inline constexpr float gate_slope = 3.5f;
// Dividing the smile's log-odds by 4 undoes the expression net's over-confidence (it says
// 0.99999 for most smiles), so that broader smiles still rank above slighter ones.
inline constexpr float smile_temperature = 4.0f;
// Sharpness: term_sharpness = fine * (sharpness_fine - threshold) + coarse * (sharpness_coarse
// - threshold) - shake_weight * shake. At the threshold a face is as soft as 4-5 px of shake or
// a 3 px defocus on the crop; the coarse octave weighs more because it still sees blur on a
// small face that the program enlarges (where the enlargement itself has removed the fine
// octave). The shake weight takes a large face shaken by 5 px and more (spread 0.6-1.0, so
// 6-22 below) from "sharp" to well below the threshold.
inline constexpr float fine_sharpness_weight = 4.0f;
inline constexpr float coarse_sharpness_weight = 5.0f;
inline constexpr float sharpness_threshold = -2.25f;
inline constexpr float shake_weight = 40.0f;
// Exposure: term_exposure = -(dark * relu(highlight_limit - highlight_level)
//   + bright * relu(face_brightness - face_bright_limit) + blown * face_blown + clip * clipped).
// The brightest block of a well-exposed crop lies at 0.70-0.90, one stop under at 0.51-0.66,
// two at 0.37-0.48, three at 0.26-0.35; a face at 0.8 and brighter is pale even before it
// clips. exposure_bias puts a clean crop's exposure quality at 0.98.
inline constexpr float highlight_limit = 0.55f;
inline constexpr float face_bright_limit = 0.8f;
inline constexpr float dark_weight = 35.0f;
inline constexpr float bright_weight = 10.0f;
inline constexpr float blown_weight = 8.0f;
// Sharp originals clip at most 2 % of their channel values (0.4 here); a face pushed 1.8 times
// brighter, 11 % (2.2).
inline constexpr float clip_weight = 20.0f;
inline constexpr float exposure_bias = 4.0f;
inline constexpr float scenery_temperature = 8.0f;
// The score (the parts add up to 99.9 at most).
inline constexpr float scenery_weight = 5.0f;
inline constexpr float portrait_weight = 22.85f;
inline constexpr float technique_weight = 65.0f;
inline constexpr float smile_weight = 7.0f;
inline constexpr float score_floor = 0.05f;

// The face-mesh network (MediaPipe's, as packaged for tfjs): its input side, the node whose
// output holds the 468 landmarks (x, y, z each, in input pixels), and the landmark pairs of the
// eye-openness term: upper and lower lid of each eye, then the two corners of each eye.
inline constexpr int mesh_side = 192;
inline constexpr const char* mesh_output_node = "StatefulPartitionedCall/model_1/conv2d_21/BiasAdd";
inline constexpr int mesh_values = 468 * 3;
inline constexpr int eye_pairs[4][2] = {{159, 145}, {386, 374}, {33, 133}, {362, 263}};
inline constexpr float eye_width_floor = 1e-3f; // keeps the ratio finite when no eye is found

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
    TfjsGraph(model_writer::ModelBuilder& model, const TfjsWeights& weights) : model_(model), weights_(weights) {}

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

    model_writer::ModelBuilder& model_;
    const TfjsWeights& weights_;
    nn::Status status_;
};

// The whole model from the networks' weights; "term_eyes" only with the face mesh.
nn::Status make_portrait_model(const TfjsWeights& expression, const TfjsWeights& detector, const TfjsGraphModel* mesh,
                               model_writer::ModelFiles& files);

} // namespace portrait_model
