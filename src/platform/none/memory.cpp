#include "platform/memory.h"

// Other allocators keep no arenas per thread to limit, and give free memory back on their own.
void limit_allocator_arenas() {}

void release_free_memory() {}
