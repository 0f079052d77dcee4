#pragma once

#include <cstddef>

// Fills `bytes` from the operating system's own random source (getrandom on Linux, BCryptGenRandom on
// Windows): ids that no client can predict from the ones it has seen.
void system_random(void* bytes, std::size_t size);
