// Noop layer.
#include "nn/layers/noop.h"

namespace nn {

// Assigns each input to the output of the same index; surplus inputs are ignored, while more
// outputs than inputs is an error.
Status Noop::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option&) const
{
    if (tops.size() > bottoms.size())
        return Status::error("has " + std::to_string(tops.size()) + " outputs but only " +
                             std::to_string(bottoms.size()) + " inputs to pass through");
    for (size_t i = 0; i < tops.size(); i++)
        tops[i] = bottoms[i];
    return Status::ok();
}

} // namespace nn
