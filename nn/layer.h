// Base class of every layer: parameters from the structure file, arrays from the weights
// file, then a const forward that may run on many threads at once.
#pragma once

#include "nn/mat.h"
#include "nn/option.h"
#include "nn/param_dict.h"
#include "nn/status.h"
#include "nn/weight_reader.h"

#include <memory>
#include <string>
#include <vector>

namespace nn {

class Layer
{
public:
    virtual ~Layer() = default;

    // Reads and checks the keys. Sizes that make no sense (negative, or absurdly large)
    // are refused here, before load_model allocates anything for them.
    virtual Status load_param(const ParamDict& pd)
    {
        (void)pd;
        return Status::ok();
    }
    // Reads this layer's arrays, in the order the format fixes, and checks everything that can
    // be wrong with them: a load's errors all come from here, in file order.
    virtual Status load_model(WeightReader& wr)
    {
        (void)wr;
        return Status::ok();
    }
    // Rearranges the arrays load_model read for the fast paths; called once, after a successful
    // load_model and before any forward. It cannot fail, so it may run on another thread while
    // the next layers are read (Net::set_load_threads), and must give the same bits wherever it
    // runs: it touches nothing but this layer.
    virtual void prepare() {}
    // Computes the outputs from the inputs. Must not modify the inputs (they may be shared)
    // nor the layer (it is shared by every extractor of the net). The Net has already
    // checked that bottoms.size() and tops.size() match the layer line.
    virtual Status forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const = 0;

    // Number of input blobs the layer accepts; -1 = any. Asked after load_param, so the
    // counts may depend on the keys.
    virtual int min_inputs() const { return 1; }
    virtual int max_inputs() const { return 1; }

    // Element-wise layers of one input and one output that can write each result over its
    // value say so. When nothing else reads the input tensor (its last reader, in light mode,
    // a buffer no other tensor refers to), the extractor then passes it in tops[0] as well
    // (the same storage and shape as bottoms[0]), and forward may overwrite it: no fresh
    // tensor, and the values are still in the cache where the previous layer left them.
    virtual bool works_in_place() const { return false; }

    std::string type;
    std::string name;
};

// Creates a layer of the given type name, or nullptr when the type is unknown.
std::unique_ptr<Layer> create_layer(const std::string& type);
// Whether create_layer knows the type.
bool is_layer_supported(const std::string& type);

} // namespace nn
