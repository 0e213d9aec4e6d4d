// Matrix products on OpenBLAS.
//
// OpenBLAS's own thread pool is switched off the first time any of these runs: the layers
// split their work themselves (ops/parallel.h), so that several extractors can run on
// different threads at once and each uses exactly the threads its option allows. Every
// function here may be called from many threads at the same time.
#pragma once

#include <algorithm>

namespace nn::ops {

// OpenBLAS's kernels take the rows of a product in groups (of 4 or 8, with a shorter loop for
// the rest) and some step to an aligned address first, so one row's sum can be added up in
// another order when a call starts at another row: on the plain instruction set the fully
// connected layers gave other bits at 3 and 4 threads than at one (rows 248 and 249 of 1000,
// the end of the first of four blocks of 250, went through the loop for leftover rows). A caller
// that splits the rows of one product over threads starts every block at a multiple of this
// many rows: each row then meets the same loop at the same alignment as in a single call over
// all rows, and every thread count gives the one-thread bits.
constexpr int blas_row_block = 16;

// Splits [0, total) rows into `parts` ranges whose bounds are multiples of blas_row_block (the
// last ends at total); returns range `index`. With more parts than blocks the last are empty.
inline void split_blas_rows(int total, int parts, int index, int& begin, int& end)
{
    const int blocks = (total + blas_row_block - 1) / blas_row_block;
    const int base = blocks / parts;
    const int extra = blocks % parts;
    const int first = index * base + std::min(index, extra);
    begin = std::min(total, first * blas_row_block);
    end = std::min(total, (first + base + (index < extra ? 1 : 0)) * blas_row_block);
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
