// The portrait model's technique measures: how sharp the face crop is and how well it is
// exposed, built from standard layers on the normalised crop.
//
// Sharpness compares the detail at one scale with the detail an octave coarser, in four
// directions (across, down and both diagonals): a sharp photo has about as much detail at each
// scale, while blur removes the fine scale first. Camera shake blurs along one direction only,
// so the least sharp direction decides, and the spread between the sharpest and the least sharp
// direction shows it even where the least sharp one alone cannot (a large face shaken keeps as
// much coarse detail across the shake as a small face that the program enlarges, but only in
// that direction); defocus blurs all four. As a ratio of two energies it
// does not change with the face's contrast or brightness, which the previous measure (the
// plain Laplacian energy) did: there a dark, soft face and a bright, sharp one could tie.
//
// Exposure looks at the face, the middle of the crop, and at the brightest part of the crop:
// a face two or three stops too dark has not a single bright patch left (dark skin keeps its
// highlights: eyes, teeth, the light on the forehead), and a blown-out face is white across or
// has a colour channel at its top.
#pragma once

#include "model_writer/model_builder.h"

#include <string>

namespace portrait_model {

// Luminance from R, G, B (ITU-R BT.601), the weighting the measures network uses too.
inline constexpr double luma_weight[3] = {0.299, 0.587, 0.114};
// The octave pairs of the sharpness measure: the crop at full size against it halved, and it
// halved against it quartered. The finer pair sees a few pixels of shake; the coarser one
// sees heavier blur, when the fine scale holds only noise.
inline constexpr int sharpness_octaves = 3;  // 224, 112, 56
inline constexpr float detail_floor = 1e-7f; // energy floor, far below any photo's detail
// The spread of the coarse octave's four directions that sharp faces stay within (0.05-0.40 on
// the calibration set; shake of 5 px and more: 0.44-1.0).
inline constexpr float direction_spread_limit = 0.45f;
// A channel value counts as clipped from clip_none up to fully at clip_full (a colour channel
// that saturates, as red does on skin pushed too bright, before the luminance does).
inline constexpr double clip_none = 0.94;
inline constexpr double clip_full = 0.98;
// The middle of the crop taken as the face (the detector's box is tight round it).
inline constexpr int face_centre_side = 112;
// The blocks whose brightest mean is the crop's highlight level.
inline constexpr int highlight_block = 16;
// A luminance counts as blown from blown_none up to fully at blown_full.
inline constexpr float blown_none = 0.90f;
inline constexpr float blown_full = 0.97f;

// Adds the measures for the normalised crop `input` (consumed). Blobs made:
//   "detail_fine"      4 values: log detail ratio full size / halved, per direction;
//   "detail_coarse"    4 values: log detail ratio halved / quartered, per direction;
//   "sharpness_fine", "sharpness_coarse": the least of each four;
//   "shake"            the spread of detail_coarse beyond direction_spread_limit (0 when sharp);
//   "face_brightness"  mean luminance of the middle of the crop (0..1);
//   "highlight_level"  the brightest 16 x 16 block's mean luminance (0..1);
//   "face_blown"       the fraction of the middle that is blown out (0..1);
//   "clipped"          the fraction of all channel values of the crop that are clipped (0..1).
void add_technique_measures(model_writer::ModelBuilder& model, const std::string& input);

} // namespace portrait_model
