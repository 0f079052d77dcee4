#include "platform/process_tree.h"

#include <cerrno>
#include <csignal>

#include <QProcess>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

void signal_group(long long pid, int sig)
{
    if (pid > 0) // kill(0) would be this program's own group
        ::kill(static_cast<pid_t>(-pid), sig);
}

} // namespace

// A small process of its own that ends the tree should the program be killed outright (SIGKILL, which the
// out-of-memory killer sends): the leader dies with the program, but FFmpeg, which it started, would go on
// converting, or recording a live stream for good. The watcher waits on a pipe whose other end only the
// program holds: a byte means the tree has ended and nothing is to be done; the end of the pipe means the
// program is gone.
struct ProcessTree::Job {
    pid_t watcher = -1;
    int told = -1; // the program's end of the pipe

    ~Job()
    {
        if (told < 0)
            return;
        const char done = 1;
        (void)!::write(told, &done, 1);
        ::close(told);
        int status = 0;
        while (::waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
        }
    }
};

namespace {

// What the watcher does after the fork of a program with many threads: system calls made directly, with no
// allocation, no lock and no library wrapper (a sanitizer's wrappers take locks that another thread may have
// held at the fork).
[[noreturn]] void watch(int pipe_end, pid_t group, int max_descriptors)
{
    // A session of its own: out of the terminal's reach, so Ctrl+C and a hang-up are the program's to handle.
    ::syscall(SYS_setsid);
    // Nothing of the program's but its pipe: no socket or file stays open because of it. One call where the
    // kernel has it; the program's limit may be a million descriptors.
#ifdef SYS_close_range
    const auto end = static_cast<unsigned>(pipe_end);
    const bool closed = (end == 0 || ::syscall(SYS_close_range, 0u, end - 1, 0u) == 0) &&
                        ::syscall(SYS_close_range, end + 1, ~0u, 0u) == 0;
#else
    const bool closed = false;
#endif
    for (int fd = 0; !closed && fd < max_descriptors; ++fd)
        if (fd != pipe_end)
            ::syscall(SYS_close, fd);
    char byte;
    long n;
    while ((n = ::syscall(SYS_read, pipe_end, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n == 0)
        ::syscall(SYS_kill, -group, SIGKILL);
    for (;;)
        ::syscall(SYS_exit_group, 0);
}

// Marks every descriptor from `first` close-on-exec: one call where the kernel has it (5.11), else one for
// each; in the child of a fork, so calls made directly.
void mark_close_on_exec_from(int first, int max_descriptors)
{
#if defined(SYS_close_range) && defined(CLOSE_RANGE_CLOEXEC)
    if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    for (int fd = first; fd < max_descriptors; ++fd)
        ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}

int descriptor_limit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > 1 << 20)
        return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

} // namespace

ProcessTree::ProcessTree(QProcess& process, std::uint64_t memory_limit)
{
    const int max_descriptors = descriptor_limit();
    process.setChildProcessModifier([max_descriptors, memory_limit] {
        ::setsid();
        if (memory_limit > 0) {
            const rlimit bound{static_cast<rlim_t>(memory_limit), static_cast<rlim_t>(memory_limit)};
            ::setrlimit(RLIMIT_AS, &bound);
        }
        // Nothing of the program's but the three standard streams reaches the engine: a descriptor another
        // thread opened without close-on-exec a moment before the fork (Debian 13 showed a pipe) would be
        // inherited. Each is marked close-on-exec rather than closed, so that QProcess's own pipe still tells
        // it whether the start worked.
        mark_close_on_exec_from(3, max_descriptors);
#ifdef __linux__
        // Should the program die without cleaning up, the engine goes with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    });
}

ProcessTree::ProcessTree(long long leader)
{
    pid_ = leader;
    watch_group();
}

void ProcessTree::started(QProcess& process)
{
    pid_ = process.processId();
    watch_group();
}

void ProcessTree::watch_group()
{
    int ends[2];
    if (pid_ <= 0 || ::pipe2(ends, O_CLOEXEC) != 0)
        return; // the tree still ends with the program whenever the program has its last moment
    const int max_descriptors = descriptor_limit();
    const pid_t watcher = ::fork();
    if (watcher == 0)
        watch(ends[0], static_cast<pid_t>(pid_), max_descriptors);
    ::close(ends[0]);
    if (watcher < 0) {
        ::close(ends[1]);
        return;
    }
    job_ = std::make_unique<Job>();
    job_->watcher = watcher;
    job_->told = ends[1];
}

ProcessTree::~ProcessTree()
{
    kill();
    job_.reset(); // the watcher is told, and reaped
}

void ProcessTree::stop(QProcess& process)
{
    signal_group(pid_, SIGTERM);
    if (!process.waitForFinished(3000)) {
        signal_group(pid_, SIGKILL);
        process.waitForFinished(-1);
    }
}

void ProcessTree::kill()
{
    // The leader may be gone but not its group: whatever it started goes too.
    signal_group(pid_, SIGKILL);
}
