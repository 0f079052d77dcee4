#include "platform/descriptors.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::mutex spare_mutex;
std::array<int, 4> spare = {-1, -1, -1, -1};

} // namespace

void raise_descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

size_t connections_that_fit(size_t wanted)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return wanted;
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 4, wanted);
}

void hold_spare_descriptors()
{
    std::lock_guard lock(spare_mutex);
    for (int& fd : spare)
        if (fd < 0)
            fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void release_spare_descriptors()
{
    std::lock_guard lock(spare_mutex);
    for (int& fd : spare)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}
