// Split layer.
#include "nn/layers/split.h"

namespace nn {

Status Split::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option&) const
{
    // Sharing is safe because no layer writes into its inputs.
    for (Mat& top : tops)
        top = bottoms[0];
    return Status::ok();
}

} // namespace nn
