/*
 * Stops the BLAS threads first, then makes the process-wide memory setting.
 */
#include "scoring/process_start.h"

#include "nn/ops/blas.h"
#include "scoring/memory_release.h"

namespace scoring {

void prepare_scoring_process()
{
    nn::ops::stop_blas_threads();
    keep_memory_returnable();
}

} // namespace scoring
