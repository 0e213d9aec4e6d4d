// Matrix products on OpenBLAS.
//
// OpenBLAS's own thread pool is switched off the first time any of these runs: the layers
// split their work themselves (ops/parallel.h), so that several extractors can run on
// different threads at once and each uses exactly the threads its option allows. Every
// function here may be called from many threads at the same time.
#pragma once

#include <algorithm>

namespace nn::ops {

// OpenBLAS adds up one value of a product in an order that depends on where the value sits in
// the call, so a product split over threads must be cut where one call over all rows would put
// the same rows through the same loops: then every thread count gives the one-thread bits.
//
// The matrix-vector product takes the matrix's rows in groups (of 4 or 8, with a shorter loop
// for the rest) and some kernels step to an aligned address first: on the plain instruction set
// the fully connected layers gave other bits at 3 and 4 threads than at one (rows 248 and 249 of
// 1000, the end of the first of four blocks of 250, went through the loop for leftover rows).
// Blocks of sgemv's rows start at multiples of this many rows (the same group, the same
// alignment of every row's address up to 64 bytes).
constexpr int gemv_row_block = 16;

// The matrix product hands its kernel the rows of C (row-major) in runs of a few times the
// kernel's width (3 x 8 rows with OpenBLAS's Haswell kernels, 6 x 4 with its AVX-512 ones), and
// a shorter run goes through loops that add up in another order: Gemm's blocks of 128 of 256
// rows differed in rows 120-127 from one call. Blocks of sgemm's rows of C start at multiples
// of this many rows, a multiple of every such run, so the runs of the whole call fall the same
// way (exact on every shape tried, 16 on none). Only the rows of C: its columns are blocked by
// the width of the call itself, and no cut between them was exact.
constexpr int gemm_row_block = 24;

// Splits [0, total) rows into `parts` ranges whose bounds are multiples of `block` (the last
// ends at total); returns range `index`. With more parts than blocks the last are empty.
inline void split_blas_rows(int total, int block, int parts, int index, int& begin, int& end)
{
    const int blocks = (total + block - 1) / block;
    const int base = blocks / parts;
    const int extra = blocks % parts;
    const int first = index * base + std::min(index, extra);
    begin = std::min(total, first * block);
    end = std::min(total, (first + base + (index < extra ? 1 : 0)) * block);
}

// The number of blocks of `block` rows in `total` rows: the most parts worth splitting into.
inline int blas_row_blocks(int total, int block)
{
    return (total + block - 1) / block;
}

// Ends OpenBLAS's own threads now. The library starts one per processor when it is loaded, and
// they spin for a tenth of a second or so before they sleep (about 1.5 CPU-seconds a process
// start on 16 processors) although the products here never use them. For the program's
// start-up, before other threads exist; a no-op with an OpenBLAS build without such threads.
void stop_blas_threads();

// Row-major C[M][N] = A·B + beta·C, where A is M×K (or K×M stored, when trans_a) with row
// stride lda and B is K×N (or N×K stored, when trans_b) with row stride ldb.
void sgemm(bool trans_a, bool trans_b, int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
           int ldc, float beta = 0.f);

// y[M] = A[M][K]·x[K] + beta·y, A row-major with row stride lda.
void sgemv(int m, int k, const float* a, int lda, const float* x, float* y, float beta = 0.f);

} // namespace nn::ops
