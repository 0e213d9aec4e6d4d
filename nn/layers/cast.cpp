// Cast layer.
#include "nn/layers/cast.h"

#include "nn/layers/elementwise.h"

#include "nn/half.h"

#include <cstring>

namespace nn {

namespace {

// The result is still a float32, with its low 16 bits cleared so that only what bfloat16 can hold
// remains. The work is done on the bit pattern, taken through memcpy because a pointer cast would
// break the aliasing rules.
float round_to_bfloat16(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // The added amount depends on bit 16, the lowest bit that is kept. 0x3F808000 is a tie with
    // that bit clear: adding 0x7FFF gives 0x3F80FFFF, cut to 0x3F800000. 0x3F818000 is a tie with
    // it set: adding 0x8000 gives 0x3F820000. A carry into the exponent is correct rounding, and
    // the largest finite values become infinity.
    if ((bits & 0x7F800000u) != 0x7F800000u) // leave inf and NaN alone
        bits += 0x7FFF + ((bits >> 16) & 1); // nearest, ties to even
    bits &= 0xFFFF0000u;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace

Status Cast::load_param(const ParamDict& pd)
{
    type_from = pd.get(0, 0);
    type_to = pd.get(1, 0);
    if (type_from < Auto || type_from > BFloat16 || type_to < Auto || type_to > BFloat16)
        return Status::error("unknown element type (0=" + std::to_string(type_from) + " 1=" + std::to_string(type_to) +
                             "; types are 0 to 4)");
    // Auto means "whatever the tensor holds": float32 in this runtime.
    const int from = type_from == Auto ? Float32 : type_from;
    const int to = type_to == Auto ? Float32 : type_to;
    // Int8 to Int8 passes this test as an equal pair and is refused by the int8 check below.
    const bool supported = from == to || (from == Float32 && (to == Float16 || to == BFloat16)) ||
                           ((from == Float16 || from == Int8 || from == BFloat16) && to == Float32);
    if (!supported)
        return Status::error("cast from type " + std::to_string(type_from) + " to type " + std::to_string(type_to) +
                             " is not supported");
    if (to == Int8)
        return Status::error("int8-quantised tensors are not supported");
    return Status::ok();
}

Status Cast::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    // Reached for Float32 and Auto targets, where the values need no change. This comes before the
    // empty check, so an empty input is passed on here without an error.
    if (type_to != Float16 && type_to != BFloat16) {
        tops[0] = in;
        return Status::ok();
    }
    if (in.empty())
        return Status::error("empty input");
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("out of memory");
    const size_t plane = in.dims <= 2 ? in.total() : in.plane_size();
    const int channels = in.dims <= 2 ? 1 : in.c;
    const bool half = type_to == Float16;
    // Each task writes one channel of the output, so tasks never share a destination.
    parallel_range(channels, thread_count_for(opt, in.total()), [&](long task) {
        const int q = int(task); // channels and groups are int-sized
        const float* src = in.channel(q);
        float* dst = out.channel(q);
        for (size_t i = 0; i < plane; i++)
            dst[i] = half ? half_to_float(float_to_half(src[i])) : round_to_bfloat16(src[i]);
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
