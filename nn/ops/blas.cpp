// OpenBLAS behind the two products the layers use.
#include "nn/ops/blas.h"

#include <cblas.h>
#include <dlfcn.h>

namespace nn::ops {

namespace {

void single_threaded_blas()
{
    // A function-local static is initialised exactly once even when many threads arrive at once.
    static const bool done = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)done;
}

} // namespace

void stop_blas_threads()
{
    single_threaded_blas();
    // Only OpenBLAS's pthreads build has this entry (the one it uses itself around fork), so it
    // is looked up rather than linked: a system that chose another build still starts. With one
    // thread set first, no later product starts the threads again.
    using Shutdown = int (*)();
    if (void* entry = dlsym(RTLD_DEFAULT, "blas_thread_shutdown_")) {
        reinterpret_cast<Shutdown>(entry)();
    }
}

void sgemm(bool trans_a, bool trans_b, int m, int n, int k, const float* a, int lda, const float* b, int ldb, float* c,
           int ldc, float beta)
{
    if (m <= 0 || n <= 0)
        return;
    single_threaded_blas();
    if (k <= 0) {
        // BLAS leaves C untouched for K = 0 only when beta is 1; spell out the empty sum.
        for (int i = 0; i < m; i++)
            for (int j = 0; j < n; j++)
                c[size_t(i) * ldc + j] = beta == 0.f ? 0.f : beta * c[size_t(i) * ldc + j];
        return;
    }
    cblas_sgemm(CblasRowMajor, trans_a ? CblasTrans : CblasNoTrans, trans_b ? CblasTrans : CblasNoTrans, m, n, k, 1.f,
                a, lda, b, ldb, beta, c, ldc);
}

void sgemv(int m, int k, const float* a, int lda, const float* x, float* y, float beta)
{
    if (m <= 0)
        return;
    single_threaded_blas();
    if (k <= 0) {
        for (int i = 0; i < m; i++)
            y[i] = beta == 0.f ? 0.f : beta * y[i];
        return;
    }
    cblas_sgemv(CblasRowMajor, CblasNoTrans, m, k, 1.f, a, lda, x, 1, beta, y, 1);
}

} // namespace nn::ops
