#include "platform/fork_server.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Waits for `fd` to be readable until `deadline`; false when the time ran out.
bool readable_by(int fd, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd ask{fd, POLLIN, 0};
        const int n = ::poll(&ask, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// One message of a sequenced-packet socket, at most 64 bytes: the server's answers are short.
std::optional<std::string> receive(int fd)
{
    char buffer[64];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) < 0 && errno == EINTR) {
    }
    if (n <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    list.reserve(texts.size() + 1);
    for (std::string& text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}

} // namespace

std::unique_ptr<ForkServer> ForkServer::start(const fs::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              const std::string& first, std::chrono::milliseconds within)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return nullptr;
    // Its end becomes descriptor 3, which a dup2 onto itself would leave closed at the exec.
    if (ends[1] == 3) {
        const int moved = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
        ::close(ends[1]);
        ends[1] = moved;
    }
    std::unique_ptr<ForkServer> server(new ForkServer);
    server->control_ = ends[0];
    if (ends[1] < 0)
        return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // Nothing else of the program's, even a descriptor another thread opened a moment ago without
    // close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
#endif
    // A session of its own, out of the terminal's reach; no signal blocked or ignored as the program's
    // threads may have them.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment;
    std::vector<char*> argv_list = pointers(argv), envp_list = pointers(envp);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv_list.data(), envp_list.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (failed != 0)
        return nullptr;
    server->pid_ = pid;
    ssize_t sent;
    while ((sent = ::send(server->control_, first.data(), first.size(), MSG_NOSIGNAL)) < 0 &&
           errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(first.size()))
        return nullptr;
    if (!readable_by(server->control_, Clock::now() + within) || receive(server->control_) != "ready")
        return nullptr; // ended by the destructor
    return server;
}

ForkServer::~ForkServer()
{
    close_fd(control_); // the server ends when its control socket does
    if (pid_ > 0) {
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::unique_ptr<ForkedChild> ForkServer::fork(const std::vector<std::string>& arguments,
                                              const std::vector<std::string>& environment,
                                              std::uint64_t memory_limit)
{
    if (control_ < 0)
        return nullptr;
    int out[2] = {-1, -1}, err[2] = {-1, -1}, status[2] = {-1, -1};
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const auto close_all = [&] {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1], &status[0], &status[1], &input})
            close_fd(*fd);
    };
    if (input < 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, status) != 0) {
        close_all();
        return nullptr;
    }
    std::string ask = std::to_string(memory_limit) + '\0' + std::to_string(arguments.size()) + '\0';
    for (const std::string& text : arguments)
        ask += text + '\0';
    for (const std::string& text : environment)
        ask += text + '\0';

    const std::array<int, 4> handed{input, out[1], err[1], status[1]};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof handed)] = {};
    iovec part{ask.data(), ask.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* rights = CMSG_FIRSTHDR(&message);
    rights->cmsg_level = SOL_SOCKET;
    rights->cmsg_type = SCM_RIGHTS;
    rights->cmsg_len = CMSG_LEN(sizeof handed);
    std::memcpy(CMSG_DATA(rights), handed.data(), sizeof handed);
    ssize_t sent;
    while ((sent = ::sendmsg(control_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    close_fd(input);
    close_fd(out[1]);
    close_fd(err[1]);
    close_fd(status[1]);
    if (sent != static_cast<ssize_t>(ask.size())) {
        close_all();
        close_fd(control_); // gone, or no longer to be trusted with the next ask
        return nullptr;
    }
    std::unique_ptr<ForkedChild> child(new ForkedChild);
    child->out_ = out[0];
    child->err_ = err[0];
    child->status_ = status[0];
    const std::optional<std::string> said =
        readable_by(status[0], Clock::now() + std::chrono::seconds(30)) ? receive(status[0]) : std::nullopt;
    if (!said || said->rfind("pid ", 0) != 0 || std::atoll(said->c_str() + 4) <= 0) {
        close_fd(control_);
        return nullptr;
    }
    child->pid_ = std::atoll(said->c_str() + 4);
    ::fcntl(child->out_, F_SETFL, O_NONBLOCK);
    ::fcntl(child->err_, F_SETFL, O_NONBLOCK);
    return child;
}

ForkedChild::~ForkedChild()
{
    close_fd(out_);
    close_fd(err_);
    close_fd(status_);
}

void ForkedChild::take_status(std::string_view message)
{
    status_known_ = true;
    if (message.rfind("exit ", 0) == 0) {
        code_ = std::atoi(std::string(message.substr(5)).c_str());
    } else if (message.rfind("signal ", 0) == 0) {
        signalled_ = true;
        code_ = std::atoi(std::string(message.substr(7)).c_str());
    } else {
        // The server ended before it could tell (killed from outside): the child is ended for good, and
        // counts as killed.
        ::kill(static_cast<pid_t>(-pid_), SIGKILL);
        signalled_ = true;
        code_ = SIGKILL;
    }
}

bool ForkedChild::read(int wait_ms, const Output& on_stdout, const Output& on_stderr)
{
    std::array<pollfd, 3> asks{};
    nfds_t count = 0;
    for (int fd : {out_, err_, status_known_ ? -1 : status_})
        if (fd >= 0)
            asks[count++] = pollfd{fd, POLLIN, 0};
    if (count > 0 && ::poll(asks.data(), count, wait_ms) < 0 && errno != EINTR)
        return false;
    if (!status_known_ && status_ >= 0)
        for (nfds_t i = 0; i < count; ++i)
            if (asks[i].fd == status_ && asks[i].revents != 0)
                take_status(receive(status_).value_or(""));
    // Standard output first, as ChildProcess hands them on; once the child has ended, all that is left.
    static thread_local char buffer[64 * 1024];
    const auto drain = [&](int& fd, const Output& on_data) {
        for (int reads = 0; reads < 64; ++reads) { // what its leftovers write meanwhile is theirs
            if (fd < 0)
                return;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                on_data(std::string_view(buffer, static_cast<size_t>(n)));
                if (!status_known_)
                    return; // the other pipe gets its turn
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                close_fd(fd);
            return;
        }
    };
    drain(out_, on_stdout);
    drain(err_, on_stderr);
    return !status_known_;
}

bool ForkedChild::end(bool forcibly, std::chrono::milliseconds within)
{
    if (!status_known_)
        ::kill(static_cast<pid_t>(-pid_), forcibly ? SIGKILL : SIGTERM);
    const auto deadline = Clock::now() + within;
    const Output drop = [](std::string_view) {
    };
    while (!status_known_ && Clock::now() < deadline)
        read(100, drop, drop);
    return status_known_;
}
