#include "platform/descriptors.h"

// For a system with no per-process limit on handles to raise or run into: Windows.
void raise_descriptor_limit() {}
size_t connections_that_fit(size_t wanted)
{
    return wanted;
}

void hold_spare_descriptors() {}
void release_spare_descriptors() {}
