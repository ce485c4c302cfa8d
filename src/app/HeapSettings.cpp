#include "app/HeapSettings.h"

// Any C library header says which C library this is.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapSettings::apply()
{
#if defined(__GLIBC__)
    constexpr int MmapThreshold = 1024 * 1024;
    constexpr int TrimThreshold = 8 * 1024 * 1024;
    mallopt(M_ARENA_MAX, 2);
    mallopt(M_MMAP_THRESHOLD, MmapThreshold);
    mallopt(M_TRIM_THRESHOLD, TrimThreshold);
#endif
}
