#pragma once

#include <cstddef>

// Raises the soft limit of open descriptors to the hard limit, so that the window, the engines' pipes and
// the server keep room however many clients connect. Does nothing where there is no such limit.
void raise_descriptor_limit();

// How many of `wanted` connections the descriptor limit leaves room for: a quarter of it at most, so that the
// table never fills with connections however low the limit is.
size_t connections_that_fit(size_t wanted);

// A few descriptors held back for the moment the program runs out: released, they let it report that, show
// its window and close the connection it cannot take. Held again when they can be had. Thread-safe.
void hold_spare_descriptors();
void release_spare_descriptors();
