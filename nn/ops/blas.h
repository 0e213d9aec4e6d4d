// Matrix products on OpenBLAS.
//
// OpenBLAS's own thread pool is switched off the first time any of these runs: the layers
// split their work themselves (ops/parallel.h), so that several extractors can run on
// different threads at once and each uses exactly the threads its option allows. Every
// function here may be called from many threads at the same time.
#pragma once

namespace nn::ops {

// Row-major C[M][N] = A·B + beta·C, where A is M×K (or K×M stored, when trans_a) with row
// stride lda and B is K×N (or N×K stored, when trans_b) with row stride ldb.
void sgemm(bool trans_a, bool trans_b, int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
           int ldc, float beta = 0.f);

// y[M] = A[M][K]·x[K] + beta·y, A row-major with row stride lda.
void sgemv(int m, int k, const float* a, int lda, const float* x, float* y, float beta = 0.f);

} // namespace nn::ops
