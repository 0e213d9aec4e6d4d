// Interp: separable resampling. For each output coordinate a small table of source taps and
// weights is built per axis; rows are resampled along w first, then blended along h.
#include "nn/layers/interp.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nn {

namespace {

// Outputs beyond this many values per plane come from broken keys, not real models.
constexpr long max_plane = 1L << 28;

// Holds the sampling plan of one axis, which lets one resampling loop serve nearest, bilinear and
// bicubic alike. Forward settles the output size, has a builder fill one table for w and one for
// h, and passes both to resample. The entries of output o start at o * count in both vectors. The
// builders clamp each index to the input axis, and resample relies on that because it reads
// without bounds checks.
struct Taps
{
    int count = 1;             // taps per output coordinate: 1, 2 or 4
    std::vector<int> index;    // count per output coordinate
    std::vector<float> weight; // count per output coordinate
};

// Nearest: src = min(floor(dst * ratio), in - 1).
Taps nearest_taps(int in, int out, float ratio)
{
    Taps t;
    t.index.resize(out);
    t.weight.assign(out, 1.f);
    for (int o = 0; o < out; o++)
        t.index[o] = std::min(int(float(o) * ratio), in - 1);
    return t;
}

// Source position of output o: half-pixel centres, or corners aligned.
double source_position(int o, double s, bool align_corner)
{
    // Doubling 4 values to 8 gives s = 0.5, so with half-pixel centres output 0 sits at -0.25 and
    // output 3 at 1.25. Positions can thus fall outside the input, and the tap builders must
    // handle that. With aligned corners s is 3/7 and output 7 lands on input 3.
    return align_corner ? o * s : (o + 0.5) * s - 0.5;
}

// Input distance between neighbouring outputs. Aligned corners divide by out - 1, so a single
// output gets step 0 and reads position 0 instead of dividing by zero.
double sampling_step(int in, int out, bool align_corner)
{
    if (align_corner)
        return out > 1 ? double(in - 1) / double(out - 1) : 0.0;
    return double(in) / double(out);
}

// Stores two neighbours per output, weighted by the fractional position: at 1.25 the taps are 1
// and 2 with weights 0.75 and 0.25.
Taps bilinear_taps(int in, int out, bool align_corner)
{
    Taps t;
    t.count = 2;
    t.index.resize(size_t(out) * 2);
    t.weight.resize(size_t(out) * 2);
    const double s = sampling_step(in, out, align_corner);
    for (int o = 0; o < out; o++) {
        const float fx = float(source_position(o, s, align_corner));
        int i = int(std::floor(fx));
        float f = fx - float(i);
        // Left of the first centre the position snaps to input 0; keeping the fraction of the
        // negative floor would blend in input 1.
        if (i < 0) {
            i = 0;
            f = 0.f;
        }
        // At or past the last value, the pair is moved back so that the second tap is the last
        // input with full weight: for in = 4 and position 3.25, the taps are 2 and 3 with weights
        // 0 and 1. With in = 1 this makes i equal -1, which the clamp below brings back to 0.
        if (i >= in - 1) {
            i = in - 2;
            f = 1.f;
        }
        // A one-value axis reads its single value with full weight.
        t.index[o * 2] = std::max(i, 0);
        t.index[o * 2 + 1] = std::min(i + 1, in - 1);
        t.weight[o * 2] = 1.f - f;
        t.weight[o * 2 + 1] = f;
    }
    return t;
}

// Keys' cubic convolution kernel with A = -0.75; taps i-1 .. i+2, edges replicated.
Taps bicubic_taps(int in, int out, bool align_corner)
{
    constexpr float A = -0.75f;
    Taps t;
    t.count = 4;
    t.index.resize(size_t(out) * 4);
    t.weight.resize(size_t(out) * 4);
    const double s = sampling_step(in, out, align_corner);
    for (int o = 0; o < out; o++) {
        const float fx = float(source_position(o, s, align_corner));
        // Floor, not truncation, is needed for positions below zero: -0.25 gives i = -1 and f =
        // 0.75, which keeps f in the range the kernel formulas expect.
        const int i = int(std::floor(fx));
        const float f = fx - float(i);
        // Distances from the sampling point to taps i-1, i and i+1. The first lies between 1 and 2
        // and uses the kernel's outer piece; the other two use the inner piece.
        const float x0 = f + 1.f;
        const float x1 = f;
        const float x2 = 1.f - f;
        float w[4];
        w[0] = ((A * x0 - 5.f * A) * x0 + 8.f * A) * x0 - 4.f * A;
        w[1] = ((A + 2.f) * x1 - (A + 3.f)) * x1 * x1 + 1.f;
        w[2] = ((A + 2.f) * x2 - (A + 3.f)) * x2 * x2 + 1.f;
        // Taking the last weight as the remainder makes the four sum to 1 up to rounding, so flat
        // areas keep their value. For f = 0.5 the weights are -0.09375, 0.59375, 0.59375 and
        // -0.09375.
        w[3] = 1.f - w[0] - w[1] - w[2];
        for (int k = 0; k < 4; k++) {
            // Only the index is clamped, not the weight, so an edge value can collect several
            // weights: at i = 0 the taps read inputs 0, 0, 1 and 2.
            t.index[o * 4 + k] = std::min(std::max(i - 1 + k, 0), in - 1);
            t.weight[o * 4 + k] = w[k];
        }
    }
    return t;
}

// Resamples every plane of `in` (rows of in_w) into `out` through the two tap tables.
void resample(const Mat& in, Mat& out, int planes, const Taps& tx, const Taps& ty, const Option& opt)
{
    // A 2-D tensor is treated as in.h planes of height 1, which is why its plane step is the row
    // width and not cstep.
    const int in_w = in.w, in_h = in.dims == 2 ? 1 : in.h;
    const int out_w = out.w, out_h = in.dims == 2 ? 1 : out.h;
    const size_t in_step = in.dims == 2 ? size_t(in.w) : in.cstep;
    const size_t out_step = in.dims == 2 ? size_t(out.w) : out.cstep;
    const int threads = thread_count_for(opt, out.total());
    // Each part keeps its own row buffer.
    const int parts = std::max(1, std::min(planes, threads));
    ops::parallel_for(parts, threads, [&](int part) {
        // Holds one plane after the horizontal pass: in_h rows, already out_w wide. It is reused
        // for each plane of the part, and since the first pass overwrites all of it, nothing
        // carries over.
        std::vector<float> rows(size_t(in_h) * out_w);
        int q0, q1;
        ops::split_range(planes, parts, part, q0, q1);
        for (int q = q0; q < q1; q++) {
            const float* src = in.data() + size_t(q) * in_step;
            float* dst = out.data() + size_t(q) * out_step;
            for (int y = 0; y < in_h; y++) {
                const float* s = src + size_t(y) * in_w;
                float* r = rows.data() + size_t(y) * out_w;
                for (int x = 0; x < out_w; x++) {
                    float v = 0.f;
                    for (int k = 0; k < tx.count; k++)
                        v += s[tx.index[x * tx.count + k]] * tx.weight[x * tx.count + k];
                    r[x] = v;
                }
            }
            // The vertical pass reads only the buffered rows, so an input row used by several
            // output rows is resampled along w just once.
            for (int y = 0; y < out_h; y++) {
                float* d = dst + size_t(y) * out_w;
                // The taps are accumulated into the output row, so it has to start at zero.
                for (int x = 0; x < out_w; x++)
                    d[x] = 0.f;
                for (int k = 0; k < ty.count; k++) {
                    const float wk = ty.weight[y * ty.count + k];
                    const float* r = rows.data() + size_t(ty.index[y * ty.count + k]) * out_w;
                    for (int x = 0; x < out_w; x++)
                        d[x] += r[x] * wk;
                }
            }
        }
    });
}

} // namespace

// Reads and checks the keys. Key 0 has to be present, since its default of 0 is refused. An output
// size of 0 is accepted and means that the scales decide.
Status Interp::load_param(const ParamDict& pd)
{
    resize_type = pd.get(0, 0);
    height_scale = pd.get(1, 1.f);
    width_scale = pd.get(2, 1.f);
    output_height = pd.get(3, 0);
    output_width = pd.get(4, 0);
    dynamic_target_size = pd.get(5, 0);
    align_corner = pd.get(6, 0);
    if (!pd.get_string(9).empty())
        return Status::error("size expressions (key 9) are not supported");
    // Type 0 loads in the reference but produces nothing, so it is refused here.
    if (resize_type < Nearest || resize_type > Bicubic)
        return Status::error("resize_type (key 0) must be 1 (nearest), 2 (bilinear) or 3 (bicubic), got " +
                             std::to_string(resize_type));
    // The negated comparisons catch NaN as well as zero and negative scales; infinity needs its
    // own test.
    if (!(height_scale > 0.f) || !(width_scale > 0.f) || !std::isfinite(height_scale) || !std::isfinite(width_scale))
        return Status::error("scales (keys 1, 2) must be positive numbers");
    if (output_height < 0 || output_width < 0 || long(output_height) * output_width > max_plane)
        return Status::error("output size (keys 3, 4) makes no sense: " + std::to_string(output_width) + "x" +
                             std::to_string(output_height));
    if (dynamic_target_size != 0 && dynamic_target_size != 1)
        return Status::error("dynamic_target_size (key 5) must be 0 or 1");
    if (align_corner != 0 && align_corner != 1)
        return Status::error("align_corner (key 6) must be 0 or 1");
    return Status::ok();
}

Status Interp::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    if (in.dims == 4)
        return Status::error("4-D input " + shape_text(in) + " cannot be resized");
    // Checked before bottoms[1] is used for the size further down.
    if (dynamic_target_size && (bottoms.size() != 2 || bottoms[1].empty()))
        return Status::error("dynamic_target_size (key 5) needs a second input giving the size");

    const bool plane_input = in.dims == 1; // [n] -> n constant planes
    const int in_w = plane_input ? 1 : in.w;
    const int in_h = plane_input || in.dims == 2 ? 1 : in.h;
    // Explicit sizes (or a size input) map by in/out; scale factors map by 1/scale for nearest.
    bool by_size = output_width != 0 && output_height != 0;
    // Sizes from scales are bounded before the conversion to an integer.
    const double scaled_w = std::min(std::floor(in_w * double(width_scale)), double(max_plane) + 1);
    // The cap is one above max_plane, so an oversized result still fails the size test below
    // instead of passing as the largest allowed size.
    const double scaled_h = std::min(std::floor(in_h * double(height_scale)), double(max_plane) + 1);
    // The fixed size counts only when both keys are nonzero; if just one is set, both axes follow
    // the scales.
    long out_w = by_size ? output_width : long(scaled_w);
    long out_h = by_size ? output_height : long(scaled_h);
    if (dynamic_target_size) {
        // Only the shape of the second input is used, not its values, and it overrides both the
        // fixed size and the scales.
        out_w = bottoms[1].w;
        out_h = bottoms[1].h;
        by_size = true;
    }
    if (in.dims == 2)
        out_h = 1; // rows are kept; only w is resized
    // Each side is bounded before the two are multiplied, which keeps the product small enough for
    // a 64-bit long.
    if (out_w < 1 || out_h < 1 || out_w > max_plane || out_h > max_plane || out_w * out_h > max_plane)
        return Status::error("output size " + std::to_string(out_w) + "x" + std::to_string(out_h) +
                             " makes no sense for input " + shape_text(in));

    Mat out;
    if (plane_input) {
        out.create(int(out_w), int(out_h), in.w);
        if (out.empty())
            return Status::error("cannot allocate the output");
        // Each input value fills its own plane, so no tap tables are needed and resize_type has no
        // effect.
        for (int q = 0; q < in.w; q++) {
            float* p = out.channel(q);
            std::fill(p, p + out.plane_size(), in[q]);
        }
        tops[0] = out;
        return Status::ok();
    }
    // An unchanged size hands on the input without resampling, even when a scale is not exactly 1:
    // width 4 at scale 1.2 still gives 4.
    if (out_w == in_w && out_h == in_h) {
        tops[0] = in;
        return Status::ok();
    }
    if (in.dims == 2)
        out.create(int(out_w), in.h);
    else
        out.create(int(out_w), int(out_h), in.c);
    if (out.empty())
        return Status::error("cannot allocate the output");

    Taps tx, ty;
    const bool ac = align_corner != 0;
    if (resize_type == Nearest) {
        // The two ratios can pick different inputs. Width 11 at scale 0.25 gives 2 outputs; output
        // 1 reads input 4 with 1/scale, but would read input 5 with 11/2.
        tx = nearest_taps(in_w, int(out_w), by_size ? float(in_w) / float(out_w) : 1.f / width_scale);
        ty = nearest_taps(in_h, int(out_h), by_size ? float(in_h) / float(out_h) : 1.f / height_scale);
    } else if (resize_type == Bilinear) {
        // Bilinear and bicubic derive their step from the actual sizes, even when those came from
        // the scales.
        tx = bilinear_taps(in_w, int(out_w), ac);
        ty = bilinear_taps(in_h, int(out_h), ac);
    } else {
        tx = bicubic_taps(in_w, int(out_w), ac);
        ty = bicubic_taps(in_h, int(out_h), ac);
    }
    resample(in, out, in.dims == 2 ? in.h : in.c, tx, ty, opt);
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
