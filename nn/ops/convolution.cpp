// Convolution as matrix products: per group, out[oc][n] = W[oc][k] · columns[k][n] with
// k = (ic, ky, kx) and n = output position. A 1x1 kernel with stride 1 and no padding reads
// the input planes directly; everything else goes through im2col in column tiles that fit the
// cache. Depthwise convolutions have their own loops (ops/depthwise.h).
#include "nn/ops/convolution.h"

#include "nn/ops/bias_activation.h"
#include "nn/ops/blas.h"
#include "nn/ops/conv_few_inputs.h"
#include "nn/ops/depthwise.h"
#include "nn/ops/im2col.h"
#include "nn/ops/packed_gemm.h"
#include "nn/ops/parallel.h"
#include "nn/ops/scratch.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace nn::ops {

namespace {

// Floats of im2col columns or output one column tile may hold, so a tile stays in L2.
constexpr int column_budget = 64 * 1024; // floats

struct Split
{
    int n_tiles = 1;
    int m_chunks = 1;
};

// Relative time of `tasks` equal tasks on `threads` threads, per unit of work: whole rounds.
double balance_cost(int tasks, int threads)
{
    const int rounds = (tasks + threads - 1) / threads;
    return double(rounds) / tasks;
}

Split plan(int groups, int m, int n, int k, bool direct, int threads)
{
    // Column tiles keep both the im2col columns (k rows) and the output block (m rows) in
    // cache while the product, the bias and the activation pass over them.
    Split s;
    const int tile = std::max(64, column_budget / std::max({k, m, 1}));
    s.n_tiles = std::max(1, (n + tile - 1) / tile);
    (void)direct;
    if (threads <= 1)
        return s;
    // More threads keep the one-thread column tiles: a product cut between other columns adds
    // some values up in another order (ops/blas.h). They add chunks of rows where those are
    // exact, each kept large enough to run efficiently; among the choices the one finishing in
    // the fewest whole rounds wins.
    const int max_chunks = std::max(1, blas_row_blocks(m, gemm_row_block));
    double best = balance_cost(groups * s.n_tiles, threads);
    Split chosen = s;
    for (int chunks = 2; chunks <= max_chunks; chunks++) {
        const int tasks = groups * s.n_tiles * chunks;
        const double cost = balance_cost(tasks, threads) * (1.0 + 0.02 * (chunks - 1));
        if (cost < best - 1e-9) {
            best = cost;
            chosen.m_chunks = chunks;
        }
        if (tasks >= threads)
            break;
    }
    return chosen;
}

void conv_gemm(const Mat& in, const ConvGeometry& g, int group, const float* weights, const float* bias,
               const Activation& act, Mat& out, int num_threads)
{
    const int ic_g = in.c / group;
    const int oc_g = out.c / group;
    const int k = ic_g * g.kernel_w * g.kernel_h;
    const int n = g.out_w * g.out_h;
    const bool direct = g.kernel_w == 1 && g.kernel_h == 1 && g.stride_w == 1 && g.stride_h == 1 && g.pads.left == 0 &&
                        g.pads.top == 0 && g.out_w == g.in_w && g.out_h == g.in_h;
    const Split s = plan(group, oc_g, n, k, direct, num_threads);
    const int tasks = group * s.m_chunks * s.n_tiles;

    parallel_for(tasks, num_threads, [&](int task) {
        const int tile = task % s.n_tiles;
        const int chunk = (task / s.n_tiles) % s.m_chunks;
        const int gi = task / (s.n_tiles * s.m_chunks);
        int n0, n1, m0, m1;
        split_range(n, s.n_tiles, tile, n0, n1);
        split_blas_rows(oc_g, gemm_row_block, s.m_chunks, chunk, m0, m1);
        if (n0 >= n1 || m0 >= m1)
            return;
        const float* b;
        int ldb;
        if (direct) {
            b = in.channel(gi * ic_g) + n0;
            ldb = int(in.cstep);
        } else {
            float* columns = scratch(ScratchSlot::Columns, size_t(k) * (n1 - n0));
            im2col(in, gi * ic_g, ic_g, g, n0, n1, columns);
            b = columns;
            ldb = n1 - n0;
        }
        const int oc0 = gi * oc_g + m0;
        const float* a = weights + size_t(oc0) * k;
        float* c = out.channel(oc0) + n0;
        sgemm(false, false, m1 - m0, n1 - n0, k, a, k, b, ldb, c, int(out.cstep));
        for (int m = 0; m < m1 - m0; m++)
            bias_activation(c + size_t(m) * out.cstep, size_t(n1 - n0), bias ? bias[oc0 + m] : 0.f, act);
    });
}

// One-group convolution on the packed product, with the bias and ReLU or clip applied as the
// product is stored. Columns are processed in blocks whose im2col columns stay in L2; each
// block is packed once and multiplied by all weight rows. When there are fewer blocks than
// threads (small planes, deep layers) all columns are packed first, in parallel, and the
// product is split over rows as well.
void conv_packed(const Mat& in, const ConvGeometry& g, const PackedMatrix& a, const float* bias, const Activation& act,
                 Mat& out, int num_threads)
{
    const int k = a.depth;
    const int m = a.rows;
    const int n = g.out_w * g.out_h;
    const int nr = gemm_nr();
    const bool direct = g.kernel_w == 1 && g.kernel_h == 1 && g.stride_w == 1 && g.stride_h == 1 && g.pads.left == 0 &&
                        g.pads.top == 0 && g.out_w == g.in_w && g.out_h == g.in_h;
    const int panels = (n + nr - 1) / nr;
    bool rest = false;
    const GemmStore store = fused_store(bias, act, rest);
    auto finish = [&](int m0, int m1, int n0, int n1) {
        if (rest)
            for (int r = m0; r < m1; r++)
                act.apply(out.channel(r) + n0, size_t(n1 - n0));
    };
    // Packs columns [n0, n1) into bp (a whole number of panels, laid out as pack_b lays them).
    // The planes of a 1x1 layer are packed too: read in place, rows a plane apart fall into the
    // same cache sets (measured slower on squeezenet1_1). Other layers gather their windows
    // straight into the panels, one panel at a time, rather than into im2col columns that are
    // then copied once more.
    auto pack_columns = [&](int n0, int n1, float* bp) {
        if (direct) {
            pack_b(in.channel(0) + n0, int(in.cstep), k, n1 - n0, bp);
            return;
        }
        const int cols = n1 - n0;
        for (int j = 0; j < cols; j += nr) {
            const int width = gemm_panel_width(cols, j);
            const int used = std::min(width, cols - j);
            float* panel = bp + size_t(j) * k;
            im2col(in, 0, in.c, g, n0 + j, n0 + j + used, panel, size_t(width));
            if (used < width)
                for (int r = 0; r < k; r++)
                    std::fill(panel + size_t(r) * width + used, panel + size_t(r + 1) * width, 0.f);
        }
    };

    int block_panels = std::max(1, column_budget / std::max(1, k) / nr);
    int blocks = (panels + block_panels - 1) / block_panels;
    if (num_threads <= 1 || blocks >= num_threads) {
        if (num_threads > 1) {
            // Whole rounds: a multiple of the thread count.
            const int wanted = (blocks + num_threads - 1) / num_threads * num_threads;
            block_panels = std::max(1, (panels + wanted - 1) / wanted);
            blocks = (panels + block_panels - 1) / block_panels;
        }
        // A 1x1 layer with at most half as many output channels as inputs (a projection)
        // reads its planes in place where their rows do not crowd the same cache sets: the
        // copy into panels, shared by few rows of weights, was 15-35 % of its product's time.
        // With as many outputs as inputs or more (256 -> 256, 16 -> 96) the copy is cheap for
        // its rows, and the packed panels, read in sequence, were 3-20 % faster.
        const bool in_place = direct && 2 * m <= k && in_place_fits_l1(in.cstep, k);
        parallel_for(blocks, num_threads, [&](int b) {
            const int n0 = b * block_panels * nr;
            const int n1 = std::min(n, n0 + block_panels * nr);
            if (in_place) {
                float* tail = scratch(ScratchSlot::Extra, in_place_tail_size(k, n1 - n0));
                gemm_in_place(a, 0, m, in.channel(0) + n0, in.cstep, n1 - n0, out.channel(0) + n0, out.cstep, store,
                              tail);
                finish(0, m, n0, n1);
                return;
            }
            float* bp = scratch(ScratchSlot::Extra, packed_b_size(k, n1 - n0));
            pack_columns(n0, n1, bp);
            gemm_packed(a, 0, m, bp, n1 - n0, 0, n1 - n0, out.channel(0) + n0, out.cstep, store);
            finish(0, m, n0, n1);
        });
        return;
    }

    // A Mat, so the buffer comes from (and returns to) the tensor buffer cache.
    Mat packed(int(packed_b_size(k, n)));
    parallel_for(panels, num_threads, [&](int j) {
        const int n0 = j * nr;
        pack_columns(n0, std::min(n, n0 + nr), packed.data() + size_t(j) * k * nr);
    });
    const int row_panels = (m + gemm_mr - 1) / gemm_mr;
    const int m_chunks = std::min(row_panels, (2 * num_threads + panels - 1) / panels);
    parallel_for(m_chunks * panels, num_threads, [&](int task) {
        const int j = task % panels;
        int p0, p1;
        split_range(row_panels, m_chunks, task / panels, p0, p1);
        const int m0 = p0 * gemm_mr;
        const int m1 = std::min(m, p1 * gemm_mr);
        const int n0 = j * nr;
        const int n1 = std::min(n, n0 + nr);
        gemm_packed(a, m0, m1, packed.data(), n, n0, n1, out.channel(0), out.cstep, store);
        finish(m0, m1, n0, n1);
    });
}

} // namespace

void prepare_weights(const ConvParams& p, int in_channels, const float* weights, PreparedWeights& out)
{
    // A Winograd layer runs as one product where its tiles do not pay: planes too small for
    // them, or few channels, where the transforms outweigh the products. Layers with many
    // channels lose only on tiny planes, which take little time either way; their packed copy
    // would cost as much memory as the weights, so they go without.
    const bool winograd = winograd_applies(p, in_channels);
    if (winograd)
        winograd_transform(weights, p.num_output, in_channels, out.winograd);
    const bool small = size_t(p.num_output) * in_channels <= size_t(128) * 128;
    if (p.group == 1 && !p.dynamic_weight && (!winograd || small))
        pack_a(weights, in_channels * p.kernel_w * p.kernel_h, p.num_output, in_channels * p.kernel_w * p.kernel_h,
               out.gemm);
}

Status convolution(const Mat& in, const ConvParams& p, int kernel_w, int kernel_h, const float* weights,
                   size_t weight_count, const float* bias, Mat& out, const Option& opt, const PreparedWeights* prepared)
{
    if (in.empty())
        return Status::error("empty input");
    if (in.dims != 2 && in.dims != 3)
        return Status::error("expects a 2-D or 3-D input, got " + std::to_string(in.dims) + "-D");
    const int in_c = in.c;
    if (in_c % p.group != 0)
        return Status::error("input has " + std::to_string(in_c) + " channels, not a multiple of group " +
                             std::to_string(p.group));
    const int ic_g = in_c / p.group;
    const uint64_t expected = uint64_t(p.num_output) * ic_g * kernel_w * kernel_h;
    if (expected != weight_count) {
        const uint64_t per_channel = uint64_t(p.num_output) * kernel_w * kernel_h / p.group;
        return Status::error("weights (" + std::to_string(weight_count) + " values) are for " +
                             std::to_string(per_channel ? weight_count / per_channel : 0) +
                             " input channels, the input has " + std::to_string(in_c));
    }
    ConvGeometry g;
    Status s = conv_geometry(p, kernel_w, kernel_h, in.w, in.h, g);
    if (!s)
        return s;
    out.create(g.out_w, g.out_h, p.num_output);
    if (out.empty())
        return Status::error("cannot allocate the output " + std::to_string(g.out_w) + "x" + std::to_string(g.out_h) +
                             "x" + std::to_string(p.num_output));
    const double taps = double(p.num_output) * g.out_w * g.out_h * kernel_w * kernel_h;
    const int threads = threads_for(taps * ic_g, std::max(1, opt.num_threads));
    const WinogradWeights* winograd = prepared ? &prepared->winograd : nullptr;
    const PackedMatrix* packed = prepared ? &prepared->gemm : nullptr;
    const int tile =
        winograd && !winograd->empty() && winograd->in_channels == in_c ? winograd_choose_tile(*winograd, g) : 0;
    if (tile > 0)
        winograd_conv(in, g, *winograd, tile, bias, p.activation, out, threads);
    else if (p.group == in_c && p.group == p.num_output)
        // A depthwise multiply-add costs several times one of the packed product (each
        // channel is padded and set up on its own), so the same tap count repays more threads.
        depthwise_conv(in, g, weights, bias, p.activation, out, threads_for(taps * 8.0, std::max(1, opt.num_threads)));
    else if (packed && !packed->empty() && p.group == 1 && packed->depth == in_c * kernel_w * kernel_h &&
             few_inputs_applies(g, in_c))
        conv_few_inputs(in, g, *packed, bias, p.activation, out, threads);
    else if (packed && !packed->empty() && p.group == 1 && packed->depth == in_c * kernel_w * kernel_h)
        conv_packed(in, g, *packed, bias, p.activation, out, threads);
    else
        conv_gemm(in, g, p.group, weights, bias, p.activation, out, threads);
    return Status::ok();
}

} // namespace nn::ops
