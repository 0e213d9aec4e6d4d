/*
 * Ends the BLAS library's threads, then fixes the allocator's process-wide settings.
 */
#include "platform/process_start.h"

#include "nn/ops/blas.h"
#include "platform/memory_release.h"

namespace platform {

void prepare_scoring_process()
{
    nn::ops::stop_blas_threads();
    keep_memory_returnable();
}

} // namespace platform
