#include "platform/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

void system_random(void* bytes, std::size_t size)
{
    auto* at = static_cast<unsigned char*>(bytes);
    while (size > 0) {
        const ssize_t got = ::getrandom(at, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Without the system's source no id can be trusted; this never happens on a running system.
            std::perror("Plumtide+: getrandom");
            std::abort();
        }
        at += got;
        size -= static_cast<std::size_t>(got);
    }
}
