// Pooling. Max runs in two separable passes over -FLT_MAX padding; average clips each window
// to the input (padding adds zero) and only the divisor depends on the padding rules.
#include "nn/layers/pooling.h"

#include "nn/ops/cpu_dispatch.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace nn {

namespace {

// Reduces each channel of a 3-D input independently, to one value, to a requested grid, or by
// sliding windows. load_param reads the keys and checks just those its chosen variant needs;
// forward then tests global first, adaptive second and falls back to windows. Channels are the
// unit of parallel work, and each task writes its own output channel. The windowed variant first
// settles padding and output size, then either runs the separable maximum with a scratch row or
// sums the clipped windows directly. The constant here is the output size key value that means the
// input's own size.
constexpr int keep_input_size = -233;

Status check_range(const char* what, int key, int value, int low, int high)
{
    if (value < low || value > high)
        return Status::error(std::string(what) + " " + std::to_string(key) + "=" + std::to_string(value) +
                             " is out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    return Status::ok();
}

// The keep-size value is negative, so it has to be accepted before the range check, which would
// reject it.
Status check_output_size(const char* what, int key, int value)
{
    if (value == keep_input_size)
        return Status::ok();
    return check_range(what, key, value, 1, int(Mat::max_elements));
}

// Eight partial sums (maxima) side by side: a single running sum would make every addition
// wait for the previous one.
NN_ALWAYS_INLINE float plane_sum_body(const float* p, size_t n)
{
    float part[8] = {0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f, 0.f};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int k = 0; k < 8; k++)
            part[k] += p[i + k];
    // The partial sums are joined in a fixed tree, and the tail is added afterwards. For n = 19
    // the blocks cover 16 values and the last three go onto the joined sum one by one. Changing
    // this order can change the rounding of the result.
    float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
    for (; i < n; i++)
        sum += p[i];
    return sum;
}

NN_MULTIVERSION(float, plane_sum, (const float* p, size_t n), (p, n))

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The sums of four planes at once, each added up exactly as plane_sum does (the eight partial
// sums in one vector, the same tree, then the tail): four independent chains of additions,
// where one plane's chain waited on each addition's latency. Global average pooling of the
// squeeze-excite blocks spent 2-3x the time of the 8-lane loop's throughput on AVX-512.
NN_TARGET_AVX2 void plane_sums4(const float* const* p, size_t n, float* out)
{
    __m256 acc[4];
    for (int c = 0; c < 4; c++)
        acc[c] = _mm256_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int c = 0; c < 4; c++)
            acc[c] = _mm256_add_ps(acc[c], _mm256_loadu_ps(p[c] + i));
    for (int c = 0; c < 4; c++) {
        float part[8];
        _mm256_storeu_ps(part, acc[c]);
        float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
        for (size_t j = i; j < n; j++)
            sum += p[c][j];
        out[c] = sum;
    }
}

// The same on the baseline set: the eight partial sums in two halves of four.
void plane_sums4_sse2(const float* const* p, size_t n, float* out)
{
    __m128 lo[4], hi[4];
    for (int c = 0; c < 4; c++)
        lo[c] = hi[c] = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (int c = 0; c < 4; c++) {
            lo[c] = _mm_add_ps(lo[c], _mm_loadu_ps(p[c] + i));
            hi[c] = _mm_add_ps(hi[c], _mm_loadu_ps(p[c] + i + 4));
        }
    for (int c = 0; c < 4; c++) {
        float part[8];
        _mm_storeu_ps(part, lo[c]);
        _mm_storeu_ps(part + 4, hi[c]);
        float sum = ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
        for (size_t j = i; j < n; j++)
            sum += p[c][j];
        out[c] = sum;
    }
}
#define NN_POOLING_SUMS4 1
#endif

NN_ALWAYS_INLINE float plane_max_body(const float* p, size_t n)
{
    // Reads p[0] unconditionally, so n must be at least 1; forward rejects empty inputs before
    // this is reached. Starting from data instead of -FLT_MAX lets a plane made up of minus
    // infinity keep that value.
    float m = p[0];
    size_t i = 0;
    if (n >= 8) {
        float part[8];
        for (int k = 0; k < 8; k++)
            part[k] = p[k];
        // The first block already seeded the lanes, so this starts at 8. For n < 8 the whole block
        // is skipped and the tail loop does all the work from index 0.
        for (i = 8; i + 8 <= n; i += 8)
            for (int k = 0; k < 8; k++)
                part[k] = std::max(part[k], p[i + k]);
        m = part[0];
        for (int k = 1; k < 8; k++)
            m = std::max(m, part[k]);
    }
    for (; i < n; i++)
        m = std::max(m, p[i]);
    return m;
}

NN_MULTIVERSION(float, plane_max, (const float* p, size_t n), (p, n))

// o[j] = max of v[j * S .. j * S + K - 1], with the window shape known to the compiler so
// that the loop vectorises (stride 2 as even/odd lane shuffles).
template <int S, int K> inline __attribute__((always_inline)) void window_max(const float* v, int ow, float* o)
{
    // Reads v up to index (ow - 1) * S + K - 1, which is the last cell of the padded row when S
    // and K match the stride and kernel width.
    for (int j = 0; j < ow; j++) {
        float m = v[j * S];
        for (int k = 1; k < K; k++)
            m = std::max(m, v[j * S + k]);
        o[j] = m;
    }
}

// Max pooling of one channel as two passes, window rows then window columns; max is
// separable. The vertical pass runs over whole contiguous rows, the horizontal pass over one
// row of column maxima per output row. The padding holds -FLT_MAX, as the format pads.
// `vm` holds one padded row of column maxima (used_w floats).
NN_ALWAYS_INLINE void max_pool_plane_body(const float* in, int w, int h, int kernel_w, int kernel_h, int stride_w,
                                          int stride_h, int pad_left, int pad_top, int ow, int oh, float* vm,
                                          float* out)
{
    const int used_w = (ow - 1) * stride_w + kernel_w;
    // Padded columns [x_lo, x_hi) hold input columns from ix_lo on.
    const int x_lo = std::min(std::max(pad_left, 0), used_w);
    const int x_hi = std::max(x_lo, std::min(pad_left + w, used_w));
    const int ix_lo = x_lo - pad_left;
    const int n = x_hi - x_lo;
    for (int x = 0; x < x_lo; x++)
        vm[x] = -FLT_MAX;
    for (int x = x_hi; x < used_w; x++)
        vm[x] = -FLT_MAX;
    for (int i = 0; i < oh; i++) {
        float* o = out + size_t(i) * ow;
        const int wy = i * stride_h - pad_top;
        const int y0 = std::max(wy, 0);
        const int y1 = std::min(wy + kernel_h, h);
        if (y0 >= y1) {
            for (int j = 0; j < ow; j++)
                o[j] = -FLT_MAX;
            continue;
        }
        float* v = vm + x_lo;
        const float* first = in + size_t(y0) * w + ix_lo;
        // The common window heights in one pass over the rows (the same maxima, taken in the
        // same order, as the row-by-row passes below, without storing and reloading v).
        if (y1 - y0 == 3) {
            const float* second = first + w;
            const float* third = second + w;
            for (int x = 0; x < n; x++)
                v[x] = std::max(std::max(first[x], second[x]), third[x]);
        } else if (y1 - y0 == 2) {
            const float* second = first + w;
            for (int x = 0; x < n; x++)
                v[x] = std::max(first[x], second[x]);
        } else {
            for (int x = 0; x < n; x++)
                v[x] = first[x];
            for (int y = y0 + 1; y < y1; y++) {
                const float* r = in + size_t(y) * w + ix_lo;
                for (int x = 0; x < n; x++)
                    v[x] = std::max(v[x], r[x]);
            }
        }
        // A window reaching into the padding rows takes their -FLT_MAX too (it matters for -inf).
        if (y1 - y0 < kernel_h)
            for (int x = 0; x < n; x++)
                v[x] = std::max(v[x], -FLT_MAX);
        if (stride_w == 2 && kernel_w == 3) {
            window_max<2, 3>(vm, ow, o);
        } else if (stride_w == 2 && kernel_w == 2) {
            window_max<2, 2>(vm, ow, o);
        } else if (stride_w == 1 && kernel_w == 3) {
            window_max<1, 3>(vm, ow, o);
        } else if (stride_w == 1 && kernel_w == 2) {
            window_max<1, 2>(vm, ow, o);
        } else {
            for (int j = 0; j < ow; j++) {
                const float* p = vm + size_t(j) * stride_w;
                float m = p[0];
                for (int k = 1; k < kernel_w; k++)
                    m = std::max(m, p[k]);
                o[j] = m;
            }
        }
    }
}

NN_MULTIVERSION(void, max_pool_plane,
                (const float* in, int w, int h, int kernel_w, int kernel_h, int stride_w, int stride_h, int pad_left,
                 int pad_top, int ow, int oh, float* vm, float* out),
                (in, w, h, kernel_w, kernel_h, stride_w, stride_h, pad_left, pad_top, ow, oh, vm, out))

} // namespace

Status Pooling::load_param(const ParamDict& pd)
{
    // Missing keys fall back in a chain: heights take the width's value, right and top padding
    // take the left, and bottom takes the top. Key 3 = 1 alone pads all four sides by 1; adding
    // key 13 = 2 makes top and bottom 2. The reading order matters because each default is a value
    // read just before.
    pooling_type = pd.get(0, 0);
    kernel_w = pd.get(1, 0);
    kernel_h = pd.get(11, kernel_w);
    stride_w = pd.get(2, 1);
    stride_h = pd.get(12, stride_w);
    pads.left = pd.get(3, 0);
    pads.right = pd.get(14, pads.left);
    pads.top = pd.get(13, pads.left);
    pads.bottom = pd.get(15, pads.top);
    global_pooling = pd.get(4, 0) != 0;
    pad_mode = pd.get(5, 0);
    count_include_pad = pd.get(6, 0) != 0;
    adaptive_pooling = pd.get(7, 0) != 0;
    out_w = pd.get(8, 0);
    out_h = pd.get(18, out_w);

    Status s;
    if (!(s = check_range("pooling_type", 0, pooling_type, 0, 1)))
        return s;
    // Global pooling uses no window, so it returns before the kernel checks, which would reject
    // the default kernel size of 0. The adaptive branch below leaves early for the same reason.
    if (global_pooling)
        return Status::ok();
    if (adaptive_pooling) {
        // The size default of 0 fails this check, so an adaptive layer has to name at least out_w;
        // out_h then follows it.
        if (!(s = check_output_size("out_w", 8, out_w)) || !(s = check_output_size("out_h", 18, out_h)))
            return s;
        return Status::ok();
    }
    const int limit = ops::max_window_key;
    if (!(s = check_range("kernel_w", 1, kernel_w, 1, limit)) ||
        !(s = check_range("kernel_h", 11, kernel_h, 1, limit)) ||
        !(s = check_range("stride_w", 2, stride_w, 1, limit)) ||
        !(s = check_range("stride_h", 12, stride_h, 1, limit)) ||
        !(s = check_range("pad_left", 3, pads.left, 0, limit)) ||
        !(s = check_range("pad_right", 14, pads.right, 0, limit)) ||
        !(s = check_range("pad_top", 13, pads.top, 0, limit)) ||
        !(s = check_range("pad_bottom", 15, pads.bottom, 0, limit)) ||
        !(s = check_range("pad_mode", 5, pad_mode, 0, 3)))
        return s;
    return Status::ok();
}

Status Pooling::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& x = bottoms[0];
    if (x.empty())
        return Status::error("empty input");
    if (x.dims != 3)
        return Status::error("expects a 3-D input, got " + std::to_string(x.dims) + "-D");
    // Global wins when both flags are set, matching the order in load_param, which does not check
    // the adaptive sizes in that case.
    if (global_pooling)
        return forward_global(x, tops[0], opt);
    if (adaptive_pooling)
        return forward_adaptive(x, tops[0], opt);
    return forward_windowed(x, tops[0], opt);
}

Status Pooling::forward_global(const Mat& x, Mat& top, const Option& opt) const
{
    top.create(x.c);
    if (top.empty())
        return Status::error("cannot allocate the output");
    const size_t size = x.plane_size();
    // A pass over memory that other threads have just written: each value costs a few steps
    // of arithmetic in cache traffic, as in the element-wise layers.
    const int threads = ops::threads_for(double(x.total()) * 4.0, opt.num_threads);
#ifdef NN_POOLING_SUMS4
    if (pooling_type != Max) {
        const bool avx = ops::active_isa() != ops::Isa::plain;
        // Four channels a task; the last few one at a time.
        const int groups = x.c / 4;
        ops::parallel_for(groups + x.c % 4, threads, [&](int t) {
            if (t >= groups) {
                const int q = groups * 4 + (t - groups);
                top[q] = plane_sum(x.channel(q), size) / float(size);
                return;
            }
            const float* p[4];
            float sums[4];
            for (int c = 0; c < 4; c++)
                p[c] = x.channel(t * 4 + c);
            (avx ? plane_sums4 : plane_sums4_sse2)(p, size, sums);
            for (int c = 0; c < 4; c++)
                top[t * 4 + c] = sums[c] / float(size);
        });
        return Status::ok();
    }
#endif
    ops::parallel_for(x.c, threads, [&](int q) {
        const float* p = x.channel(q);
        top[q] = pooling_type == Max ? plane_max(p, size) : plane_sum(p, size) / float(size);
    });
    return Status::ok();
}

Status Pooling::forward_adaptive(const Mat& x, Mat& top, const Option& opt) const
{
    const int ow = out_w == keep_input_size ? x.w : out_w;
    const int oh = out_h == keep_input_size ? x.h : out_h;
    // With equal sizes each window is exactly one cell, and both the maximum and the average of
    // one cell are the cell itself, so the input is passed on without computing.
    if (ow == x.w && oh == x.h) {
        top = x;
        return Status::ok();
    }
    top.create(ow, oh, x.c);
    if (top.empty())
        return Status::error("cannot allocate the output " + std::to_string(ow) + "x" + std::to_string(oh) + "x" +
                             std::to_string(x.c));
    ops::parallel_for(x.c, ops::threads_for(double(x.total()), opt.num_threads), [&](int q) {
        const float* p = x.channel(q);
        float* out = top.channel(q);
        for (int i = 0; i < oh; i++) {
            // Rows floor(i*H/oh) to ceil((i+1)*H/oh) - 1, columns likewise.
            const int y0 = int(int64_t(i) * x.h / oh);
            // The start is rounded down and the end up, so neighbouring windows may overlap. For H
            // = 5 and oh = 3 they cover rows 0-1, 1-3 and 3-4. When oh exceeds H, rows are
            // repeated, and each window still holds at least one, so the divisor below cannot be
            // 0. The products are 64-bit because index times size can exceed int.
            const int y1 = int((int64_t(i + 1) * x.h + oh - 1) / oh);
            for (int j = 0; j < ow; j++) {
                const int x0 = int(int64_t(j) * x.w / ow);
                const int x1 = int((int64_t(j + 1) * x.w + ow - 1) / ow);
                float result;
                if (pooling_type == Max) {
                    float m = p[size_t(y0) * x.w + x0];
                    for (int y = y0; y < y1; y++)
                        for (int xx = x0; xx < x1; xx++)
                            m = std::max(m, p[size_t(y) * x.w + xx]);
                    result = m;
                } else {
                    float sum = 0.f;
                    for (int y = y0; y < y1; y++)
                        for (int xx = x0; xx < x1; xx++)
                            sum += p[size_t(y) * x.w + xx];
                    result = sum / float((y1 - y0) * (x1 - x0));
                }
                out[size_t(i) * ow + j] = result;
            }
        }
    });
    return Status::ok();
}

Status Pooling::forward_windowed(const Mat& x, Mat& top, const Option& opt) const
{
    const int w = x.w;
    const int h = x.h;
    // Actual padding before/after in each axis, and the extra right/bottom cells of full mode.
    ops::Pads pad = pads;
    int extra_w = 0;
    int extra_h = 0;
    // Only the local copy receives the SAME amounts. The member pads must keep their key values,
    // since the averaging bounds below are computed from them.
    if (pad_mode == SameUpper || pad_mode == SameLower) {
        const bool upper = pad_mode == SameUpper;
        ops::same_padding(w, kernel_w, stride_w, upper, pad.left, pad.right);
        ops::same_padding(h, kernel_h, stride_h, upper, pad.top, pad.bottom);
    }
    const int64_t span_w = int64_t(w) + pad.left + pad.right - kernel_w;
    const int64_t span_h = int64_t(h) + pad.top + pad.bottom - kernel_h;
    // This must come before the output size is computed: integer division truncates toward zero,
    // so a span of -1 with stride 2 would otherwise yield 0 + 1 = 1 output instead of an error.
    if (span_w < 0 || span_h < 0)
        return Status::error("input " + std::to_string(w) + "x" + std::to_string(h) +
                             " with padding is smaller than the " + std::to_string(kernel_w) + "x" +
                             std::to_string(kernel_h) + " window");
    // Grows the right and bottom edges until the last stride fits. For w = 6, kernel 3, stride 2
    // and no pads, the span is 3 with remainder 1, so one extra column gives 4 / 2 + 1 = 3
    // outputs, where Valid gives 3 / 2 + 1 = 2.
    if (pad_mode == Full) {
        if (span_w % stride_w != 0)
            extra_w = stride_w - int(span_w % stride_w);
        if (span_h % stride_h != 0)
            extra_h = stride_h - int(span_h % stride_h);
    }
    const int ow = int((span_w + extra_w) / stride_w + 1);
    const int oh = int((span_h + extra_h) / stride_h + 1);
    const int64_t padded_w = int64_t(w) + pad.left + pad.right + extra_w;
    const int64_t padded_h = int64_t(h) + pad.top + pad.bottom + extra_h;
    // Cells that count for an average without padding, in padded coordinates: located through
    // the pad keys, so that in the SAME modes the SAME padding counts as input (as the format does).
    const int64_t count_x0 = pads.left;
    const int64_t count_x1 = padded_w - pads.right - extra_w;
    const int64_t count_y0 = pads.top;
    const int64_t count_y1 = padded_h - pads.bottom - extra_h;

    top.create(ow, oh, x.c);
    if (top.empty())
        return Status::error("cannot allocate the output " + std::to_string(ow) + "x" + std::to_string(oh) + "x" +
                             std::to_string(x.c));

    // The cost estimate is the number of window cells read by the direct method. It is computed in
    // double so that the product of five sizes cannot overflow an integer.
    const int threads = ops::threads_for(double(ow) * oh * x.c * kernel_w * kernel_h, opt.num_threads);
    if (pooling_type == Max) {
        // Has to agree with used_w in max_pool_plane_body, which writes that many floats to vm.
        const size_t used_w = size_t(ow - 1) * stride_w + kernel_w;
        ops::parallel_for(x.c, threads, [&](int q) {
            float* vm = ops::scratch(ops::ScratchSlot::Extra, used_w);
            max_pool_plane(x.channel(q), w, h, kernel_w, kernel_h, stride_w, stride_h, pad.left, pad.top, ow, oh, vm,
                           top.channel(q));
        });
        return Status::ok();
    }
    ops::parallel_for(x.c, threads, [&](int q) {
        const float* p = x.channel(q);
        float* out = top.channel(q);
        for (int i = 0; i < oh; i++) {
            const int wy0 = i * stride_h; // window rows in padded coordinates
            // Clipping to the input drops the padding cells, which would add 0 to the sum. A
            // window wholly outside leaves y0 >= y1 or x0 >= x1, so the loops do not run and the
            // sum stays 0.
            const int y0 = std::max(wy0 - pad.top, 0);
            const int y1 = std::min(wy0 + kernel_h - pad.top, h);
            for (int j = 0; j < ow; j++) {
                const int wx0 = j * stride_w;
                const int x0 = std::max(wx0 - pad.left, 0);
                const int x1 = std::min(wx0 + kernel_w - pad.left, w);
                float sum = 0.f;
                for (int y = y0; y < y1; y++)
                    for (int xx = x0; xx < x1; xx++)
                        sum += p[size_t(y) * w + xx];
                // With count_include_pad the divisor is the full kernel area, including the extra
                // cells of full mode. For a 3x3 kernel with padding 1 on an input of at least 2x2,
                // the corner window sums 4 values and divides by 9 here, or by 2 * 2 = 4 when
                // padding is not counted.
                int64_t area = int64_t(kernel_w) * kernel_h;
                if (!count_include_pad) {
                    const int64_t cy = std::min<int64_t>(wy0 + kernel_h, count_y1) - std::max<int64_t>(wy0, count_y0);
                    const int64_t cx = std::min<int64_t>(wx0 + kernel_w, count_x1) - std::max<int64_t>(wx0, count_x0);
                    // Each overlap is clamped before multiplying, because two negative overlaps
                    // would otherwise produce a positive area.
                    area = std::max<int64_t>(cy, 0) * std::max<int64_t>(cx, 0);
                }
                // A window wholly in the padding has nothing to average.
                const float result = area > 0 ? sum / float(area) : 0.f;
                out[size_t(i) * ow + j] = result;
            }
        }
    });
    return Status::ok();
}

} // namespace nn
