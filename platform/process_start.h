// What a program that scores photos settles at its very start.
#pragma once

namespace platform {

// Call first in main(), before any thread exists: ends OpenBLAS's idle threads and makes the
// memory of every later pass returnable (memory_release.h). Both are process-wide, and the
// allocator's choice of heap only holds for threads that have not allocated yet.
void prepare_scoring_process();

} // namespace platform
