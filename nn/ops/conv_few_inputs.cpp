// Few-input-channel convolution straight from a padded, stride-split copy of the input.
//
// The copy holds, per input channel and per horizontal phase q < stride_w, the padded rows
// with every stride_w-th value starting at q: padded column x lands in phase x % stride_w at
// x / stride_w. The tap (ic, ky, kx) of output (oy, ox) then reads
//   channel ic, phase (kx * dilation_w) % stride_w, row oy * stride_h + ky * dilation_h,
//   column ox + (kx * dilation_w) / stride_w,
// so a run of output positions along a row reads one contiguous run per tap, at an offset
// that depends on the tap alone. The kernels keep a few output channels x a run in
// registers and add the taps in depth order with the packed product's own operations (fused
// multiply-adds on AVX2 and AVX-512, a multiply then an add on the baseline set), then apply
// the bias and clamp as its store does, so the results are its bits.
#include "nn/ops/conv_few_inputs.h"

#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include "nn/ops/gemm_store_vector.h"

#include <immintrin.h>
#define NN_FEW_X86 1
#endif

namespace nn::ops {

namespace {

constexpr int mr = gemm_mr;
// The widest vector (AVX-512's 16): a row's last run loads whole vectors, at most this many
// columns past the output width, so each phase row holds that many more.
constexpr int max_lanes = 16;
// Depth beyond which the packed product is left to do the work (its kernels read the taps'
// offsets from a table on the stack here).
constexpr int max_depth = 64;

struct Phases
{
    int stride = 1;     // horizontal stride: the number of phases
    int width = 0;      // floats per phase row
    int rows = 0;       // padded rows
    size_t phase = 0;   // floats per phase
    size_t channel = 0; // floats per input channel (all its phases)
};

Phases phases_of(const ConvGeometry& g)
{
    Phases ph;
    ph.stride = g.stride_w;
    ph.width = g.out_w + ((g.kernel_w - 1) * g.dilation_w) / g.stride_w + max_lanes;
    ph.rows = (g.out_h - 1) * g.stride_h + (g.kernel_h - 1) * g.dilation_h + 1;
    ph.phase = size_t(ph.width) * ph.rows;
    ph.channel = ph.phase * ph.stride;
    return ph;
}

// One padded row of one channel, every phase: the value at padded (row, x) is the input's at
// (row - top, x - left), or the pad value outside the input.
void fill_row(const Mat& in, const ConvGeometry& g, const Phases& ph, int ic, int row, float* base)
{
    const int iy = row - g.pads.top;
    const bool inside_rows = iy >= 0 && iy < g.in_h;
    const float* src = inside_rows ? in.channel(ic) + size_t(iy) * g.in_w : nullptr;
    for (int q = 0; q < ph.stride; q++) {
        float* dst = base + size_t(ic) * ph.channel + size_t(q) * ph.phase + size_t(row) * ph.width;
        if (!inside_rows) {
            std::fill(dst, dst + ph.width, g.pad_value);
            continue;
        }
        // Column t holds input x = t * stride + q - left.
        int t = 0;
        for (; t < ph.width && t * ph.stride + q - g.pads.left < 0; t++)
            dst[t] = g.pad_value;
        if (ph.stride == 1) {
            const int x0 = t - g.pads.left;
            const int count = std::max(0, std::min(ph.width - t, g.in_w - x0));
            std::memcpy(dst + t, src + x0, size_t(count) * sizeof(float));
            t += count;
        } else {
            // Stride 2: every other value of two vectors by one shuffle, while both lie inside
            // the row.
            using v4 = float __attribute__((vector_size(4 * sizeof(float))));
            for (int x = t * 2 + q - g.pads.left; t + 4 <= ph.width && x + 8 <= g.in_w; t += 4, x += 8) {
                v4 lo, hi;
                std::memcpy(&lo, src + x, sizeof lo);
                std::memcpy(&hi, src + x + 4, sizeof hi);
                const v4 even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
                std::memcpy(dst + t, &even, sizeof even);
            }
            for (; t < ph.width; t++) {
                const int x = t * ph.stride + q - g.pads.left;
                if (x >= g.in_w)
                    break;
                dst[t] = src[x];
            }
        }
        std::fill(dst + t, dst + ph.width, g.pad_value);
    }
}

// Arguments of one run: rows [0, rows) of an A panel times `cols` output positions.
struct Run
{
    const float* src;  // the copy at the run's first output position
    const int* offset; // per tap, where it reads relative to src
    const float* a;    // the weights of the block's rows, depth x rows
    int depth;
    int rows;
    int cols;
    int runs; // runs of `cols` positions one after the other along the row
    float* c;
    size_t ldc;
    const float* bias; // the panel's first row, or null
    const GemmStore* store;
};

using RunKernel = void (*)(const Run&);

#ifdef NN_FEW_X86

// The baseline set: NV vectors of 4 positions, a multiply then an add per tap.
template <int R, int NV> inline __attribute__((always_inline)) void run_sse2_one(const Run& r)
{
    __m128 acc[R][NV];
    for (int i = 0; i < R; i++)
        for (int v = 0; v < NV; v++)
            acc[i][v] = _mm_setzero_ps();
    for (int p = 0; p < r.depth; p++) {
        const float* s = r.src + r.offset[p];
        __m128 b[NV];
        for (int v = 0; v < NV; v++)
            b[v] = _mm_loadu_ps(s + 4 * v);
#pragma GCC unroll 8
        for (int i = 0; i < R; i++) {
            const __m128 av = _mm_set1_ps(r.a[p * R + i]);
            for (int v = 0; v < NV; v++)
                acc[i][v] = _mm_add_ps(acc[i][v], _mm_mul_ps(av, b[v]));
        }
    }
    float line[R][4 * NV];
    for (int i = 0; i < R; i++)
        for (int v = 0; v < NV; v++)
            _mm_storeu_ps(line[i] + 4 * v, acc[i][v]);
    for (int i = 0; i < r.rows; i++) {
        const float add = r.bias ? r.bias[i] : 0.f;
        float* out = r.c + size_t(i) * r.ldc;
        for (int j = 0; j < r.cols; j++)
            out[j] = gemm_store_value(line[i][j], add, *r.store);
    }
}

template <int R, int NV> inline __attribute__((target("avx2,fma"), always_inline)) void run_avx2_one(const Run& r)
{
    __m256 acc[R][NV];
#pragma GCC unroll 8
    for (int i = 0; i < R; i++)
        for (int v = 0; v < NV; v++)
            acc[i][v] = _mm256_setzero_ps();
    for (int p = 0; p < r.depth; p++) {
        const float* s = r.src + r.offset[p];
        __m256 b[NV];
        for (int v = 0; v < NV; v++)
            b[v] = _mm256_loadu_ps(s + 8 * v);
#pragma GCC unroll 8
        for (int i = 0; i < R; i++) {
            const __m256 av = _mm256_broadcast_ss(r.a + p * R + i);
            for (int v = 0; v < NV; v++)
                acc[i][v] = _mm256_fmadd_ps(av, b[v], acc[i][v]);
        }
    }
    // Out of the registers at constant indices (indexed by the run-time row count the
    // accumulators would live in memory through the whole depth).
    alignas(32) float line[R][8 * NV];
#pragma GCC unroll 8
    for (int i = 0; i < R; i++)
        for (int v = 0; v < NV; v++)
            _mm256_store_ps(line[i] + 8 * v, acc[i][v]);
    for (int i = 0; i < r.rows; i++) {
        const float add = r.bias ? r.bias[i] : 0.f;
        float* out = r.c + size_t(i) * r.ldc;
        for (int v = 0; v < NV; v++) {
            __m256 x = _mm256_load_ps(line[i] + 8 * v);
            NN_GEMM_STORE_VECTOR(x, add, *r.store, _mm256_add_ps, _mm256_max_ps, _mm256_min_ps, _mm256_set1_ps);
            if (r.cols >= 8 * (v + 1)) {
                _mm256_storeu_ps(out + 8 * v, x);
            } else {
                _mm256_store_ps(line[i] + 8 * v, x);
                std::memcpy(out + 8 * v, line[i] + 8 * v, size_t(r.cols - 8 * v) * sizeof(float));
            }
        }
    }
}

template <int R, int NV> inline __attribute__((target("avx512f"), always_inline)) void run_avx512_one(const Run& r)
{
    __m512 acc[R][NV];
#pragma GCC unroll 8
    for (int i = 0; i < R; i++)
        for (int v = 0; v < NV; v++)
            acc[i][v] = _mm512_setzero_ps();
    for (int p = 0; p < r.depth; p++) {
        const float* s = r.src + r.offset[p];
        __m512 b[NV];
        for (int v = 0; v < NV; v++)
            b[v] = _mm512_loadu_ps(s + 16 * v);
#pragma GCC unroll 8
        for (int i = 0; i < R; i++) {
            const __m512 av = _mm512_set1_ps(r.a[p * R + i]);
            for (int v = 0; v < NV; v++)
                acc[i][v] = _mm512_fmadd_ps(av, b[v], acc[i][v]);
        }
    }
    __mmask16 mask[NV];
    for (int v = 0; v < NV; v++) {
        const int left = r.cols - 16 * v;
        mask[v] = left >= 16 ? __mmask16(0xffff) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1);
    }
#pragma GCC unroll 8
    for (int i = 0; i < R; i++) {
        if (i >= r.rows)
            break;
        const float add = r.bias ? r.bias[i] : 0.f;
        float* out = r.c + size_t(i) * r.ldc;
        for (int v = 0; v < NV; v++) {
            __m512 x = acc[i][v];
            NN_GEMM_STORE_VECTOR(x, add, *r.store, _mm512_add_ps, max512, min512, _mm512_set1_ps);
            _mm512_mask_storeu_ps(out + 16 * v, mask[v], x);
        }
    }
}

// `runs` runs along the row in one call, the run's fields in registers (the stores through
// c could alias a caller's Run).
template <int R, int NV> void run_sse2(const Run& first)
{
    Run r = first;
    for (int k = 0; k < first.runs; k++, r.src += r.cols, r.c += r.cols)
        run_sse2_one<R, NV>(r);
}
template <int R, int NV> __attribute__((target("avx2,fma"))) void run_avx2(const Run& first)
{
    Run r = first;
    for (int k = 0; k < first.runs; k++, r.src += r.cols, r.c += r.cols)
        run_avx2_one<R, NV>(r);
}
template <int R, int NV> __attribute__((target("avx512f"))) void run_avx512(const Run& first)
{
    Run r = first;
    for (int k = 0; k < first.runs; k++, r.src += r.cols, r.c += r.cols)
        run_avx512_one<R, NV>(r);
}

// Per set: the rows (output channels) and vectors of a kernel's block, chosen so that the
// accumulators, one load per vector and the broadcast weight fit the registers (AVX-512:
// 8 x 3 of 32; AVX2: 4 x 3 of 16, which stems' 16, 24 or 32 output channels fill; the
// baseline: 6 x 2 of 16, measured 10 % faster than 4 x 3 there).
struct Blocking
{
    int rows;
    int lanes;
    int vectors;
};

Blocking blocking_of(Isa isa)
{
    if (isa == Isa::avx512)
        return {8, 16, 3};
    if (isa == Isa::avx2)
        return {4, 8, 3};
    return {6, 4, 2};
}

// The kernel for a run of `cols` positions (at most lanes x vectors).
RunKernel kernel_for(Isa isa, int cols)
{
    const Blocking b = blocking_of(isa);
    const int vectors = (cols + b.lanes - 1) / b.lanes - 1;
    switch (isa) {
    case Isa::avx512: {
        static const RunKernel k[3] = {run_avx512<8, 1>, run_avx512<8, 2>, run_avx512<8, 3>};
        return k[vectors];
    }
    case Isa::avx2: {
        static const RunKernel k[3] = {run_avx2<4, 1>, run_avx2<4, 2>, run_avx2<4, 3>};
        return k[vectors];
    }
    default: {
        static const RunKernel k[2] = {run_sse2<6, 1>, run_sse2<6, 2>};
        return k[vectors];
    }
    }
}

#endif

} // namespace

bool few_inputs_applies(const ConvGeometry& g, int in_channels)
{
#ifdef NN_FEW_X86
    if (in_channels < 1 || in_channels > 4 || in_channels * g.kernel_w * g.kernel_h > max_depth)
        return false;
    if (g.stride_w < 1 || g.stride_w > 2 || g.out_w < 8)
        return false;
    const Phases ph = phases_of(g);
    // Offsets into the copy are ints.
    return double(ph.channel) * in_channels < double(1 << 28);
#else
    (void)g;
    (void)in_channels;
    return false;
#endif
}

void conv_few_inputs(const Mat& in, const ConvGeometry& g, const PackedMatrix& a, const float* bias,
                     const Activation& act, Mat& out, int num_threads)
{
#ifdef NN_FEW_X86
    const Phases ph = phases_of(g);
    const int channels = in.c;
    const int depth = a.depth;
    // A Mat, so the buffer comes from (and returns to) the tensor buffer cache.
    Mat copy(int(ph.channel * channels));
    float* base = copy.data();
    parallel_for(channels * ph.rows, num_threads,
                 [&](int task) { fill_row(in, g, ph, task / ph.rows, task % ph.rows, base); });

    int offset[max_depth];
    for (int ic = 0; ic < channels; ic++)
        for (int ky = 0; ky < g.kernel_h; ky++)
            for (int kx = 0; kx < g.kernel_w; kx++) {
                const int x = kx * g.dilation_w;
                offset[(ic * g.kernel_h + ky) * g.kernel_w + kx] =
                    int(size_t(ic) * ph.channel + size_t(x % ph.stride) * ph.phase) + ky * g.dilation_h * ph.width +
                    x / ph.stride;
            }

    bool rest = false;
    const GemmStore store = fused_store(bias, act, rest);

    // The weights again in panels of the kernel's rows, each depth x rows (rows past the last
    // output channel zero): a few hundred floats, cheaper to lay out per call than to keep.
    const Isa isa = active_isa();
    const Blocking blk = blocking_of(isa);
    const int widest = blk.lanes * blk.vectors;
    const int panels = (a.rows + blk.rows - 1) / blk.rows;
    std::vector<float> panel_weights(size_t(panels) * depth * blk.rows, 0.f);
    for (int o = 0; o < a.rows; o++)
        for (int p = 0; p < depth; p++)
            panel_weights[(size_t(o / blk.rows) * depth + p) * blk.rows + o % blk.rows] =
                a.data[(size_t(o / mr) * depth + p) * mr + o % mr];

    // By output row; within it one panel of channels at a time along the whole row, so that
    // each output plane is written in one run (the planes are cold: many short runs of many
    // planes at once are not followed by the prefetchers).
    parallel_for(g.out_h, num_threads, [&](int oy) {
        const float* row = base + size_t(oy) * g.stride_h * ph.width;
        for (int panel = 0; panel < panels; panel++) {
            const int m0 = panel * blk.rows;
            // The full runs in one call, then the rest of the row.
            const int full = g.out_w / widest;
            for (int ox = 0; ox < g.out_w;) {
                const int cols = ox == 0 && full > 0 ? widest : g.out_w - ox;
                Run r;
                r.src = row + ox;
                r.offset = offset;
                r.a = panel_weights.data() + size_t(panel) * depth * blk.rows;
                r.depth = depth;
                r.rows = std::min(blk.rows, a.rows - m0);
                r.cols = cols;
                r.runs = cols == widest ? full : 1;
                r.c = out.channel(m0) + size_t(oy) * g.out_w + ox;
                r.ldc = out.cstep;
                r.bias = bias ? bias + m0 : nullptr;
                r.store = &store;
                kernel_for(isa, cols)(r);
                ox += cols * r.runs;
            }
            // The activation the store does not apply, over the block's rows while they are in
            // L1 (once per run, its calls cost a quarter of the run's multiply-adds).
            if (rest)
                for (int i = m0; i < std::min(a.rows, m0 + blk.rows); i++)
                    act.apply(out.channel(i) + size_t(oy) * g.out_w, size_t(g.out_w));
        }
    });
#else
    (void)in;
    (void)g;
    (void)a;
    (void)bias;
    (void)act;
    (void)out;
    (void)num_threads;
#endif
}

} // namespace nn::ops
