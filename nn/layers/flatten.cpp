// Flatten: a 1-D reshape; the buffer is shared unless channel gaps force a copy.
#include "nn/layers/flatten.h"

namespace nn {

Status Flatten::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    (void)opt;
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    Mat out = in.reshape(int(in.total()));
    if (out.empty())
        return Status::error("cannot allocate the output");
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
