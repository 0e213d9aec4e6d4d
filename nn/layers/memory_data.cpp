// MemoryData layer.
#include "nn/layers/memory_data.h"

namespace nn {

// Supplies a constant tensor to the graph. load_param reads and checks the sizes, load_model then
// uses them to read that many values and shape them into data, and forward, which takes no inputs,
// outputs a clone of data on each call.
Status MemoryData::load_param(const ParamDict& pd)
{
    w = pd.get(0, 0);
    h = pd.get(1, 0);
    d = pd.get(11, 0);
    c = pd.get(2, 0);
    load_type = pd.get(21, 1);
    if (w < 0 || h < 0 || d < 0 || c < 0)
        return Status::error("negative size (w=" + std::to_string(w) + " h=" + std::to_string(h) +
                             " d=" + std::to_string(d) + " c=" + std::to_string(c) + ")");
    if (load_type != 0 && load_type != 1)
        return Status::error("load_type 21=" + std::to_string(load_type) + " is not 0 (tagged) or 1 (raw)");
    // Zero sizes are skipped here just as load_model replaces them by 1, so both arrive at the
    // same count. Testing after each factor stops at the first product over the limit.
    size_t count = 1;
    for (int v : {w, h, d, c}) {
        if (v == 0)
            continue;
        count *= size_t(v);
        if (count > Mat::max_elements)
            return Status::error("constant of more than " + std::to_string(Mat::max_elements) + " values");
    }
    return Status::ok();
}

Status MemoryData::load_model(WeightReader& wr)
{
    // Zero sizes stand for absent axes; the rank comes from the outermost non-zero one.
    const int ww = w ? w : 1;
    const int hh = h ? h : 1;
    const int dd = d ? d : 1;
    const int cc = c ? c : 1;
    if (w == 0 && h == 0 && d == 0 && c == 0) {
        // Nothing stored: the reference yields one unset value; here it is zero.
        data.create(1);
        if (data.empty())
            return Status::error("out of memory");
        data.fill(0.f);
        return Status::ok();
    }
    const size_t count = size_t(ww) * hh * dd * cc;
    Mat flat;
    Status s = load_type == 0 ? wr.read_tagged(count, flat) : wr.read_raw(count, flat);
    if (!s)
        return s;
    // Sizes missing inside the outermost axis become 1: w=8, h=0, c=4 gives a 3-D tensor of 8 x 1
    // x 4.
    if (d != 0)
        data = flat.reshape(ww, hh, dd, cc);
    else if (c != 0)
        data = flat.reshape(ww, hh, cc);
    else if (h != 0)
        data = flat.reshape(ww, hh);
    else
        data = flat;
    if (data.empty())
        return Status::error("out of memory");
    return Status::ok();
}

Status MemoryData::forward(const std::vector<Mat>&, std::vector<Mat>& tops, const Option&) const
{
    // Cloning keeps the stored constant separate from the tensor handed to later layers.
    tops[0] = data.clone();
    if (tops[0].empty())
        return Status::error("out of memory");
    return Status::ok();
}

} // namespace nn
