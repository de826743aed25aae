#include "large_buffers.h"

#include <cstdlib> // tells whether glibc is the C library

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void returnLargeBuffersToTheSystem()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void returnFreedMemoryToTheSystem()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
