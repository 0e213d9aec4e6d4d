// DeepCopy layer.
#include "nn/layers/deep_copy.h"

namespace nn {

// Fills the output with an independent clone of the input, treating an empty clone as a failed
// allocation.
Status DeepCopy::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option&) const
{
    if (bottoms[0].empty())
        return Status::error("empty input");
    tops[0] = bottoms[0].clone();
    if (tops[0].empty())
        return Status::error("out of memory");
    return Status::ok();
}

} // namespace nn
