// ShuffleChannel: a whole-channel copy per output channel.
#include "nn/layers/shuffle_channel.h"

#include "nn/layers/elementwise.h"
#include "nn/layers/tensor_view.h"

#include <cstring>

namespace nn {

// Permutes whole channels, treating the channel index as a position in a groups x per_group table
// and transposing it. forward uses the same formula in both directions and only swaps the table's
// two sides for reverse. The mapping is one to one, so parallel tasks write separate output
// channels.
Status ShuffleChannel::load_param(const ParamDict& pd)
{
    group = pd.get(0, 1);
    reverse = pd.get(1, 0);
    if (group < 1)
        return Status::error("group (key 0) must be positive, got " + std::to_string(group));
    if (reverse != 0 && reverse != 1)
        return Status::error("reverse (key 1) must be 0 or 1, got " + std::to_string(reverse));
    return Status::ok();
}

Status ShuffleChannel::forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops, const Option& opt) const
{
    const Mat& in = bottoms[0];
    if (in.empty())
        return Status::error("empty input");
    // A group count above in.c also fails here, so neither division below can have a zero divisor.
    if (in.dims < 3 || in.c % group != 0)
        return Status::error("input " + shape_text(in) + " does not have channels divisible into " +
                             std::to_string(group) + " groups");
    // With 6 channels and group = 2, forward order uses 2 groups of 3 and sends channel 4 to 3;
    // reverse uses 3 groups of 2 and sends 3 back to 4.
    const int groups = reverse ? in.c / group : group;
    const int per_group = in.c / groups;
    Mat out;
    out.create_like(in);
    if (out.empty())
        return Status::error("cannot allocate the output");
    const size_t bytes = in.plane_size() * sizeof(float);
    const int threads = thread_count_for(opt, in.total());
    // Input channel i * per_group + j goes to output channel j * groups + i.
    parallel_range(in.c, threads, [&](long task) {
        const int q = int(task); // channels and groups are int-sized
        const int i = q / per_group;
        const int j = q % per_group;
        std::memcpy(out.channel(j * groups + i), in.channel(q), bytes);
    });
    tops[0] = out;
    return Status::ok();
}

} // namespace nn
