#include "platform/memory.h"

#include <malloc.h>

// A sanitizer brings an allocator of its own; glibc's trim would walk arenas that allocator never made.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GLIBC_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define GLIBC_ALLOCATOR 0
#endif
#endif
#ifndef GLIBC_ALLOCATOR
#define GLIBC_ALLOCATOR 1
#endif

void limit_allocator_arenas()
{
    if constexpr (GLIBC_ALLOCATOR)
        mallopt(M_ARENA_MAX, 2);
}

void release_free_memory()
{
    if constexpr (GLIBC_ALLOCATOR)
        malloc_trim(0);
}
