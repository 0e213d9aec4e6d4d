// The measures network: a hand-built portrait-quality network of focus, contrast and exposure.
// The installation carries it as the program's network only when the source holds no trained
// model (assets/models/), and the tests use it as a small real network. Nothing in it is
// trained: every weight below is a fixed, hand-chosen constant, and the graph uses only
// standard layer types.
//
// It takes the prepared face crop "in0" (224 x 224, planes R, G, B normalised per channel) and
// gives one value "out0" in (0, 100), higher for a better photograph of the crop:
//   focus     log of the mean squared Laplacian of the luminance (blur and blown-up small faces
//             have little high-frequency energy);
//   contrast  log of the standard deviation of the luminance;
//   exposure  squared distance of the mean luminance from mid-grey, plus the fractions of
//             channel values crushed to black or blown to white;
//   score     100 * sigmoid(weighted sum of the above + bias).
// For any crop of 8-bit values the sum lies between about -15.5 (flat white: floors of both
// logarithms, mean far from mid-grey, everything blown) and 5.7 (a one-pixel checkerboard of
// the darkest and brightest values that are not yet clipped), so the score stays within about
// 2e-5 .. 99.7: always positive, as the program requires of a real photo's score, without
// relying on how a runtime clamps its sigmoid.
// It knows nothing about expressions, closed eyes, pose or composition.
#pragma once

#include "model_contract/model_contract.h"
#include "model_writer/model_files.h"
#include "nn/status.h"

#include <string>

namespace model_writer {
class ModelBuilder;
}

namespace measures_model {

using model_contract::input_blob;
using model_contract::input_size;
using model_contract::output_blob;

// The program's normalisation, (v / 255 - mean) / deviation per R, G, B plane; the first
// layers undo it so that the measures work on values in 0..1.
using model_contract::channel_deviation;
using model_contract::channel_mean;
// Luminance from R, G, B (ITU-R BT.601).
inline constexpr double luma_weight[3] = {0.299, 0.587, 0.114};

// Added before the logarithms so that a flat crop gives a finite, low value. The contrast
// floor, 1 % of the range (about 2.5 of 255 levels), is also where a deviation stops being
// more than noise and rounding.
inline constexpr float focus_floor = 1e-6f;
inline constexpr float contrast_floor = 1e-2f;
inline constexpr float mid_grey = 0.5f;
// A channel value counts as crushed fully at or below shadow_full, not at all from
// shadow_none on, linearly between; likewise blown from highlight_none up to highlight_full.
inline constexpr double shadow_full = 0.02;
inline constexpr double shadow_none = 0.06;
inline constexpr double highlight_none = 0.94;
inline constexpr double highlight_full = 0.98;

// The combining weights. They are exact in half precision, so a runtime that keeps
// fully connected weights as half floats computes the same sum. Blown highlights weigh far
// more than crushed shadows: in a portrait, dark hair and backgrounds are normal, burnt-out
// skin is not.
inline constexpr float focus_weight = 0.5f;
inline constexpr float contrast_weight = 0.5f;
inline constexpr float exposure_weight = -2.0f;
inline constexpr float shadow_weight = -0.375f;  // per channel R, G, B
inline constexpr float highlight_weight = -3.5f; // per channel R, G, B
inline constexpr float logit_bias = 4.75f;
inline constexpr float score_scale = 100.0f;

// Adds the measures above for the normalised crop `input` (a blob not consumed yet), ending in
// the 1-D blob "features" = [focus, contrast, exposure, crushed R G B, blown R G B]; the other
// blobs it makes are named as in the measures model. Combined with focus_weight ... logit_bias
// above they give the measures model's logit.
void add_photo_measures(model_writer::ModelBuilder& model, const std::string& input);

// Builds both files in memory.
nn::Status make_measures_model(model_writer::ModelFiles& files);

// Writes output_dir/model.ncnn.param and output_dir/model.ncnn.bin (model_writer's
// write_model_files: the folder made if needed, no truncated model left by an interrupted run).
nn::Status write_measures_model(const std::string& output_dir);

} // namespace measures_model
