#include "platform/random.h"

#include <cstdio>
#include <cstdlib>

#include <windows.h>

#include <bcrypt.h>

void system_random(void* bytes, std::size_t size)
{
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, static_cast<PUCHAR>(bytes), static_cast<ULONG>(size),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        // Without the system's source no id can be trusted; this never happens on a running system.
        std::fputs("Plumtide+: BCryptGenRandom failed\n", stderr);
        std::abort();
    }
}
