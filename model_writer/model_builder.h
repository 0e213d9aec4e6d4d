// Writes a network in the model format (text structure file plus weights file) layer by
// layer, and checks the wiring as it goes so that a mistake in a hand-built graph shows as an
// error instead of as a file that some runtime mis-reads.
#pragma once

#include "nn/status.h"

#include <string>
#include <vector>

namespace model_writer {

// One `key=value` item of a layer line, already in its text form.
struct LayerParam
{
    int key = 0;
    std::string value;
    bool array = false; // written in the long array form, -(23300 + key)=count,values...
};

LayerParam int_param(int key, int value);
// The value is written so that it reads back as the same float and is recognised as a float
// (it always holds a '.' or an exponent, never more than 9 fraction digits, at most 15 characters).
LayerParam float_param(int key, float value);

// Arrays, written with their length so that a one-element array is not read as a scalar.
LayerParam int_array_param(int key, const std::vector<int>& values);
LayerParam float_array_param(int key, const std::vector<float>& values);

// Shortest text that reads back as `value` under the format's float grammar; empty if there is
// none (infinities, NaN).
std::string format_float(float value);

class ModelBuilder
{
public:
    // Appends a layer line. Every input must name a blob produced earlier and not consumed yet
    // (a blob with several consumers must go through a Split layer); every output must be a new
    // name. The first violation is kept and reported by finish().
    void add_layer(const std::string& type, const std::string& name, const std::vector<std::string>& inputs,
                   const std::vector<std::string>& outputs, const std::vector<LayerParam>& params = {});

    // A tagged read: the float32 storage tag, then the values.
    void add_tagged_weights(const std::vector<float>& values);
    // A raw read: the values alone (biases, constants).
    void add_raw_weights(const std::vector<float>& values);

    // The two files, or the first wiring error.
    nn::Status finish(std::string& param_text, std::string& weights) const;

private:
    struct BlobState
    {
        std::string name;
        bool consumed = false;
    };

    void fail(const std::string& message);
    void append_float(float value);

    std::vector<std::string> layer_lines_;
    std::vector<BlobState> blobs_;
    std::string weights_;
    std::string first_error_;
};

} // namespace model_writer
