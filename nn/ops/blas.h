// Matrix products on OpenBLAS.
//
// OpenBLAS's own thread pool is switched off the first time any of these runs: the layers
// split their work themselves (ops/parallel.h), so that several extractors can run on
// different threads at once and each uses exactly the threads its option allows. Every
// function here may be called from many threads at the same time.
#pragma once

namespace nn::ops {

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
