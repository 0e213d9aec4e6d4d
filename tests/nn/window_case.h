// One square window over a plane, as the kernel tests' case tables spell it: the plane, the
// kernel and stride, the padding on each side and its value; and the geometry the kernels take
// for it, with the output size the format's convolutions give.
#pragma once

#include "nn/ops/conv_params.h"

#include <ostream>

namespace nn_test {

struct WindowCase
{
    const char* name;
    int in_w, in_h, channels;
    int kernel, stride;
    int pad_left, pad_right, pad_top, pad_bottom;
    float pad_value;
};

inline void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

inline nn::ops::ConvGeometry geometry(const WindowCase& c)
{
    nn::ops::ConvGeometry g;
    g.kernel_w = g.kernel_h = c.kernel;
    g.stride_w = g.stride_h = c.stride;
    g.in_w = c.in_w;
    g.in_h = c.in_h;
    g.pads.left = c.pad_left;
    g.pads.right = c.pad_right;
    g.pads.top = c.pad_top;
    g.pads.bottom = c.pad_bottom;
    g.pad_value = c.pad_value;
    g.out_w = (c.in_w + c.pad_left + c.pad_right - c.kernel) / c.stride + 1;
    g.out_h = (c.in_h + c.pad_top + c.pad_bottom - c.kernel) / c.stride + 1;
    return g;
}

} // namespace nn_test
