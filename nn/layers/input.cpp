// Input layer.
#include "nn/layers/input.h"

namespace nn {

Status Input::load_param(const ParamDict& pd)
{
    w = pd.get(0, 0);
    h = pd.get(1, 0);
    d = pd.get(11, 0);
    c = pd.get(2, 0);
    // Hints are never checked against the tensor given, but a negative one is a broken file.
    if (w < 0 || h < 0 || d < 0 || c < 0)
        return Status::error("negative shape hint");
    return Status::ok();
}

Status Input::forward(const std::vector<Mat>&, std::vector<Mat>&, const Option&) const
{
    return Status::error("an Input layer is not run: its blob is given with input()");
}

} // namespace nn
