// Reading a tfjs weights manifest and its binary shards into float tensors, decoded as tfjs
// itself decodes them, with every byte of every shard accounted for.
#pragma once

#include "nn/status.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace portrait_model {

struct TfjsTensor
{
    std::vector<int> shape; // as in the manifest, channels last (e.g. [kh, kw, in, out])
    std::vector<float> values;

    size_t count() const { return values.size(); }
};

struct TfjsWeights
{
    std::map<std::string, TfjsTensor> tensors;

    // The tensor `name` of the given shape, or an error naming what is wrong.
    nn::Status get(const std::string& name, const std::vector<int>& shape, const TfjsTensor*& tensor) const;
};

// Decodes `manifest_json` (the text of a *-weights_manifest.json) with the shards it names,
// given as the shards' bytes by file name. Supported: float32 tensors stored as float32, as
// IEEE half floats (float16 quantisation) or as uint8 / uint16 quantised with scale and min
// (value = q * scale + min in double precision, then rounded to float32, as tfjs computes it),
// and int32 tensors (a graph model's shapes and paddings, held as floats). Every shard must be consumed exactly: a
// short or long shard, an unknown dtype or a repeated name is an error.
nn::Status decode_tfjs_weights(const std::string& manifest_json, const std::map<std::string, std::string>& shards,
                               TfjsWeights& weights);

// Reads `manifest_path` and the shards it names from the same folder, then decodes them.
nn::Status read_tfjs_weights(const std::string& manifest_path, TfjsWeights& weights);

// A file's bytes whole, as both tfjs readers load their JSON and shards; false when it cannot
// be read.
bool read_whole_file(const std::filesystem::path& path, std::string& bytes);

} // namespace portrait_model
