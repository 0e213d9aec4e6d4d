// BinaryOp: the op is chosen once per forward and inlined into the loops; two-input
// broadcasting goes through strided operand views, so no operand is ever copied or reshaped.
// The clamps and selects of these loops vectorise only when the compiler may assume that
// float operations do not trap; the runtime never enables floating-point traps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "nn/layers/binary_op.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cmath>

namespace nn {

namespace {

// Calls fn(f) with the op's function f(a, b) as a lambda, so each caller instantiates one
// loop per op.
template <class Fn> Status with_op(int op, Fn&& fn)
{
    switch (op) {
    case BinaryOp::Add:
        return fn([](float a, float b) { return a + b; });
    case BinaryOp::Sub:
        return fn([](float a, float b) { return a - b; });
    case BinaryOp::Mul:
        return fn([](float a, float b) { return a * b; });
    case BinaryOp::Div:
        return fn([](float a, float b) { return a / b; });
    case BinaryOp::Max:
        return fn([](float a, float b) { return std::max(a, b); });
    case BinaryOp::Min:
        return fn([](float a, float b) { return std::min(a, b); });
    case BinaryOp::Pow:
        return fn([](float a, float b) { return std::pow(a, b); });
    case BinaryOp::RSub:
        return fn([](float a, float b) { return b - a; });
    case BinaryOp::RDiv:
        return fn([](float a, float b) { return b / a; });
    case BinaryOp::RPow:
        return fn([](float a, float b) { return std::pow(b, a); });
    case BinaryOp::Atan2:
        return fn([](float a, float b) { return std::atan2(a, b); });
    case BinaryOp::RAtan2:
        return fn([](float a, float b) { return std::atan2(b, a); });
    case BinaryOp::Fmod:
        return fn([](float a, float b) { return std::fmod(a, b); });
    case BinaryOp::RFmod:
        return fn([](float a, float b) { return std::fmod(b, a); });
    case BinaryOp::LogAddExp:
        return fn([](float a, float b) {
            const float hi = std::max(a, b);
            const float lo = std::min(a, b);
            return hi + std::log1p(std::exp(lo - hi));
        });
    case BinaryOp::FloorDivide:
        return fn([](float a, float b) { return std::floor(a / b); });
    case BinaryOp::RFloorDivide:
        return fn([](float a, float b) { return std::floor(b / a); });
    case BinaryOp::Remainder:
        return fn([](float a, float b) { return std::remainder(a, b); });
    case BinaryOp::RRemainder:
        return fn([](float a, float b) { return std::remainder(b, a); });
    default:
        return Status::error("unsupported op_type " + std::to_string(op));
    }
}

// An operand seen as four outer-first axes (c, d, h, w) with element strides.
struct Operand
{
    const float* data = nullptr;
    int size[4] = {1, 1, 1, 1};
    size_t stride[4] = {0, 0, 0, 0};
};

void set_axis(Operand& o, int axis, int size, size_t stride)
{
    o.size[axis] = size;
    o.stride[axis] = stride;
}

enum Axis
{
    C = 0,
    D = 1,
    H = 2,
    W = 3
};

// The operand at its own rank.
Operand natural(const Mat& m)
{
    Operand o;
    o.data = m.data();
    set_axis(o, W, m.w, 1);
    if (m.dims >= 2)
        set_axis(o, H, m.h, size_t(m.w));
    if (m.dims == 4)
        set_axis(o, D, m.d, size_t(m.w) * m.h);
    if (m.dims >= 3)
        set_axis(o, C, m.c, m.cstep);
    return o;
}

// The lower-rank operand x raised to the rank of y, by the format's alignment table.
Operand aligned(const Mat& x, const Mat& y)
{
    if (x.dims == y.dims)
        return natural(x);
    Operand o;
    o.data = x.data();
    if (x.dims == 1) {
        // Per row / per channel when the length matches those, else along w.
        const int outer = y.dims == 2 ? H : C;
        const int match = y.dims == 2 ? y.h : y.c;
        set_axis(o, x.w == match ? outer : W, x.w, 1);
    } else if (x.dims == 2) {
        // [H', W'] goes to the two outermost axes of y.
        if (y.dims == 3) {
            set_axis(o, H, x.w, 1);
            set_axis(o, C, x.h, size_t(x.w));
        } else {
            set_axis(o, D, x.w, 1);
            set_axis(o, C, x.h, size_t(x.w));
        }
    } else {
        // 3-D into 4-D: [c, h, w] becomes [c, d, h] with w = 1.
        set_axis(o, H, x.w, 1);
        set_axis(o, D, x.h, size_t(x.w));
        set_axis(o, C, x.c, x.cstep);
    }
    return o;
}

template <class F> void run_broadcast(const Operand& a, const Operand& b, Mat& out, F f, const Option& opt)
{
    const size_t sa = a.stride[W];
    const size_t sb = b.stride[W];
    int n = out.w;
    int h = out.h;
    // Rows that follow each other in both operands (a whole plane, or a value per plane) make
    // one long row: per-channel broadcasts on small planes would otherwise run in short rows.
    if (a.stride[H] == size_t(n) * sa && b.stride[H] == size_t(n) * sb) {
        n *= h;
        h = 1;
    }
    const long planes = long(out.c) * out.d;
    const int threads = map_thread_count(opt, out.total());
    // Tasks of whole planes, or of row bands when there are few planes.
    const long want = 4L * threads;
    const int bands = planes >= want ? 1 : int(std::min<long>(h, (want + planes - 1) / planes));
    parallel_range(planes * bands, threads, [&](long task) {
        const long plane = task / bands;
        const int band = int(task % bands);
        const long z = plane % out.d;
        const long q = plane / out.d;
        const int y0 = int(long(h) * band / bands);
        const int y1 = int(long(h) * (band + 1) / bands);
        for (int y = y0; y < y1; y++) {
            const float* pa = a.data + q * a.stride[C] + z * a.stride[D] + y * a.stride[H];
            const float* pb = b.data + q * b.stride[C] + z * b.stride[D] + y * b.stride[H];
            float* po = out.channel(int(q)) + (size_t(z) * out.h) * out.w + size_t(y) * n;
            if (sa == 1 && sb == 1) {
                for (int x = 0; x < n; x++)
                    po[x] = f(pa[x], pb[x]);
            } else if (sa == 1) {
                const float vb = pb[0];
                for (int x = 0; x < n; x++)
                    po[x] = f(pa[x], vb);
            } else if (sb == 1) {
                const float va = pa[0];
                for (int x = 0; x < n; x++)
                    po[x] = f(va, pb[x]);
            } else {
                const float v = f(pa[0], pb[0]);
                for (int x = 0; x < n; x++)
                    po[x] = v;
            }
        }
    });
}

} // namespace

Status BinaryOp::load_param(const ParamDict& pd)
{
    op_type = pd.get(0, 0);
    with_scalar = pd.get(1, 0);
    b = pd.get(2, 0.f);
    if (op_type < 0 || op_type >= OpCount)
        return Status::error("op_type (key 0) must be 0.." + std::to_string(OpCount - 1) + ", got " +
                             std::to_string(op_type));
    if (with_scalar != 0 && with_scalar != 1)
        return Status::error("with_scalar (key 1) must be 0 or 1, got " + std::to_string(with_scalar));
    return Status::ok();
}

Status BinaryOp::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const size_t wanted = with_scalar ? 1 : 2;
    if (bottoms.size() != wanted)
        return Status::error(with_scalar ? "the scalar form takes one input" : "two inputs are needed (or key 1=1)");
    for (const Mat& m : bottoms)
        if (m.empty())
            return Status::error("empty input");

    if (with_scalar) {
        const float s = b;
        return with_op(op_type, [&](auto f) {
            return map_elements(bottoms[0], tops[0], opt, [f, s](float x) { return f(x, s); });
        });
    }

    const Mat& A = bottoms[0];
    const Mat& B = bottoms[1];
    const int rank = std::max(A.dims, B.dims);
    const Operand a = A.dims >= B.dims ? natural(A) : aligned(A, B);
    const Operand bb = B.dims >= A.dims ? natural(B) : aligned(B, A);

    Operand oa = a;
    Operand ob = bb;
    int size[4];
    for (int k = 0; k < 4; k++) {
        const int sa = a.size[k];
        const int sb = bb.size[k];
        if (sa != sb && sa != 1 && sb != 1)
            return Status::error("shapes " + shape_text(A) + " and " + shape_text(B) + " do not broadcast");
        size[k] = std::max(sa, sb);
        // A size-1 axis repeats its single value.
        if (sa == 1)
            oa.stride[k] = 0;
        if (sb == 1)
            ob.stride[k] = 0;
    }

    Mat out;
    switch (rank) {
    case 1:
        out.create(size[W]);
        break;
    case 2:
        out.create(size[W], size[H]);
        break;
    case 3:
        out.create(size[W], size[H], size[C]);
        break;
    default:
        out.create(size[W], size[H], size[D], size[C]);
        break;
    }
    if (out.empty())
        return Status::error("cannot allocate the output");

    Status st = with_op(op_type, [&](auto f) {
        // Same shape on both sides: one flat loop per channel.
        const bool flat_a = A.dims == out.dims && A.total() == out.total() && A.cstep == out.cstep;
        const bool flat_b = B.dims == out.dims && B.total() == out.total() && B.cstep == out.cstep;
        if (flat_a && flat_b) {
            for_each_chunk(out, opt, [&](int q, size_t begin, size_t end) {
                const float* pa = A.channel(q);
                const float* pb = B.channel(q);
                float* po = out.channel(q);
                for (size_t i = begin; i < end; i++)
                    po[i] = f(pa[i], pb[i]);
            });
        } else {
            run_broadcast(oa, ob, out, f, opt);
        }
        return Status::ok();
    });
    if (!st)
        return st;
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
