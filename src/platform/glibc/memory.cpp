#include "platform/memory.h"

#include <malloc.h>

void limit_allocator_arenas()
{
    mallopt(M_ARENA_MAX, 2);
}

void release_free_memory()
{
    malloc_trim(0);
}
