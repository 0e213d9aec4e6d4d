// The structure file's text form, parsed into layer lines before any layer is created, so
// tools can also inspect a file whose layer types this runtime does not know.
#pragma once

#include "nn/data_reader.h"
#include "nn/param_dict.h"
#include "nn/status.h"

#include <string>
#include <vector>

namespace nn {

struct ParamLayer
{
    std::string type;
    std::string name;
    int line = 0; // where the layer's type name stands, 1-based
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    ParamDict params;
};

struct ParamFile
{
    int layer_count = 0;
    int blob_count = 0;
    std::vector<ParamLayer> layers;
};

// The magic number on the first line.
constexpr int param_magic = 7767517;
// The structure file is read whole; anything larger is not a model structure.
constexpr size_t max_param_bytes = size_t(256) << 20;
// Type, layer and blob names, and string values, are at most this long.
constexpr size_t max_name_length = 255;
// Numeric value tokens are at most this long.
constexpr size_t max_value_length = 15;

// Parses the text; errors read "<source>:<line>: <what>".
Status parse_param_text(const std::string& text, const std::string& source_name, ParamFile& out);
// Reads everything from `reader` (refusing more than max_param_bytes), then parses it.
Status parse_param(DataReader& reader, const std::string& source_name, ParamFile& out);

} // namespace nn
