// Outer-first views of tensors and the strided block copy behind the shape layers.
#include "nn/layers/tensor_view.h"

#include "nn/layers/elementwise.h"

#include <algorithm>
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

namespace {

// Axes of a block copy after merging: outer first, no axis of size 1.
struct CopyAxes
{
    int rank = 0;
    long size[4];
    size_t ss[4];
    size_t ds[4];
};

// Drops axes of size 1 and merges an axis into the next one wherever both layouts hold the
// inner axis contiguously inside it: a join along channels of dense planes becomes one long
// row, so the copy costs a few memcpy calls instead of a loop per image row.
CopyAxes merge_axes(const size_t* ss, const size_t* ds, const int* size)
{
    CopyAxes a;
    for (int i = 0; i < 4; i++) {
        if (size[i] == 1)
            continue;
        if (a.rank > 0) {
            const int j = a.rank - 1;
            if (ss[i] * size_t(size[i]) == ss[j] && ds[i] * size_t(size[i]) == ds[j]) {
                a.size[j] *= size[i];
                a.ss[j] = ss[i];
                a.ds[j] = ds[i];
                continue;
            }
        }
        a.size[a.rank] = size[i];
        a.ss[a.rank] = ss[i];
        a.ds[a.rank] = ds[i];
        a.rank++;
    }
    if (a.rank == 0) {
        a.rank = 1;
        a.size[0] = 1;
        a.ss[0] = a.ds[0] = 1;
    }
    return a;
}

void copy_row(const float* s, size_t ss, float* d, size_t ds, long n)
{
    if (ss == 1 && ds == 1) {
        std::memcpy(d, s, size_t(n) * sizeof(float));
        return;
    }
    for (long x = 0; x < n; x++)
        d[size_t(x) * ds] = s[size_t(x) * ss];
}

} // namespace

void copy_block(const float* src, const size_t* ss, float* dst, const size_t* ds, const int* size, const Option& opt)
{
    for (int i = 0; i < 4; i++)
        if (size[i] <= 0)
            return;
    CopyAxes a = merge_axes(ss, ds, size);
    long total = 1;
    for (int i = 0; i < a.rank; i++)
        total *= a.size[i];
    const int threads = thread_count_for(opt, size_t(total));

    // One long contiguous run: split it into pieces so that threads can share it.
    if (a.rank == 1) {
        constexpr long piece = 16384;
        const long n = a.size[0];
        parallel_range((n + piece - 1) / piece, threads, [&](long p) {
            const long begin = p * piece;
            copy_row(src + size_t(begin) * a.ss[0], a.ss[0], dst + size_t(begin) * a.ds[0], a.ds[0],
                     std::min(piece, n - begin));
        });
        return;
    }

    // Rows along the last axis; the row index is split into the outer axes once per range and
    // then advanced like an odometer, with no division per row.
    const int last = a.rank - 1;
    long rows = 1;
    for (int i = 0; i < last; i++)
        rows *= a.size[i];
    const int parts = threads <= 1 ? 1 : int(std::min<long>(rows, long(threads) * 4));
    auto run = [&](int part) {
        const long begin = rows * part / parts;
        const long end = rows * (part + 1) / parts;
        long idx[3] = {0, 0, 0};
        long r = begin;
        for (int i = last - 1; i >= 0; i--) {
            idx[i] = r % a.size[i];
            r /= a.size[i];
        }
        for (long row = begin; row < end; row++) {
            size_t so = 0, dof = 0;
            for (int i = 0; i < last; i++) {
                so += size_t(idx[i]) * a.ss[i];
                dof += size_t(idx[i]) * a.ds[i];
            }
            copy_row(src + so, a.ss[last], dst + dof, a.ds[last], a.size[last]);
            for (int i = last - 1; i >= 0; i--) {
                if (++idx[i] < a.size[i])
                    break;
                idx[i] = 0;
            }
        }
    };
    if (parts <= 1)
        run(0);
    else
        ops::parallel_for(parts, threads, run);
}

} // namespace nn
