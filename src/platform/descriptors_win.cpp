#include "platform/descriptors.h"

// Windows has no per-process limit on socket handles to raise.
void raise_descriptor_limit() {}
