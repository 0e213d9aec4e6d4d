// The matrix product behind the convolutions: C = A · B with A (the weights) packed once at
// load time and B (im2col columns, input planes or transformed tiles) packed per call.
//
// A is stored in panels of gemm_mr rows, each panel k columns deep with its gemm_mr values of
// one column next to each other; B in panels of gemm_nr() columns, likewise. The inner kernel
// then reads both operands sequentially and keeps a gemm_mr x gemm_nr block of C in vector
// registers for the whole depth. Where the last panel of B has at most half of gemm_nr()
// columns (a 7x7 or 14x14 plane, a few Winograd tiles) and the processor has a kernel for it,
// that panel is half as wide and its product keeps twice the rows in registers instead, so no
// vector lane multiplies padding. The kernel is chosen for the CPU at run time (AVX-512,
// AVX2/FMA or portable code), so the library runs on any x86-64 machine.
#pragma once

#include "nn/ops/activation.h"

#include <cstddef>
#include <vector>

namespace nn::ops {

constexpr int gemm_mr = 6;

// Columns per panel of packed B on this CPU (a multiple of 8).
int gemm_nr();

// A (rows x depth), packed.
struct PackedMatrix
{
    int rows = 0;
    int depth = 0;
    std::vector<float> data; // ceil(rows / gemm_mr) panels of depth * gemm_mr floats

    bool empty() const { return data.empty(); }
};

// Packs the rows x depth matrix a (row stride lda).
void pack_a(const float* a, int lda, int rows, int depth, PackedMatrix& out);

// Columns of the packed panel that starts at column j (a multiple of gemm_nr()) when `cols`
// columns are packed: gemm_nr(), or gemm_nr() / 2 for a last panel of at most that many
// columns on processors with a half-width kernel. Panel j / gemm_nr() starts at float
// j * depth either way, since only the last panel can be narrower.
int gemm_panel_width(int cols, int j);

// Floats that pack_b needs for `cols` columns of depth `depth`.
size_t packed_b_size(int depth, int cols);

// Packs columns [0, cols) of the depth x cols matrix b (row stride ldb) into
// ceil(cols / gemm_nr()) panels (gemm_panel_width); the last panel is padded with zeros.
void pack_b(const float* b, int ldb, int depth, int cols, float* out);

// What the store of C applies to each value, in this order: + bias[row] (bias indexed by the
// row of C), then ReLU (v > 0 ? v : 0) or the clamp to [low, high]. The same float operations
// as a separate pass over the stored product, without the second pass over memory.
struct GemmStore
{
    enum Clamp
    {
        none,
        relu,
        clip
    };
    const float* bias = nullptr;
    Clamp clamp = none;
    float low = 0.f;
    float high = 0.f;
};

// The bias and the activations the product's store applies itself; `rest` tells whether the
// activation still needs its own pass afterwards.
GemmStore fused_store(const float* bias, const Activation& act, bool& rest);

// The store's bias and clamp on one value, as the separate pass would apply them
// (bias_activation: + bias, then v > 0 ? v : 0, or the clamp to [low, high]). Kernels that
// store the product's values themselves round as it does through this.
inline float gemm_store_value(float v, float bias, const GemmStore& store)
{
    v += bias;
    if (store.clamp == GemmStore::relu)
        return v > 0.f ? v : 0.f;
    if (store.clamp == GemmStore::clip) {
        v = v < store.low ? store.low : v;
        return v > store.high ? store.high : v;
    }
    return v;
}

// Rows [m0, m1) of C = A · B for the packed columns [n0, n1) of bp (packed from `cols` columns),
// stored at c[row * ldc + col]. m0 must be a multiple of gemm_mr and n0 of gemm_nr().
void gemm_packed(const PackedMatrix& a, int m0, int m1, const float* bp, int cols, int n0, int n1, float* c, size_t ldc,
                 const GemmStore& store = GemmStore());

// The same product for columns [0, cols) of the depth x cols matrix b (row stride ldb) read in
// place, without packing it: the full panels straight from b's rows; a last panel with fewer
// columns than its width is packed into `tail` (in_place_tail_size floats). The same sums as
// gemm_packed on pack_b's panels of b.
size_t in_place_tail_size(int depth, int cols);
void gemm_in_place(const PackedMatrix& a, int m0, int m1, const float* b, size_t ldb, int cols, float* c, size_t ldc,
                   const GemmStore& store, float* tail);

// Whether the rows of a panel read in place (depth rows ldb floats apart) stay in L1 together
// rather than evicting one another: rows a multiple of 4 KiB apart share the same cache sets.
bool in_place_fits_l1(size_t ldb, int depth);

} // namespace nn::ops
