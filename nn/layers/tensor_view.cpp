// Outer-first views of tensors and the strided block copy behind the shape layers.
#include "nn/layers/tensor_view.h"

#include "nn/layers/elementwise.h"

#include <cstring>

namespace nn {

TensorView view_of(const Mat& m)
{
    TensorView v;
    v.rank = m.dims;
    switch (m.dims) {
    case 1:
        v.size[0] = m.w;
        v.stride[0] = 1;
        break;
    case 2:
        v.size[0] = m.h;
        v.size[1] = m.w;
        v.stride[0] = size_t(m.w);
        v.stride[1] = 1;
        break;
    case 3:
        v.size[0] = m.c;
        v.size[1] = m.h;
        v.size[2] = m.w;
        v.stride[0] = m.cstep;
        v.stride[1] = size_t(m.w);
        v.stride[2] = 1;
        break;
    case 4:
        v.size[0] = m.c;
        v.size[1] = m.d;
        v.size[2] = m.h;
        v.size[3] = m.w;
        v.stride[0] = m.cstep;
        v.stride[1] = size_t(m.w) * m.h;
        v.stride[2] = size_t(m.w);
        v.stride[3] = 1;
        break;
    default:
        v.rank = 0;
        break;
    }
    return v;
}

Mat make_tensor(int rank, const int* s)
{
    Mat m;
    switch (rank) {
    case 1:
        m.create(s[0]);
        break;
    case 2:
        m.create(s[1], s[0]);
        break;
    case 3:
        m.create(s[2], s[1], s[0]);
        break;
    case 4:
        m.create(s[3], s[2], s[1], s[0]);
        break;
    default:
        break;
    }
    return m;
}

Mat reshape_outer(const Mat& m, int rank, const int* s)
{
    switch (rank) {
    case 1:
        return m.reshape(s[0]);
    case 2:
        return m.reshape(s[1], s[0]);
    case 3:
        return m.reshape(s[2], s[1], s[0]);
    case 4:
        return m.reshape(s[3], s[2], s[1], s[0]);
    default:
        return Mat();
    }
}

int outer_sizes(const Mat& m, int* sizes)
{
    const TensorView v = view_of(m);
    for (int i = 0; i < 4; i++)
        sizes[i] = v.size[i];
    return v.rank;
}

int normalize_axis(int axis, int rank)
{
    if (axis < 0)
        axis += rank;
    return axis >= 0 && axis < rank ? axis : -1;
}

std::string shape_text(const Mat& m)
{
    if (m.empty())
        return "[empty]";
    std::string s = "[w=" + std::to_string(m.w);
    if (m.dims >= 2)
        s += " h=" + std::to_string(m.h);
    if (m.dims == 4)
        s += " d=" + std::to_string(m.d);
    if (m.dims >= 3)
        s += " c=" + std::to_string(m.c);
    return s + "]";
}

void copy_block(const float* src, const size_t* ss, float* dst, const size_t* ds, const int* size, const Option& opt)
{
    const long rows = long(size[0]) * size[1] * size[2];
    const int n = size[3];
    if (rows <= 0 || n <= 0)
        return;
    const bool contiguous = ss[3] == 1 && ds[3] == 1;
    const int threads = thread_count_for(opt, size_t(rows) * size_t(n));
    parallel_range(rows, threads, [&](long r) {
        const long i2 = r % size[2];
        const long i1 = (r / size[2]) % size[1];
        const long i0 = r / (long(size[2]) * size[1]);
        const float* s = src + i0 * ss[0] + i1 * ss[1] + i2 * ss[2];
        float* d = dst + i0 * ds[0] + i1 * ds[1] + i2 * ds[2];
        if (contiguous) {
            std::memcpy(d, s, size_t(n) * sizeof(float));
        } else {
            for (int x = 0; x < n; x++)
                d[x * ds[3]] = s[x * ss[3]];
        }
    });
}

} // namespace nn
