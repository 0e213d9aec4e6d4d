#include "platform/memory_release.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void keep_memory_returnable()
{
#if defined(__GLIBC__)
    // Set, the thresholds no longer move (by default they rise to 32 MB as large blocks come
    // and go); a free top of the heap past 1 MB goes back at once.
    constexpr int own_mapping_bytes = 4 << 20;
    constexpr int heap_top_bytes = 1 << 20;
    mallopt(M_MMAP_THRESHOLD, own_mapping_bytes);
    mallopt(M_TRIM_THRESHOLD, heap_top_bytes);
    mallopt(M_ARENA_MAX, 1);
#endif
}

void return_freed_memory()
{
#if defined(__GLIBC__)
    // Trims the top of the heap and releases the free pages inside it as well.
    malloc_trim(0);
#endif
}

} // namespace platform
