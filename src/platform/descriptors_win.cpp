#include "platform/descriptors.h"

// Windows has no per-process limit on handles to raise or run into.
void raise_descriptor_limit() {}
size_t connections_that_fit(size_t wanted)
{
    return wanted;
}

void hold_spare_descriptors() {}
void release_spare_descriptors() {}
