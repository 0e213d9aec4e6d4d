// The window classifier's inner loop: one row of window positions of one scale, evaluated on an
// integral band. Plain structures only, so that each instruction-set build of the loop shares
// nothing with the others (see kernel_impl.inc).
#pragma once

#include <cstdint>

namespace haar {

// One stump with its corners resolved to offsets from a window's integral-band position.
struct KernelStump
{
    std::int32_t offset[9]; // in FeatureKind corner roles; unused roles are 0
    float threshold;
    // Leaves indexed by (value < threshold): [0] right, [1] left; a table lookup keeps the
    // one-window path free of unpredictable branches.
    std::uint32_t units[2];   // in units of the stage (fixed-point stages)
    std::uint32_t units_step; // units[1] - units[0], modulo 2^32
    double leaf[2];           // as doubles (the other stages)
};

struct KernelStage
{
    const KernelStump* stumps; // kind_count[0] two_rect stumps, then three_rect, quad_plus, quad_minus
    std::int32_t kind_count[4];
    std::int32_t fixed_point; // 1: sum leaf units in uint32; 0: sum doubles
    std::uint32_t threshold_units;
    // The sum of every stump's units[0], modulo 2^32: adding units_step for each left leaf taken
    // gives the stage sum modulo 2^32, which is the exact sum (it stays below 2^32).
    std::uint32_t right_units;
    double threshold;
};

struct KernelProgram
{
    const KernelStage* stages;
    std::int32_t stage_count;
    std::int32_t variance_offset[4]; // corners (1, 1), (19, 1), (1, 19), (19, 19) of the window
};

// Window positions p = 0 .. positions - 1 of one row; position p reads the band at sum + p and
// square + p plus the program's offsets. The band must stay readable up to 16 positions (and
// their offsets) past the last one.
struct RowJob
{
    const std::uint32_t* sum;
    const std::uint32_t* square;
    std::int32_t positions;
    const KernelProgram* program;
    std::int32_t* accepted; // receives the accepted positions in increasing order (room for all)
    // Working room of the vector builds: factors for positions + 64 floats, live for
    // row_live_words(positions) words.
    float* factors;
    std::uint64_t* live;
};

// Words of live-window bits a row of `positions` needs (one bit each, and a zero word past them).
constexpr int row_live_words(int positions)
{
    return (positions + 63) / 64 + 1;
}

// Each returns the number of accepted positions. Only call a build the processor supports.
int scan_row_plain(const RowJob& job);
int scan_row_avx2(const RowJob& job);
int scan_row_avx512(const RowJob& job);

// One new row of the sum and squared-sum integral bands: for columns c = 0 .. width, the value
// of the previous row plus the sum (of squares) of pixels[0 .. c - 1], stored at band position
// c, or with `split` at (c & 1) * half + c / 2 (even columns first).
struct IntegralRowJob
{
    const std::uint8_t* pixels;
    std::int32_t width;
    std::int32_t split;
    std::int32_t half;
    const std::uint32_t* previous_sum;
    const std::uint32_t* previous_square;
    std::uint32_t* sum;
    std::uint32_t* square;
};
void integral_row_plain(const IntegralRowJob& job);

// One destination row of the exact bilinear resize, vertical pass first (see resize.h):
// vertical[i] = rows[0][i] * row_weight[0] + rows[1][i] * row_weight[1] for the source row, then
// out[j] = (vertical[x[j]] * weight[0][j] + vertical[x[j] + 1] * weight[1][j] + 2^15) >> 16.
// `vertical` has room for source_width + 1 values (the last one is read with weight 0) and
// resize_vertical_slack more, which the vector builds may read (and ignore).
struct ResizeRowJob
{
    const std::uint8_t* rows[2];
    std::uint32_t row_weight[2];
    std::int32_t source_width;
    const std::int32_t* x;
    const std::uint16_t* weight[2];
    std::int32_t width;
    std::uint16_t* vertical;
    std::uint8_t* out;
};
constexpr int resize_vertical_slack = 64;
void resize_row_plain(const ResizeRowJob& job);
void resize_row_avx2(const ResizeRowJob& job);
void resize_row_avx512(const ResizeRowJob& job);
void integral_row_avx2(const IntegralRowJob& job);
void integral_row_avx512(const IntegralRowJob& job);

// Variance test on exact window sums: the inner 18 x 18 area must have 324 Q - S^2 at least
// this (a population standard deviation above 10 grey levels). OpenCV's test 324 / sqrt(N) < 0.1
// on the float-rounded factor is monotone in N and flips exactly here.
constexpr double variance_threshold = 10497601.0; // 3240^2 + 1

} // namespace haar
