#include "platform/detached_start.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

fs::path own_executable()
{
    return fs::read_symlink("/proc/self/exe");
}

struct DetachedProgram::Handle {
    pid_t pid = -1;
    std::optional<int> status;
};

namespace {

// In the child, before exec: only what async-signal-safe calls allow.
[[noreturn]] void become(const char* program, const char* folder, int report)
{
    setsid();
    // A browser blocks and ignores signals that the program expects to work.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s)
        signal(s, SIG_DFL);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    // The browser's pipes to the host must not stay open in the program.
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = STDERR_FILENO + 1; fd < (most > 0 ? most : 1024); ++fd)
        if (fd != report)
            close(fd);
    if (chdir(folder) == 0) {
        char* const arguments[] = {const_cast<char*>(program), nullptr};
        execv(program, arguments);
    }
    const int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}

} // namespace

DetachedProgram::DetachedProgram(const fs::path& program)
    : handle_(std::make_unique<Handle>())
{
    const std::string file = program.string(), folder = program.parent_path().string();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::strerror(errno));
    const pid_t pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        throw std::runtime_error(std::strerror(error));
    }
    if (pid == 0)
        become(file.c_str(), folder.c_str(), report[1]);
    close(report[1]);
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    handle_->pid = pid;
    if (got == sizeof error) {
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(std::strerror(error));
    }
}

DetachedProgram::~DetachedProgram() = default; // it runs on, and init reaps it

std::optional<int> DetachedProgram::ended()
{
    if (!handle_->status) {
        int status = 0;
        if (waitpid(handle_->pid, &status, WNOHANG) == handle_->pid)
            handle_->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return handle_->status;
}
